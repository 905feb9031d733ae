// The set of taken report ids stays small: an id goes a day after the fetch window has passed its
// report's end, and the stand-in server shows that such a report is never taken or printed again.

#include <QStandardPaths>
#include <QTest>

#include "features/home/application/home_page_service.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/home_page_providers.h"
#include "home_fixture.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

QDateTime at(const QString& time, const QString& date = QStringLiteral("2026-12-15")) {
    return QDateTime::fromString(date + QLatin1Char('T') + time, Qt::ISODateWithMs);
}

// One check cycle's work without the countdown: fetch, then print what was taken. What was taken
// stays known when the printing fails.
QCoro::Task<void> runCycle(std::shared_ptr<HomePageService> service,
                           std::shared_ptr<QList<Report>> taken) {
    *taken = co_await service->fetchReports();
    co_await service->printReports(*taken);
}

}  // namespace

class TestReceivedReportIds : public QObject, private FreshSession {
    Q_OBJECT

    QList<Report> fetch() { return await(scope().read(homePageServiceProvider)->fetchReports()); }

    // Runs one cycle to its end, moving the clock past the printing's one-second holds.
    QList<Report> cycle() {
        const auto taken = std::make_shared<QList<Report>>();
        const auto run = runTask(runCycle(scope().read(homePageServiceProvider), taken));
        for (int step = 0; step < 400 && !run->done; ++step) {
            app().time.advance(250ms);
            QTest::qWait(1);
        }
        if (!run->done) qWarning("a cycle did not end");
        if (run->failure) qWarning() << "a cycle failed:" << *run->failure;
        return *taken;
    }

    int pdfRequestsOf(const QString& id) const {
        int count = 0;
        for (const RecordedRequest& request : env->server.requests())
            if (request.path == "/reports/" + id + ".pdf") ++count;
        return count;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(begin());
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
    }

    void cleanup() { end(); }

    void forgottenADayAfterTheWindowPassedTheEnd_data() {
        QTest::addColumn<std::optional<QString>>("end");
        QTest::addColumn<QDateTime>("windowStart");
        QTest::addColumn<bool>("kept");
        const std::optional<QString> serverForm = QStringLiteral("2026-12-14 10:00:00");
        QTest::newRow("window not yet past the end") << serverForm << at("09:59:59") << true;
        QTest::newRow("exactly a day past the end") << serverForm << at("10:00:00") << true;
        QTest::newRow("a moment more than a day") << serverForm << at("10:00:00.001") << false;
        QTest::newRow("end written with a T")
            << std::optional<QString>(QStringLiteral("2026-12-14T10:00:00")) << at("10:00:01")
            << false;
        QTest::newRow("end with milliseconds")
            << std::optional<QString>(QStringLiteral("2026-12-14 09:00:00.500")) << at("10:00:00")
            << false;
        QTest::newRow("end in another form")
            << std::optional<QString>(QStringLiteral("14/12/2026 10:00"))
            << at("10:00:00", "2027-06-01") << true;
        QTest::newRow("empty end")
            << std::optional<QString>(QString()) << at("10:00:00", "2027-06-01") << true;
        QTest::newRow("no end") << std::optional<QString>() << at("10:00:00", "2027-06-01") << true;
    }
    void forgottenADayAfterTheWindowPassedTheEnd() {
        QFETCH(std::optional<QString>, end);
        QFETCH(QDateTime, windowStart);
        QFETCH(bool, kept);
        ReceivedReportIds ids;
        ids.insert(QStringLiteral("r1"), end);
        ids.insert(QStringLiteral("later"), QStringLiteral("2028-01-01 09:00:00"));
        QCOMPARE(ids.forgetPassed(windowStart), kept ? 0 : 1);
        QCOMPARE(ids.contains(QStringLiteral("r1")), kept);
        QVERIFY(ids.contains(QStringLiteral("later")));
        QCOMPARE(ids.size(), kept ? 2 : 1);
    }

    void absentIdStaysTakenForTheWholeRun() {
        ReceivedReportIds ids;
        ids.insert(std::nullopt, QStringLiteral("2026-12-14 10:00:00"));
        QCOMPARE(ids.forgetPassed(at("10:00:00", "2027-12-15")), 0);
        QVERIFY(ids.contains(std::nullopt));
        QVERIFY(!ids.contains(QString()));
        QCOMPARE(ids.size(), 1);

        // Through the fetch step too: a second report without an id is never taken.
        env->server.setOverride(
            QStringLiteral("/auth/latest-services"),
            ServerOverride{200, R"([{"duration":3,"end":"2026-12-15 09:59:00"}])"});
        QCOMPARE(fetch().size(), 1);
        app().time.setNow(at("10:00:00", "2026-12-17"));
        QCOMPARE(fetch().size(), 0);
        app().time.advance(1min);
        QCOMPARE(fetch().size(), 0);
        QVERIFY(receivedReportIds().contains(std::nullopt));
        QCOMPARE(errors->settled(), QStringList());
    }

