// The fetch as an office runs it: the default delay of minutes with stops in the middle of it,
// and a PC clock that is not the server's (ahead, behind, set back a month, a day forward and
// back). The stand-in server keeps a clock of its own and tells it in its Date headers; each run
// of the agent starts on the same ledger file. Printing is switched off, so a print is counted by
// its PDF request.

#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "features/authentication/application/auth_service.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/home_page_state.h"
#include "platform/localization.h"
#include "home_fixture.h"
#include "platform/settings_store.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

const QDateTime kStart(QDate(2026, 12, 15), QTime(10, 0));

}  // namespace

class TestOfficeClock : public QObject {
    Q_OBJECT

    KeptAcrossRuns _kept;  // what survives a restart
    std::unique_ptr<TestApp> _app;
    // The server's clock and the PC's, each moved by the test: the PC's is the agent's.
    QDateTime _serverNow;
    qint64 _pcAheadMs = 0;  // the PC's clock less the server's

    state::Scope& scope() { return *_app->scope; }
    std::shared_ptr<HomePageService> service() { return scope().read(homePageServiceProvider); }

    // A run of the agent signed in to the server, its clock the PC's.
    void start(const QString& delay) {
        _app = std::make_unique<TestApp>(TestEnv().baseUrl(_kept.server->baseUrl()).doPrinting(false));
        _app->time.setNow(_serverNow.addMSecs(_pcAheadMs));
        _app->services.ledgerPath = _kept.ledgerPath();
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {QStringLiteral("c1"), QStringLiteral("u1")});
        scope().read(delayControllerProvider)->setText(delay);
        await(service()->restoreFromLedger());
    }

    // The program closing: its scope goes first, then what is left of it. A fetch waiting out
    // its delay wakes on a scope that is gone and ends without writing anything.
    void quit() {
        _app->scope.reset();
        _app->time.advance(std::chrono::hours(24));
        _app.reset();
    }

    // Both clocks move on together; the PC's may also jump.
    void pass(std::chrono::milliseconds span) {
        _serverNow = _serverNow.addMSecs(span.count());
        _app->time.advance(span);
    }

    QString finishOnServer(const QString& id, qint64 secondsFromNow) {
        return addReportTo(*_kept.server, id, _serverNow.addSecs(secondsFromNow));
    }

    // One cycle with a delay of 0: the fetch, then its batch "printed".
    void cycle() {
        pass(60s);
        const QList<Report> taken = await(service()->fetchReports());
        runAll(service()->printReports(taken));
    }

    template <class T>
    void runAll(QCoro::Task<T> task) {
        const auto run = runTask(std::move(task));
        for (int step = 0; step < 400 && !run->done; ++step) {
            pass(250ms);
            QTest::qWait(1);
        }
        QVERIFY(run->done);
        QVERIFY2(!run->failure, qPrintable(run->failure.value_or(QString())));
    }

    int pdfRequestsOf(const QString& id) const {
        int count = 0;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path == "/reports/" + id + ".pdf") ++count;
        return count;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_kept.open());
        _serverNow = kStart;
        _pcAheadMs = 0;
        _kept.server->setClock([this] { return _serverNow; });
    }

    void cleanup() {
        if (_app) quit();
        _kept.close();
    }

    // The server writes its reports' ends in its local time and reads the window so; its Date
    // header is in GMT. This suite runs on Tokyo's clock, nine hours ahead of GMT, where a window
    // written from the header unconverted asks for the day so far, and after a restart with an
    // incomplete history takes again what was printed.
    void windowIsAskedInLocalTime_data() {
        QTest::addColumn<qint64>("pcAheadMs");
        QTest::newRow("clocks agree") << qint64(0);
        QTest::newRow("PC 45 s ahead") << qint64(45000);
        QTest::newRow("PC 2 min behind") << qint64(-120000);
    }
    void windowIsAskedInLocalTime() {
        QFETCH(qint64, pcAheadMs);
        _pcAheadMs = pcAheadMs;
        start(QStringLiteral("0"));
        for (int i = 0; i < 3; ++i) cycle();
        QStringList asked;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path == QLatin1String("/auth/latest-services"))
                asked << request.query.queryItemValue(QStringLiteral("datetime"));
        QVERIFY(!asked.isEmpty());
        const QDateTime last = QDateTime::fromString(asked.constLast(), Qt::ISODateWithMs);
        QVERIFY2(last.isValid(), qPrintable(asked.constLast()));
        // A minute and a half back on the server's clock, as the first window is.
        const qint64 back = last.secsTo(_serverNow);
        QVERIFY2(back >= 60 && back <= 150,
                 qPrintable(asked.join(u' ') + QStringLiteral(" at ") +
                            _serverNow.toString(Qt::ISODate)));
    }

    // Reports fetched and waiting their delay when the agent stops are not lost: the next start
    // offers them, and "Print them" prints each once.
    void stopDuringTheDelayOffersTheWaitingReports_data() {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("stop");
        for (const char* delay : {"2", "10"}) {
            for (const char* stop : {"quit", "logout and login"})
                QTest::addRow("%s minutes, %s", delay, stop) << delay << stop;
        }
    }
    void stopDuringTheDelayOffersTheWaitingReports() {
        QFETCH(QString, delay);
        QFETCH(QString, stop);
        start(delay);
        finishOnServer(QStringLiteral("waiting"), 20);
        pass(60s);
        auto fetching = runTask(service()->fetchReports(), service());
        QTRY_COMPARE(_kept.server->requests().size(), 1);
        pass(60s);  // a minute into the delay
        QVERIFY(!fetching->done);
        if (stop == QLatin1String("quit")) {
            quit();
            fetching.reset();
            start(delay);
        } else {
            await(scope().read(authServiceProvider)->logOut());
            QTRY_VERIFY(!await(_app->secrets->read(SettingsKey::personalToken)));
            // The waiting fetch ends in the session that is over and prints nothing.
            pass(std::chrono::minutes(delay.toInt()));
            QTRY_VERIFY(fetching->done);
            QCOMPARE(pdfRequestsOf(QStringLiteral("waiting")), 0);
            await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
            _app->settings->setStringList(SettingsKey::userInfoList,
                                          {QStringLiteral("c1"), QStringLiteral("u1")});
            await(service()->restoreFromLedger());
        }

        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{QStringLiteral("waiting")});
        QCOMPARE(idsOf(scope().read(reportListProvider)), QStringList{QStringLiteral("waiting")});
        QCOMPARE(pdfRequestsOf(QStringLiteral("waiting")), 0);
        runAll(service()->printMissedReports());
        QCOMPARE(pdfRequestsOf(QStringLiteral("waiting")), 1);
        QCOMPARE(scope().read(reportListProvider).first().isPrinted, std::optional<bool>(true));
    }

    // The start's own fetch: what ended while the agent was closed waits for the user, what ended
    // after the start is printed after its delay like any batch.
    void startFetchPrintsWhatEndedSinceTheStart() {
        start(QStringLiteral("0"));
        cycle();
        quit();
        _serverNow = _serverNow.addSecs(600);
        finishOnServer(QStringLiteral("closed"), -300);
        start(QStringLiteral("2"));
        finishOnServer(QStringLiteral("since"), 5);
        pass(10s);
        const auto controller = scope().read(homePageControllerProvider);
        const auto fetching = runTask(controller->fetchReportsAtStart(scope()), controller);
        QTRY_VERIFY(_kept.server->requests().size() >= 2);
        for (int step = 0; step < 1200 && !fetching->done; ++step) {
            pass(250ms);
            QTest::qWait(1);
        }
        QVERIFY(fetching->done);
        QCOMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{QStringLiteral("closed")});
        QCOMPARE(pdfRequestsOf(QStringLiteral("closed")), 0);
        QCOMPARE(pdfRequestsOf(QStringLiteral("since")), 1);
    }

    // After a logout and a new login of the same account, the reports left waiting are offered
    // in the words of that case, and only once a printer is set up again: the logout cleared the
    // settings, and the setup form comes first.
    void signedOutReportsAreOfferedOncePrintingIsSetUp() {
        start(QStringLiteral("2"));
        finishOnServer(QStringLiteral("waiting"), 20);
        pass(60s);
        const auto fetching = runTask(service()->fetchReports(), service());
        QTRY_COMPARE(_kept.server->requests().size(), 1);
        await(scope().read(authServiceProvider)->logOut());
        QTRY_VERIFY(!await(_app->secrets->read(SettingsKey::personalToken)));
        pass(3min);
        QTRY_VERIFY(fetching->done);
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {QStringLiteral("c1"), QStringLiteral("u1")});

        HomePageState home(scope());
        QSignalSpy notices(&home, &HomePageState::notify);
        home.initState();
        QTRY_COMPARE(idsOf(scope().read(missedReportsProvider)), QStringList{QStringLiteral("waiting")});
        QTest::qWait(50);
        QCOMPARE(notices.size(), 0);
        scope().set(serviceStartedProvider, true);  // the setup form saved
        QCOMPARE(notices.size(), 1);
        const auto info = notices.first().first().value<SnackbarInfo>();
        QCOMPARE(info.message, translate(QStringLiteral("general.missed_reports_signed_out"),
                                         {QStringLiteral("1")}));
        QVERIFY(info.action);
        scope().set(serviceStartedProvider, false);
        scope().set(serviceStartedProvider, true);
        QCOMPARE(notices.size(), 1);
        home.dispose();
    }

    // Reports finish a few seconds after each exchange, on the server's clock, while the PC's
    // clock runs apart from it: every one is printed exactly once.
    void clocksApartLoseNothing_data() {
        QTest::addColumn<int>("pcAheadSeconds");
        for (const int skew : {-120, -45, 0, 45, 120})
            QTest::addRow("PC %+d s", skew) << skew;
    }
    void clocksApartLoseNothing() {
        QFETCH(int, pcAheadSeconds);
        _pcAheadMs = qint64(pcAheadSeconds) * 1000;
        start(QStringLiteral("0"));
        QStringList finished;
        for (int minute = 0; minute < 18; ++minute) {
            cycle();
            for (const int after : {2, 25, 50})
                finished << finishOnServer(QStringLiteral("r%1-%2").arg(minute).arg(after), after);
        }
        for (int quiet = 0; quiet < 3; ++quiet) cycle();
        for (const QString& id : finished)
            QVERIFY2(pdfRequestsOf(id) == 1,
                     qPrintable(QStringLiteral("%1 printed %2 times").arg(id).arg(pdfRequestsOf(id))));
    }

    // The PC's clock set back or forward while the agent runs: nothing of the past is printed
    // again, nothing older than the ledger is printed, and nothing new is lost.
    void clockJumpsNeitherLoseNorReprint_data() {
        QTest::addColumn<qint64>("firstJumpSeconds");
        QTest::addColumn<qint64>("secondJumpSeconds");
        QTest::newRow("set back 45 days") << qint64(-45) * 86400 << qint64(0);
        QTest::newRow("a day forward, then back") << qint64(86400) << qint64(-86400);
    }
    void clockJumpsNeitherLoseNorReprint() {
        QFETCH(qint64, firstJumpSeconds);
        QFETCH(qint64, secondJumpSeconds);
        // On the server long before: older than the ledger keeps anything.
        const QString ancient = addReportTo(*_kept.server, QStringLiteral("ancient"), kStart.addDays(-40));
        start(QStringLiteral("0"));
        QStringList finished;
        const auto someCycles = [&](int count, const QString& tag) {
            for (int minute = 0; minute < count; ++minute) {
                cycle();
                finished << finishOnServer(QStringLiteral("%1-%2").arg(tag).arg(minute), 10);
            }
        };
        someCycles(5, QStringLiteral("before"));
        _app->time.setNow(_app->time.now().addSecs(firstJumpSeconds));
        someCycles(5, QStringLiteral("after"));
        _app->time.setNow(_app->time.now().addSecs(secondJumpSeconds));
        someCycles(5, QStringLiteral("later"));
        for (int quiet = 0; quiet < 3; ++quiet) cycle();

        QCOMPARE(pdfRequestsOf(ancient), 0);
        for (const QString& id : finished)
            QVERIFY2(pdfRequestsOf(id) == 1,
                     qPrintable(QStringLiteral("%1 printed %2 times").arg(id).arg(pdfRequestsOf(id))));
    }
};

QTEST_MAIN(TestOfficeClock)
#include "tst_office_clock.moc"
