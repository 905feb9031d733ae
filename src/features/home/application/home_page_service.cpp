#include "features/home/application/home_page_service.h"

#include <QCryptographicHash>

#include <algorithm>

#include "features/home/agent_status_providers.h"
#include "features/home/application/home_session.h"
#include "features/home/application/ledger_restore.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/report_printer.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/data/report_ledger.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/home_page_providers.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "features/logs/data/log_provider.h"
#include "platform/log_store.h"
#include "platform/settings_store.h"
#include "platform/app_services.h"
#include "platform/sentry_helper.h"
#include "platform/stack_trace.h"

using namespace std::chrono_literals;

namespace {

// A timer takes at most some weeks at once, so a long delay is waited for in pieces.
QCoro::Task<void> waitMinutes(TimeSource& time, qint64 minutes) {
    constexpr qint64 kMinutesPerPiece = 24 * 60;
    while (minutes > 0) {
        const qint64 piece = std::min(minutes, kMinutesPerPiece);
        co_await time.sleep(std::chrono::minutes(piece));
        minutes -= piece;
    }
}

// A report whose end cannot be read counts as ended before: a start never prints on a guess.
bool endedBefore(const Report& report, const QDateTime& moment) {
    const QDateTime end = ReceivedReportIds::parseEnd(report.end.value_or(QString()));
    return !end.isValid() || end < moment;
}

// The span is told to the user in the window's own terms, and to the log and error tracking.
// `dayBound`: the agent was closed, or the server away, for over a day; otherwise the server's
// answers could not be read for over an hour.
void giveUpSpan(const HomeSession& session, const QDateTime& from, const QDateTime& to,
                bool dayBound) {
    session.set(unfetchedSpanProvider, std::optional<UnfetchedSpan>(UnfetchedSpan{from, to}));
    const QString why =
        dayBound ? QStringLiteral("the agent was closed, or the server could not be reached, "
                                  "for over a day")
                 : QStringLiteral("the server failed every request for over %1 minutes")
                       .arg(HomePageService::kLongestKeptFailure.count() / 60);
    const QString text =
        QStringLiteral("Reports that finished between %1 and %2 could not be fetched: %3, so "
                       "these reports are not printed; the next requests ask from %2")
            .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate), why);
    if (const std::shared_ptr<LogStore> store = session.read(logProvider))
        store->write(LogLevel::error, text);
    consoleLine(lcFetch(), text);
    // A PC off over a weekend is no fault of the program; an answer that cannot be read is.
    if (dayBound) return;
    async::spawn(
        [](Failure failure) -> QCoro::Task<void> {
            co_await SentryHelper::instance().sendError(failure, StackTrace::of(failure));
        }(Failure(text)),
        "reporting an unfetched span");
}

QString windowText(const QDateTime& moment) {
    // QDateTime keeps milliseconds only, so the microsecond digits, which are written only
    // when they are not all zero, never are. The server reads local time: a moment taken from
    // its Date header is in GMT until converted.
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

}  // namespace

const state::Provider<HomePageService> homePageServiceProvider{
    "homePageServiceProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageService>(ref);
    }};

HomePageService::HomePageService(state::Ref scopeRef)
    : Service(std::move(scopeRef)), _printer(std::make_shared<ReportPrinter>(_ref)) {}

namespace {

// Where the next exchange asks from, on the server's clock as the last answers told it.
struct FetchWindow {
    QDateTime localNow;
    std::optional<qint64> offsetMs;  // the server's clock less the PC's, as known before asking
    QDateTime askedFrom;
    // The part of the wanted window that lies over a day back and is given up.
    std::optional<UnfetchedSpan> skipped;
};

FetchWindow fetchWindow(const HomeSession& session) {
    FetchWindow window;
    window.localNow = session.time().now();
    window.offsetMs = session.read(serverClockOffsetProvider);
    const QDateTime serverNow = window.localNow.addMSecs(window.offsetMs.value_or(0));
    const std::optional<QDateTime> lastSuccess = session.read(lastSuccessTimeProvider);
    window.askedFrom = lastSuccess ? lastSuccess->addSecs(60) : serverNow.addSecs(-90);
    // After a day closed or without the server, the rest is given up, and the user told.
    const QDateTime earliest = serverNow.addSecs(-HomePageService::kLongestCatchUp.count());
    if (window.askedFrom < earliest) {
        window.skipped = UnfetchedSpan{window.askedFrom, earliest};
        window.askedFrom = earliest;
    }
    return window;
}

QString signedSeconds(qint64 ms) {
    return QStringLiteral("%1%2 s").arg(ms < 0 ? QStringLiteral("-") : QStringLiteral("+")).arg(
        std::abs(ms) / 1000);
}

// A report the server sent in a form that cannot be read still has a row and a cross, when its
// id can be read: it is not silently absent.
Report unreadableReport(const FaultyReport& fault) {
    Report report;
    report.id = fault.id;
    report.carNumber = fault.carNumber;
    return report.copyWith(false);
}

}  // namespace

