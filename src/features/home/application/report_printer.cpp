#include "features/home/application/report_printer.h"

#include <QUrl>
#include <algorithm>
#include <charconv>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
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

// The server reads the scale as a factor: the shortest text that reads back as the same double,
// never in exponent form and always with a fraction, so 100 gives "1.0".
QString scaleFactorText(qint64 percent) {
    const double factor = double(percent) / 100.0;
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, factor, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Each value is encoded so that a stray "&" or "#" typed into a margin cannot add or cut off a
// parameter; numbers come out as typed, full-width digits as their ASCII ones, which is how the
// form read them. The report's address is the server's own.
QString pdfAddress(const QString& url, const PrintSettings& settings, qint64 scalePercent) {
    const auto value = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(asciiDigits(text)));
    };
    return url + QStringLiteral("?top=") + value(settings.top) + QStringLiteral("&bottom=") +
           value(settings.bottom) + QStringLiteral("&left=") + value(settings.left) +
           QStringLiteral("&right=") + value(settings.right) + QStringLiteral("&scale=") +
           value(scaleFactorText(scalePercent)) + QStringLiteral("&type=") +
           value(settings.reportType());
}

// How a support person finds the row: the id the server gave and the car it belongs to.
QString describe(const Report& report) {
    return QStringLiteral("report %1 (car %2)")
        .arg(report.id.value_or(QStringLiteral("without id")),
             report.carNumber.value_or(QStringLiteral("unknown")));
}

QString statusText(const std::optional<HttpResponse>& response) {
    return response ? QString::number(response->statusCode) : QStringLiteral("null");
}

QString downloadProblem(const std::optional<HttpResponse>& response) {
    if (!response)
        return QStringLiteral(
                   "the PDF download failed or took over %1 seconds (see the error report)")
            .arg(HomePageRepository::kPdfTimeLimit.count());
    return QStringLiteral("the server answered the PDF request with HTTP status %1")
        .arg(response->statusCode);
}

}  // namespace

ReportPrinter::ReportPrinter(const state::Ref& ref)
    : _ref(ref), _services(&ref.services()), _scope(&ref.scope()) {}

ReportPrinter::Session ReportPrinter::_session() const {
    return Session{_ref.read(sessionGenerationProvider)};
}

bool ReportPrinter::_current(Session session) const {
    return _alive() && _ref.read(sessionGenerationProvider) == session.generation;
}

void ReportPrinter::_holdPrintingFlag(Session session) {
    if (!_current(session)) return;
    const int holders = _ref.read(printsUnderWayProvider) + 1;
    _ref.set(printsUnderWayProvider, holders);
    _ref.set(isPrintingBoolProvider, true);
}

void ReportPrinter::_releasePrintingFlag(Session session) {
    // A logout reset both cells; an older print must not take a newer one's hold away.
    if (!_current(session)) return;
    const int holders = std::max(0, _ref.read(printsUnderWayProvider) - 1);
    _ref.set(printsUnderWayProvider, holders);
    _ref.set(isPrintingBoolProvider, holders > 0);
}

