#include "features/authentication/data/auth_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QSysInfo>

#include "platform/config.h"
#include "platform/localization.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
#include "platform/time_source.h"
#include "utils/async.h"
#include "utils/failure.h"
#include "utils/sentry_helper.h"

namespace {

const QString kNoResponse = QStringLiteral("(no response)");
constexpr qsizetype kMaxBodyInDetails = 1000;

// application/x-www-form-urlencoded as browsers write it: UTF-8, blanks as "+", and only
// letters, digits and "*-._" left as they are.
QByteArray formEncoded(const QString& value) {
    QByteArray encoded = value.toUtf8().toPercentEncoding(" *", "~");
    encoded.replace(' ', '+');
    return encoded;
}

QByteArray loginForm(const QString& companyId, const QString& userId, const QString& password) {
    return "yotrax_id=" + formEncoded(companyId) + "&user_id=" + formEncoded(userId) +
           "&password=" + formEncoded(password);
}

using SharedNetwork = std::shared_ptr<QNetworkAccessManager>;
using ReplySlot = std::shared_ptr<QPointer<QNetworkReply>>;

// Holds the manager itself, so the exchange can run to its end after a time-out let go of it.
QCoro::Task<HttpResponse> postForm(SharedNetwork network, QNetworkRequest request, QByteArray body,
                                   ReplySlot inFlight) {
    QNetworkReply* reply = network->post(request, body);
    *inFlight = reply;
    co_return co_await awaitResponse(reply);
}

QJsonObject parseObject(const QByteArray& body) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        throw Failure(QStringLiteral("FormatException: the answer is not UTF-8"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("FormatException: ") + error.errorString());
    if (!document.isObject())
        throw Failure(QStringLiteral("FormatException: the answer is not a JSON object"));
    return document.object();
}

// A server that echoes the form would put the password into the details the user copies
// around; the token may sit in the body when storing it failed. Both are blanked out in the
// forms a body is likely to carry them in.
QByteArray withoutSecrets(QByteArray body, const QStringList& secrets) {
    for (const QString& secret : secrets) {
        if (secret.isEmpty()) continue;
        QByteArray json = QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact);
        json = json.mid(2, json.size() - 4);  // ["..."] without brackets and quotes
        for (const QByteArray& form : {secret.toUtf8(), formEncoded(secret), json})
            body.replace(form, "********");
    }
    return body;
}

QCoro::Task<void> cleanCredentials(TokenHelper tokenHelper) {
    co_await tokenHelper.cleanCredentials();
}

}  // namespace

AuthRepository::AuthRepository(Navigator* navigatorContext, SentryHelper* helper,
                               TokenHelper tokens, AppServices& services)
    : context(navigatorContext), sentryHelper(helper), tokenHelper(tokens), _services(services) {}

