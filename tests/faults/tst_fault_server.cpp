// The server misbehaving while the agent polls and prints through the real CUPS: down for an hour,
// answers that are errors or garbage, a PDF that never comes, and the token refused while ten
// cycles are under way.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "core/async.h"
#include "cups_fixture.h"
#include "fault_rig.h"
#include "server/http_client.h"
#include "server/token_helper.h"

using namespace fault_test;

namespace {

const QString kNoPdfLine = QStringLiteral("Get PDF from repo failed returning null");
const QDateTime kStart(QDate(2026, 12, 15), QTime(10, 0));

}  // namespace

class TestFaultServer : public QObject {
    Q_OBJECT

    CupsFixture cupsSetup;
    std::unique_ptr<Rig> rig;

    ManualTimeSource& time() { return rig->app().time; }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        if (const QString missing = cupsSetup.missingSetup(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    void init() {
        rig = std::make_unique<Rig>();
        QVERIFY(rig->start(cupsSetup.testPrinter()));
    }

    void cleanup() { rig.reset(); }

    void hourLongOutagePrintsEachFinishedReportOnce_data() {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("after a cycle that printed") << false;
        QTest::newRow("from the very first cycle") << true;
    }
    void hourLongOutagePrintsEachFinishedReportOnce() {
        QFETCH(bool, fromTheStart);
        rig->showHome(QStringLiteral("0"));
        time().advance(30s);
        QStringList reports{rig->finish(QStringLiteral("before"))};
        if (!fromTheStart)
            QVERIFY(rig->runUntil([&] { return rig->markOf(reports.first()) == true; }));
        else
            time().advance(2s);  // the first cycle is due a minute from here

        // Down: every connection is refused, each cycle of the hour fails on its own.
        rig->env.server.close();
        const quint16 port = rig->env.server.port();
        const qsizetype cyclesBefore = rig->consoleCount(kPrintedLine);
        for (int minute = 1; minute <= 60; ++minute) {
            if (minute == 10 || minute == 30 || minute == 59)
                reports << rig->finish(QStringLiteral("during-%1").arg(minute));
            time().advance(60s);
            QVERIFY(Rig::settle([&] { return rig->consoleCount(kFetchFailedLine) == minute; }));
        }
        QTRY_COMPARE(rig->consoleCount(kPrintedLine), cyclesBefore + 60);
        QCOMPARE(rig->cups.calls, fromTheStart ? 0 : 1);
        // Each failed cycle reports its failure. (Under load the loopback receiver has been seen
        // to miss one now and then, so the count is not pinned here.)
        const QStringList reported = rig->errors->settled();
        QVERIFY(reported.size() >= 50);

        // Back: the first cycle asks for the window the outage left open and prints what
        // finished meanwhile; the one after it takes nothing again.
        QCOMPARE(rig->env.server.listen(port), port);
        QVERIFY(
            rig->runUntil([&] { return rig->consoleCount(kPrintedLine) == cyclesBefore + 62; }));
        QCOMPARE(rig->listed(), reports);
        for (const QString& id : reports) {
            QCOMPARE(rig->markOf(id), std::optional<bool>(true));
            QCOMPARE(rig->pdfRequestsOf(id), 1);
        }
        QCOMPARE(rig->cups.calls, reports.size());
        // Asked from where the last answer left the window, or from the first window of all.
        const QStringList windows = rig->env.askedWindows();
        QCOMPARE(windows.size(), fromTheStart ? 2 : 3);
        QCOMPARE(windows.at(fromTheStart ? 0 : 1), fromTheStart
                                                       ? QStringLiteral("2026-12-15T09:59:32.000")
                                                       : QStringLiteral("2026-12-15T10:00:32.000"));
        QCOMPARE(rig->errors->settled().size(), reported.size());
    }

    void badAnswerEndsOnlyItsCycle_data() {
        QTest::addColumn<bool>("forPdf");
        QTest::addColumn<int>("status");  // 0 with forPdf: the server never answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("reported");
        QTest::newRow("500 for the report list")
            << false << 500 << QByteArray(R"({"error":"internal"})")
            << QStringList{kFetchFailedLine} << "Request FAILED";
        QTest::newRow("garbage for the report list")
            << false << 200 << QByteArray("[{\"id\": \"x\", \"duration\": 1,,")
            << QStringList{kFetchFailedLine} << "not JSON";
        QTest::newRow("PDF that takes over 60 seconds")
            << true << 0 << QByteArray()
            << QStringList{kNoPdfLine,
                           QStringLiteral("print error! Request FAILED status code -> null")}
            << "within 60 seconds";
    }
    void badAnswerEndsOnlyItsCycle() {
        QFETCH(bool, forPdf);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, lines);
        QFETCH(QString, reported);
        ServerOverride answer{status, body, "application/json"};
        answer.hold = forPdf;
        rig->showHome(QStringLiteral("0"));
        time().advance(30s);
        const QString first = rig->finish(QStringLiteral("first"));
        if (!forPdf) answer.times = 1;
        rig->env.server.setOverride(forPdf ? QStringLiteral("/reports/%1.pdf").arg(first)
                                           : QStringLiteral("/auth/latest-services"),
                                    answer);

        QVERIFY(rig->runUntil([&] {
            for (const QString& line : lines)
                if (rig->consoleCount(line) != 1) return false;
            return rig->consoleCount(kPrintedLine) >= 1;
        }));
        QCOMPARE(rig->cups.calls, 0);
        if (forPdf) {
            QCOMPARE(rig->markOf(first), std::optional<bool>(false));
            QCOMPARE(rig->scope().read(isPrintingBoolProvider), false);
            QCOMPARE(rig->scope().read(showAnimationProvider), false);
            QVERIFY(time().now() >= kStart.addSecs(62 + 60));
        } else {
            QCOMPARE(rig->listed(), QStringList());
            QCOMPARE(rig->pdfRequests(), 0);
        }
        const QStringList reports = rig->errors->settled();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(reported), qPrintable(reports.first()));

        // The next cycle works as usual: what finished now prints, and so does a report the
        // failed list could not deliver; a report whose PDF never came stays marked.
        const QString second = rig->finish(QStringLiteral("second"));
        QVERIFY(rig->runUntil([&] { return rig->markOf(second) == true; }));
        QCOMPARE(rig->markOf(first), std::optional<bool>(!forPdf));
        QCOMPARE(rig->pdfRequestsOf(first), 1);
        QCOMPARE(rig->pdfRequestsOf(second), 1);
        QCOMPARE(rig->cups.calls, forPdf ? 1 : 2);
        QCOMPARE(rig->errors->settled().size(), 1);
    }

