#include "features/home/application/home_page_service.h"

#include <algorithm>

#include "features/home/agent_status_providers.h"
#include "features/home/application/home_session.h"
#include "features/home/application/ledger_restore.h"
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
void giveUpSpan(const HomeSession& session, const QDateTime& from, const QDateTime& to) {
    session.set(unfetchedSpanProvider, std::optional<UnfetchedSpan>(UnfetchedSpan{from, to}));
    const QString text =
        QStringLiteral("Reports that finished between %1 and %2 could not be fetched: the server "
                       "failed every request for over %3 minutes, so these reports are not "
                       "printed; the next requests ask from %2")
            .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))
            .arg(HomePageService::kLongestKeptFailure.count() / 60);
    if (const std::shared_ptr<LogStore> store = session.read(logProvider))
        store->write(LogLevel::error, text);
    consoleLine(lcFetch(), text);
    async::spawn(
        [](Failure failure) -> QCoro::Task<void> {
            co_await SentryHelper::instance().sendError(failure, StackTrace::of(failure));
        }(Failure(text)),
        "reporting an unfetched span");
}

QString windowText(const QDateTime& moment) {
    // QDateTime keeps milliseconds only, so the microsecond digits, which are written only
    // when they are not all zero, never are.
    return moment.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

}  // namespace

const state::Provider<HomePageService> homePageServiceProvider{
    "homePageServiceProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageService>(ref);
    }};

HomePageService::HomePageService(state::Ref scopeRef)
    : Service(std::move(scopeRef)), _printer(std::make_shared<ReportPrinter>(_ref)) {}

QCoro::Task<QList<Report>> HomePageService::fetchReports() {
    // Only locals after the first wait: the cell may hand out a new service meanwhile.
    const state::Ref r = _ref;
    const HomeSession session = HomeSession::current(r);
    TimeSource& time = session.time();
    // The ids and the window of the account come first, or a restart would take again what
    // its predecessor took.
    co_await restoreFromLedger();
    if (!session.live()) co_return QList<Report>{};

    const QDateTime now = time.now();
    const QDateTime windowStart = now.addSecs(-90);
    const std::optional<QDateTime> lastSuccess = session.read(lastSuccessTimeProvider);
    const QDateTime askedFrom = lastSuccess ? lastSuccess->addSecs(60) : windowStart;
    const QString datetime = windowText(askedFrom);

    // The form lets any text through; only a whole decimal number is a delay. Checked before
    // asking, so a mistyped delay neither moves the window nor takes reports that would then
    // never be listed or printed.
    const QString delayText = session.read(delayControllerProvider)->text();
    const std::optional<qint64> delay = parseWholeNumber(delayText);
    if (!delay) throw Failure(QStringLiteral("Invalid delay: ") + delayText);

    const std::shared_ptr<HomePageRepository> repository = session.read(homePageRepositoryProvider);
    std::optional<QList<Report>> received;
    try {
        received = co_await repository->tryFetchReports(datetime);
    } catch (const std::exception& e) {
        // A refusal of the token of a session that has ended is no concern of the one now.
        if (!session.live()) co_return QList<Report>{};
        if (isServerRefusal(e))
            session.set(sessionsRefusedProvider, session.read(sessionsRefusedProvider) + 1);
        throw;
    }
    // An answer for a session that ended meanwhile writes nothing: not the window, not an id.
    if (!session.live()) co_return QList<Report>{};
    std::optional<QDateTime> catchUpBefore;
    if (received) {
        session.set(lastSuccessTimeProvider, std::optional<QDateTime>(windowStart));
        session.reset(failingSinceProvider);
        session.set(lastCheckTimeProvider, std::optional<QDateTime>(now));
        session.windowSucceeded(windowStart);
        receivedReportIds().forgetExpired(now);
        catchUpBefore = session.read(catchUpBeforeProvider);
        if (catchUpBefore) session.reset(catchUpBeforeProvider);
    } else {
        // A failed exchange leaves the window where it was, so the next cycle asks again for
        // whatever finished meanwhile. Even the first window stays: without this the next cycle
        // would start its own window 90 seconds back and never ask for what finished while the
        // server was away.
        if (!lastSuccess)
            session.set(lastSuccessTimeProvider, std::optional<QDateTime>(windowStart.addSecs(-60)));
        const std::optional<QDateTime> failingSince = session.read(failingSinceProvider);
        if (!failingSince) {
            session.set(failingSinceProvider, std::optional<QDateTime>(now));
        } else if (failingSince->secsTo(now) > kLongestKeptFailure.count()) {
            // An answer that fails every time would otherwise stop printing for good.
            session.set(lastSuccessTimeProvider, std::optional<QDateTime>(windowStart));
            session.reset(failingSinceProvider);
            giveUpSpan(session, askedFrom, windowStart.addSecs(60));
        }
    }

    co_await waitMinutes(time, *delay);
    // A logout while we waited ended the session these reports were fetched for: they are
    // neither listed nor printed, not even for a session begun meanwhile.
    if (!session.live()) co_return QList<Report>{};

    QList<Report> taken;
    QList<Report> missed;
    ReceivedReportIds& ids = receivedReportIds();
    for (const Report& report : received.value_or(QList<Report>{})) {
        if (ids.contains(report.id)) continue;
        ids.insert(report.id, time.now());
        // What ended while the agent was closed is listed and waits for the user.
        if (catchUpBefore && endedBefore(report, *catchUpBefore))
            missed.append(report);
        else
            taken.append(report);
    }
    // Known to the ledger before any is printed, so a restart mid-batch lists the rest.
    session.listed(missed + taken);
    const QList<Report> current = session.watch(reportListProvider);
    session.set(reportListProvider, ReportList::appendBatch(current, missed + taken));
    if (!missed.isEmpty())
        session.set(missedReportsProvider, session.read(missedReportsProvider) + missed);
    co_return taken;
}

QCoro::Task<bool> HomePageService::restoreFromLedger() {
    return restoreLedger(_ref);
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
    const std::optional<int> index = _ref.services().settings->getInt(SettingsKey::reportTypeIndex);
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
