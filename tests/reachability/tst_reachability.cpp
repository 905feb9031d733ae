// The reachability checks before talking to the server: how connection kinds and name
// resolution combine, the dialog that tells the user, and the system's own resolver.

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include "auth_navigator.h"
#include "platform/localization.h"
#include "platform/reachability.h"
#include "task_run.h"
#include "test_app.h"
#include "core/failure.h"
#include "common_widgets/no_internet_dialog.h"
#include "core/app_version.h"
#include "server/connectivity_checks.h"

using Kinds = QList<ConnectionKind>;
using enum ConnectionKind;

namespace {

// The two hosts have different names so that a row can make one resolve and not the other. The
// data rows below repeat these names literally, so a change here has to be made there too.
const QByteArray kEnv = TestEnv()
                            .set(QStringLiteral("SERVICE_HOST"), QStringLiteral("dashboard.test"))
                            .set(QStringLiteral("PUBLIC_HOST"), QStringLiteral("public.test"));

// A connectivity query or resolver that breaks in a way other than a socket error.
class BrokenReachability final : public Reachability {
public:
    // With both flags off, this resolver answers every name with the loopback address and reports
    // a wired connection, so a test breaks just the one call it is about.
    bool brokenLookup = false;
    bool brokenConnectivity = false;

    // The co_return makes this a coroutine, so the throw is kept in the task and comes out where
    // the task is awaited, not at the call itself.
    QCoro::Task<QList<QHostAddress>> lookupHost(QString) override {
        if (brokenLookup) throw Failure(QStringLiteral("resolver crashed"));
        co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)};
    }
    QCoro::Task<QList<ConnectionKind>> connectivity() override {
        if (brokenConnectivity) throw Failure(QStringLiteral("connectivity query crashed"));
        co_return Kinds{ethernet};
    }
};

}  // namespace

