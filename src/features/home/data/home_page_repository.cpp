/*
 * Fetches the list of reports from the server and reads and writes the settings the agent works
 * with, under the administrator's policy. A fetch sends one request, notes whether the server is
 * away and what its clock said, then parses the body into good and faulty reports. Settings are
 * looked up afresh at each call, so a policy change takes effect without a new repository. On
 * saving, a locked value is not written, and for printing values one equal to the policy's default
 * is removed from the store instead.
 */
#include "features/home/data/home_page_repository.h"

#include <QPointer>
#include <QUrl>
#include <vector>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "features/home/data/report_batch.h"
#include "features/home/policy_providers.h"
#include "platform/caught_failure.h"
#include "platform/config.h"
#include "platform/sentry_helper.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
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
        // Read at each use rather than watched: a new policy must not make a new repository
        // under a fetch that is waiting.
        const QPointer<state::Scope> scope(&ref.scope());
        // The scope is held weakly because the repository can outlive it; once the scope is gone,
        // an empty Policy stands in.
        return std::make_shared<HomePageRepository>(
            &SentryHelper::instance(), ref.services(),
            [scope] { return scope ? scope->read(policyProvider) : Policy{}; });
    }};

HomePageRepository::HomePageRepository(SentryHelper* helper, AppServices& services,
                                       std::function<Policy()> policy)
    : _sentryHelper(helper), _services(services), _policyInForce(std::move(policy)) {}

Policy HomePageRepository::_policy() const {
    return _policyInForce ? _policyInForce() : Policy{};
}

namespace {

// The policy's word for a report type, and the index the settings keep.
std::optional<int> reportTypeIndexOf(const std::optional<QString>& word) {
    // No word stays absent rather than becoming 0, so that callers can tell "the policy says
    // nothing" from a chosen type. "vertical" gives 1 and any other word gives 0.
    if (!word) return std::nullopt;
    return *word == QLatin1String("vertical") ? 1 : 0;
}

}  // namespace

// A failed fetch and an empty list look the same to this caller; use tryFetchReports to tell them
// apart. A server refusal is still thrown from here.
QCoro::Task<QList<Report>> HomePageRepository::fetchReports(QString datetime) {
    const ReportListAnswer answer = co_await tryFetchReports(std::move(datetime));
    co_return answer.reports.value_or(QList<Report>{});
}

namespace {

// RFC 7231 dates ("Tue, 15 Dec 2026 10:00:00 GMT"); Qt reads them as RFC 2822 once the zone is
// written as an offset.
std::optional<QDateTime> httpDate(QByteArray header) {
    header = header.trimmed();
    // The last four characters, space included, are swapped for an offset: "10:00:00 GMT" becomes
    // "10:00:00 +0000". A header with another ending is parsed as it came, and one that does not
    // parse gives no date.
    if (header.endsWith(" GMT") || header.endsWith(" UTC")) header = header.chopped(4) + " +0000";
    const QDateTime date = QDateTime::fromString(QString::fromLatin1(header), Qt::RFC2822Date);
    if (!date.isValid()) return std::nullopt;
    return date;
}

}  // namespace

// Failures other than a server refusal end in an answer without reports, yet what was learned
// before the failure, such as serverAway and the server's time, is still in it. A refusal is
// rethrown to the caller instead and is not reported here.
QCoro::Task<ReportListAnswer> HomePageRepository::tryFetchReports(QString datetime) {
    // Locals only after the first wait: the repository may be made anew meanwhile.
    SentryHelper* sentry = _sentryHelper;
    AppServices& services = _services;
    // Spawned rather than awaited, so the request does not wait for the breadcrumb.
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
        // This replaces the assumption made before the wait. A 503 still counts as away, while a
        // 401 or 404 shows that a server answered. When send throws, this line is not reached and
        // the flag stays true.
        answer.serverAway = response.statusCode >= 500;
        // The Date header is stamped near the end of the exchange, so the elapsed time is taken
        // off to get the server's clock at the request: 10:00:00 with 1500 ms elapsed gives
        // 09:59:58.500. A negative elapsed time counts as 0. It runs before the status checks, so
        // a refused or failed answer gives the time as well.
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
        // QCoro tasks start when they are called, so the reports for all faulty elements are under
        // way together and the loop below only waits for their ends. The faults are moved into the
        // answer after that, while no task is still at work on them.
        std::vector<QCoro::Task<std::optional<QString>>> elementReports;
        for (const FaultyReport& fault : std::as_const(batch.faults))
            elementReports.push_back(sentry->sendError(fault.failure, StackTrace::of(fault.failure)));
        for (auto& task : elementReports) co_await std::move(task);
        answer.reports = std::move(batch.reports);
        answer.faulty = std::move(batch.faults);
        co_return answer;
    } catch (const std::exception& e) {
        // Only the failure is taken here, and it is reported after the block, because C++ does not
        // allow co_await inside a catch handler.
        if (isServerRefusal(e)) throw;
        caught.take(e);
    }
    co_await caught.report(QStringLiteral("Fetching reports from repo failed returning empty []"));
    co_return answer;
}