QCoro::Task<QList<Report>> HomePageService::fetchReports() {
    // Only locals after the first wait: the cell may hand out a new service meanwhile.
    const state::Ref r = _ref;
    const HomeSession session = HomeSession::current(r);
    TimeSource& time = session.time();
    // The ids and the window of the account come first, or a restart would take again what
    // its predecessor took.
    co_await restoreFromLedger();
    if (!session.live()) co_return QList<Report>{};

    // The form lets any text through; only a whole decimal number is a delay. Checked before
    // asking, so a mistyped delay neither moves the window nor takes reports that would then
    // never be listed or printed.
    const QString delayText = session.read(delayControllerProvider)->text();
    const std::optional<qint64> delay = parseWholeNumber(delayText);
    if (!delay) throw Failure(QStringLiteral("Invalid delay: ") + delayText);

    const std::shared_ptr<HomePageRepository> repository = session.read(homePageRepositoryProvider);
    // The window is placed on the server's clock, which each answer's Date header tells: a PC a
    // minute ahead would otherwise ask from after the reports that just finished, and one set
    // back a month would ask for the month. An answer whose clock shows that the window was
    // placed on a wrong one is asked again at once.
    FetchWindow window;
    ReportListAnswer answer;
    for (int attempt = 0; attempt < 2; ++attempt) {
        window = fetchWindow(session);
        try {
            answer = co_await repository->tryFetchReports(windowText(window.askedFrom));
        } catch (const std::exception& e) {
            // A refusal of the token of a session that has ended is no concern of the one now.
            if (!session.live()) co_return QList<Report>{};
            if (isServerRefusal(e))
                session.set(sessionsRefusedProvider, session.read(sessionsRefusedProvider) + 1);
            throw;
        }
        // An answer for a session that ended meanwhile writes nothing: not the window, not an id.
        if (!session.live()) co_return QList<Report>{};
        if (!answer.serverTimeAtRequest) break;
        const qint64 offset = window.localNow.msecsTo(*answer.serverTimeAtRequest);
        const qint64 moved = offset - window.offsetMs.value_or(0);
        session.set(serverClockOffsetProvider, std::optional<qint64>(offset));
        if (std::abs(moved) > std::chrono::milliseconds(kClockJump).count()) {
            const QString text =
                window.offsetMs
                    ? QStringLiteral("The PC's clock moved by %1 against the server's; the "
                                     "reports are asked for on the server's clock")
                          .arg(signedSeconds(-moved))
                    : QStringLiteral("The PC's clock is %1 off the server's; the reports are "
                                     "asked for on the server's clock")
                          .arg(signedSeconds(-offset));
            consoleLine(lcFetch(), text);
            session.log(LogLevel::info, text);
        }
        // Only a window placed by the PC's clock (the first, or one a day back) depends on it.
        if (std::abs(fetchWindow(session).askedFrom.msecsTo(window.askedFrom)) <= 5000) break;
    }
    const qint64 offset = session.read(serverClockOffsetProvider).value_or(0);
    const QDateTime now = window.localNow;
    const QDateTime serverNow = answer.serverTimeAtRequest.value_or(now.addMSecs(offset));
    const QDateTime windowStart = serverNow.addSecs(-90);
    if (window.skipped) giveUpSpan(session, window.skipped->from, window.skipped->to, true);
    std::optional<QDateTime> catchUpBefore;
    if (answer.reports) {
        // Never back before the last good window, whatever the clocks did.
        const std::optional<QDateTime> last = session.read(lastSuccessTimeProvider);
        const QDateTime start = last ? std::max(windowStart, *last) : windowStart;
        session.set(lastSuccessTimeProvider, std::optional<QDateTime>(start));
        session.reset(failingSinceProvider);
        session.set(lastCheckTimeProvider, std::optional<QDateTime>(now));
        session.windowSucceeded(start);
        receivedReportIds().forgetExpired(serverNow);
        // The start's moment on the server's clock, which the reports' ends are written in.
        if (const std::optional<QDateTime> before = session.read(catchUpBeforeProvider)) {
            catchUpBefore = before->addMSecs(offset);
            session.reset(catchUpBeforeProvider);
        }
    } else {
        // A failed exchange leaves the window where it was, so the next cycle asks again for
        // whatever finished meanwhile. Even the first window stays: without this the next cycle
        // would start its own window 90 seconds back and never ask for what finished while the
        // server was away.
        if (!session.read(lastSuccessTimeProvider))
            session.set(lastSuccessTimeProvider,
                        std::optional<QDateTime>(window.askedFrom.addSecs(-60)));
        // A server that is away (no answer, or a 5xx from it or a proxy) is waited for, as far
        // as the day above; one that answers what cannot be read would stop printing for good.
        if (!answer.serverAway) {
            const std::optional<QDateTime> failingSince = session.read(failingSinceProvider);
            if (!failingSince) {
                session.set(failingSinceProvider, std::optional<QDateTime>(now));
            } else if (failingSince->secsTo(now) > kLongestKeptFailure.count()) {
                session.set(lastSuccessTimeProvider, std::optional<QDateTime>(windowStart));
                session.reset(failingSinceProvider);
                giveUpSpan(session, window.askedFrom, windowStart.addSecs(60), false);
            }
        }
    }

    // On record before the wait, with the time they are due: a stop during the delay leaves
    // them listed and not taken, and the next start offers them.
    ReceivedReportIds& ids = receivedReportIds();
    QList<Report> fresh;
    for (const Report& report : answer.reports.value_or(QList<Report>{}))
        if (!ids.contains(report.id)) fresh.append(report);
    session.listed(fresh, now.addSecs(*delay * 60));
    _noteUnreadable(session, answer.faulty);

    co_await waitMinutes(time, *delay);
    // A logout while we waited ended the session these reports were fetched for: they are
    // neither listed nor printed, not even for a session begun meanwhile.
    if (!session.live()) co_return QList<Report>{};

    QList<Report> taken;
    QList<Report> missed;
    for (const Report& report : fresh) {
        if (ids.contains(report.id)) continue;
        ids.insert(report.id, serverNow);
        // What ended while the agent was closed is listed and waits for the user.
        if (catchUpBefore && endedBefore(report, *catchUpBefore))
            missed.append(report);
        else
            taken.append(report);
    }
    const QList<Report> current = session.watch(reportListProvider);
    session.set(reportListProvider, ReportList::appendBatch(current, missed + taken));
    if (!missed.isEmpty())
        session.set(missedReportsProvider, session.read(missedReportsProvider) + missed);
    co_return taken;
}

