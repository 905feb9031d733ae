#pragma once
// What the agent tells the desktop while nobody looks at its window: reports that were not
// printed, a report server that has not answered for minutes and its return, a printer that is
// not ready, a print history that cannot be saved, and a session the server ended. One notice per
// event, never one per report, and none while the user has switched them off.

#include <QDateTime>
#include <QString>
#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

#include "state/scope.h"

class DesktopNotifier;
class Timer;

class DesktopNotices : public QObject {
    Q_OBJECT
public:
    // An outage shorter than this is everyday network weather and not worth a notice.
    static constexpr std::chrono::minutes kUnreachableNotice{5};

    explicit DesktopNotices(state::Scope& scope, QObject* parent = nullptr);
    ~DesktopNotices() override;

    // The switch in force: the administrator's lock, else the user's choice, else the
    // administrator's default, else on.
    bool enabled() const;
    bool isLocked() const;
    // False when the administrator has locked the switch; nothing changes then.
    bool setEnabled(bool enabled);

    // A notice that is not tied to a cell: the first time the window goes to the tray.
    void send(const QString& title, const QString& body);

Q_SIGNALS:
    // Each notice as it is handed to the desktop, for the log and the tests.
    void sent(const QString& title, const QString& body);

private:
    void _onPrintFailure();
    void _onServerProblem();
    void _onGoodCheck();
    void _onSessionRefused();
    void _onPrinterHealth();
    void _onHistoryUnsaved();
    void _onPrinterHold();
    std::optional<QDateTime> _serverProblemSince();

    state::Scope& _scope;
    std::unique_ptr<Timer> _unreachableTimer;
    bool _unreachableAnnounced = false;
    std::optional<QString> _notReadyPrinter;  // told of, until it is ready again
};

extern const state::Provider<DesktopNotices> desktopNoticesProvider;