// Qt Test runs the private slots in order of declaration and calls a slot once per row of the slot
// with the same name plus _data.
class TestReachability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before all the tests, so standard paths already point to test locations when the first
    // TestApp is built.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The online column follows from the kinds alone, network from the service host alone, and
    // internet needs both an online kind and a resolving public host.
    void checks_data() {
        QTest::addColumn<Kinds>("kinds");
        QTest::addColumn<QStringList>("resolvable");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("internet");
        QTest::addColumn<bool>("network");

        const QStringList both{QStringLiteral("dashboard.test"), QStringLiteral("public.test")};
        QTest::newRow("wired") << Kinds{ethernet} << both << true << true << true;
        QTest::newRow("wifi and mobile") << Kinds{wifi, mobile} << both << true << true << true;
        // A VPN alone does not count as online, yet it does no harm beside a wired connection, as
        // the next row shows.
        QTest::newRow("vpn only") << Kinds{vpn} << both << false << false << true;
        QTest::newRow("wired and vpn") << Kinds{ethernet, vpn} << both << true << true << true;
        QTest::newRow("none") << Kinds{none} << both << false << false << true;
        // A single none outweighs the other kinds: wifi and none together are expected to be
        // offline.
        QTest::newRow("none beside wifi") << Kinds{wifi, none} << both << false << false << true;
        QTest::newRow("public host not resolving")
            << Kinds{ethernet} << QStringList{"dashboard.test"} << true << false << true;
        QTest::newRow("service host not resolving")
            << Kinds{ethernet} << QStringList{"public.test"} << true << true << false;
        QTest::newRow("nothing resolves")
            << Kinds{ethernet} << QStringList{} << true << false << false;
    }

    void checks() {
        QFETCH(Kinds, kinds);
        QFETCH(QStringList, resolvable);
        QFETCH(bool, online);
        QFETCH(bool, internet);
        QFETCH(bool, network);

        TestApp app(kEnv);
        app.reachability.kinds = kinds;
        app.reachability.resolvable = QSet<QString>(resolvable.begin(), resolvable.end());

        QCOMPARE(await(connectivityIsOnline(app.reachability)), online);
        // Judging the kinds must not cost a lookup. The counter is never reset, so the later
        // checks expect 1 and then 2.
        QCOMPARE(app.reachability.lookups, 0);
        // g++ 12 moves a member named in co_return: the fake hands its kinds out only once.
        app.reachability.kinds = kinds;
        QCOMPARE(await(checkInternet(app.reachability)), internet);
        // The public host is asked even when the connection kinds already said offline.
        QCOMPARE(app.reachability.lookups, 1);
        // The kinds are not refilled for this call because its answer must not depend on them: the
        // rows for none and for VPN alone still expect true.
        QCOMPARE(await(hasNetwork(app.reachability)), network);
        QCOMPARE(app.reachability.lookups, 2);
    }

    // With both variables removed the checks fall back to the built-in hosts. Only one of them
    // resolves at a time, so the check that succeeds shows which host it asked for.
    void defaultHostsWhenNotConfigured() {
        TestApp app(
            TestEnv().remove(QStringLiteral("SERVICE_HOST")).remove(QStringLiteral("PUBLIC_HOST")));
        app.reachability.resolvable = {QString::fromUtf8(kDefaultServiceHost)};
        QVERIFY(await(hasNetwork(app.reachability)));
        QVERIFY(!await(checkInternet(app.reachability)));
        app.reachability.resolvable = {QString::fromUtf8(kDefaultPublicHost)};
        QVERIFY(!await(hasNetwork(app.reachability)));
        QVERIFY(await(checkInternet(app.reachability)));
    }

    void otherFailuresReachTheCaller_data() {
        QTest::addColumn<bool>("brokenLookup");
        QTest::addColumn<bool>("brokenConnectivity");
        QTest::newRow("resolver") << true << false;
        QTest::newRow("connectivity query") << false << true;
    }

    // Only socket errors may turn into a plain "no". Any other failure has to leave the check with
    // its text intact, and comparing the text proves that it is the one thrown by the fake.
    void otherFailuresReachTheCaller() {
        QFETCH(bool, brokenLookup);
        QFETCH(bool, brokenConnectivity);
        TestApp app(kEnv);
        BrokenReachability broken;
        broken.brokenLookup = brokenLookup;
        broken.brokenConnectivity = brokenConnectivity;
        const QString expected = brokenLookup ? QStringLiteral("resolver crashed")
                                              : QStringLiteral("connectivity query crashed");
        QCOMPARE(failureOf(checkInternet(broken)), expected);
        // The connectivity row skips this check, since the network answer rests on the lookup and
        // not on the connection kinds.
        if (brokenLookup) QCOMPARE(failureOf(hasNetwork(broken)), expected);
    }

    void dialogWhenOffline_data() {
        QTest::addColumn<bool>("withNavigator");
        QTest::addColumn<QStringList>("resolvable");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("dialog");
        const QStringList publicHost{QStringLiteral("public.test")};
        QTest::newRow("online") << true << publicHost << true << false;
        QTest::newRow("offline") << true << QStringList{} << false << true;
        // Without a navigator there is nowhere to show a dialog, so the check must answer false at
        // once instead of waiting for a click.
        QTest::newRow("offline before the navigator exists")
            << false << QStringList{} << false << false;
    }

    void dialogWhenOffline() {
        QFETCH(bool, withNavigator);
        QFETCH(QStringList, resolvable);
        QFETCH(bool, expected);
        QFETCH(bool, dialog);

        TestApp app(kEnv);
        app.reachability.resolvable = QSet<QString>(resolvable.begin(), resolvable.end());
        std::unique_ptr<TestNavigator> navigator;
        // Stays null in the row without a navigator. Every row that expects a dialog also has a
        // navigator, which the dereferences below rely on.
        if (withNavigator) navigator = std::make_unique<TestNavigator>(*app.scope);

        // The task is held rather than awaited here: when offline it finishes only after the
        // dialog is closed, and the test itself has to do the clicking.
        QCoro::Task<bool> task = checkInternetWithDialog(app.reachability);
        if (dialog) {
            QTRY_COMPARE(navigator->navigator()->dialogs().size(), 1);
            QDialog* shown = navigator->navigator()->dialogs().first();
            QTRY_VERIFY(shown->isVisible());
            QCOMPARE(shown->findChild<QLabel*>("noInternetTitle")->text(),
                     translate("error.no_internet"));
            QCOMPARE(shown->findChild<QLabel*>("noInternetBody")->text(),
                     translate("error.no_internet_try_again"));
            auto* close = shown->findChild<QPushButton*>("noInternetCloseButton");
            QCOMPARE(close->text(), translate("general.close"));
            // Close is the only button, so the user is offered no other choice, such as a retry.
            QCOMPARE(shown->findChildren<QPushButton*>().size(), 1);
            // The answer waits for the user.
            QCoreApplication::processEvents();
            QVERIFY(!task.isReady());
            QTest::mouseClick(close, Qt::LeftButton);
            QTRY_VERIFY(task.isReady());
            QCOMPARE(navigator->navigator()->dialogs().size(), 0);
        }
        QCOMPARE(await(std::move(task)), expected);
        if (navigator) QCOMPARE(navigator->navigator()->dialogs().size(), 0);
    }

    // Uses the machine's real resolver. The .invalid domain is reserved and never resolves, which
    // gives a dependable failure, and its type must be SocketFailure because that is what the
    // checks turn into false.
    void systemResolver() {
        SystemReachability system;
        const QList<QHostAddress> local = await(system.lookupHost(QStringLiteral("localhost")));
        QVERIFY(!local.isEmpty());
        QVERIFY(local.first().isLoopback());
        QVERIFY(failsAs<SocketFailure>(system.lookupHost(QStringLiteral("no-such-host.invalid"))));
    }

    void systemResolverAnswersHasNetwork() {
        TestApp app(TestEnv().set(QStringLiteral("SERVICE_HOST"), QStringLiteral("localhost")));
        SystemReachability system;
        QVERIFY(await(hasNetwork(system)));
        // Built while the first TestApp is still alive, so the check must read the host from the
        // newer one. The first comparison shows that the lookup error does not escape, the second
        // that it becomes false.
        TestApp unresolvable(
            TestEnv().set(QStringLiteral("SERVICE_HOST"), QStringLiteral("no-such-host.invalid")));
        QCOMPARE(failureOf(hasNetwork(system)), QString());
        QVERIFY(!await(hasNetwork(system)));
    }

    // The result depends on the machine, so only its shape is tested: {none} or {wifi, vpn} would
    // pass, while an empty list, {wifi, none} or {wifi, wifi} would fail.
    void systemConnectivityIsWellFormed() {
        SystemReachability system;
        const Kinds kinds = await(system.connectivity());
        QVERIFY(!kinds.isEmpty());
        if (kinds.contains(none)) QCOMPARE(kinds.size(), 1);
        for (ConnectionKind kind : kinds) QCOMPARE(kinds.count(kind), 1);
    }

    // The number is written out, so this line has to change together with the application's
    // version.
    void version() { QCOMPARE(await(appVersion()), QStringLiteral("1.6.2.22")); }
};

// Supplies main with the application object that the dialog test's widgets need. The moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestReachability)
#include "tst_reachability.moc"
