#include "features/home/application/report_printer.h"

#include <QUrl>
#include <algorithm>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/secret_filter.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/data/report_pdf_source.h"
#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/config.h"
#include "platform/printing_service.h"
#include "platform/sentry_helper.h"

using namespace std::chrono_literals;

namespace {

const QString kJobName = QStringLiteral("Document");

// A download that gave no usable PDF: its text goes to the console, `problem` to the log in words
// a support person can act on.
class DownloadFailure : public Failure {
public:
    DownloadFailure(QString text, QString logText)
        : Failure(std::move(text)), problem(std::move(logText)) {}
    QString problem;
};

class ScaleFailure : public Failure {
public:
    using Failure::Failure;
};

QString problemText(const std::exception& e) {
    if (auto* download = dynamic_cast<const DownloadFailure*>(&e)) return download->problem;
    return failureText(e);
}

PrintFailureReason failureReason(const std::exception& e) {
    if (dynamic_cast<const DownloadFailure*>(&e)) return PrintFailureReason::download;
    if (dynamic_cast<const ScaleFailure*>(&e)) return PrintFailureReason::settings;
    return PrintFailureReason::printer;
}

ScaleFailure scaleFailure(const QString& text) {
    return ScaleFailure(QStringLiteral("The scale \"%1\" is not a whole number of percent").arg(text));
}

QString statusText(const std::optional<HttpResponse>& response) {
    return response ? QString::number(response->statusCode) : QStringLiteral("null");
}

QString downloadProblem(const std::optional<HttpResponse>& response) {
    if (!response)
        return QStringLiteral(
                   "the PDF download failed or took over %1 seconds (see the error report)")
            .arg(ReportPdfSource::kTimeLimit.count());
    return QStringLiteral("the server answered the PDF request with HTTP status %1")
        .arg(response->statusCode);
}

}  // namespace

ReportPrinter::ReportPrinter(const state::Ref& ref) : _ref(ref) {}

ReportPrinter::Waited ReportPrinter::_leaveMissed(const HomeSession& session,
                                                  const Report& report) {
    Waited was;
    if (!session.live()) return was;
    const auto same = [&](const Report& r) {
        return r.id == report.id;
    };
    QList<Report> missed = session.read(missedReportsProvider);
    if (const auto found = std::find_if(missed.cbegin(), missed.cend(), same);
        found != missed.cend()) {
        was.missedAt = found - missed.cbegin();
        missed.removeIf(same);
        session.set(missedReportsProvider, missed);
    }
    // Nor printed again when a pause or a printer's hold ends.
    const QList<Report> held = session.read(heldReportsProvider);
    was.held = std::any_of(held.cbegin(), held.cend(), same);
    session.unhold(report);
    return was;
}

