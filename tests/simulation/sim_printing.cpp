/*
 * Plays a CUPS scheduler in virtual time, and the printing service through which one process uses
 * it. A queue prints one job at a time: submit stores the job, _advance starts a pending one, its
 * timer leads to _finish, and _end records the outcome and tells onEnded. Changes that may let a
 * queue go on finish by calling _advance. On the process's side, submitPdf gives out a SimPrintJob
 * whose finished waits in _follow until jobEnded, schedulerCameBack or the deadline wakes it.
 */
#include "sim_printing.h"

#include <QCoroSignal>

#include "core/async.h"
#include "core/failure.h"
#include "sim_server.h"

QString jobStateName(SimJob::State state) {
    switch (state) {
        case SimJob::State::pending:
            return QStringLiteral("pending");
        case SimJob::State::held:
            return QStringLiteral("held");
        case SimJob::State::processing:
            return QStringLiteral("processing");
        case SimJob::State::completed:
            return QStringLiteral("completed");
        case SimJob::State::aborted:
            return QStringLiteral("aborted");
        case SimJob::State::canceled:
            return QStringLiteral("canceled");
    }
    // Reached only by a value outside the enumeration; without a default label, compilers can warn
    // about a state that has no name here.
    return {};
}

SimCups::SimCups(SimScheduler& scheduler, SimRandom random)
    : _scheduler(scheduler), _random(random) {}

void SimCups::addQueue(const QString& name, qint64 msPerJob) {
    Queue queue;
    queue.name = name;
    queue.msPerJob = msPerJob;
    _queues.insert(name, queue);
}

const SimCups::Queue* SimCups::queue(const QString& name) const {
    const auto found = _queues.constFind(name);
    return found == _queues.cend() ? nullptr : &*found;
}

// Null for an unknown id. The pointer leads into _jobs, so _follow looks the job up again after
// its wait instead of keeping it.
const SimJob* SimCups::job(int id) const {
    const auto found = _jobs.constFind(id);
    return found == _jobs.cend() ? nullptr : &*found;
}

// Returns 0 and fills in the refusal when no job was made, so refusal must not be null. A stopped
// queue, or one without paper, still takes jobs; only one that is not accepting turns them away.
int SimCups::submit(const QString& name, const QByteArray& pdf, int process, QString* refusal) {
    if (_down) {
        *refusal = QStringLiteral("Cannot connect to the CUPS scheduler: Connection refused");
        return 0;
    }
    const auto found = _queues.find(name);
    if (found == _queues.end()) {
        *refusal = QStringLiteral("The printer \"%1\" is not known to CUPS").arg(name);
        return 0;
    }
    if (!found->accepting) {
        *refusal = QStringLiteral("The printer \"%1\" is not accepting jobs").arg(name);
        return 0;
    }
    SimJob job;
    job.id = _nextJob++;
    job.queue = name;
    job.reportId = reportOf ? reportOf(pdf) : SimServer::reportIdOfPdf(pdf).value_or(QString());
    job.process = process;
    job.state = _holdingNew ? SimJob::State::held : SimJob::State::pending;
    job.submittedAt = _scheduler.now();
    // Adds a random part of up to a quarter: with msPerJob at 4000, the draw is between 0 and 1000
    // on top.
    job.workLeftMs = found->msPerJob + _random.between(0, found->msPerJob / 4);
    _jobs.insert(job.id, job);
    // Told before _advance, so the listener sees the job pending or held even when an idle queue
    // starts it within this same call.
    if (onSubmitted) onSubmitted(job);
    _say(QStringLiteral("cups: job %1 (report %2) on %3 is %4")
             .arg(job.id)
             .arg(job.reportId, name, jobStateName(job.state)));
    _advance(name);
    return job.id;
}

// A job that is printing or has ended is left alone. A waiting job is no queue's current one, so
// nothing has to advance after the cancel.
void SimCups::cancelIfWaiting(int id) {
    const auto found = _jobs.find(id);
    if (found == _jobs.end()) return;
    if (found->state == SimJob::State::pending || found->state == SimJob::State::held)
        _end(*found, SimJob::State::canceled);
}

PrinterHealth SimCups::health(const QString& name) const {
    const Queue* found = queue(name);
    if (!found) return PrinterHealth::unknownFor(name);
    PrinterHealth health;
    health.printer = name;
    health.acceptingJobs = found->accepting;
    health.state = found->stopped   ? PrinterHealth::State::stopped
                   : found->current ? PrinterHealth::State::processing
                                    : PrinterHealth::State::idle;
    if (found->stopped) health.reasons << QStringLiteral("paused");
    // Missing paper is a reason and not a state: a queue whose job waits for paper still reports
    // processing.
    if (found->paperOut) health.reasons << QStringLiteral("media-empty-error");
    return health;
}

