#pragma once
// One check cycle of the poll: the countdown restarted, the service's host tested, the new reports
// fetched and printed. The home screen starts one each time its countdown runs out and shows the
// notices; a cycle still waiting its delay when the screen closes carries on, so that the reports
// it has taken get printed.

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "core/snackbar_info.h"
#include "features/home/domain/report.h"

class HomePageService;
class TimerController;
namespace state {
class Scope;
}

// Each run holds the cycle until it ends. Make it with std::make_shared.
class CheckCycle : public QObject, public std::enable_shared_from_this<CheckCycle> {
    Q_OBJECT
public:
    // Ends the session after the server refused the token: the logout and the way to the login
    // screen, which only the screens know.
    using EndSession = std::function<QCoro::Task<void>()>;

    CheckCycle(state::Scope& scope, std::shared_ptr<TimerController> timerController,
               EndSession endSession);

    // One cycle. It fails outward only when the batch cannot be printed at all (a scale that is
    // not a whole number); the next cycle comes all the same.
    QCoro::Task<void> run();

    // The fetch of a cycle and of the start-up: the newly taken reports, or none on any failure.
    // A refused token ends the session in a task of its own, right after the one that met the
    // refusal, and the fetch ends once that is done.
    static QCoro::Task<QList<Report>> fetchNewReports(std::shared_ptr<HomePageService> service,
                                                      EndSession endSession);

    // The bar that counts the reports finished while the agent was closed, with the one action
    // that prints them.
    static SnackbarInfo missedReportsNotice(state::Scope& scope);

Q_SIGNALS:
    // A transient message for the screen's alert bar.
    void notice(const SnackbarInfo& info);

private:
    void _announceMissed(qsizetype before);
    // A delay that is no whole number stops every fetch: the user hears of each such text
    // once, until it is put right.
    void _noticeUnusableDelay();

    state::Scope& _scope;
    std::shared_ptr<TimerController> _timerController;
    EndSession _endSession;
    std::optional<QString> _delayProblemShown;
};