QCoro::Task<void> ReportPrinter::printReports(QList<Report> batch) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    const HomeSession session = HomeSession::current(_ref);
    // Read once, so that edits made while the batch prints do not mix in: the query, the
    // orientation and the printer all come from here.
    const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
    if (!settings.scalePercent()) {
        // Taken reports are never offered again, so each must show that it was not printed.
        co_await session.taken(batch);
        if (!batch.isEmpty())
            session.announceFailures(batch.size(), batch.first(), PrintFailureReason::settings);
        for (const Report& report : batch) {
            session.mark(report, false);
            session.log(LogLevel::error,
                        QStringLiteral("%1 was not printed: the scale \"%2\" in the printer "
                                       "settings is not a whole number of percent")
                            .arg(describeReport(report), settings.scale));
        }
        throw scaleFailure(settings.scale);
    }

    // A row press on one of these would print it twice: the batch has it.
    session.queueInBatch(batch);
    const struct LeaveAll {
        const HomeSession& session;
        const QList<Report>& batch;
        ~LeaveAll() {
            for (const Report& report : batch) session.leaveBatch(report);
        }
    } leaveAll{session, batch};

    // While one report prints, the next is downloaded and handed over, so the printer's queue
    // never runs dry between two; it keeps them in order. One at a time is ahead, no more.
    std::optional<async::Running<Handover>> ahead;
    // The one after that, begun when the printer starts on the one ahead (the job before it has
    // ended), not when that job's one-second hold is over: otherwise the printer waits for its
    // download and hand-over after each hold, and the printer, not the hold, paces the batch.
    std::optional<async::Running<Handover>> next;
    // However many of the batch fail, the desktop hears of them once, when the batch ends.
    int failed = 0;
    std::optional<Report> firstFailed;
    PrintFailureReason firstReason = PrintFailureReason::printer;
    const auto noteFailure = [&](const Report& report, PrintFailureReason reason) {
        if (failed++ == 0) {
            firstFailed = report;
            firstReason = reason;
        }
    };
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Report report = batch.at(i);
        // A logout ends the batch: the rest belongs to a session that is over.
        if (!session.live()) co_return;
        async::Running<Handover> preparing =
            ahead ? std::move(*ahead) : async::startNow(_takeAndHandOver(session, report, settings));
        ahead.reset();
        QString failure;
        QString problem;
        std::optional<Handover> handover;
        try {
            handover = co_await preparing.result();
        } catch (const std::exception& e) {
            failure = failureText(e);
            problem = problemText(e);
            noteFailure(report, failureReason(e));
        }
        if (!session.live()) co_return;
        if (handover && handover->heldBy) {
            // Nothing of the rest was sent: it waits in the agent, with no cross and no notice of
            // failure.
            const QList<Report> rest = batch.mid(i);
            for (const Report& held : rest) session.leaveBatch(held);
            session.holdForPrinter(rest, *handover->heldBy);
            break;
        }
        if (handover && handover->refused) {
            // The rest is left untaken, and this one goes back to waiting: the next sign-in of
            // the account offers them.
            session.untake(report);
            session.releasePrinting();
            session.log(LogLevel::error,
                        QStringLiteral("The server refused the access token for the PDF of %1: "
                                       "the session ends, and the reports not yet printed wait "
                                       "for the next sign-in")
                            .arg(describeReport(report)));
            session.refusedByServer();
            co_return;
        }
        if (next) {
            ahead = std::move(next);
            next.reset();
        } else if (i + 1 < batch.size()) {
            ahead = async::startNow(_takeAndHandOver(session, batch.at(i + 1), settings, true));
        }
        if (handover) {
            // Taken here: g++ 12 may hand a lambda in a coroutine the caller's arguments.
            const std::optional<Report> afterAhead =
                i + 2 < batch.size() ? std::optional<Report>(batch.at(i + 2)) : std::nullopt;
            const auto startNext = [&, afterAhead] {
                if (next || !ahead || !afterAhead || !session.live()) return;
                // Only behind one already in the printer's queue: the queue keeps the batch's
                // order, and a hold, a refusal or a failure of the one ahead is dealt with first.
                const Handover* queued = ahead->peek();
                if (!queued || !queued->go || !queued->job || queued->heldBy || queued->refused ||
                    !queued->failure.isEmpty())
                    return;
                next = async::startNow(_takeAndHandOver(session, *afterAhead, settings, true));
            };
            const bool printed = co_await _finishPrint(session, std::move(*handover),
                                                       describeReport(report), report, startNext);
            session.mark(report, printed);
            session.leaveBatch(report);
            session.releasePrinting();
            if (!printed) noteFailure(report, PrintFailureReason::printer);
            continue;
        }
        session.releasePrinting();
        if (!session.live()) co_return;
        session.mark(report, false);
        session.leaveBatch(report);
        session.log(LogLevel::error,
                    QStringLiteral("%1 was not printed: %2").arg(describeReport(report), problem));
        consoleLine(lcPrint(), QStringLiteral("print error! ") + failure);
    }
    if (failed > 0) session.announceFailures(failed, *firstFailed, firstReason);
}