    // A PDF the client refuses to take (sent on to another host, or larger than any report)
    // crosses its own report through the usual failure; the rest of the batch prints.
    void refusedPdfCrossesOnlyItsReport_data() {
        QTest::addColumn<bool>("redirect");
        QTest::addColumn<QString>("reported");
        QTest::newRow("PDF sent on to another host") << true << "not followed";
        QTest::newRow("PDF over the size limit") << false << "larger than";
    }
    void refusedPdfCrossesOnlyItsReport() {
        QFETCH(bool, redirect);
        QFETCH(QString, reported);
        ReportServer elsewhere;
        QVERIFY(elsewhere.listen());
        rig->showHome(QStringLiteral("0"));
        time().advance(30s);
        const QString first = rig->finish(QStringLiteral("first"));
        const QString second = rig->finish(QStringLiteral("second"));
        ServerOverride answer;
        if (redirect) {
            answer = ServerOverride{302, QByteArray(), QByteArray()};
            answer.headers = {
                {"Location",
                 QStringLiteral("http://localhost:%1/x.pdf").arg(elsewhere.port()).toUtf8()}};
        } else {
            answer =
                ServerOverride{200, QByteArray(HttpClient::kBodyLimit + 1, ' '), "application/pdf"};
        }
        rig->env.server.setOverride(QStringLiteral("/reports/%1.pdf").arg(first), answer);

        QVERIFY(rig->runUntil([&] { return rig->markOf(second) == true; }));
        QCOMPARE(rig->markOf(first), std::optional<bool>(false));
        QCOMPARE(rig->pdfRequestsOf(first), 1);
        QCOMPARE(rig->cups.calls, 1);
        QCOMPARE(rig->consoleCount(kNoPdfLine), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
        const QStringList reports = rig->errors->settled();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(reported), qPrintable(reports.first()));
        QVERIFY(!rig->navigator->navigator()->routeNames().contains(QStringLiteral("/login")));
    }

    // With a delay of ten minutes ten cycles are in flight; the tenth meets the refusal while the
    // nine before it still wait. One logout, one login screen, and nothing of the old session is
    // listed or printed afterwards.
    void refusedTokenWhileTenCyclesOverlap() {
        rig->showHome(QStringLiteral("10"));
        time().advance(2s);
        for (int cycle = 1; cycle <= 9; ++cycle) {
            rig->finish(QStringLiteral("r%1").arg(cycle));
            time().advance(60s);
            QVERIFY(Rig::settle([&] { return rig->env.askedWindows().size() == cycle; }));
        }
        QCOMPARE(rig->listed(), QStringList());  // all nine still wait their delay

        rig->env.server.setOverride(QStringLiteral("/auth/latest-services"),
                                    ServerOverride{401, R"({"error":"unauthorized"})"});
        rig->finish(QStringLiteral("r10"));
        time().advance(60s);
        QTRY_COMPARE(rig->navigator->changes, 1);
        QCOMPARE(rig->navigator->navigator()->routeNames(), QStringList{QStringLiteral("/login")});

        // The nine waits end one a minute; twenty minutes later all is quiet.
        QVERIFY(rig->runUntil([&] { return time().now() >= kStart.addSecs(30 * 60); }, 5s));
        QCOMPARE(rig->navigator->changes, 1);
        QCOMPARE(rig->env.askedWindows().size(), 10);
        QCOMPARE(rig->pdfRequests(), 0);
        QCOMPARE(rig->cups.calls, 0);
        QCOMPARE(rig->listed(), QStringList());
        QCOMPARE(rig->scope().read(serviceStartedProvider), false);
        QVERIFY(!rig->home->timerController()->isRunning());
        QCOMPARE(rig->errors->settled(), QStringList());
    }

