/*
 * Carries a login from the form to the stored session and reads that session back at start-up.
 * logIn() posts the form under a time limit, lets LoginExchange interpret the answer, stores the
 * token and then the user's ids, and turns failures into a message with details. isLoggedIn()
 * needs the stored flag, the ids and the token together, while logOut() starts the clearing and
 * returns. The settings and the credential store are the state these calls share.
 */
#include "features/authentication/data/auth_repository.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "features/authentication/data/login_exchange.h"
#include "platform/caught_failure.h"
#include "platform/config.h"
#include "platform/localization.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
#include "state/navigator_key.h"
#include "core/time_source.h"
#include "core/async.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"

namespace {

using ReplySlot = std::shared_ptr<QPointer<QNetworkReply>>;

// The parameters are taken by value because the coroutine goes on after the call returns. The
// reply is put into the slot before the wait, so that logIn() can reach it while the answer is
// still outstanding.
QCoro::Task<HttpResponse> postForm(QNetworkAccessManager* network, QNetworkRequest request,
                                   QByteArray body, ReplySlot inFlight) {
    QNetworkReply* reply = network->post(request, body);
    *inFlight = reply;
    co_return co_await awaitResponse(reply);
}

// Works on its own copy of the helper, so the spawned clearing does not depend on the repository's
// member.
QCoro::Task<void> cleanCredentials(TokenHelper tokens) {
    co_await tokens.cleanCredentials();
}

}  // namespace

AuthRepository::AuthRepository(QObject* navigatorContext, SentryHelper* helper,
                               TokenHelper tokens, AppServices& services)
    : _context(navigatorContext), _sentryHelper(helper), _tokenHelper(tokens), _services(services) {}

QCoro::Task<std::optional<SnackbarInfo>> AuthRepository::logIn(QString companyId, QString userId,
                                                               QString password) {
    async::spawn(_sentryHelper->addBreadrumb(QStringLiteral("User logging in from server")),
                 "Login breadcrumb");
    const QString url = Config::value(QStringLiteral("BASE_URL")) + QStringLiteral("/auth/login");

    // Declared outside the try so that the error details can still show the status and body when a
    // later step fails, such as storing the token.
    std::optional<HttpResponse> response;
    // Collects the exception inside the handlers; the report is awaited after them, since co_await
    // is not allowed in a catch block.
    CaughtFailure caught(_sentryHelper);
    try {
        // Checked inside the try, so a missing setting ends in the same error message as a failed
        // request.
        if (!Config::get(QStringLiteral("BASE_URL")))
            throw Failure(QStringLiteral("Exception: BASE_URL is not set"));
        SettingsStore& settings = *_services.settings;

        QNetworkRequest request{QUrl(url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8"));
        // A redirect is an answer of its own here; following it would turn the POST into a GET.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // The shared manager's cookies stay out of the login, and the login's out of the jar: the
        // server sees the same exchange as from a manager of its own.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        const ReplySlot inFlight = std::make_shared<QPointer<QNetworkReply>>();

        response = co_await async::withTimeout(
            *_services.time,
            postForm(_services.network, request, LoginExchange::form(companyId, userId, password),
                     inFlight),
            kLoginTimeLimit);
        // No response means the time limit ran out while the request may still be running, so it
        // is aborted. The slot holds a QPointer, which reads as null if the reply has already been
        // deleted. With the limit of 30 the text says "no answer within 30 seconds".
        if (!response) {
            if (QNetworkReply* reply = *inFlight) reply->abort();
            throw Failure(QStringLiteral("TimeoutException: no answer within %1 seconds")
                              .arg(kLoginTimeLimit.count()));
        }

        // _context is a QPointer, so the second argument turns false once the navigator's object
        // is destroyed. Only with true does a 401 count as wrong credentials.
        const LoginExchange::Answer answer =
            LoginExchange::readAnswer(*response, !_context.isNull(), password);
        if (answer.wrongCredentials) {
            co_return SnackbarInfo{translate(QStringLiteral("error.wrong_credentials")),
                                   SnackbarType::danger, std::nullopt};
        }
        if (answer.token) {
            // The token goes to the credential store; when that refuses it the user must hear
            // so now, not meet a silent logout later. So this one write is awaited.
            co_await _tokenHelper.save(*answer.token);
            // Written only after the token is stored: if save() throws, the user list stays as it
            // was. The order of the two ids matters, as readers take the company from index 0 and
            // the user from index 1.
            settings.setStringList(SettingsKey::userInfoList, {companyId, userId});
            _sentryHelper->loadUser(
                {{QStringLiteral("id"), companyId}, {QStringLiteral("username"), userId}});
        }
        co_return std::nullopt;
    } catch (const std::exception& e) {
        caught.take(e);
    } catch (...) {
        caught.take(Failure(QStringLiteral("Unknown failure")));
    }
    co_await caught.report();

    // Blanked before the details are built, because those cut a long body and could leave part of
    // a secret that no longer matches. With the token "abc", {"access_token":"abc"} becomes
    // {"access_token":"********"}.
    if (response) response->body = LoginExchange::withoutSecrets(response->body, password);
    co_return SnackbarInfo{
        translate(QStringLiteral("error.occurred")), SnackbarType::danger,
        _buildErrorDetails(url, response, caught.text(), caught.stackTrace().toString())};
}

QCoro::Task<void> AuthRepository::logOut() {
    // Spawned and not awaited, so the caller's logout goes on at once and does not receive a
    // failure of the clearing.
    async::spawn(cleanCredentials(_tokenHelper), "Clearing the stored session");
    co_return;
}

QCoro::Task<bool> AuthRepository::isLoggedIn() {
    if (!co_await _tokenHelper.isLoggedOn()) co_return false;
    const QStringList userInfo =
        _services.settings->getStringList(SettingsKey::userInfoList).value_or(QStringList());
    // A missing list and an empty one both mean signed out; only a missing or unreadable token
    // beyond this point is an error.
    if (userInfo.isEmpty()) co_return false;
    // The settings flag alone would lead to a home screen whose every request goes without a
    // token. A keyring that fails or finds nothing (a locked one may look empty) is thrown on.
    const std::optional<PersonalToken> token = co_await _tokenHelper.retrieve();
    if (!token) throw Failure(QStringLiteral("The stored session's token is not in the keyring"));
    // value() gives an empty string for an index past the end, so a list with one entry is still
    // accepted here.
    _sentryHelper->loadUser({{QStringLiteral("id"), userInfo.value(0)},
                            {QStringLiteral("username"), userInfo.value(1)}});
    co_return true;
}

QString AuthRepository::_buildErrorDetails(const QString& url,
                                           const std::optional<HttpResponse>& response,
                                           const QString& failure,
                                           const QString& stackTrace) const {
    return LoginExchange::errorDetails(_services.time->now(), url, response, failure, stackTrace);
}

const state::Provider<AuthRepository> authRepositoryProvider{
    "authRepositoryProvider", [](state::Ref& ref) {
        // The repository keeps this as a reference, so the services must outlive it.
        AppServices& services = ref.services();
        return std::make_shared<AuthRepository>(NavigationService::navigatorKey().currentState(), &SentryHelper::instance(),
                                                TokenHelper(services.settings, services.secrets),
                                                services);
    }};
