#include "features/home/data/home_page_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QUrl>

#include "platform/config.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
#include "utils/async.h"
#include "utils/console.h"
#include "utils/failure.h"
#include "utils/sentry_helper.h"
#include "utils/token_helper.h"

namespace {

bool isAuthorizationFailure(const QString& text) {
    return text.contains(QLatin1String("401"));
}

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType, QByteArray* mediaType) {
    const QList<QByteArray> parts = contentType.split(';');
    *mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// JSON without a declared charset is UTF-8 by definition; any other text without one is
// Latin-1, as HTTP has it. A charset we cannot decode counts as none.
QString decodeBody(const HttpResponse& response) {
    QByteArray mediaType;
    const QByteArray charset = charsetOf(response.contentType, &mediaType);
    std::optional<QStringDecoder> decoder;
    if (!charset.isEmpty()) {
        QStringDecoder declared(charset.constData());
        if (declared.isValid()) decoder.emplace(std::move(declared));
    } else if (mediaType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    if (!decoder) return QString::fromLatin1(response.body);
    QString text = decoder->decode(response.body);
    if (decoder->hasError())
        throw Failure(QStringLiteral("The report list is not valid %1")
                          .arg(QString::fromLatin1(charset.isEmpty() ? "UTF-8" : charset)));
    return text;
}

}  // namespace

const state::Provider<HomePageRepository> homePageRepositoryProvider{
    "homePageRepositoryProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageRepository>(&SentryHelper::instance(), ref.services());
    }};

HomePageRepository::HomePageRepository(SentryHelper* sentryHelper, AppServices& services)
    : sentryHelper(sentryHelper), _services(services) {}

QCoro::Task<QList<Report>> HomePageRepository::fetchReports(QString datetime) {
    std::optional<QList<Report>> reports = co_await tryFetchReports(std::move(datetime));
    co_return reports.value_or(QList<Report>{});
}

QCoro::Task<std::optional<QList<Report>>> HomePageRepository::tryFetchReports(QString datetime) {
    // Locals only after the first wait: the repository may be made anew meanwhile.
    SentryHelper* sentry = sentryHelper;
    AppServices& services = _services;
    async::spawn(sentry->addBreadrumb(QStringLiteral("Fetching reports from server")),
                 "breadcrumb");

    std::optional<QCoro::Task<std::optional<QString>>> report;
    try {
        const std::optional<QString> base = Config::get(QStringLiteral("BASE_URL"));
        if (!base) throw Failure(QStringLiteral("BASE_URL is not set"));
        // The window text needs no escaping, and the server expects it exactly as written.
        const QUrl url(*base + QStringLiteral("/auth/latest-services?datetime=") + datetime);
        HttpClient client(services.network, TokenHelper(services.settings, services.secrets),
                          services.settings);
        const HttpResponse response = co_await client.send(QNetworkRequest(url));
        if (response.statusCode == 401)
            throw Failure(QStringLiteral("401 Unauthorized: Request FAILED"));
        if (response.statusCode != 200) throw Failure(QStringLiteral("Request FAILED"));

        const QString body = decodeBody(response);
        consoleLine(QStringLiteral("200! ") + body);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw Failure(QStringLiteral("The report list is not JSON: ") + error.errorString());
        if (!document.isArray()) throw Failure(QStringLiteral("The report list is not an array"));

        QList<Report> reports;
        QList<QCoro::Task<std::optional<QString>>> elementReports;
        const QJsonArray array = document.array();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // One faulty record must not cost the others their print: it alone is reported.
            try {
                if (!array.at(i).isObject())
                    throw Failure(QStringLiteral("Report %1 is not an object").arg(i));
                reports.append(Report::fromJson(array.at(i).toObject()));
            } catch (const Failure& e) {
                elementReports.append(sentry->sendError(e, StackTrace::current()));
            }
        }
        for (auto& task : elementReports) co_await std::move(task);
        co_return reports;
    } catch (const std::exception& e) {
        if (isAuthorizationFailure(failureText(e))) throw;
        // sendError takes what it needs before it first waits, so the task may be started
        // here and awaited once we are out of the handler.
        report.emplace(sentry->sendError(e, StackTrace::current()));
    }
    co_await std::move(*report);
    consoleLine(QStringLiteral("Fetching reports from repo failed returning empty []"));
    co_return std::nullopt;
}

QCoro::Task<QStringList> HomePageRepository::getPrintingParameters() {
    const SettingsStore& store = *_services.settings;
    auto text = [&store](const QString& key, const char* fallback) {
        return store.getString(key).value_or(QString::fromLatin1(fallback));
    };
    co_return QStringList{text(SettingsKey::marginTop, "5"), text(SettingsKey::marginBottom, "0"),
                          text(SettingsKey::marginLeft, "10"), text(SettingsKey::marginRight, "7"),
                          text(SettingsKey::scale, "100")};
}

QCoro::Task<QString> HomePageRepository::getDelay() {
    co_return _services.settings->getString(SettingsKey::delay).value_or(QStringLiteral("10"));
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

QCoro::Task<void> HomePageRepository::savePrintingParameters(QString top, QString bottom,
                                                             QString left, QString right,
                                                             QString printer, QString delay,
                                                             QString scale, int reportTypeIndex) {
    SettingsStore& store = *_services.settings;
    store.setString(SettingsKey::marginTop, top);
    store.setString(SettingsKey::marginBottom, bottom);
    store.setString(SettingsKey::marginLeft, left);
    store.setString(SettingsKey::marginRight, right);
    store.setString(SettingsKey::selectedPrinter, printer);
    store.setString(SettingsKey::delay, delay);
    store.setString(SettingsKey::scale, scale);
    store.setInt(SettingsKey::reportTypeIndex, reportTypeIndex);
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