QCoro::Task<std::optional<SnackbarInfo>> AuthRepository::logIn(QString companyId, QString userId,
                                                               QString password) {
    async::spawn(sentryHelper->addBreadrumb(QStringLiteral("User logging in from server")),
                 "Login breadcrumb");
    const QString url = Config::value(QStringLiteral("BASE_URL")) + QStringLiteral("/auth/login");

    std::optional<HttpResponse> response;
    QString failure;
    StackTrace stackTrace;
    std::optional<QCoro::Task<std::optional<QString>>> report;
    try {
        if (!Config::get(QStringLiteral("BASE_URL")))
            throw Failure(QStringLiteral("Exception: BASE_URL is not set"));
        SettingsStore& settings = *_services.settings;

        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        // A redirect is an answer of its own here; following it would turn the POST into a GET.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // A manager of its own: the login never rides on a connection that reports used before,
        // and its connection closes when the manager goes.
        SharedNetwork network(new QNetworkAccessManager,
                              [](QNetworkAccessManager* manager) { manager->deleteLater(); });
        if (_services.network) network->setProxy(_services.network->proxy());
        const ReplySlot inFlight = std::make_shared<QPointer<QNetworkReply>>();

        response = co_await async::withTimeout(
            *_services.time,
            postForm(network, request, loginForm(companyId, userId, password), inFlight),
            kLoginTimeLimit);
        if (!response) {
            if (QNetworkReply* reply = *inFlight) reply->abort();
            throw Failure(QStringLiteral("TimeoutException: no answer within %1 seconds")
                              .arg(kLoginTimeLimit.count()));
        }

        const QJsonObject answer = parseObject(response->body);
        if (response->statusCode == 401 && context) {
            co_return SnackbarInfo{translate(QStringLiteral("error.wrong_credentials")),
                                   SnackbarType::danger, std::nullopt};
        }
        if (answer.contains(QStringLiteral("error")))
            throw Failure(QStringLiteral("Exception: %1").arg(response->statusCode));
        if (answer.contains(QStringLiteral("access_token"))) {
            const QJsonValue token = answer.value(QStringLiteral("access_token"));
            if (!token.isString())
                throw Failure(QStringLiteral("FormatException: access_token is not a text"));
            // The token goes to the credential store; when that refuses it the user must hear
            // so now, not meet a silent logout later. So this one write is awaited.
            co_await tokenHelper.save(token.toString());
            settings.setStringList(SettingsKey::userInfoList, {companyId, userId});
            sentryHelper->loadUser(
                {{QStringLiteral("id"), companyId}, {QStringLiteral("username"), userId}});
        }
        co_return std::nullopt;
    } catch (const std::exception& e) {
        failure = failureText(e);
        stackTrace = StackTrace::current();
        // Started here, where the exception still lives; it has taken all it needs on return.
        report.emplace(sentryHelper->sendError(e, stackTrace));
    } catch (...) {
        const Failure unknown(QStringLiteral("Unknown failure"));
        failure = unknown.text();
        stackTrace = StackTrace::current();
        report.emplace(sentryHelper->sendError(unknown, stackTrace));
    }
    co_await std::move(*report);

    if (response) {
        QStringList secrets{password};
        const QJsonObject answer = QJsonDocument::fromJson(response->body).object();
        if (answer.value(QStringLiteral("access_token")).isString())
            secrets << answer.value(QStringLiteral("access_token")).toString();
        response->body = withoutSecrets(response->body, secrets);
    }
    co_return SnackbarInfo{translate(QStringLiteral("error.occurred")), SnackbarType::danger,
                           _buildErrorDetails(url, response, failure, stackTrace.toString())};
}

QCoro::Task<void> AuthRepository::logOut() {
    async::spawn(cleanCredentials(tokenHelper), "Clearing the stored session");
    co_return;
}

QCoro::Task<bool> AuthRepository::isLoggedIn() {
    if (!co_await tokenHelper.isLoggedOn()) co_return false;
    const QStringList userInfo =
        _services.settings->getStringList(SettingsKey::userInfoList).value_or(QStringList());
    if (userInfo.isEmpty()) co_return false;
    sentryHelper->loadUser({{QStringLiteral("id"), userInfo.value(0)},
                            {QStringLiteral("username"), userInfo.value(1)}});
    co_return true;
}

QString AuthRepository::_buildErrorDetails(const QString& url,
                                           const std::optional<HttpResponse>& response,
                                           const QString& failure,
                                           const QString& stackTrace) const {
    QString body = kNoResponse;
    if (response) {
        // Unlike the parse above, a broken byte must not hide the rest of the body here.
        body = QString::fromUtf8(response->body);
        if (body.size() > kMaxBodyInDetails)
            body = body.left(kMaxBodyInDetails) + QStringLiteral(u"\u2026 (truncated)");
    }
    const QString status = response ? QString::number(response->statusCode) : kNoResponse;
    return QStringLiteral("Time: ") +
           _services.time->now().toLocalTime().toString(Qt::ISODateWithMs) +
           QStringLiteral("\nPlatform: ") + QSysInfo::productType() + u' ' +
           QSysInfo::productVersion() + QStringLiteral("\nURL: ") + url +
           QStringLiteral("\nStatus code: ") + status + QStringLiteral("\nResponse body: ") + body +
           QStringLiteral("\n\nException: ") + failure + QStringLiteral("\n\nStack trace:\n") +
           stackTrace;
}

const state::Provider<AuthRepository> authRepositoryProvider{
    "authRepositoryProvider", [](state::Ref& ref) {
        AppServices& services = ref.services();
        return std::make_shared<AuthRepository>(globalContext(), &SentryHelper::instance(),
                                                TokenHelper(services.settings, services.secrets),
                                                services);
    }};