// Starts at most one job, and none while the scheduler is down or the queue is stopped or busy, so
// it can be called after any change without checking first.
void SimCups::_advance(const QString& name) {
    Queue& queue = _queues[name];
    if (_down || queue.stopped || queue.current) return;
    for (SimJob& job : _jobs) {
        if (job.queue != name || job.state != SimJob::State::pending) continue;
        job.state = SimJob::State::processing;
        queue.current = job.id;
        _say(QStringLiteral("cups: job %1 (report %2) is printing").arg(job.id).arg(job.reportId));
        // Without paper the job becomes current but gets no timer. An empty done therefore marks a
        // current job that makes no progress, and setPaperOut looks for just that.
        if (!queue.paperOut) {
            queue.sliceStart = _scheduler.now();
            queue.done = _scheduler.after(job.workLeftMs, SimScheduler::kWorld,
                                          [this, name] { _finish(name); });
        }
        return;
    }
}

void SimCups::_finish(const QString& name) {
    Queue& queue = _queues[name];
    queue.done.reset();
    SimJob& job = _jobs[queue.current];
    job.workLeftMs = 0;
    // The queue is freed before _end, because a listener on onEnded may submit a job, which can
    // then start at once; the _advance below then finds the queue busy and does nothing.
    queue.current = 0;
    _end(job, SimJob::State::completed);
    _advance(name);
}

// Stops the timer and keeps the rest of the work: a job of 5000 ms started at 1000 and paused at
// 3000 has 3000 left. Without a running timer it returns, so a second pause takes nothing off
// twice.
void SimCups::_pause(Queue& queue) {
    if (!queue.done) return;
    _scheduler.cancel(*queue.done);
    queue.done.reset();
    SimJob& job = _jobs[queue.current];
    // At least 1 ms stays, so a resumed job still ends through its timer.
    job.workLeftMs = std::max<qint64>(1, job.workLeftMs - (_scheduler.now() - queue.sliceStart));
}

// State and time are set before onEnded, so a listener that looks the job up finds it ended. The
// queue's current is not touched here: _finish and abortCurrent clear it beforehand.
void SimCups::_end(SimJob& job, SimJob::State state) {
    job.state = state;
    job.endedAt = _scheduler.now();
    _say(QStringLiteral("cups: job %1 (report %2) %3")
             .arg(job.id)
             .arg(job.reportId, jobStateName(state)));
    if (onEnded) onEnded(job);
}

void SimCups::setStopped(const QString& name, bool stopped) {
    Queue& queue = _queues[name];
    if (queue.stopped == stopped) return;
    queue.stopped = stopped;
    _say(QStringLiteral("cups: %1 %2").arg(name, stopped ? QStringLiteral("stopped")
                                                         : QStringLiteral("resumed")));
    if (stopped && queue.current) {
        // CUPS stops the job with its printer and prints it from the start when it resumes.
        _pause(queue);
        SimJob& job = _jobs[queue.current];
        // Pending again, so while the printer is stopped the job can be canceled like any other
        // waiting one.
        job.state = SimJob::State::pending;
        // Replaces the rest that _pause kept with a whole job at the queue's present speed,
        // without a new random part.
        job.workLeftMs = queue.msPerJob;
        queue.current = 0;
    }
    _advance(name);
}

void SimCups::setPaperOut(const QString& name, bool out) {
    Queue& queue = _queues[name];
    if (queue.paperOut == out) return;
    queue.paperOut = out;
    _say(QStringLiteral("cups: %1 %2").arg(name, out ? QStringLiteral("out of paper")
                                                     : QStringLiteral("has paper again")));
    if (out) {
        // Unlike a stop, this leaves the job current and processing: it cannot be canceled as
        // waiting, and later goes on with the work it had left.
        _pause(queue);
    } else if (queue.current && !queue.done) {
        // Counted anew from here, so a further shortage takes off only the time printed since the
        // paper came back.
        queue.sliceStart = _scheduler.now();
        queue.done = _scheduler.after(_jobs[queue.current].workLeftMs, SimScheduler::kWorld,
                                      [this, name] { _finish(name); });
    }
    _advance(name);
}

// Matters to submit alone; jobs already in the queue still print.
void SimCups::setAccepting(const QString& name, bool accepting) {
    _queues[name].accepting = accepting;
    _say(QStringLiteral("cups: %1 %2").arg(name, accepting ? QStringLiteral("accepts jobs")
                                                           : QStringLiteral("rejects jobs")));
}

void SimCups::setSlow(const QString& name, qint64 msPerJob) {
    // Jobs already submitted keep their time, except one sent back by setStopped, which takes the
    // new speed.
    _queues[name].msPerJob = msPerJob;
}