// Each text starts as the PrintSettings default and is replaced only when the policy or the store
// gives a value. With no printer named anywhere, the printer is an empty string.
PrintSettings HomePageRepository::settingsInForce() const {
    const SettingsStore& store = *_services.settings;
    const Policy policy = _policy();
    PrintSettings settings;
    const auto text = [&](const QString& policyKey, const QString& key, QString& value) {
        value = policy.effective(policyKey, store.getString(key)).value_or(value);
    };
    text(PolicyKey::marginTop, SettingsKey::marginTop, settings.top);
    text(PolicyKey::marginBottom, SettingsKey::marginBottom, settings.bottom);
    text(PolicyKey::marginLeft, SettingsKey::marginLeft, settings.left);
    text(PolicyKey::marginRight, SettingsKey::marginRight, settings.right);
    text(PolicyKey::scale, SettingsKey::scale, settings.scale);
    text(PolicyKey::delay, SettingsKey::delay, settings.delay);
    settings.printer = printerInForce().value_or(QString());
    settings.reportTypeIndex = reportTypeInForce().value_or(settings.reportTypeIndex);
    return settings;
}

// The lock comes first, then the user's stored index, then the policy's default. A lock on
// "vertical" gives 1 even when 0 is stored; without any of the three the result is absent, and
// settingsInForce keeps its own default.
std::optional<int> HomePageRepository::reportTypeInForce() const {
    const Policy policy = _policy();
    if (const std::optional<QString> locked = policy.lockedValue(PolicyKey::reportType))
        return reportTypeIndexOf(locked);
    if (const std::optional<int> stored = _services.settings->getInt(SettingsKey::reportTypeIndex))
        return stored;
    return reportTypeIndexOf(policy.defaultValue(PolicyKey::reportType));
}

QCoro::Task<PrintSettings> HomePageRepository::getPrintingParameters() {
    co_return settingsInForce();
}

std::optional<QString> HomePageRepository::printerInForce() const {
    const Policy policy = _policy();
    const std::optional<QString> printer = policy.effective(
        PolicyKey::printer, _services.settings->getString(SettingsKey::selectedPrinter));
    // The policy's printer is missing here and the user has none of their own: it stays
    // named, so that the listing guesses no other printer in its place.
    if (!printer) return policy.missingPrinter();
    return printer;
}

// The policy and the store name the same setting by different keys, so this table must gain a row
// for each new setting. A policy key without a row counts as not stored by the user.
PolicyOrigin HomePageRepository::originOf(const QString& policyKey) const {
    static const QMap<QString, QString> storedUnder{
        {PolicyKey::printer, SettingsKey::selectedPrinter},
        {PolicyKey::marginTop, SettingsKey::marginTop},
        {PolicyKey::marginBottom, SettingsKey::marginBottom},
        {PolicyKey::marginLeft, SettingsKey::marginLeft},
        {PolicyKey::marginRight, SettingsKey::marginRight},
        {PolicyKey::scale, SettingsKey::scale},
        {PolicyKey::delay, SettingsKey::delay},
        {PolicyKey::reportType, SettingsKey::reportTypeIndex},
        {PolicyKey::language, SettingsKey::languageBool},
        {PolicyKey::desktopNotifications, SettingsKey::desktopNotifications},
        {PolicyKey::startWithSession, SettingsKey::startWithSession}};
    const QString key = storedUnder.value(policyKey);
    return _policy().origin(policyKey, !key.isEmpty() && _services.settings->contains(key));
}

