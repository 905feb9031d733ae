// The stored session as the first screen sees it, logout and its four cells, and the first
// navigation, all through the same cells and services the agent uses.

#include <QStandardPaths>
#include <QTest>

#include "auth_navigator.h"
#include "features/authentication/application/auth_service.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/authentication/auth_providers.h"
#include "features/home/domain/report.h"
#include "features/home/home_page_providers.h"
#include "report_server.h"
#include "test_app.h"
#include "server/token_helper.h"

namespace {

// Saving the token also sets the authenticated flag. An empty `userInfo` leaves its key out
// altogether, which gives the state "flag but empty user list".
void storeSession(TestApp& app, const QStringList& userInfo) {
    await(TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("tok")));
    if (!userInfo.isEmpty()) app.settings->setStringList(SettingsKey::userInfoList, userInfo);
}

}  // namespace

// Each test builds a fresh `TestApp`, prepares its settings or cells directly, and then acts
// through the providers, so the services are made by the scope just as they are in use.
class TestAuthSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Test mode has to be on before the first `TestApp` opens its settings, since it moves the
    // standard locations away from the user's real ones.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(_server.listen() != 0);
    }

    // The rows walk through the three states. A session needs both the flag and a user; the flag
    // of the started service only tells `logIn` and `onService` apart and means nothing without a
    // session.
    void getState_data() {
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QStringList>("userInfo");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("reportType");  // -1: never saved
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("username");  // empty: none

        const QStringList user{QStringLiteral("C1"), QStringLiteral("U1")};
        QTest::newRow("nothing stored")
            << false << QStringList() << false << -1 << int(AuthCheckState::none) << QString();
        QTest::newRow("flag but empty user list")
            << true << QStringList() << true << -1 << int(AuthCheckState::none) << QString();
        QTest::newRow("service started but no session")
            << false << user << true << 1 << int(AuthCheckState::none) << QString();
        QTest::newRow("session, service never started")
            << true << user << false << -1 << int(AuthCheckState::logIn) << "U1";
        QTest::newRow("session, service started")
            << true << user << true << 1 << int(AuthCheckState::onService) << "U1";
    }

    void getState() {
        QFETCH(bool, authenticated);
        QFETCH(QStringList, userInfo);
        QFETCH(bool, started);
        QFETCH(int, reportType);
        QFETCH(int, expected);
        QFETCH(QString, username);

        TestApp app(TestEnv().baseUrl(_server.baseUrl()));
        // Without the flag only the user list is written, not the token, so the row has a
        // remembered user but no session.
        if (authenticated)
            storeSession(app, userInfo);
        else if (!userInfo.isEmpty())
            app.settings->setStringList(SettingsKey::userInfoList, userInfo);
        if (started) app.settings->setBool(SettingsKey::startService, true);
        if (reportType >= 0) app.settings->setInt(SettingsKey::reportTypeIndex, reportType);

        const auto service = app.scope->read(authServiceProvider);
        // The state travels through the data table as an `int`, so both sides are compared as
        // numbers.
        QCOMPARE(int(await(service->getState())), expected);

        // The version is expected in every row, with a session or without one.
        QCOMPARE(app.scope->read(appVersionProvider), QStringLiteral("1.6.2.22"));
        QCOMPARE(app.scope->read(usernameProvider),
                 username.isEmpty() ? std::nullopt : std::optional<QString>(username));
        // Saved settings are only taken in for a stored session.
        const int shownType =
            expected != int(AuthCheckState::none) && reportType >= 0 ? reportType : 0;
        // In "service started but no session" the stored type is 1, yet both cells must stay at 0;
        // in "session, service started" the same 1 has to appear in both.
        QCOMPARE(app.scope->read(selectedReportTypeIndexProvider), shownType);
        QCOMPARE(app.scope->read(savedReportTypeIndexProvider), shownType);
    }

    // Seven cells are given values and only four may fall back: the started flag, the report list,
    // the time of the last success and the logger button. The other three must keep theirs, so a
    // logout that reset the whole scope would fail here.
    void logOutResetsFourCells() {
        TestApp app(TestEnv().baseUrl(_server.baseUrl()));
        storeSession(app, {QStringLiteral("C1"), QStringLiteral("U1")});
        app.settings->setString(SettingsKey::marginTop, QStringLiteral("12"));
        state::Scope& scope = *app.scope;
        // Each of the four is set to something other than its expected value after the logout,
        // otherwise a logout that did nothing would pass.
        scope.set(serviceStartedProvider, true);
        scope.set(reportListProvider, QList<Report>{Report{}});
        scope.set(lastSuccessTimeProvider, std::optional<QDateTime>(app.time.now()));
        scope.set(showLoggerButtonProvider, true);
        scope.set(savedReportTypeIndexProvider, 1);
        scope.set(savedDelayProvider, QStringLiteral("3"));
        scope.set(usernameProvider, std::optional<QString>(QStringLiteral("U1")));

        await(scope.read(authServiceProvider)->logOut());

        QCOMPARE(scope.read(serviceStartedProvider), false);
        QVERIFY(scope.read(reportListProvider).isEmpty());
        QCOMPARE(scope.read(lastSuccessTimeProvider), std::nullopt);
        QCOMPARE(scope.read(showLoggerButtonProvider), false);
        // The cells keep their values although the stored settings are wiped, as the reopened
        // store shows further down.
        QCOMPARE(scope.read(savedReportTypeIndexProvider), 1);
        QCOMPARE(scope.read(savedDelayProvider), QStringLiteral("3"));
        QCOMPARE(scope.read(usernameProvider), std::optional<QString>(QStringLiteral("U1")));
        const auto reopened = app.reopenSettings();
        QVERIFY(!reopened->contains(SettingsKey::marginTop));
        QVERIFY(!reopened->contains(SettingsKey::userInfoList));
        QVERIFY(!await(scope.read(authServiceProvider)->isLoggedIn()));
    }

    // The margin is stored before the login and nothing else here loads it, so finding "12" in the
    // field proves that the login took the saved settings in.
    void logInLoadsSavedSettingsFirst() {
        _server.addAccount(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"),
                           QStringLiteral("tok-9"));
        TestApp app(TestEnv().baseUrl(_server.baseUrl()));
        app.settings->setString(SettingsKey::marginTop, QStringLiteral("12"));
        const auto service = app.scope->read(authServiceProvider);

        // An empty optional is a success; a value would be the message for the user.
        QVERIFY(!await(
            service->logIn(QStringLiteral("C1"), QStringLiteral("U1"), QStringLiteral("pw"))));

        QCOMPARE(app.scope->read(topMarginControllerProvider)->text(), QStringLiteral("12"));
        QVERIFY(await(service->isLoggedIn()));
        QCOMPARE(await(app.secrets->read(SettingsKey::personalToken)),
                 std::optional<QString>(QStringLiteral("tok-9")));
    }

    // The two rows differ only in whether the navigator exists when the controller is made. Going
    // to the home page leaves `/home` alone in the list, so it replaces the login screen and does
    // not stack on top of it.
    void firstNavigation_data() {
        QTest::addColumn<bool>("navigatorFirst");
        QTest::addColumn<QStringList>("afterLogIn");
        QTest::addColumn<QStringList>("afterHome");
        QTest::newRow("navigator built") << true << QStringList{"/login"} << QStringList{"/home"};
        // The controller keeps the context it was made with, none here.
        QTest::newRow("controller made before the navigator")
            << false << QStringList{"/"} << QStringList{"/"};
    }

    void firstNavigation() {
        QFETCH(bool, navigatorFirst);
        QFETCH(QStringList, afterLogIn);
        QFETCH(QStringList, afterHome);
        TestApp app(TestEnv().baseUrl(_server.baseUrl()));
        std::unique_ptr<TestNavigator> navigator;
        if (navigatorFirst) navigator = std::make_unique<TestNavigator>(*app.scope);
        // The moment that decides the test: the controller takes whatever navigator there is now
        // and does not look for one again later.
        const auto controller = app.scope->read(authControllerProvider);
        // Built late in the second row, so there is still a navigator whose routes can be read;
        // both calls must leave it at `/`.
        if (!navigator) navigator = std::make_unique<TestNavigator>(*app.scope);
        navigator->navigator()->setFirstScreen(new QWidget);

        controller->goToLogIn();
        QCOMPARE(navigator->navigator()->routeNames(), afterLogIn);
        controller->goToHomePage();
        QCOMPARE(navigator->navigator()->routeNames(), afterHome);
    }

    // Nothing here calls `getState` directly: reading `authStateProvider` is what sets the work
    // going, and the user name and started flag must be in their cells once it is done.
    void authStateComputedOnce() {
        TestApp app(TestEnv().baseUrl(_server.baseUrl()));
        storeSession(app, {QStringLiteral("C1"), QStringLiteral("U7")});
        app.settings->setBool(SettingsKey::startService, true);

        // The result comes asynchronously, so the provider is read again and again while the event
        // loop runs, until it has left the loading state.
        QTRY_VERIFY(!app.scope->read(authStateProvider).isLoading());
        const auto outcome = app.scope->read(authStateProvider);
        // Checked before the value is taken, so a failed computation shows its own error text in
        // the test output.
        QVERIFY2(outcome.hasValue(), qPrintable(outcome.hasError() ? outcome.error() : QString()));
        QCOMPARE(app.scope->read(authStateProvider).value(), AuthCheckState::onService);
        QCOMPARE(app.scope->read(usernameProvider), std::optional<QString>(QStringLiteral("U7")));
        QCOMPARE(app.scope->read(serviceStartedProvider), true);
    }

private:
    ReportServer _server;
};

// Supplies `main` and the application object that the widgets in `firstNavigation` need.
QTEST_MAIN(TestAuthSession)
#include "tst_auth_session.moc"