QCoro::Task<std::optional<PrinterHealth>> ReportPrinter::_printerStopped(HomeSession session,
                                                                         QString printer) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    if (!session.live()) co_return std::nullopt;
    const PrinterHealth health = co_await session.read(printerHealthCheckProvider)->refresh();
    if (!session.live() || health.printer != printer || !health.notReady()) co_return std::nullopt;
    co_return health;
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_takeAndHandOver(HomeSession session,
                                                                     Report report,
                                                                     PrintSettings settings,
                                                                     bool askPrinter) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // Asked while the one before prints: a printer stopped since the batch began keeps the rest.
    if (askPrinter) {
        if (const std::optional<PrinterHealth> stopped =
                co_await _printerStopped(session, settings.printer)) {
            Handover held = Handover::ended();
            held.heldBy = stopped;
            co_return held;
        }
        if (!session.live()) co_return Handover::ended();
    }
    // On record before its download: a crash mid-batch leaves those in flight as taken without
    // an outcome, and the rest as never taken.
    co_await session.taken(QList<Report>(1, report));
    if (!session.live()) co_return Handover::ended();
    session.holdPrinting();
    session.log(LogLevel::info, QStringLiteral("Printing new %1").arg(describeReport(report)));
    co_return co_await _download(session, report, settings,
                                 QStringLiteral("Request FAILED status code -> "));
}

QCoro::Task<void> ReportPrinter::printReport(Report report) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    const HomeSession session = HomeSession::current(_ref);
    const QString id = report.id.value_or(QString());
    // A report a batch under way has taken prints there; a press would print it a second time.
    if (report.id && session.queuedInBatch(id)) {
        session.log(LogLevel::info, QStringLiteral("%1 is already waiting in a batch under way: "
                                                   "it prints there, once")
                                        .arg(describeReport(report)));
        co_return;
    }
    // A second press on a row that is still printing would print it twice.
    if (!session.beginReprint(id)) co_return;
    // Its page came out before: a reprint that fails leaves the check, which tells the paper.
    std::optional<bool> markBefore;
    for (const Report& listed : session.read(reportListProvider))
        if (listed.id == report.id) markBefore = listed.isPrinted;
    const bool printedBefore = markBefore.value_or(false);
    bool markUnchanged = false;
    session.holdPrinting();
    // On record as taken, and no longer offered: a report that finished while the agent was
    // closed and is printed from its row must not be printed again by "Print them".
    const Waited waited = _leaveMissed(session, report);
    // A local: g++ 12 cannot keep an initializer list's array in a coroutine frame.
    QList<Report> pressed;
    pressed.append(report);
    co_await session.taken(pressed);

    QString failure;
    QString problem;
    std::optional<PrintFailureReason> failedFor;
    try {
        // Read now: a row printed again uses the settings saved since its batch.
        const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
        if (!settings.scalePercent()) throw scaleFailure(settings.scale);
        session.log(LogLevel::info, QStringLiteral("Printing %1 again").arg(describeReport(report)));

        const std::optional<bool> attempt = co_await _printOne(
            session, report, settings, QStringLiteral("PDF request failed -> "), printedBefore);
        const bool printed = attempt.value_or(false);
        markUnchanged = !attempt;
        if (!printed) failedFor = PrintFailureReason::printer;
        if (printed) session.printedByHand(report);
        session.log(LogLevel::info,
                    QStringLiteral("Printing %1 again ended: %2")
                        .arg(describeReport(report),
                             printed ? QStringLiteral("printed") : QStringLiteral("not printed")));
    } catch (const std::exception& e) {
        failure = failureText(e);
        problem = problemText(e);
        failedFor = failureReason(e);
        markUnchanged = true;
    }
    if (markUnchanged && !markBefore) _waitAgain(session, report, waited);
    session.releasePrinting();
    if (failedFor) session.announceFailures(1, report, *failedFor);
    session.endReprint(id);
    if (failure.isEmpty() || !session.live()) co_return;
    session.log(LogLevel::error,
                QStringLiteral("Printing %1 again failed: %2").arg(describeReport(report), problem));
    consoleLine(lcPrint(), QStringLiteral("PDF error! ") + failure);
}

void ReportPrinter::_waitAgain(const HomeSession& session, const Report& report,
                               const Waited& waited) {
    if (!session.live() || (waited.missedAt < 0 && !waited.held)) return;
    // Not taken after all: the next start offers it too.
    session.untake(report);
    if (waited.missedAt >= 0) {
        QList<Report> missed = session.read(missedReportsProvider);
        if (std::none_of(missed.cbegin(), missed.cend(),
                         [&](const Report& r) { return r.id == report.id; })) {
            missed.insert(std::min(waited.missedAt, missed.size()), report);
            session.set(missedReportsProvider, missed);
        }
    }
    if (waited.held) session.hold(QList<Report>(1, report));
    session.log(LogLevel::info,
                QStringLiteral("%1 was not printed from its row; it waits to be printed as before")
                    .arg(describeReport(report)));
}