QCoro::Task<std::optional<QString>> HomePageRepository::getPrinterUrl() {
    co_return printerInForce();
}

QCoro::Task<std::optional<bool>> HomePageRepository::getServiceStatus() {
    co_return _services.settings->getBool(SettingsKey::startService);
}

// The flag is set first, and the result then says whether the store is persisting, not whether the
// service runs.
QCoro::Task<bool> HomePageRepository::startService() {
    SettingsStore& store = *_services.settings;
    store.setBool(SettingsKey::startService, true);
    co_return store.isPersisting();
}

// A value equal to the policy's default is removed rather than stored, so the setting keeps
// following the default if the administrator changes it later. With a default of "10", saving "10"
// clears the key and saving "12" writes it. Without a default the comparison is never true and the
// value is written, even when it is empty.
void HomePageRepository::_store(const Policy& policy, const QString& policyKey, const QString& key,
                                const QString& value) {
    SettingsStore& store = *_services.settings;
    if (policy.locks(policyKey)) return;
    if (policy.defaultValue(policyKey) == value)
        store.remove(key);
    else
        store.setString(key, value);
}

QCoro::Task<void> HomePageRepository::savePrintingParameters(PrintSettings settings) {
    SettingsStore& store = *_services.settings;
    const Policy policy = _policy();
    _store(policy, PolicyKey::marginTop, SettingsKey::marginTop, settings.top);
    _store(policy, PolicyKey::marginBottom, SettingsKey::marginBottom, settings.bottom);
    _store(policy, PolicyKey::marginLeft, SettingsKey::marginLeft, settings.left);
    _store(policy, PolicyKey::marginRight, SettingsKey::marginRight, settings.right);
    _store(policy, PolicyKey::printer, SettingsKey::selectedPrinter, settings.printer);
    _store(policy, PolicyKey::delay, SettingsKey::delay, settings.delay);
    _store(policy, PolicyKey::scale, SettingsKey::scale, settings.scale);
    const std::optional<int> lockedType =
        reportTypeIndexOf(policy.lockedValue(PolicyKey::reportType));
    // The same rule as in _store, written out because the store keeps an index while the policy
    // keeps a word. With a default of "vertical", saving index 1 removes the key and saving 0
    // stores it.
    if (!lockedType) {
        if (reportTypeIndexOf(policy.defaultValue(PolicyKey::reportType)) ==
            settings.reportTypeIndex)
            store.remove(SettingsKey::reportTypeIndex);
        else
            store.setInt(SettingsKey::reportTypeIndex, settings.reportTypeIndex);
    }
    co_return;
}

void HomePageRepository::savePrinterUrl(QString printer) {
    _store(_policy(), PolicyKey::printer, SettingsKey::selectedPrinter, printer);
}

QCoro::Task<std::optional<QStringList>> HomePageRepository::getLanguageBool() {
    const Policy policy = _policy();
    // The language is kept as a pair of flags, of which exactly one is "true": "en" gives false,
    // true, and any other word gives true, false.
    const auto flagsOf = [](const QString& language) {
        return language == QLatin1String("en")
                   ? QStringList{QStringLiteral("false"), QStringLiteral("true")}
                   : QStringList{QStringLiteral("true"), QStringLiteral("false")};
    };
    if (const std::optional<QString> locked = policy.lockedValue(PolicyKey::language))
        co_return flagsOf(*locked);
    const std::optional<QStringList> stored =
        _services.settings->getStringList(SettingsKey::languageBool);
    // The user's stored pair wins over the policy's default but not over its lock, and it is
    // returned as stored, without a check of its length or content.
    if (stored) co_return stored;
    if (const std::optional<QString> fallback = policy.defaultValue(PolicyKey::language))
        co_return flagsOf(*fallback);
    co_return std::nullopt;
}

QCoro::Task<void> HomePageRepository::addLanguageBool(QList<bool> flags) {
    // The administrator's language is no choice of the user's.
    if (_policy().locks(PolicyKey::language)) co_return;
    QStringList texts;
    for (bool flag : flags) texts << (flag ? QStringLiteral("true") : QStringLiteral("false"));
    _services.settings->setStringList(SettingsKey::languageBool, texts);
    co_return;
}
