/*
 * Shows one screen of a stack at a time and lays a veil over the window while dialogs are open.
 * Screens live in _routes and in the stacked layout, which must change together; dialogs are
 * windows of their own, tracked in _dialogs. Guarded pointers let either be destroyed elsewhere,
 * so readers skip null entries. A dialog's finished signal drives its removal from the list and
 * the veil's update.
 */
#include "routing/navigator.h"

#include <QEvent>

#include "core/failure.h"

namespace {

// A dark veil over the whole window, kept to the window's size.
class Scrim : public QWidget {
public:
    explicit Scrim(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("dialogScrim"));
        // Without this attribute a plain QWidget subclass does not paint its style sheet
        // background.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("#dialogScrim { background-color: rgba(0, 0, 0, 90); }"));
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // No layout manages the veil, so it follows the window's resizes itself; the event still
        // reaches the window.
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
};

}  // namespace

Navigator::Navigator(state::Scope* scope, RouteFactory onGenerateRoute, QWidget* parent)
    : QWidget(parent), _scope(scope), _onGenerateRoute(std::move(onGenerateRoute)) {
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() {
    // Dialogs are children of the window, so they could outlive the navigator.
    closeDialogs();
}

void Navigator::setFirstScreen(QWidget* screen) {
    push(screen, QStringLiteral("/"));
}

void Navigator::pushNamedAndRemoveUntil(const QString& name, const QVariant& arguments) {
    // Resolved first: if the factory throws, dialogs and screens are still as they were.
    const Route route = _onGenerateRoute(RouteSettings{name, arguments});
    closeDialogs();
    // While build() runs the route list is empty, so currentScreen() gives null.
    const QList<Entry> old = std::exchange(_routes, {});
    QWidget* screen = route.build(*_scope);
    screen->setObjectName(screen->objectName().isEmpty() ? name : screen->objectName());
    _routes.append({route.settings.name, screen});
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
    for (const Entry& entry : old) {
        if (!entry.screen) continue;
        _stack->removeWidget(entry.screen);
        // Deferred, since the call may come from a slot of the screen being removed.
        entry.screen->deleteLater();
    }
    Q_EMIT routesChanged();
}

void Navigator::push(QWidget* screen, const QString& name) {
    _routes.append({name, screen});
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
    Q_EMIT routesChanged();
}

bool Navigator::pop() {
    for (qsizetype i = _dialogs.size() - 1; i >= 0; --i) {
        if (QDialog* dialog = _dialogs.at(i)) {
            // reject() changes _dialogs through the finished handler, so the loop must end here.
            dialog->reject();
            return true;
        }
    }
    // The last screen stays: with "/" and "a", the first pop leaves "/" and the next returns
    // false.
    if (_routes.size() < 2) return false;
    const Entry top = _routes.takeLast();
    if (top.screen) {
        _stack->removeWidget(top.screen);
        top.screen->deleteLater();
    }
    if (QWidget* below = currentScreen()) _stack->setCurrentWidget(below);
    Q_EMIT routesChanged();
    return true;
}

void Navigator::showDialog(QDialog* dialog) {
    // setParent() replaces the window flags; without Qt::Dialog the dialog would be embedded in
    // the window.
    dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    _dialogs.append(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        _dialogs.removeAll(dialog);
        _showScrim();
        Q_EMIT routesChanged();
    });
    // Covers a dialog deleted without finishing: its guarded pointer is null by now and no longer
    // counts.
    connect(dialog, &QObject::destroyed, this, [this] { _showScrim(); });
    _showScrim();
    dialog->open();
    Q_EMIT routesChanged();
}

void Navigator::_showScrim() {
    bool waiting = false;
    // With two dialogs open, closing one keeps the veil.
    for (const QPointer<QDialog>& dialog : std::as_const(_dialogs)) waiting = waiting || dialog;
    if (!waiting) {
        if (_scrim) _scrim->hide();
        return;
    }
    if (!_scrim) _scrim = new Scrim(window());
    _scrim->show();
    _scrim->raise();
}

void Navigator::closeDialogs() {
    // Emptied first, because each reject() runs the finished handler, which edits _dialogs.
    const auto dialogs = std::exchange(_dialogs, {});
    for (const QPointer<QDialog>& dialog : dialogs)
        if (dialog) dialog->reject();
}

QStringList Navigator::routeNames() const {
    QStringList names;
    for (const Entry& entry : _routes) names << entry.name;
    return names;
}

QWidget* Navigator::currentScreen() const {
    // Also null when the top screen was destroyed elsewhere.
    return _routes.isEmpty() ? nullptr : _routes.last().screen.data();
}

QList<QDialog*> Navigator::dialogs() const {
    QList<QDialog*> open;
    for (const QPointer<QDialog>& dialog : _dialogs)
        if (dialog) open << dialog;
    return open;
}

Navigator* globalContext() {
    // The cast gives null both for no state and for one that is not a Navigator.
    return qobject_cast<Navigator*>(NavigationService::navigatorKey().currentState());
}