QCoro::Task<void> ReportPrinter::printReports(QList<Report> batch) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    const ReportLedger ledger = ReportLedger::of(_ref);
    const Session session = _session();
    // Read once, so that edits made while the batch prints do not mix in.
    const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
    const std::optional<qint64> percent = settings.scalePercent();
    if (!percent) {
        // Taken reports are never offered again, so each must show that it was not printed.
        co_await ledger.taken(batch, _services->time->now());
        if (!batch.isEmpty())
            _announceFailures(session, batch.size(), batch.first(), PrintFailureReason::settings);
        for (const Report& report : batch) {
            _updateReportBool(session, report, false);
            _log(session, LogLevel::error,
                 QStringLiteral("%1 was not printed: the scale \"%2\" in the printer settings is "
                                "not a whole number of percent")
                     .arg(describe(report), settings.scale));
        }
        throw scaleFailure(settings.scale);
    }

    // While one report prints, the next is downloaded and handed over, so the printer's queue
    // never runs dry between two; it keeps them in order. One at a time is ahead, no more.
    std::optional<async::Running<Handover>> ahead;
    bool previousHandedOver = false;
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
        if (!_current(session)) co_return;
        const bool queuedBehind = ahead.has_value() && previousHandedOver;
        async::Running<Handover> preparing =
            ahead ? std::move(*ahead)
                  : async::startNow(_takeAndHandOver(session, report, settings, *percent));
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
        if (!_current(session)) co_return;
        if (i + 1 < batch.size())
            ahead = async::startNow(
                _takeAndHandOver(session, batch.at(i + 1), settings, *percent));
        previousHandedOver = handover && handover->job;
        if (handover) {
            handover->behindAnother = queuedBehind;
            const bool printed =
                co_await _finishPrint(session, std::move(*handover), describe(report), report);
            _updateReportBool(session, report, printed);
            _releasePrintingFlag(session);
            if (!printed) noteFailure(report, PrintFailureReason::printer);
            continue;
        }
        _releasePrintingFlag(session);
        if (!_current(session)) co_return;
        _updateReportBool(session, report, false);
        _log(session, LogLevel::error,
             QStringLiteral("%1 was not printed: %2").arg(describe(report), problem));
        consoleLine(lcPrint(), QStringLiteral("print error! ") + failure);
    }
    if (failed > 0) _announceFailures(session, failed, *firstFailed, firstReason);
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_takeAndHandOver(Session session, Report report,
                                                                     PrintSettings settings,
                                                                     qint64 scalePercent) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // On record before its download: a crash mid-batch leaves those in flight as taken without
    // an outcome, and the rest as never taken.
    co_await ReportLedger::of(_ref).taken(QList<Report>(1, report), _services->time->now());
    if (!_current(session)) co_return Handover::ended();
    _holdPrintingFlag(session);
    _log(session, LogLevel::info, QStringLiteral("Printing new %1").arg(describe(report)));
    co_return co_await _download(session, report, settings, scalePercent,
                                 QStringLiteral("Request FAILED status code -> "));
}

QCoro::Task<void> ReportPrinter::printReport(Report report) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    const Session session = _session();
    const QString id = report.id.value_or(QString());
    // A second press on a row that is still printing would print it twice.
    if (_alive() && _ref.read(reprintingIdsProvider).contains(id)) co_return;
    if (_alive()) _ref.set(reprintingIdsProvider, _ref.read(reprintingIdsProvider) << id);
    _holdPrintingFlag(session);

    QString failure;
    QString problem;
    std::optional<PrintFailureReason> failedFor;
    try {
        // Read now: a row printed again uses the settings saved since its batch.
        const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
        const std::optional<qint64> percent = settings.scalePercent();
        if (!percent) throw scaleFailure(settings.scale);
        _log(session, LogLevel::info, QStringLiteral("Printing %1 again").arg(describe(report)));

        const bool printed = co_await _printOne(session, report, settings, *percent,
                                                QStringLiteral("PDF request failed -> "));
        if (!printed) failedFor = PrintFailureReason::printer;
        _log(session, LogLevel::info,
             QStringLiteral("Printing %1 again ended: %2")
                 .arg(describe(report),
                      printed ? QStringLiteral("printed") : QStringLiteral("not printed")));
    } catch (const std::exception& e) {
        failure = failureText(e);
        problem = problemText(e);
        failedFor = failureReason(e);
    }
    _releasePrintingFlag(session);
    if (failedFor) _announceFailures(session, 1, report, *failedFor);
    if (_current(session)) {
        QStringList reprinting = _ref.read(reprintingIdsProvider);
        reprinting.removeOne(id);
        _ref.set(reprintingIdsProvider, reprinting);
    }
    if (failure.isEmpty() || !_current(session)) co_return;
    _log(session, LogLevel::error,
         QStringLiteral("Printing %1 again failed: %2").arg(describe(report), problem));
    consoleLine(lcPrint(), QStringLiteral("PDF error! ") + failure);
}

