#include "features/home/data/home_page_repository.h"

#include <QUrl>
#include <vector>

#include "features/home/data/report_batch.h"
#include "platform/caught_failure.h"
#include "platform/config.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"
#include "server/token_helper.h"

namespace {

// The whole list every minute would fill a terminal or a journal with every car and driver.
QString consoleExcerpt(const QString& body) {
    if (body.size() <= HomePageRepository::kConsoleBodyChars) return body;
    return body.left(HomePageRepository::kConsoleBodyChars) + QStringLiteral("… (truncated)");
}

}  // namespace

const state::Provider<HomePageRepository> homePageRepositoryProvider{
    "homePageRepositoryProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageRepository>(&SentryHelper::instance(), ref.services());
    }};

HomePageRepository::HomePageRepository(SentryHelper* helper, AppServices& services)
    : _sentryHelper(helper), _services(services) {}

QCoro::Task<QList<Report>> HomePageRepository::fetchReports(QString datetime) {
    const ReportListAnswer answer = co_await tryFetchReports(std::move(datetime));
    co_return answer.reports.value_or(QList<Report>{});
}

namespace {

// RFC 7231 dates ("Tue, 15 Dec 2026 10:00:00 GMT"); Qt reads them as RFC 2822 once the zone is
// written as an offset.
std::optional<QDateTime> httpDate(QByteArray header) {
    header = header.trimmed();
    if (header.endsWith(" GMT") || header.endsWith(" UTC")) header = header.chopped(4) + " +0000";
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(header), Qt::RFC2822Date);
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace

QCoro::Task<ReportListAnswer> HomePageRepository::tryFetchReports(QString datetime) {
    // Locals only after the first wait: the repository may be made anew meanwhile.
    SentryHelper* sentry = _sentryHelper;
    AppServices& services = _services;
    async::spawn(sentry->addBreadrumb(QStringLiteral("Fetching reports from server")),
                 "breadcrumb");

    ReportListAnswer answer;
    CaughtFailure caught(sentry);
    try {
        const std::optional<QString> base = Config::get(QStringLiteral("BASE_URL"));
        if (!base) throw Failure(QStringLiteral("BASE_URL is not set"));
        // The window text needs no escaping, and the server expects it exactly as written.
        const QUrl url(*base + QStringLiteral("/auth/latest-services?datetime=") + datetime);
        HttpClient client(services.network, TokenHelper(services.settings, services.secrets),
                          services.settings, services.time);
        client.setTimeLimit(kListTimeLimit);
        client.setBodyLimit(kListBodyLimit);
        // Until an answer comes, the server counts as away.
        answer.serverAway = true;
        const HttpResponse response = co_await client.send(QNetworkRequest(url));
        answer.serverAway = response.statusCode >= 500;
        if (const std::optional<QDateTime> date = httpDate(response.date))
            answer.serverTimeAtRequest = date->addMSecs(-std::max<qint64>(0, response.elapsedMs));
        if (response.statusCode == 401)
            throw Failure(QStringLiteral("401 Unauthorized: Request FAILED"),
                          response.failedExchange());
        if (response.statusCode != 200)
            throw Failure(QStringLiteral("Request FAILED"), response.failedExchange());

        const QString body = ReportBatch::decode(response.body, response.contentType);
        consoleLine(lcFetch(), QStringLiteral("200! ") + consoleExcerpt(body));
        ReportBatch batch = ReportBatch::parse(body);
        std::vector<QCoro::Task<std::optional<QString>>> elementReports;
        for (const FaultyReport& fault : std::as_const(batch.faults))
            elementReports.push_back(sentry->sendError(fault.failure, StackTrace::of(fault.failure)));
        for (auto& task : elementReports) co_await std::move(task);
        answer.reports = std::move(batch.reports);
        answer.faulty = std::move(batch.faults);
        co_return answer;
    } catch (const std::exception& e) {
        if (isServerRefusal(e)) throw;
        caught.take(e);
    }
    co_await caught.report(QStringLiteral("Fetching reports from repo failed returning empty []"));
    co_return answer;
}

QCoro::Task<PrintSettings> HomePageRepository::getPrintingParameters() {
    const SettingsStore& store = *_services.settings;
    PrintSettings settings;
    const auto text = [&store](const QString& key, QString& value) {
        if (const std::optional<QString> stored = store.getString(key)) value = *stored;
    };
    text(SettingsKey::marginTop, settings.top);
    text(SettingsKey::marginBottom, settings.bottom);
    text(SettingsKey::marginLeft, settings.left);
    text(SettingsKey::marginRight, settings.right);
    text(SettingsKey::scale, settings.scale);
    text(SettingsKey::delay, settings.delay);
    text(SettingsKey::selectedPrinter, settings.printer);
    settings.reportTypeIndex =
        store.getInt(SettingsKey::reportTypeIndex).value_or(settings.reportTypeIndex);
    co_return settings;
}

QCoro::Task<std::optional<QString>> HomePageRepository::getPrinterUrl() {
    co_return _services.settings->getString(SettingsKey::selectedPrinter);
}

QCoro::Task<std::optional<bool>> HomePageRepository::getServiceStatus() {
    co_return _services.settings->getBool(SettingsKey::startService);
}

QCoro::Task<bool> HomePageRepository::startService() {
    SettingsStore& store = *_services.settings;
    store.setBool(SettingsKey::startService, true);
    co_return store.isPersisting();
}

QCoro::Task<void> HomePageRepository::savePrintingParameters(PrintSettings settings) {
    SettingsStore& store = *_services.settings;
    store.setString(SettingsKey::marginTop, settings.top);
    store.setString(SettingsKey::marginBottom, settings.bottom);
    store.setString(SettingsKey::marginLeft, settings.left);
    store.setString(SettingsKey::marginRight, settings.right);
    store.setString(SettingsKey::selectedPrinter, settings.printer);
    store.setString(SettingsKey::delay, settings.delay);
    store.setString(SettingsKey::scale, settings.scale);
    store.setInt(SettingsKey::reportTypeIndex, settings.reportTypeIndex);
    co_return;
}

void HomePageRepository::savePrinterUrl(QString printer) {
    _services.settings->setString(SettingsKey::selectedPrinter, printer);
}

QCoro::Task<std::optional<QStringList>> HomePageRepository::getLanguageBool() {
    co_return _services.settings->getStringList(SettingsKey::languageBool);
}

QCoro::Task<void> HomePageRepository::addLanguageBool(QList<bool> flags) {
    QStringList texts;
    for (bool flag : flags) texts << (flag ? QStringLiteral("true") : QStringLiteral("false"));
    _services.settings->setStringList(SettingsKey::languageBool, texts);
    co_return;
}
