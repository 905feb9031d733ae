#pragma once
// The home screen's heartbeat: the start check two seconds after the screen appears, the poll
// countdown, and one check cycle started each time it runs out, whose notices the screen shows.

#include <QObject>
#include <memory>

#include <QCoroTask>

#include "state/scope.h"
#include "core/snackbar_info.h"

class CheckCycle;
class TimerController;

class HomePageState : public QObject {
    Q_OBJECT
public:
    explicit HomePageState(state::Scope& scope, QObject* parent = nullptr);
    ~HomePageState() override;

    void initState();
    void didChangeDependencies();
    void initTimer();
    QCoro::Task<void> checkServer();
    void dispose();

    TimerController* timerController() const { return _timerController.get(); }

Q_SIGNALS:
    // A transient message for the screen's alert bar.
    void notify(const SnackbarInfo& info);

private:
    // The table, the ids and the window as the ledger kept them, before the first cycle.
    QCoro::Task<void> _restore();
    // The reports missed while closed: offered with "Print them", or printed at once where
    // the administrator's policy says so.
    void _offerMissed();
    // True when the policy had them printed.
    bool _printMissedIfTold();

    state::Scope& _scope;
    std::shared_ptr<TimerController> _timerController;
    std::shared_ptr<CheckCycle> _checkCycle;
    bool _disposed = false;
    // Reports to offer, once printing is set up.
    bool _missedOfferWaits = false;
};