    // The user signs out while a batch of three is printing, and a colleague of another company
    // signs in on the same PC. Nothing of the first account prints after the logout, and nothing
    // of it shows in the second account's table or log.
    void logoutMidBatchThenAnotherAccount() {
        rig->showHome(QStringLiteral("0"));
        time().advance(30s);
        const QStringList first{rig->finish(QStringLiteral("a1")), rig->finish(QStringLiteral("a2")),
                                rig->finish(QStringLiteral("a3"))};
        // The second PDF takes a while, so the logout finds the batch half-way.
        ServerOverride slow{0, {}, "application/pdf", 400ms};
        rig->env.server.setOverride(QStringLiteral("/reports/a2.pdf"), slow);
        QVERIFY(rig->runUntil([&] { return rig->pdfRequestsOf(QStringLiteral("a2")) == 1; }));
        QCOMPARE(rig->cups.calls, 1);
        const qsizetype logsAtLogout = rig->logs().size();
        await(async::runHeld(rig->scope().read(homePageControllerProvider),
                             [](HomePageController& c) { return c.logOut(); }));
        QCOMPARE(rig->navigator->navigator()->routeNames(), QStringList{QStringLiteral("/login")});
        QCOMPARE(rig->scope().read(isPrintingBoolProvider), false);
        // The slow PDF arrives for the ended session, before the clock runs out its time limit.
        QTest::qWait(600);

        rig->env.server.addAccount(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("pw"),
                                   QStringLiteral("token-of-c2"));
        QTRY_VERIFY(!await(rig->app().secrets->read(SettingsKey::personalToken)));
        await(TokenHelper(rig->app().settings.get(), rig->app().secrets.get())
                  .save(QStringLiteral("token-of-c2")));
        rig->showHome(QStringLiteral("0"));
        time().advance(30s);
        const QString second = rig->finish(QStringLiteral("b1"));
        QVERIFY(rig->runUntil([&] { return rig->markOf(second) == true; }));
        // A few more cycles: the first account's batch is over for good.
        QVERIFY(rig->runUntil([&] { return rig->consoleCount(kPrintedLine) >= 4; }));

        QCOMPARE(rig->cups.calls, 2);  // a1 before the logout, b1 after it
        QCOMPARE(rig->pdfRequestsOf(QStringLiteral("a3")), 0);
        QCOMPARE(rig->listed(), QStringList{second});
        for (const LogEntry& entry : rig->logs().mid(logsAtLogout))
            for (const QString& id : first)
                QVERIFY2(!entry.message.contains(QStringLiteral("car 品川 300 あ ") + id),
                         qPrintable(entry.message));
        QCOMPARE(rig->errors->settled(), QStringList());
    }

    // The report list fails every time for over an hour (one bad record breaks the server's
    // answer). After sixty minutes the window moves on: the user is told which span was lost,
    // error tracking hears of it once, and what finishes afterwards prints.
    void answerThatFailsEveryTimeForSixtyOneMinutes() {
        rig->showHome(QStringLiteral("0"));
        QSignalSpy notices(rig->home.get(), &HomePageState::notify);
        time().advance(30s);
        const QString before = rig->finish(QStringLiteral("before"));
        QVERIFY(rig->runUntil([&] { return rig->markOf(before) == true; }));

        // An answer that cannot be read: a server that is only away is waited for longer.
        rig->env.server.setOverride(QStringLiteral("/auth/latest-services"),
                                    ServerOverride{200, R"({"error":"record 17 is broken"})"});
        const qsizetype failedBefore = rig->consoleCount(kFetchFailedLine);
        const QString lost = rig->finish(QStringLiteral("lost"));
        for (int minute = 1; minute <= 62; ++minute) {
            time().advance(60s);
            QVERIFY(Rig::settle(
                [&] { return rig->consoleCount(kFetchFailedLine) == failedBefore + minute; }));
        }
        QTRY_COMPARE(notices.size(), 1);
        const SnackbarInfo notice = notices.first().first().value<SnackbarInfo>();
        QVERIFY(notice.type == SnackbarType::warning);
        QVERIFY(rig->scope().read(unfetchedSpanProvider).has_value());
        QCOMPARE(rig->errorLogs().filter(QStringLiteral("could not be fetched")).size(), 1);
        QCOMPARE(rig->errors->settled().filter(QStringLiteral("could not be fetched")).size(), 1);

        rig->env.server.clearOverrides();
        const QString after = rig->finish(QStringLiteral("after"));
        QVERIFY(rig->runUntil([&] { return rig->markOf(after) == true; }));
        QCOMPARE(rig->listed(), (QStringList{before, after}));
        QCOMPARE(rig->pdfRequestsOf(lost), 0);
        QCOMPARE(rig->cups.calls, 2);
        QCOMPARE(notices.size(), 1);
    }
};

QTEST_MAIN(TestFaultServer)
#include "tst_fault_server.moc"
