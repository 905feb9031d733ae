// The first screen in virtual time: the splash while the stored session is checked, then one
// second later the login or the home screen, with one report fetch only for a running service.

#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "common_widgets/pulsing_indicator.h"
#include "features/authentication/domain/auth_check_state.h"
#include "features/authentication/presentation/auth_check_page.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/authentication/auth_providers.h"
#include "features/authentication/presentation/loading_splash.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "test_app.h"
#include "server/token_helper.h"

using namespace std::chrono_literals;

// Lets the enum be a column type in the test data and be fetched back by QFETCH.
Q_DECLARE_METATYPE(AuthCheckState)

namespace {
// The comparison adds 1 or 0, and the path must match exactly.
int requestsTo(const ReportServer& server, const QString& path) {
    int count = 0;
    for (const RecordedRequest& request : server.requests()) count += request.path == path;
    return count;
}

// isVisible() is false as well for a widget whose parent is hidden, so hiding a container takes
// its children out of the count.
int visible(const QList<QWidget*>& widgets) {
    return int(
        std::count_if(widgets.begin(), widgets.end(), [](QWidget* w) { return w->isVisible(); }));
}
}  // namespace

// One server serves the whole class, while each test builds its own app. Tests that look at the
// traffic clear the recorded requests first, so that counts do not carry over. App time is virtual
// and moves only when a test advances it; the network and the event loop run in real time, so
// steps that depend on them are polled.
class TestFirstScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                          QStringLiteral("token-1"));
    }

    void opensTheRightScreenAfterOneSecond_data() {
        QTest::addColumn<AuthCheckState>("stored");
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("fetches");
        // The rows climb from no session, through a session alone, to a session with its service
        // started. The last two share a route and differ only in the fetch.
        QTest::newRow("no session") << AuthCheckState::none << "/login" << 0;
        QTest::newRow("session, service never started") << AuthCheckState::logIn << "/home" << 0;
        QTest::newRow("session, service running") << AuthCheckState::onService << "/home" << 1;
    }
    void opensTheRightScreenAfterOneSecond() {
        QFETCH(AuthCheckState, stored);
        QFETCH(QString, route);
        QFETCH(int, fetches);
        server.clearRequests();
        TestApp app(TestEnv().baseUrl(server.baseUrl()));
        if (stored != AuthCheckState::none) {
            // The token is the one initTestCase() registered with the server for u1, so the stored
            // session matches an account there.
            await(
                TokenHelper(app.settings.get(), app.secrets.get()).save(QStringLiteral("token-1")));
            app.settings->setStringList(SettingsKey::userInfoList,
                                        {QStringLiteral("c1"), QStringLiteral("u1")});
        }
        if (stored == AuthCheckState::onService)
            app.settings->setBool(SettingsKey::startService, true);

        // Declared after the app, so it is destroyed first, while the scope still exists.
        ScreenHarness harness(*app.scope, [](state::Scope& s) { return new AuthCheckPage(s); });
        auto* page = harness.find<AuthCheckPage>(QStringLiteral("AuthCheckPage"));
        QVERIFY(page);
        auto* splash = page->findChild<LoadingSplash*>();
        QVERIFY(splash && splash->isVisible());
        QVERIFY(splash->indicator()->isRunning());
        QCOMPARE(splash->indicator()->size(), QSize(50, 50));
        QCOMPARE(splash->findChild<QLabel*>(QStringLiteral("loadingText"))->text(),
                 translate(QStringLiteral("general.loading")));

        // The check of the session runs in real time, so its result is awaited before the clock is
        // moved; the pause that leads to the next screen follows the result.
        QTRY_VERIFY(app.scope->read(authStateProvider).hasValue());
        QCOMPARE(app.scope->read(authStateProvider).value(), stored);
        // A value leaves the body empty for the pause.
        QTRY_COMPARE(visible(page->findChildren<QWidget*>()), 0);
        if (stored != AuthCheckState::none)
            QCOMPARE(app.scope->read(usernameProvider),
                     std::optional<QString>(QStringLiteral("u1")));

        // Stops one millisecond short to pin the pause exactly: at 999 ms the first route "/" is
        // still there, at 1000 ms the new one has replaced it.
        app.time.advance(999ms);
        QCOMPARE(harness.navigator->routeNames(), QStringList{QStringLiteral("/")});
        app.time.advance(1ms);
        QCOMPARE(harness.navigator->routeNames(), QStringList{route});

        const QString latest = QStringLiteral("/auth/latest-services");
        // First waits for the expected request to arrive, then gives any surplus one 300 ms of
        // real time before counting again. In the rows without a fetch, that wait is what makes
        // the zero mean something.
        if (fetches > 0) QTRY_COMPARE(requestsTo(server, latest), fetches);
        QSignalSpy received(&server, &ReportServer::requestReceived);
        received.wait(300);
        QCOMPARE(requestsTo(server, latest), fetches);
        // The start-up fetch ends only once it has waited out the delay.
        if (fetches > 0) {
            app.time.advance(10min);
            // Gives the resumed fetch some real time to finish before the app is destroyed.
            QTest::qWait(50);
        }
        // Takes the token out again, so that this row leaves no session behind for the next.
        if (stored != AuthCheckState::none)
            await(TokenHelper(app.settings.get(), app.secrets.get()).cleanCredentials());
    }

    // A session stored in the settings whose token the keyring does not give back (a locked
    // keyring reads as empty) leads to the login screen with a word on why.
    void sessionWithoutItsTokenOpensTheLoginWithANotice() {
        server.clearRequests();
        TestApp app(TestEnv().baseUrl(server.baseUrl()));
        // Only the settings are written and no token is saved, so they claim a session that the
        // secret store cannot back up. The service is marked as started too, which makes the
        // absence of a fetch below a real check.
        app.settings->setBool(SettingsKey::isAuthenticated, true);
        app.settings->setBool(SettingsKey::startService, true);
        app.settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("c1"), QStringLiteral("u1")});
        ScreenHarness harness(*app.scope, [](state::Scope& s) { return new AuthCheckPage(s); });
        QTRY_VERIFY(app.scope->read(authStateProvider).hasValue());
        QCOMPARE(app.scope->read(authStateProvider).value(), AuthCheckState::keyringUnavailable);
        app.time.advance(1s);
        QCOMPARE(harness.navigator->routeNames(), QStringList{QStringLiteral("/login")});
        QTRY_COMPARE(harness.barText(), translate(QStringLiteral("error.keyring_unavailable")));
        QSignalSpy received(&server, &ReportServer::requestReceived);
        received.wait(200);
        // Not a single request may go out, whatever its path; the wait before it gives a late one
        // time to arrive.
        QCOMPARE(server.requests().size(), 0);
    }

    void theSplashPulsesOnTheProgramsClock() {
        TestApp app;
        PulsingIndicator indicator(&app.time, Qt::white, 50);
        indicator.show();
        const double start = indicator.phase();
        app.time.advance(250ms);
        // The phase is a fraction of a one-second cycle, and fmod wraps it: from 0.9, a quarter of
        // a second leads to 0.15.
        QCOMPARE(indicator.phase(), std::fmod(start + 0.25, 1.0));
        app.time.advance(750ms);
        // 250 and 750 ms make one full cycle, so the phase is back where it began.
        QCOMPARE(indicator.phase(), start);
        const QImage before = indicator.grab().toImage();
        app.time.advance(250ms);
        // Checks the painting as well as the number: a quarter of a cycle later the picture must
        // differ.
        QVERIFY(indicator.grab().toImage() != before);
        indicator.hide();
        QVERIFY(!indicator.isRunning());
    }

private:
    ReportServer server;
};

QTEST_MAIN(TestFirstScreen)
#include "tst_first_screen.moc"