QCoro::Task<bool> ReportPrinter::_printOne(Session session, Report report, PrintSettings settings,
                                           qint64 scalePercent, QString failurePrefix) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    Handover handover = co_await _download(session, report, settings, scalePercent, failurePrefix);
    const bool printed =
        co_await _finishPrint(session, std::move(handover), describe(report), report);
    _updateReportBool(session, report, printed);
    co_return printed;
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_download(Session session, Report report,
                                                              PrintSettings settings,
                                                              qint64 scalePercent,
                                                              QString failurePrefix) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // What a report of a failure from here on should say about the print set-up; the printer's
    // kind, never its name.
    SentryHelper& sentry = SentryHelper::instance();
    sentry.setTag(QStringLiteral("report_type_index"), QString::number(settings.reportTypeIndex));
    const QString kind =
        _services->printing ? _services->printing->printerKind(settings.printer) : QString();
    sentry.setTag(QStringLiteral("printer_kind"),
                  kind.isEmpty() ? QStringLiteral("unknown") : kind);
    const std::optional<HttpResponse> response = co_await _getPdf(
        session, pdfAddress(report.url.value_or(QString()), settings, scalePercent));
    // Downloaded for a session that has ended: it goes to no printer.
    if (!_current(session)) co_return Handover::ended();
    if (!response || response->statusCode != 200)
        throw DownloadFailure(failurePrefix + statusText(response), downloadProblem(response));
    co_return co_await _handOver(session, *response, describe(report));
}

QCoro::Task<std::optional<HttpResponse>> ReportPrinter::_getPdf(Session session, QString address) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    QString failure;
    try {
        _log(session, LogLevel::info, QStringLiteral("Requesting the PDF: GET %1").arg(address));
        const std::shared_ptr<HomePageRepository> repository =
            _ref.read(homePageRepositoryProvider);
        co_return co_await repository->getPdf(address);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    _log(session, LogLevel::error,
         QStringLiteral("Requesting the PDF failed: GET %1: %2").arg(address, failure));
    co_return std::nullopt;
}

QCoro::Task<ReportPrinter::Handover> ReportPrinter::_handOver(Session session,
                                                              HttpResponse response,
                                                              QString what) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    Handover handover;
    try {
        const std::optional<QString> doPrinting = Config::get(QStringLiteral("DO_PRINTING"));
        if (!doPrinting)
            throw Failure(QStringLiteral("DO_PRINTING is missing from the packaged configuration"));
        const bool printingOn = doPrinting->toLower() != QLatin1String("false");
        // The orientation in force now, as the printer is the one chosen now.
        const bool landscape = _ref.read(savedReportTypeIndexProvider) != 1;
        const PageFormat format = PageFormat::a4(landscape);

        _log(session, LogLevel::info,
             QStringLiteral("PDF of %1 received (%2 bytes)").arg(what).arg(response.body.size()));
        _animationOn(session);
        handover.animationOn = true;
        if (!printingOn) {
            _log(session, LogLevel::info,
                 QStringLiteral("Printing is switched off (DO_PRINTING=%1): %2 counts as printed "
                                "without a print job")
                     .arg(*doPrinting, what));
            handover.printingOff = true;
            co_return handover;
        }
        handover.printer = _ref.watch(selectedPrinterUrlProvider);
        const QString orientation =
            landscape ? QStringLiteral("landscape") : QStringLiteral("portrait");
        _log(session, LogLevel::info,
             QStringLiteral("Sending %1 to printer \"%2\" (A4 %3)")
                 .arg(what, handover.printer, orientation));
        PrintingService* printing = _services->printing;
        if (!printing) throw Failure(QStringLiteral("No printing service is available"));
        const QDateTime sent = _services->time->now();
        async::TimeLimited<std::shared_ptr<PrintJob>> limited = co_await async::withTimeoutOrOverrun(
            *_services->time,
            printing->submitPdf(handover.printer, response.body, kJobName, format),
            kPrintTimeLimit);
        if (limited.value) {
            handover.job = std::move(*limited.value);
            _handedOver(session, handover.job);
        }
        handover.lateHandover = std::move(limited.overrun);
        // The time limit covers the hand-over and the job together.
        if (_alive()) {
            handover.handedOverAt = _services->time->now();
            handover.handoverTook =
                std::chrono::milliseconds(std::max<qint64>(0, sent.msecsTo(handover.handedOverAt)));
        }
    } catch (const std::exception& e) {
        handover.failure = failureText(e);
    }
    co_return handover;
}