void SimCups::abortCurrent(const QString& name) {
    Queue& queue = _queues[name];
    if (!queue.current) return;
    // Cancels the timer, which would otherwise call _finish for a job that is no longer current.
    _pause(queue);
    SimJob& job = _jobs[queue.current];
    queue.current = 0;
    _end(job, SimJob::State::aborted);
    _advance(name);
}

// Turning it on holds only jobs submitted from then on; turning it off releases every held job
// before any queue advances.
void SimCups::setHoldingNew(bool holding) {
    _holdingNew = holding;
    if (holding) return;
    for (SimJob& job : _jobs)
        if (job.state == SimJob::State::held) job.state = SimJob::State::pending;
    for (const QString& name : _queues.keys()) _advance(name);
}

// The job in print goes on through the outage, since its timer is left running; new jobs neither
// enter nor start until the end. A second call during an outage is ignored and does not lengthen
// it.
void SimCups::restartScheduler(qint64 downMs) {
    if (_down) return;
    _down = true;
    _say(QStringLiteral("cups: the scheduler restarts"));
    _scheduler.after(downMs, SimScheduler::kWorld, [this] {
        // Cleared before the callback, so a listener that submits a job at once is not refused.
        _down = false;
        _say(QStringLiteral("cups: the scheduler is back"));
        if (onSchedulerUp) onSchedulerUp();
        for (const QString& name : _queues.keys()) _advance(name);
    });
}

// --- the service one process sees

struct SimPrintingService::Follow {
    // Leaves waiting only once: the job's end or the deadline sets it, whichever comes first, and
    // the other then changes nothing.
    enum class Outcome { waiting, ended, timedOut };
    int jobId = 0;
    Outcome outcome = Outcome::waiting;
    std::optional<SimScheduler::Key> limit;
    async::Latch latch;
};

// Holds only the job's number and asks SimCups for the rest. The service is held weakly, because a
// handle may outlive it.
class SimPrintJob final : public PrintJob {
public:
    SimPrintJob(SimPrintingService* service, SimCups& cups, int id, qint64 deadline)
        : _service(service), _cups(cups), _id(id), _deadline(deadline) {}
    QCoro::Task<bool> finished() override;
    void withdraw() override;
    QString id() const override { return QString::number(_id); }

private:
    QPointer<SimPrintingService> _service;
    SimCups& _cups;
    int _id;
    // Fixed when the handle is made, so calling finished again does not extend the time.
    qint64 _deadline;
};

SimPrintingService::SimPrintingService(SimCups& cups, SimScheduler& scheduler, int owner)
    : _cups(cups), _scheduler(scheduler), _owner(owner) {}

QCoro::Task<void> SimPrintingService::_wait(qint64 ms) {
    async::Latch latch;
    _scheduler.after(ms, _owner, [&latch] { Q_EMIT latch.fired(); });
    co_await qCoro(&latch, &async::Latch::fired);
}

QCoro::Task<QList<PrinterInfo>> SimPrintingService::listPrinters() {
    if (!_cups.schedulerUp()) throw Failure(QStringLiteral("Cannot list the printers: CUPS does not answer"));
    QList<PrinterInfo> printers;
    for (const QString& name : _cups.queueNames())
        printers.append(PrinterInfo{name, name, _cups.health(name)});
    co_return printers;
}

QCoro::Task<PrinterHealth> SimPrintingService::printerHealth(QString printerId) {
    if (!_cups.schedulerUp()) throw Failure(QStringLiteral("CUPS does not answer"));
    co_return _cups.health(printerId);
}

QCoro::Task<std::shared_ptr<PrintJob>> SimPrintingService::submitPdf(QString printerId,
                                                                     QByteArray pdf, QString,
                                                                     PageFormat) {
    // Taken before the wait, so sending counts against the follow's limit: 1000 bytes take 40 +
    // 1000 % 97 = 70 ms.
    const qint64 deadline = _scheduler.now() + kFollowLimitMs;
    // Creating the job and sending the document take a moment on the scheduler's connection.
    co_await _wait(40 + qint64(pdf.size() % 97));
    QString refusal;
    const int id = _cups.submit(printerId, pdf, _owner, &refusal);
    if (!id) throw Failure(refusal);
    co_return std::make_shared<SimPrintJob>(this, _cups, id, deadline);
}

// False covers a job that was aborted, canceled or given up at the deadline; a refused submission
// is thrown as a Failure.
QCoro::Task<bool> SimPrintingService::printPdf(QString printerId, QByteArray pdf, QString jobName,
                                               PageFormat format) {
    const std::shared_ptr<PrintJob> job =
        co_await submitPdf(std::move(printerId), std::move(pdf), std::move(jobName), format);
    co_return co_await job->finished();
}