QCoro::Task<std::optional<bool>> ReportPrinter::_printOne(HomeSession session, Report report,
                                                          PrintSettings settings,
                                                          QString failurePrefix,
                                                          bool printedBefore) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    Handover handover = co_await _download(session, report, settings, failurePrefix);
    if (handover.refused) {
        session.log(LogLevel::error,
                    QStringLiteral("The server refused the access token for the PDF of %1: the "
                                   "session ends")
                        .arg(describeReport(report)));
        session.refusedByServer();
        co_return std::nullopt;
    }
    const bool printed =
        co_await _finishPrint(session, std::move(handover), describeReport(report), report);
    if (printed || !printedBefore) {
        session.mark(report, printed);
    } else {
        session.log(LogLevel::info,
                    QStringLiteral("%1 keeps its printed mark: it was printed before this attempt")
                        .arg(describeReport(report)));
    }
    co_return printed;
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_download(HomeSession session, Report report,
                                                              PrintSettings settings,
                                                              QString failurePrefix) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // What a report of a failure from here on should say about the print set-up; the printer's
    // kind, never its name.
    SentryHelper& sentry = SentryHelper::instance();
    sentry.setTag(QStringLiteral("report_type_index"), QString::number(settings.reportTypeIndex));
    PrintingService* printing = session.services().printing;
    const QString kind = printing ? printing->printerKind(settings.printer) : QString();
    sentry.setTag(QStringLiteral("printer_kind"),
                  kind.isEmpty() ? QStringLiteral("unknown") : kind);
    const std::optional<HttpResponse> response = co_await _getPdf(session, report, settings);
    // Downloaded for a session that has ended: it goes to no printer.
    if (!session.live()) co_return Handover::ended();
    // A 401 from the report server itself ends the session; one from another host says nothing
    // of the token, which never goes there.
    if (response && response->statusCode == 401 && response->sessionOrigin) {
        Handover refused = Handover::ended();
        refused.refused = true;
        co_return refused;
    }
    if (!response || response->statusCode != 200)
        throw DownloadFailure(failurePrefix + statusText(response), downloadProblem(response));
    co_return co_await _handOver(session, report, *response, settings, describeReport(report));
}

QCoro::Task<std::optional<HttpResponse>> ReportPrinter::_getPdf(HomeSession session,
                                                                Report report,
                                                                PrintSettings settings) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // As others may read it in the log: a signed address keeps its signature to itself.
    const QString address = addressWithoutSecrets(ReportPdfSource::addressOf(report, settings));
    QString failure;
    try {
        session.log(LogLevel::info, QStringLiteral("Requesting the PDF: GET %1").arg(address));
        const std::shared_ptr<ReportPdfSource> source = session.read(reportPdfSourceProvider);
        co_return co_await source->fetch(report, settings);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    session.log(LogLevel::error,
                QStringLiteral("Requesting the PDF failed: GET %1: %2").arg(address, failure));
    co_return std::nullopt;
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_handOver(HomeSession session, Report report,
                                                              HttpResponse response,
                                                              PrintSettings settings,
                                                              QString what) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    Handover handover;
    try {
        const std::optional<QString> doPrinting = Config::get(QStringLiteral("DO_PRINTING"));
        if (!doPrinting)
            throw Failure(QStringLiteral("DO_PRINTING is missing from the packaged configuration"));
        const bool printingOn = doPrinting->toLower() != QLatin1String("false");
        const PageFormat format = PageFormat::a4(settings.isLandscape());

        session.log(LogLevel::info,
                    QStringLiteral("PDF of %1 received (%2 bytes)").arg(what).arg(response.body.size()));
        session.animationOn();
        handover.animationOn = true;
        if (!printingOn) {
            session.log(LogLevel::info,
                        QStringLiteral("Printing is switched off (DO_PRINTING=%1): %2 counts as "
                                       "printed without a print job")
                            .arg(*doPrinting, what));
            handover.printingOff = true;
            co_return handover;
        }
        handover.printer = settings.printer;
        const QString orientation =
            settings.isLandscape() ? QStringLiteral("landscape") : QStringLiteral("portrait");
        session.log(LogLevel::info, QStringLiteral("Sending %1 to printer \"%2\" (A4 %3)")
                                        .arg(what, handover.printer, orientation));
        PrintingService* printing = session.services().printing;
        if (!printing) throw Failure(QStringLiteral("No printing service is available"));
        TimeSource& time = session.time();
        const QDateTime sent = time.now();
        async::TimeLimited<std::shared_ptr<PrintJob>> limited = co_await async::withTimeoutOrOverrun(
            time, printing->submitPdf(handover.printer, response.body, kJobName, format),
            kPrintTimeLimit);
        if (limited.value) {
            handover.job = std::move(*limited.value);
            handover.turn = session.printerTurns()->handedOver(handover.printer);
            session.jobWaiting(handover.job);
            session.recordJob(report, handover.printer, handover.job->id());
        }
        handover.lateHandover = std::move(limited.overrun);
        // The time limit covers the hand-over and the job together. After the scope the clock
        // may be gone with it.
        if (session.scopeAlive())
            handover.handoverTook =
                std::chrono::milliseconds(std::max<qint64>(0, sent.msecsTo(time.now())));
    } catch (const std::exception& e) {
        handover.failure = failureText(e);
    }
    co_return handover;
}