QCoro::Task<bool> ReportPrinter::_finishPrint(Session session, Handover handover, QString what,
                                              std::optional<Report> report) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // The hand-over may have outlasted the scope or the session: then nothing is read or
    // written.
    if (!handover.go || !_current(session)) co_return false;
    QString failure = handover.failure;
    if (failure.isEmpty() && handover.printingOff) {
        co_await _handlePrintCase(session);
        co_return true;
    }
    // However the job ends, the printer may have changed meanwhile, and a refusal often means one
    // that stopped or went away: the screens should say so.
    const struct Recheck {
        ReportPrinter* printer;
        bool jobSent;
        ~Recheck() {
            if (jobSent) printer->_recheckPrinter();
        }
    } recheck{this, !handover.printer.isEmpty()};
    if (failure.isEmpty()) {
        try {
            const QString& printer = handover.printer;
            std::optional<bool> answer;
            std::optional<async::Running<bool>> late;
            if (handover.job) {
                if (_current(session)) {
                    QList<std::shared_ptr<PrintJob>> waiting = _ref.read(waitingJobsProvider);
                    waiting.removeOne(handover.job);
                    _ref.set(waitingJobsProvider, waiting);
                }
                // A job handed over ahead of its turn waited behind the one before it: its time
                // starts when its turn comes.
                const qint64 waited =
                    handover.behindAnother
                        ? 0
                        : std::max<qint64>(0, handover.handedOverAt.msecsTo(_services->time->now()));
                const auto left = std::max(std::chrono::milliseconds(0),
                                           std::chrono::milliseconds(kPrintTimeLimit) -
                                               handover.handoverTook -
                                               std::chrono::milliseconds(waited));
                if (left > std::chrono::milliseconds(0)) {
                    async::TimeLimited<bool> limited = co_await async::withTimeoutOrOverrun(
                        *_services->time, handover.job->finished(), left);
                    answer = limited.value;
                    late = std::move(limited.overrun);
                } else {
                    late = async::startNow(handover.job->finished());
                }
            } else if (handover.lateHandover) {
                late = async::startNow(_followLateHandover(*handover.lateHandover));
            }
            const qint64 limit = kPrintTimeLimit.count();
            if (!answer) {
                _log(session, LogLevel::error,
                     QStringLiteral("Printer \"%1\" did not finish the job of %2 within %3 "
                                    "seconds; the job may still print later, check the queue")
                         .arg(printer, what)
                         .arg(limit));
            }
            const QString outcome = !answer
                                        ? QStringLiteral("no answer within %1 seconds").arg(limit)
                                    : *answer ? QStringLiteral("completed")
                                              : QStringLiteral("aborted or canceled");
            _log(session, LogLevel::info,
                 QStringLiteral("Print job of %1 on printer \"%2\" ended: %3")
                     .arg(what, printer, outcome));
            if (!answer.value_or(false)) {
                _log(session, LogLevel::error,
                     QStringLiteral("%1 was not printed on printer \"%2\": %3")
                         .arg(what, printer, outcome));
                co_await _handlePrintCase(session);
                if (late && report) _followLateJob(session, *report, printer, std::move(*late));
                co_return false;
            }
            co_await _handlePrintCase(session);
            co_return true;
        } catch (const std::exception& e) {
            failure = failureText(e);
        }
    }
    _log(session, LogLevel::error, QStringLiteral("Printing %1 failed: %2").arg(what, failure));
    if (handover.animationOn) co_await _handlePrintCase(session);
    co_return false;
}