    void fetchForgetsOnlyOnceTheAskedWindowIsADayPast() {
        env->addReport(QStringLiteral("a"), at("09:59:00"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("a")});  // asks from 09:58:30

        // The next window starts where the last one left off, so a day later it still begins
        // before a's end.
        app().time.setNow(at("09:59:30", "2026-12-16"));
        QCOMPARE(fetch().size(), 0);  // from 12-15 09:59:30
        app().time.setNow(at("10:00:00", "2026-12-16"));
        QCOMPARE(fetch().size(), 0);  // from 12-16 09:59:00: exactly a day past the end
        QVERIFY(receivedReportIds().contains(QStringLiteral("a")));
        app().time.setNow(at("10:00:01", "2026-12-16"));
        QCOMPARE(fetch().size(), 0);  // from 12-16 09:59:30
        QVERIFY(!receivedReportIds().contains(QStringLiteral("a")));
        QCOMPARE(env->askedWindows(),
                 (QStringList{"2026-12-15T09:58:30.000", "2026-12-15T09:59:30.000",
                              "2026-12-16T09:59:00.000", "2026-12-16T09:59:30.000"}));

        // Later fetches ask from later still, so the server never hands a back.
        app().time.advance(1min);
        QCOMPARE(fetch().size(), 0);
        QVERIFY(!receivedReportIds().contains(QStringLiteral("a")));
    }

    void failedExchangeForgetsNothing() {
        env->addReport(QStringLiteral("a"), at("09:59:00"));
        fetch();
        app().time.setNow(at("12:00:00", "2026-12-20"));
        env->server.setOverride(QStringLiteral("/auth/latest-services"), ServerOverride{500, "{}"});
        fetch();
        QVERIFY(receivedReportIds().contains(QStringLiteral("a")));
    }

    // Hourly cycles for two days and more: three reports an hour, two of them ending inside the
    // half minute by which consecutive windows overlap, so they are in two answers.
    void noReportPrintedTwiceAcrossForgetting() {
        constexpr int kHours = 52;
        struct Added {
            QString id;
            QDateTime end;
            int hour;
        };
        QList<Added> added;
        for (int hour = 1; hour <= kHours; ++hour) {
            const QDateTime cycleTime = at("10:00:00").addSecs(3600 * hour);
            app().time.setNow(cycleTime.addSecs(-1));
            for (const qint64 before : {1800, 20, 30}) {
                if (hour == 1 && before == 1800) continue;  // before the first window
                const QString id = QStringLiteral("h%1-%2").arg(hour).arg(before);
                added.append({id, cycleTime.addSecs(-before), hour});
                env->addReport(id, added.constLast().end);
            }
            app().time.setNow(cycleTime);
            cycle();
        }
        const QStringList windows = env->askedWindows();
        QCOMPARE(windows.size(), kHours);

        // The two reports of each hour that end in the last half minute are in the answers of
        // that hour's cycle and of the next one (windows[k - 1] is the window of cycle k).
        for (const Added& report : added) {
            int answers = 0;
            for (int cycleHour = report.hour; cycleHour <= kHours; ++cycleHour)
                if (QDateTime::fromString(windows[cycleHour - 1], Qt::ISODateWithMs) <= report.end)
                    ++answers;
            const bool overlapping = !report.id.endsWith(QLatin1String("-1800"));
            QCOMPARE(answers, overlapping && report.hour < kHours ? 2 : 1);
        }

        // Yet every report went to printing exactly once, also those whose ids were forgotten.
        int forgotten = 0;
        const QDateTime lastWindow = QDateTime::fromString(windows.constLast(), Qt::ISODateWithMs);
        for (const Added& report : added) {
            QCOMPARE(pdfRequestsOf(report.id), 1);
            const bool known = receivedReportIds().contains(report.id);
            QCOMPARE(known, report.end.addDays(1) >= lastWindow);
            if (!known) ++forgotten;
        }
        QVERIFY(forgotten >= 3 * (kHours - 26));
        QCOMPARE(receivedReportIds().size(), added.size() - forgotten);
        QVERIFY(receivedReportIds().size() <= 3 * 26);
        QCOMPARE(errors->settled(), QStringList());
    }
};

QTEST_MAIN(TestReceivedReportIds)
#include "tst_received_report_ids.moc"
