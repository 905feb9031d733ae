/*
 * Keeps a system tray icon, its tooltip and its context menu in step with the state cells of the
 * scope. The constructor subscribes to those cells, to the language and to the navigator's routes,
 * and a change runs the status refresh, the menu rebuild or both. Both read their values afresh
 * from the scope, so the listeners pass nothing on, and only the last status and tooltip shown are
 * kept for comparison. The same object filters the window's events, so that closing the window
 * hides it while the tray can bring it back.
 */
#include "app/agent_tray.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QWidget>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/plain_text.h"
#include "core/async.h"
#include "core/log_categories.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/domain/report.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/print_delivery.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/pause_menu.h"
#include "features/home/printer_health_provider.h"
#include "features/logs/presentation/audit_export_dialog.h"
#include "platform/app_services.h"
#include "platform/desktop_notifier.h"
#include "platform/localization.h"
#include "platform/settings_store.h"
#include "routing/navigator.h"
#include "state/scope.h"

namespace {

// Signed out leaves the switch and takes the grey at the end, as would a state that has no case
// here.
QColor badgeColor(AgentState state) {
    switch (state) {
    case AgentState::idle:
        return QColor(0x2e, 0x7d, 0x32);
    case AgentState::printing:
        return QColor(0xff, 0xb3, 0x00);
    case AgentState::problem:
        return QColor(0xd3, 0x2f, 0x2f);
    case AgentState::paused:
        return QColor(0x1e, 0x88, 0xe5);
    case AgentState::signedOut:
        break;
    }
    return QColor(0x9e, 0x9e, 0x9e);
}

// A printer on the program's colour, with the state's dot in the corner: the dot is what a
// glance at the tray must catch.
QPixmap drawIcon(int side, AgentState state) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes below are laid out on a 32 by 32 grid. At side 16 the factor is 0.5, so the
    // 12-unit dot comes out 6 pixels wide.
    p.scale(side / 32.0, side / 32.0);
    const QColor body = state == AgentState::signedOut ? QColor(0x75, 0x75, 0x75)
                                                       : QColor::fromRgba(kPrimaryColor);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 3, 14, 9));  // paper going in
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 10, 26, 13), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 19, 14, 10));  // paper coming out
    p.setBrush(body);
    p.drawRect(QRectF(11, 22, 10, 1.5));
    p.drawRect(QRectF(11, 25, 10, 1.5));
    // Drawn after the printer so that it lies on top; the white outline parts it from the body.
    p.setBrush(badgeColor(state));
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(QRectF(19.5, 17.5, 12, 12));
    if (state == AgentState::paused) {
        // Two bars in the dot: paused, not broken.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The bars span 22.5 to 28.5 across and 20.5 to 26.5 down, which centres them on the dot's
        // middle at 25.5, 23.5.
        p.drawRect(QRectF(22.5, 20.5, 2, 6));
        p.drawRect(QRectF(26.5, 20.5, 2, 6));
    }
    return pixmap;
}

// An unset mark is a report with no outcome yet, and must not read as a failed one.
QString markText(const std::optional<bool>& mark) {
    if (!mark) return QStringLiteral("…");
    return *mark ? QStringLiteral("✓") : QStringLiteral("✗");
}

}  // namespace

// Each size is painted on its own rather than scaled from one picture, which keeps the edges clean
// in a small tray.
QIcon AgentTray::iconFor(AgentState state) {
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) icon.addPixmap(drawIcon(side, state));
    return icon;
}