QCoro::Task<bool> ReportPrinter::_followLateHandover(
    async::Running<std::shared_ptr<PrintJob>> handover) {
    const std::shared_ptr<PrintJob> job = co_await handover.result();
    co_return co_await job->finished();
}

void ReportPrinter::_recheckPrinter() {
    if (_alive()) _scope->read(printerHealthCheckProvider)->refreshLater();
}

void ReportPrinter::_handedOver(Session session, const std::shared_ptr<PrintJob>& job) {
    // Handed over for a session that ended meanwhile: it must not print.
    if (!_current(session)) {
        job->withdraw();
        return;
    }
    _ref.set(waitingJobsProvider, _ref.read(waitingJobsProvider) << job);
}

void ReportPrinter::_followLateJob(Session session, Report report, QString printer,
                                   async::Running<bool> job) {
    async::spawnHeld(
        shared_from_this(),
        [session, report, printer, job](ReportPrinter& self) {
            return self._markLateJob(session, report, printer, job);
        },
        "Following a late print job");
}

QCoro::Task<void> ReportPrinter::_markLateJob(Session session, Report report, QString printer,
                                              async::Running<bool> job) {
    // The printing service follows the job to its own bound; a failure there says nothing new.
    bool printed = false;
    try {
        printed = co_await job.result();
    } catch (const std::exception&) {
        co_return;
    }
    // Only a completed job changes anything: the cross already says the rest. A late end after a
    // logout writes nothing.
    if (!printed || !_current(session)) co_return;
    _updateReportBool(session, report, true);
    ReportLedger::of(_ref).outcome(report, LedgerOutcome::printedLate);
    _log(session, LogLevel::info,
         QStringLiteral("%1 printed late on printer \"%2\": the job completed after the %3-second "
                        "limit, so it is marked printed and need not be printed again")
             .arg(describe(report), printer)
             .arg(kPrintTimeLimit.count()));
}

QCoro::Task<void> ReportPrinter::_handlePrintCase(Session session) {
    // The clock belongs to the scope's services: after the scope there is nothing to wait for,
    // and after a logout no animation to hold.
    if (!_current(session)) co_return;
    co_await _services->time->sleep(std::chrono::milliseconds(kAnimationHold));
    if (!_current(session)) co_return;
    // The next report of a batch may have its animation on already: it stays on for that one.
    if (--_animations.count <= 0) _ref.set(showAnimationProvider, false);
}

void ReportPrinter::_animationOn(Session session) {
    if (!_current(session)) return;
    if (_animations.generation != session.generation) _animations = {session.generation, 0};
    ++_animations.count;
    _ref.set(showAnimationProvider, true);
}

void ReportPrinter::_announceFailures(Session session, int count, const Report& first,
                                      PrintFailureReason reason) {
    if (!_current(session)) return;
    const std::optional<PrintFailureEvent> last = _ref.read(printFailureProvider);
    _ref.set(printFailureProvider,
             std::optional<PrintFailureEvent>(PrintFailureEvent{
                 last ? last->serial + 1 : 1, count, first.carNumber.value_or(QString()), reason}));
}

void ReportPrinter::_updateReportBool(Session session, const Report& report,
                                      std::optional<bool> mark) {
    if (!_current(session)) return;
    if (mark) _ref.set(lastPrintFailedProvider, !*mark);
    ReportLedger::of(_ref).outcome(report, mark);
    const QList<Report> current = _ref.read(reportListProvider);
    // A report already dropped from the list leaves it as it is, with no change to announce.
    const bool listed = std::any_of(current.cbegin(), current.cend(),
                                    [&](const Report& r) { return r.id == report.id; });
    if (!listed) return;
    _ref.set(reportListProvider, ReportList::replaceById(current, report.copyWith(mark)));
}

void ReportPrinter::_log(Session session, LogLevel level, const QString& message) {
    if (!_current(session)) return;
    const std::shared_ptr<LogStore> store = _ref.watch(logProvider);
    if (store) store->write(level, message);
}