QCoro::Task<bool> ReportPrinter::_finishPrint(HomeSession session, Handover handover, QString what,
                                              std::optional<Report> report,
                                              std::function<void()> jobEnded) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // The hand-over may have outlasted the scope or the session: then nothing is read or
    // written. A job the printer already has is followed on after a logout, so that its own
    // account's ledger learns how it ended.
    if (!handover.go || !session.scopeAlive()) co_return false;
    if (!session.live() && !handover.job) co_return false;
    QString failure = handover.failure;
    if (failure.isEmpty() && handover.printingOff) {
        co_await _handlePrintCase(session);
        co_return true;
    }
    // However the job ends, the printer may have changed meanwhile, and a refusal often means one
    // that stopped or went away: the screens should say so.
    const struct Recheck {
        const HomeSession& session;
        bool jobSent;
        ~Recheck() {
            if (jobSent) _recheckPrinter(session);
        }
    } recheck{session, !handover.printer.isEmpty()};
    if (failure.isEmpty()) {
        try {
            const QString& printer = handover.printer;
            std::optional<bool> answer;
            std::optional<async::Running<bool>> late;
            TimeSource& time = session.time();
            if (handover.job) {
                // Behind the agent's other jobs on this printer (the batch's own, another
                // batch's, a row printed again) the job is queued, not late: its time starts
                // when its turn comes. Until then a logout still takes it back.
                if (handover.turn) co_await session.printerTurns()->turnOf(handover.turn);
                session.jobsTurn(handover.job);
                const auto left = std::max(std::chrono::milliseconds(0),
                                           std::chrono::milliseconds(kPrintTimeLimit) -
                                               handover.handoverTook);
                if (left > std::chrono::milliseconds(0)) {
                    async::TimeLimited<bool> limited =
                        co_await async::withTimeoutOrOverrun(time, handover.job->finished(), left);
                    answer = limited.value;
                    late = std::move(limited.overrun);
                } else {
                    late = async::startNow(handover.job->finished());
                }
            } else if (handover.lateHandover) {
                late = async::startNow(_followLateHandover(session, *handover.lateHandover));
            }
            // Its end is known, or it is past its limit: the next job's turn has come.
            if (handover.turn) handover.turn->leave();
            if (jobEnded) jobEnded();
            const qint64 limit = kPrintTimeLimit.count();
            if (!answer) {
                session.log(LogLevel::error,
                            QStringLiteral("Printer \"%1\" did not finish the job of %2 within %3 "
                                           "seconds; the job may still print later, check the "
                                           "queue")
                                .arg(printer, what)
                                .arg(limit));
            }
            const QString outcome = !answer
                                        ? QStringLiteral("no answer within %1 seconds").arg(limit)
                                    : *answer ? QStringLiteral("completed")
                                              : QStringLiteral("aborted or canceled");
            session.log(LogLevel::info, QStringLiteral("Print job of %1 on printer \"%2\" ended: %3")
                                            .arg(what, printer, outcome));
            if (!answer.value_or(false)) {
                session.log(LogLevel::error,
                            QStringLiteral("%1 was not printed on printer \"%2\": %3")
                                .arg(what, printer, outcome));
                co_await _handlePrintCase(session);
                if (late && report)
                    _followLateJob(session, *report, printer, std::move(*late), handover.job);
                co_return false;
            }
            co_await _handlePrintCase(session);
            co_return true;
        } catch (const std::exception& e) {
            failure = failureText(e);
        }
    }
    session.log(LogLevel::error, QStringLiteral("Printing %1 failed: %2").arg(what, failure));
    if (handover.animationOn) co_await _handlePrintCase(session);
    co_return false;
}