AgentTray::AgentTray(state::Scope& scope, QWidget* window, Navigator* navigator, QObject* parent)
    : QObject(parent),
      _scope(scope),
      _window(window),
      _navigator(navigator),
      _menu(new QMenu()),
      _icon(new QSystemTrayIcon(this)) {
    _menu->setObjectName(QStringLiteral("trayMenu"));
    _icon->setContextMenu(_menu);
    if (DesktopNotifier* notifier = scope.services().notifier) notifier->useTrayIcon(_icon);
    connect(_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A double click may arrive as both reasons; showing the window twice does no
                // harm. Other reasons, such as the context menu's, must not raise the window.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    showWindow();
            });
    // The cells that call only _refreshStatus feed the icon and tooltip; no menu entry is built
    // from them.
    for (const auto* cell : {&isPrintingBoolProvider, &lastPrintFailedProvider}) {
        _scope.listen(*cell, _menu, [this] { _refreshStatus(); });
    }
    // A loop of its own, because a braced list of pointers needs one common type and these cells
    // hold another than the two above.
    for (const auto* cell :
         {&hostUnreachableSinceProvider, &failingSinceProvider, &lastCheckTimeProvider}) {
        _scope.listen(*cell, _menu, [this] { _refreshStatus(); });
    }
    _scope.listen(printerHealthProvider, _menu, [this] { _refreshStatus(); });
    // A printer the administrator named that this PC lacks.
    _scope.listen(policyProvider, _menu, [this] { _refreshStatus(); });
    _scope.listen(reportListProvider, _menu, [this] { _rebuildMenu(); });
    // The pause and what waits show in the tooltip and in the menu.
    for (const auto* cell : {&heldReportsProvider, &missedReportsProvider}) {
        _scope.listen(*cell, _menu, [this] {
            _refreshStatus();
            _rebuildMenu();
        });
    }
    _scope.listen(heldForPrinterProvider, _menu, [this] { _refreshStatus(); });
    _scope.listen(printingPausedProvider, _menu, [this] {
        _refreshStatus();
        _rebuildMenu();
    });
    watchLanguage(_scope, _menu, [this] {
        // Forgetting the last status makes the refresh set icon and tooltip again, even if the
        // text happens to be equal.
        _hasStatus = false;
        _refreshStatus();
        _rebuildMenu();
    });
    if (_navigator) connect(_navigator, &Navigator::routesChanged, this, [this] {
        _refreshStatus();
        _rebuildMenu();
    });
    if (_window) _window->installEventFilter(this);
    // The listeners report later changes; the first picture, tooltip and menu are set here, before
    // the icon is shown.
    _refreshStatus();
    _rebuildMenu();
    _icon->show();
}

// The menu has no parent and setContextMenu takes no ownership, so it is deleted by hand. The icon
// is a child of this object and goes with it.
AgentTray::~AgentTray() {
    _icon->hide();
    delete _menu;
}

// Asked anew each time, since a tray can come or go while the program runs. Without one, a hidden
// window would have no icon to reopen it.
bool AgentTray::holdsTheAgent() const {
    return QSystemTrayIcon::isSystemTrayAvailable() && _icon->isVisible();
}

// Looks for the home route anywhere in the stack, so a page opened above it still counts as signed
// in. Without a navigator the answer is no.
bool AgentTray::_signedIn() const {
    return _navigator && _navigator->routeNames().contains(QStringLiteral("/home"));
}