void HomePageService::_noteUnreadable(const HomeSession& session,
                                      const QList<FaultyReport>& faulty) {
    ReceivedReportIds& ids = receivedReportIds();
    QList<Report> rows;
    std::optional<FaultyReport> first;
    int count = 0;
    for (const FaultyReport& fault : faulty) {
        // Once: the next windows overlap this one and bring it again. One without a readable id
        // is known by what the server wrote.
        const QString key = fault.id.value_or(
            QStringLiteral("unreadable ") +
            QString::fromLatin1(
                QCryptographicHash::hash(fault.element, QCryptographicHash::Sha1).toHex()));
        if (ids.contains(key)) continue;
        ids.insert(key, session.time().now());
        if (count++ == 0) first = fault;
        session.log(LogLevel::error,
                    QStringLiteral("The server sent report %1 (car %2) in a form that cannot be "
                                   "read, so it is not printed: %3")
                        .arg(fault.id.value_or(QStringLiteral("without a readable id")),
                             fault.carNumber.value_or(QStringLiteral("unknown")),
                             failureText(fault.failure)));
        if (fault.id) rows.append(unreadableReport(fault));
    }
    if (!first) return;
    Report named;
    named.carNumber = first->carNumber;
    session.announceFailures(count, named, PrintFailureReason::record);
    if (rows.isEmpty()) return;
    // Taken with its cross, so that a restart shows it as not printed and offers it to nobody.
    async::spawn(session.taken(rows), "recording unreadable reports");
    for (const Report& row : rows) session.recordOutcome(row, LedgerOutcome::failed);
    session.set(reportListProvider, ReportList::appendBatch(session.read(reportListProvider), rows));
}

