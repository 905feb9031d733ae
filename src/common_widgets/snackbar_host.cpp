/*
 * Shows alert bars one at a time along the bottom edge of a window and keeps the others in a
 * queue. showSnackbar finds the navigator's window, gets its single host and enqueues the message;
 * _showNext builds a bar when none is up. The timer or the bar's own button leads to _dismiss,
 * which removes the bar and calls _showNext again, until the queue is empty and the host hides. A
 * message may carry a stillValid check, and one that fails it is dropped, whether waiting or
 * already shown.
 */
#include "common_widgets/snackbar_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "common_widgets/app_theme.h"
#include "common_widgets/error_details_dialog.h"
#include "common_widgets/ui_clock.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "core/time_source.h"
#include "routing/navigator.h"
#include "state/scope.h"
#include "core/async.h"

namespace {
const QString kHostName = QStringLiteral("SnackbarHost");

QColor colourOf(SnackbarType type) {
    switch (type) {
        case SnackbarType::warning:
            return theme::warning();
        case SnackbarType::info:
            return theme::primary();
        case SnackbarType::danger:
            break;
    }
    // Danger shares this return with any value outside the enum, so an unexpected type shows up in
    // the strongest colour.
    return theme::danger();
}

QPushButton* actionButton(const QString& label, QWidget* bar) {
    auto* action = new QPushButton(label, bar);
    action->setObjectName(QStringLiteral("snackbarAction"));
    action->setFont(theme::font(15, QFont::Bold));
    action->setCursor(Qt::PointingHandCursor);
    action->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: transparent; border: none; "
                       "padding: 6px 8px; border-radius: 4px; }"
                       "QPushButton:hover { background-color: rgba(255, 255, 255, 40); }"));
    return action;
}
}  // namespace

// Looks among the direct children of the window, where the constructor puts the host, so repeated
// calls share one queue. The time argument matters only for the call that creates the host.
SnackbarHost* SnackbarHost::of(QWidget* window, TimeSource* time) {
    for (QObject* child : window->children())
        if (auto* host = qobject_cast<SnackbarHost*>(child)) return host;
    return new SnackbarHost(window, time);
}

// Defined here because the header only forward-declares Timer, and unique_ptr needs the complete
// type to delete it.
SnackbarHost::~SnackbarHost() = default;

SnackbarHost::SnackbarHost(QWidget* window, TimeSource* time) : QWidget(window), _time(time) {
    setObjectName(kHostName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hide();
    window->installEventFilter(this);
    // Without a time source there is no timer, and a plain bar then stays until something else
    // dismisses it.
    if (_time) {
        _timer = _time->createTimer();
        _timer->setSingleShot(true);
        connect(_timer.get(), &Timer::timeout, this, &SnackbarHost::_dismiss);
    }
}

void SnackbarHost::enqueue(SnackbarInfo info) {
    _queue.append(std::move(info));
    // While a bar is up the entry just waits; _dismiss gets to it through _showNext.
    if (!_bar) _showNext();
}

void SnackbarHost::dropStale() {
    // Entries without a check are kept. The queue is cleared before the shown bar, whose dismissal
    // brings up the next entry at once.
    _queue.removeIf([](const SnackbarInfo& info) { return info.stillValid && !info.stillValid(); });
    if (_bar && _barValid && !_barValid()) _dismiss();
}

void SnackbarHost::_showNext() {
    // Checked again here because an entry may have lost its meaning while it waited.
    _queue.removeIf([](const SnackbarInfo& info) { return info.stillValid && !info.stillValid(); });
    if (_queue.isEmpty()) {
        hide();
        return;
    }
    const SnackbarInfo info = _queue.takeFirst();
    // Kept as a member because info ends with this function, while dropStale asks about the bar
    // later.
    _barValid = info.stillValid;

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("snackbar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("#snackbar { background-color: %1; }").arg(theme::css(colourOf(info.type))));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 14, 16, 14);
    row->setSpacing(16);

    auto* message = new QLabel(info.message, bar);
    message->setObjectName(QStringLiteral("snackbarMessage"));
    // Bars quote what the user typed and what the server sent: never markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setFont(theme::font(15));
    message->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(message, 1);

    // A bar that stays follows a switch of the language, as every other text does.
    if (info.recompose && Localization::instance())
        connect(Localization::instance(), &Localization::localeChanged, message,
                [message, recompose = info.recompose] { message->setText(recompose()); });
    // There is room for one button: when a message has both an action and details, the action gets
    // it.
    if (info.action) {
        auto* action = actionButton(info.action->label, bar);
        const std::function<void()> run = info.action->run;
        const std::function<bool()> valid = info.stillValid;
        // The bar goes first, so the next one may already be showing when the action runs.
        // Validity is asked at the click, since an action bar can stand for a long time.
        connect(action, &QPushButton::clicked, this, [this, run, valid] {
            _dismiss();
            if (run && (!valid || valid())) run();
        });
        if (info.action->relabel && Localization::instance())
            connect(Localization::instance(), &Localization::localeChanged, action,
                    [action, relabel = info.action->relabel] { action->setText(relabel()); });
        row->addWidget(action, 0, Qt::AlignVCenter);
    } else if (info.details) {
        auto* action = actionButton(translate(QStringLiteral("error.view_details")), bar);
        const QString details = *info.details;
        connect(action, &QPushButton::clicked, this, [this, details] {
            _dismiss();
            async::spawn(showErrorDetailsDialog(details), "error details dialog");
        });
        row->addWidget(action, 0, Qt::AlignVCenter);
    }

    layout()->addWidget(bar);
    // Has to be set before _place, which returns early when there is no bar.
    _bar = bar;
    _place();
    show();
    raise();
    // A bar with details or an action waits for it, however long that takes.
    if (!info.details && !info.action && _timer) _timer->start(kShortDuration);
}

void SnackbarHost::_dismiss() {
    // A plain bar dropped after 3 seconds would otherwise leave 2 seconds running, and these would
    // close a following action bar, which does not restart the timer.
    if (_timer) _timer->stop();
    if (QWidget* bar = _bar.data()) {
        // The action that dismisses a bar is its own child: let its click finish first.
        layout()->removeWidget(bar);
        bar->hide();
        bar->deleteLater();
        // deleteLater keeps the object alive for now, so the pointer would not clear itself yet,
        // and enqueue would take the old bar for a current one.
        _bar = nullptr;
    }
    _showNext();
}

void SnackbarHost::_place() {
    QWidget* window = parentWidget();
    if (!window || !_bar) return;
    // The wrapped message needs more height in a narrower window, so the height is worked out for
    // the full width. A layout that has no such height answers -1, and the size hint is used
    // instead.
    const int height = layout()->heightForWidth(window->width()) > 0
                           ? layout()->heightForWidth(window->width())
                           : sizeHint().height();
    setGeometry(0, window->height() - height, window->width(), height);
}

bool SnackbarHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
}

void showSnackbar(const SnackbarInfo& info) {
    Navigator* navigator = globalContext();
    // With no navigator there is no window to show the bar on, and the message is dropped.
    if (!navigator) return;
    SnackbarHost* host = SnackbarHost::of(navigator->window(), &uiClock());
    // A screen change (a logout's way to the login screen) is when a bar may stop meaning
    // anything.
    if (!host->property("followsRoutes").toBool()) {
        // Marks the host as connected, so that later messages do not add another connection and
        // run dropStale several times for each route change.
        host->setProperty("followsRoutes", true);
        QObject::connect(navigator, &Navigator::routesChanged, host, &SnackbarHost::dropStale);
    }
    host->enqueue(info);
}
