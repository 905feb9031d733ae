#include "routing/navigator.h"

#include "core/failure.h"

Navigator::Navigator(state::Scope* scope, RouteFactory onGenerateRoute, QWidget* parent)
    : QWidget(parent), _scope(scope), _onGenerateRoute(std::move(onGenerateRoute)) {
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() { closeDialogs(); }

void Navigator::setFirstScreen(QWidget* screen) { push(screen, QStringLiteral("/")); }

void Navigator::pushNamedAndRemoveUntil(const QString& name, const QVariant& arguments) {
    const Route route = _onGenerateRoute(RouteSettings{name, arguments});
    closeDialogs();
    const QList<Entry> old = std::exchange(_routes, {});
    QWidget* screen = route.build(*_scope);
    screen->setObjectName(screen->objectName().isEmpty() ? name : screen->objectName());
    _routes.append({route.settings.name, screen});
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
    for (const Entry& entry : old) {
        if (!entry.screen) continue;
        _stack->removeWidget(entry.screen);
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
            dialog->reject();
            return true;
        }
    }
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
    dialog->setParent(window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    _dialogs.append(dialog);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        _dialogs.removeAll(dialog);
        Q_EMIT routesChanged();
    });
    dialog->open();
    Q_EMIT routesChanged();
}

void Navigator::closeDialogs() {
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
    return _routes.isEmpty() ? nullptr : _routes.last().screen.data();
}

QList<QDialog*> Navigator::dialogs() const {
    QList<QDialog*> open;
    for (const QPointer<QDialog>& dialog : _dialogs)
        if (dialog) open << dialog;
    return open;
}

Navigator* globalContext() {
    return qobject_cast<Navigator*>(NavigationService::navigatorKey().currentState());
}