QCoro::Task<bool> SimPrintingService::_follow(int jobId, qint64 deadline) {
    // The CUPS service asks the job's state until it ends or the bound passes; a request that
    // fails while the scheduler is away is asked again, and only a scheduler still away at the
    // bound ends the follow with a failure.
    const SimJob* job = _cups.job(jobId);
    // Answered without waiting, because the jobEnded call for such a job may be past and would not
    // wake a new follow.
    if (_cups.schedulerUp() && job && job->ended())
        co_return job->state == SimJob::State::completed;
    if (_scheduler.now() >= deadline) {
        if (!_cups.schedulerUp())
            throw Failure(
                QStringLiteral("Cannot follow print job %1: CUPS does not answer").arg(jobId));
        co_return false;
    }
    // Shared, because the deadline's timer, the list and the delayed wake-up in jobEnded all hold
    // it besides this coroutine.
    auto follow = std::make_shared<Follow>();
    follow->jobId = jobId;
    follow->limit = _scheduler.at(deadline, _owner, [follow] {
        follow->limit.reset();
        if (follow->outcome != Follow::Outcome::waiting) return;
        follow->outcome = Follow::Outcome::timedOut;
        Q_EMIT follow->latch.fired();
    });
    _follows.append(follow);
    co_await qCoro(&follow->latch, &async::Latch::fired);
    _follows.removeOne(follow);
    if (follow->limit) _scheduler.cancel(*follow->limit);
    if (follow->outcome == Follow::Outcome::ended) {
        const SimJob* ended = _cups.job(jobId);
        co_return ended && ended->state == SimJob::State::completed;
    }
    if (!_cups.schedulerUp())
        throw Failure(
            QStringLiteral("Cannot follow print job %1: CUPS does not answer").arg(jobId));
    // Given up at the bound, as the CUPS service does: a job still waiting is taken back.
    _cups.cancelIfWaiting(jobId);
    co_return false;
}

QCoro::Task<FoundJob> SimPrintingService::findJob(QString printerId, QString jobId) {
    // As the CUPS service asks the scheduler for a job of the last run: unknown while it does
    // not answer, or when the job is not on that queue.
    bool isNumber = false;
    const int id = jobId.toInt(&isNumber);
    const SimJob* job = isNumber ? _cups.job(id) : nullptr;
    // The queue must match as well: job 12 on one printer is unknown when asked for at another.
    if (!_cups.schedulerUp() || !job || job->queue != printerId) co_return FoundJob{};
    switch (job->state) {
    case SimJob::State::completed:
        co_return FoundJob{FoundJob::State::completed, nullptr};
    case SimJob::State::aborted:
    case SimJob::State::canceled:
        co_return FoundJob{FoundJob::State::failed, nullptr};
    case SimJob::State::pending:
    case SimJob::State::held:
    case SimJob::State::processing:
        break;
    }
    // The new handle gets a full limit counted from now, whatever was left of the job's first one.
    co_return FoundJob{FoundJob::State::waiting,
                       std::make_shared<SimPrintJob>(this, _cups, id,
                                                     _scheduler.now() + kFollowLimitMs)};
}

void SimPrintingService::jobEnded(const SimJob& job) {
    // While the scheduler is away its requests fail: the end is seen once it is back.
    if (_frozen || !_cups.schedulerUp()) return;
    for (const std::shared_ptr<Follow>& follow : std::as_const(_follows)) {
        if (follow->jobId != job.id || follow->outcome != Follow::Outcome::waiting) continue;
        // Set now although the latch fires later, so a deadline passing in between cannot turn the
        // end into a timeout. Job 10, for example, wakes its follow after 370 % 250 = 120 ms.
        follow->outcome = Follow::Outcome::ended;
        // The follow asks every 250 ms, so it learns of the end a little later.
        _scheduler.after(qint64(job.id * 37 % 250), _owner,
                         [follow] { Q_EMIT follow->latch.fired(); });
    }
}

void SimPrintingService::schedulerCameBack() {
    if (_frozen) return;
    // The next request of each follow gets an answer again.
    for (const std::shared_ptr<Follow>& follow : std::as_const(_follows)) {
        const SimJob* job = _cups.job(follow->jobId);
        // jobEnded ignored ends during the outage, so they are passed to it again here. Follows
        // already marked as ended are skipped there, so none is woken twice.
        if (job && job->ended()) jobEnded(*job);
    }
}

QCoro::Task<bool> SimPrintJob::finished() {
    // This function is no coroutine, so the failure is thrown at the call itself and not at the
    // co_await of a task.
    if (!_service) throw Failure(QStringLiteral("The printing service is gone"));
    return _service->_follow(_id, _deadline);
}

void SimPrintJob::withdraw() {
    // A scheduler that does not answer cancels nothing: the job prints.
    if (_service && _cups.schedulerUp()) _cups.cancelIfWaiting(_id);
}