QCoro::Task<bool> HomePageService::restoreFromLedger() {
    const state::Ref r = _ref;
    const bool replaced = co_await restoreLedger(r);
    // A pause kept across the restart holds again what it held.
    print_delivery::restorePause(r);
    co_return replaced;
}

QCoro::Task<void> HomePageService::printMissedReports() {
    const state::Ref r = _ref;
    const QList<Report> batch = r.read(missedReportsProvider);
    // Emptied first: a second press finds nothing left to print.
    r.reset(missedReportsProvider);
    if (batch.isEmpty()) co_return;
    consoleLine(lcPrint(),
                QStringLiteral("PRINT REPORTS MISSED WHILE CLOSED: %1").arg(batch.size()));
    co_await printReports(batch);
}

QCoro::Task<void> HomePageService::getUserInfo() {
    const state::Ref r = _ref;
    const std::shared_ptr<HomePageRepository> repository = r.read(homePageRepositoryProvider);
    const PrintSettings saved = co_await repository->getPrintingParameters();
    const std::optional<QString> printer = co_await repository->getPrinterUrl();

    r.read(delayControllerProvider)->setText(saved.delay);
    r.set(savedDelayProvider, saved.delay);

    const std::optional<bool> serviceStarted = co_await repository->getServiceStatus();

    r.read(topMarginControllerProvider)->setText(saved.top);
    r.read(bottomMarginControllerProvider)->setText(saved.bottom);
    r.read(leftMarginControllerProvider)->setText(saved.left);
    r.read(rightMarginControllerProvider)->setText(saved.right);
    r.read(scaleControllerProvider)->setText(saved.scale);

    // The report type is not loaded here: the saved information at start and at login has it.
    if (printer) r.set(selectedPrinterUrlProvider, *printer);
    r.set(serviceStartedProvider, serviceStarted.value_or(false));
}

void HomePageService::loadSavedReportType() {
    const std::optional<int> index = _ref.read(homePageRepositoryProvider)->reportTypeInForce();
    if (!index) return;
    _ref.set(selectedReportTypeIndexProvider, *index);
    _ref.set(savedReportTypeIndexProvider, *index);
}

QCoro::Task<void> HomePageService::savePrintingParameters(PrintSettings settings) {
    const std::shared_ptr<HomePageRepository> repository = _ref.read(homePageRepositoryProvider);
    co_await repository->savePrintingParameters(std::move(settings));
}

void HomePageService::savePrinterUrl(QString printer) {
    _ref.read(homePageRepositoryProvider)->savePrinterUrl(std::move(printer));
}

QCoro::Task<void> HomePageService::startService() {
    const state::Ref r = _ref;
    const std::shared_ptr<HomePageRepository> repository = r.read(homePageRepositoryProvider);
    const bool started = co_await repository->startService();
    r.set(serviceStartedProvider, started);
}

QCoro::Task<void> HomePageService::getLanguageBool() {
    const state::Ref r = _ref;
    const std::shared_ptr<HomePageRepository> repository = r.read(homePageRepositoryProvider);
    const std::optional<QStringList> stored = co_await repository->getLanguageBool();
    // The toggle buttons need exactly two flags; anything else counts as never chosen.
    if (!stored || stored->size() != 2) {
        r.set(languageBoolListProvider, QList<bool>{true, false});
        co_return;
    }
    QList<bool> flags;
    for (const QString& text : *stored)
        flags << (text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0);
    r.set(languageBoolListProvider, flags);
}

QCoro::Task<void> HomePageService::addLanguageBool(QList<bool> flags) {
    const std::shared_ptr<HomePageRepository> repository = _ref.read(homePageRepositoryProvider);
    co_await repository->addLanguageBool(std::move(flags));
}

QCoro::Task<void> HomePageService::printReports(QList<Report> batch) {
    return _printer->printReports(std::move(batch));
}

QCoro::Task<void> HomePageService::printReport(Report report) {
    return _printer->printReport(std::move(report));
}