void AgentTray::showWindow() {
    if (!_window) return;
    // Only the minimized bit is cleared: a window both maximized and minimized comes back
    // maximized.
    _window->setWindowState((_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    _window->show();
    _window->raise();
    _window->activateWindow();
}

void AgentTray::_refreshStatus() {
    const AgentStatus status = agentStatusIn(_scope, _signedIn());
    QStringList lines{QStringLiteral("VARO Printer"), status.text};
    // A problem outranks the pause in the status line; the pause is still said.
    const QString paused = _signedIn() ? print_delivery::pausedText(_scope) : QString();
    if (!paused.isEmpty() && status.state != AgentState::paused) lines.append(paused);
    const WaitingCounts waiting = waitingCountsIn(_scope, _signedIn());
    if (waiting.total() > 0)
        lines.append(translate(QStringLiteral("general.desktop.tray_waiting"),
                               {QString::number(waiting.total()), QString::number(waiting.paused),
                                QString::number(waiting.printer),
                                QString::number(waiting.missed)}));
    const QString toolTip = lines.join(QLatin1Char('\n'));
    // Many cells lead here, so an unchanged result stops before the tray is touched.
    if (_hasStatus && status.state == _status.state && toolTip == _toolTip) return;
    // Worked out before _status and _hasStatus are overwritten below. If only the text changed,
    // the icon's six pictures are not painted again.
    const bool newPicture = !_hasStatus || status.state != _status.state;
    _status = status;
    _toolTip = toolTip;
    _hasStatus = true;
    if (newPicture) _icon->setIcon(iconFor(status.state));
    _icon->setToolTip(toolTip);
}

void AgentTray::_rebuildMenu() {
    // The menu's clear() leaves submenus in place.
    delete _pauseMenu;
    // Deletes the actions the menu owns, and their connections with them, so a rebuild leaves no
    // old handler behind.
    _menu->clear();
    QAction* show = _menu->addAction(translate(QStringLiteral("general.desktop.show_window")));
    show->setObjectName(QStringLiteral("trayShowWindow"));
    connect(show, &QAction::triggered, this, &AgentTray::showWindow);
    if (_signedIn()) {
        const QString paused = print_delivery::pausedText(_scope);
        _pauseMenu = _menu->addMenu(
            paused.isEmpty() ? translate(QStringLiteral("general.pause.menu")) : paused);
        _pauseMenu->setObjectName(QStringLiteral("trayPauseMenu"));
        fillPauseMenu(_pauseMenu, _scope);
        const qsizetype missed = _scope.read(missedReportsProvider).size();
        if (missed > 0) {
            _menu->addSeparator();
            QAction* count = _menu->addAction(translate(
                QStringLiteral("general.desktop.tray_missed"), {QString::number(missed)}));
            count->setObjectName(QStringLiteral("trayMissedCount"));
            count->setEnabled(false);
            QAction* printThem = _menu->addAction(translate(QStringLiteral("general.print_them")));
            printThem->setObjectName(QStringLiteral("trayPrintMissed"));
            connect(printThem, &QAction::triggered, this, [this] {
                // The service is read at the click, not when the menu was built.
                async::spawnHeld(
                    _scope.read(homePageServiceProvider),
                    [](HomePageService& service) { return service.printMissedReports(); },
                    "printing the reports missed while closed");
            });
        }
    }
    if (_signedIn()) {
        QAction* history = _menu->addAction(translate(QStringLiteral("audit.open")));
        history->setObjectName(QStringLiteral("trayExportHistory"));
        connect(history, &QAction::triggered, this, [this] {
            // The window may be hidden in the tray at this point, so it comes up before the
            // dialog.
            showWindow();
            showAuditExportDialog(_scope);
        });
    }
    _menu->addSection(translate(QStringLiteral("general.desktop.recent_reports")));
    const QList<Report> reports = _scope.read(reportListProvider);
    if (reports.isEmpty()) {
        QAction* none = _menu->addAction(translate(QStringLiteral("general.desktop.no_reports")));
        none->setObjectName(QStringLiteral("trayNoReports"));
        none->setEnabled(false);
    }
    // The list is oldest first; the tray shows the newest on top.
    for (qsizetype i = reports.size() - 1; i >= 0 && i >= reports.size() - kRecentReports; --i) {
        // With 12 reports and a limit of 5, i would run from 11 down to 7; a shorter list ends at
        // index 0. The index is signed, so an empty list starts at -1 and adds no row.
        const Report& report = reports.at(i);
        // The three texts go in with one arg call, so a percent sign and digit inside a car number
        // is not taken for a placeholder. Missing values become empty text.
        QAction* row = _menu->addAction(
            plainMenuText(QStringLiteral("%1  %2  %3")
                              .arg(markText(report.isPrinted), report.carNumber.value_or(QString()),
                                   report.driverName.value_or(QString()))));
        row->setObjectName(QStringLiteral("trayReport"));
        row->setEnabled(false);
    }
    _menu->addSeparator();
    QAction* quit = _menu->addAction(translate(QStringLiteral("general.desktop.quit")));
    quit->setObjectName(QStringLiteral("trayQuit"));
    // The tray ends nothing itself; runAgent listens for this signal.
    connect(quit, &QAction::triggered, this, &AgentTray::quitRequested);
}

bool AgentTray::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _window || event->type() != QEvent::Close || !holdsTheAgent())
        return QObject::eventFilter(watched, event);
    // Both steps count: ignoring the event tells Qt that the close was refused, and returning true
    // keeps the event from the window's own handler.
    event->ignore();
    _window->hide();
    SettingsStore* settings = _scope.services().settings;
    if (!settings->getBool(SettingsKey::trayHintShown).value_or(false)) {
        // The flag is stored before the notice is sent, so the hint is tried once and not at every
        // close.
        settings->setBool(SettingsKey::trayHintShown, true);
        _scope.read(desktopNoticesProvider)
            ->send(translate(QStringLiteral("general.desktop.still_running_title")),
                   translate(QStringLiteral("general.desktop.still_running_body")));
    }
    return true;
}