QCoro::Task<bool> ReportPrinter::_followLateHandover(
    HomeSession session, async::Running<std::shared_ptr<PrintJob>> handover) {
    const std::shared_ptr<PrintJob> job = co_await handover.result();
    session.jobWaiting(job);
    const bool printed = co_await job->finished();
    session.jobsTurn(job);
    co_return printed;
}

void ReportPrinter::_recheckPrinter(const HomeSession& session) {
    if (session.scopeAlive()) session.read(printerHealthCheckProvider)->refreshLater();
}

void ReportPrinter::_followLateJob(HomeSession session, Report report, QString printer,
                                   async::Running<bool> job, std::shared_ptr<PrintJob> handedOver) {
    const QString jobId = handedOver ? handedOver->id() : QString();
    async::spawnHeld(
        shared_from_this(),
        [session, report, printer, job, jobId](ReportPrinter& self) {
            return self._markLateJob(session, report, printer, job, jobId);
        },
        "Following a late print job");
}

QCoro::Task<bool> ReportPrinter::outlastBound(HomeSession session, QString printer, QString jobId) {
    while (session.scopeAlive()) {
        FoundJob found;
        try {
            found = co_await session.services().printing->findJob(printer, jobId);
        } catch (const std::exception&) {
            co_return false;
        }
        if (found.state == FoundJob::State::completed) co_return true;
        if (found.state != FoundJob::State::waiting || !found.job) co_return false;
        try {
            if (co_await found.job->finished()) co_return true;
        } catch (const std::exception&) {
        }
        if (!session.scopeAlive()) co_return false;
        // A service that answers at once is not asked in a loop.
        co_await session.time().sleep(std::chrono::milliseconds(kLateJobRecheck));
    }
    co_return false;
}

QCoro::Task<void> ReportPrinter::_markLateJob(HomeSession session, Report report, QString printer,
                                              async::Running<bool> job, QString jobId) {
    // The printing service follows the job to its own bound; a failure there says nothing new.
    bool printed = false;
    try {
        printed = co_await job.result();
    } catch (const std::exception&) {
        co_return;
    }
    // At that bound a job still waiting in the queue was taken back, but one the printer had
    // begun (a page stuck for want of paper) may still come out: it is watched until it ends.
    if (!printed && !jobId.isEmpty()) printed = co_await outlastBound(session, printer, jobId);
    // Only a completed job changes anything: the cross already says the rest. A late end after a
    // logout reaches its own account's ledger, and no cell.
    if (!printed) co_return;
    session.recordOutcome(report, LedgerOutcome::printedLate);
    if (!session.live()) co_return;
    session.mark(report, true);
    session.recordOutcome(report, LedgerOutcome::printedLate);
    session.log(LogLevel::info,
                QStringLiteral("%1 printed late on printer \"%2\": the job completed after the "
                               "%3-second limit, so it is marked printed and need not be printed "
                               "again")
                    .arg(describeReport(report), printer)
                    .arg(kPrintTimeLimit.count()));
}

QCoro::Task<void> ReportPrinter::_handlePrintCase(HomeSession session) {
    // The clock belongs to the scope's services: after the scope there is nothing to wait for,
    // and after a logout no animation to hold.
    if (!session.live()) co_return;
    co_await session.time().sleep(std::chrono::milliseconds(kAnimationHold));
    session.animationOff();
}
