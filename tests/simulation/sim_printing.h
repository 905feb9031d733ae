#pragma once
// The office's print system in virtual time: a CUPS scheduler with its queues and jobs (pending,
// held, processing, completed, aborted, canceled), printers that stop, run out of paper and come
// back, and a scheduler that restarts. Each agent process reaches it through a PrintingService
// that does what the CUPS service does with it: a hand-over that takes a moment, a job followed
// until it ends or for at most ten minutes, a state request that fails while the scheduler is
// away, a withdrawal that cancels a job that has not begun to print.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/printing_service.h"
#include "sim_random.h"
#include "sim_scheduler.h"

struct SimJob {
    enum class State { pending, held, processing, completed, aborted, canceled };
    int id = 0;
    QString queue;
    QString reportId;  // read from the document; empty when it names none
    int process = 0;   // the agent process that handed it over
    State state = State::pending;
    qint64 submittedAt = 0;
    qint64 endedAt = -1;
    qint64 workLeftMs = 0;  // printing time still to go
    bool ended() const {
        return state == State::completed || state == State::aborted || state == State::canceled;
    }
};

QString jobStateName(SimJob::State state);

class SimCups {
public:
    struct Queue {
        QString name;
        bool accepting = true;
        bool stopped = false;   // paused: jobs wait
        bool paperOut = false;  // the job printing waits for paper
        qint64 msPerJob = 8000;
        int current = 0;  // the job printing, 0 when none
        qint64 sliceStart = 0;
        std::optional<SimScheduler::Key> done;
    };

    SimCups(SimScheduler& scheduler, SimRandom random);

    void addQueue(const QString& name, qint64 msPerJob);
    QStringList queueNames() const { return _queues.keys(); }
    const Queue* queue(const QString& name) const;
    const SimJob* job(int id) const;
    const QMap<int, SimJob>& jobs() const { return _jobs; }

    // The scheduler's side, as a client asks it.
    bool schedulerUp() const { return !_down; }
    // Gives the new job's id; an empty string when done, else why it was refused.
    int submit(const QString& queue, const QByteArray& pdf, int process, QString* refusal);
    // Cancels a job that is pending or held; one already printing goes on.
    void cancelIfWaiting(int id);
    PrinterHealth health(const QString& queue) const;

    // What happens to the printers and the scheduler.
    void setStopped(const QString& queue, bool stopped);
    void setPaperOut(const QString& queue, bool out);
    void setAccepting(const QString& queue, bool accepting);
    void setSlow(const QString& queue, qint64 msPerJob);
    // The job printing now fails and its page does not come out.
    void abortCurrent(const QString& queue);
    // Jobs handed over from now on wait as held until released.
    void setHoldingNew(bool holding);
    void restartScheduler(qint64 downMs);

    // Told of every job handed over and of every job's end, and when the scheduler stops
    // answering.
    std::function<void(const SimJob&)> onSubmitted;
    std::function<void(const SimJob&)> onEnded;
    std::function<void()> onSchedulerUp;
    std::function<void(const QString&)> onEvent;  // for the step log
    // Which report a document is; by default the simulated server's PDF names it.
    std::function<QString(const QByteArray&)> reportOf;

private:
    void _advance(const QString& queue);
    void _finish(const QString& queue);
    void _pause(Queue& queue);
    void _end(SimJob& job, SimJob::State state);
    void _say(const QString& text) const {
        if (onEvent) onEvent(text);
    }

    SimScheduler& _scheduler;
    SimRandom _random;
    QMap<QString, Queue> _queues;
    QMap<int, SimJob> _jobs;
    int _nextJob = 1;
    bool _down = false;
    bool _holdingNew = false;
};

// One agent process's printing service over the shared scheduler.
class SimPrintingService final : public PrintingService {
    Q_OBJECT
public:
    // The CUPS service follows a job for at most this long from its hand-over.
    static constexpr qint64 kFollowLimitMs = 10 * 60 * 1000;

    SimPrintingService(SimCups& cups, SimScheduler& scheduler, int owner);

    QCoro::Task<QList<PrinterInfo>> listPrinters() override;
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override;
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override;
    QCoro::Task<std::shared_ptr<PrintJob>> submitPdf(QString printerId, QByteArray pdf,
                                                     QString jobName, PageFormat format) override;
    QCoro::Task<FoundJob> findJob(QString printerId, QString jobId) override;
    QString printerKind(const QString&) const override { return QStringLiteral("ipp"); }

    // A killed process: nothing it waits for is answered again.
    void freeze() { _frozen = true; }
    // Called by the world.
    void jobEnded(const SimJob& job);
    void schedulerCameBack();

    // The agent is following the job: the step it waits for.
    struct Follow;

private:
    friend class SimPrintJob;
    QCoro::Task<void> _wait(qint64 ms);
    QCoro::Task<bool> _follow(int jobId, qint64 deadline);

    SimCups& _cups;
    SimScheduler& _scheduler;
    int _owner;
    bool _frozen = false;
    QList<std::shared_ptr<Follow>> _follows;
};
