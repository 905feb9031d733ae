// The set of taken report ids: an id stays known for thirty days after it was taken, as long as
// its ledger row lives, so a report listed again, even one entered late, is never taken twice.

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

    void forgottenThirtyDaysAfterTaking_data() {
        QTest::addColumn<QDateTime>("taken");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("kept");
        const QDateTime taken = at("10:00:00", "2026-11-15");
        QTest::newRow("a day later") << taken << at("10:00:00", "2026-11-16") << true;
        QTest::newRow("exactly thirty days") << taken << taken.addDays(30) << true;
        QTest::newRow("a moment more") << taken << taken.addDays(30).addMSecs(1) << false;
        QTest::newRow("no taking time") << QDateTime() << at("10:00:00", "2027-06-01") << true;
    }
    void forgottenThirtyDaysAfterTaking() {
        QFETCH(QDateTime, taken);
        QFETCH(QDateTime, now);
        QFETCH(bool, kept);
        ReceivedReportIds ids;
        ids.insert(QStringLiteral("r1"), taken);
        ids.insert(QStringLiteral("later"), now);
        QCOMPARE(ids.forgetExpired(now), kept ? 0 : 1);
        QCOMPARE(ids.contains(QStringLiteral("r1")), kept);
        QVERIFY(ids.contains(QStringLiteral("later")));
        QCOMPARE(ids.size(), kept ? 2 : 1);
    }

    void anotherAccountStartsFromNone() {
        ReceivedReportIds ids;
        ids.startAccount(QStringLiteral("c1/u1"));
        ids.insert(QStringLiteral("r1"), at("10:00:00"));
        ids.startAccount(QStringLiteral("c1/u1"));
        QVERIFY(ids.contains(QStringLiteral("r1")));
        ids.startAccount(QStringLiteral("c2/u1"));
        QVERIFY(!ids.contains(QStringLiteral("r1")));
        QCOMPARE(ids.size(), 0);
    }

    void absentIdStaysTakenForTheWholeRun() {
        ReceivedReportIds ids;
        ids.insert(std::nullopt, at("10:00:00", "2026-12-14"));
        QCOMPARE(ids.forgetExpired(at("10:00:00", "2027-12-15")), 0);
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

    void fetchForgetsThirtyDaysAfterTaking() {
        env->addReport(QStringLiteral("a"), at("09:59:00"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("a")});  // taken at 10:00:00

        // Long after its end has left every window, the id is still known.
        app().time.setNow(at("10:00:01", "2026-12-17"));
        QCOMPARE(fetch().size(), 0);
        QVERIFY(receivedReportIds().contains(QStringLiteral("a")));
        app().time.setNow(at("10:00:00", "2026-12-15").addDays(30));
        QCOMPARE(fetch().size(), 0);
        QVERIFY(receivedReportIds().contains(QStringLiteral("a")));
        app().time.advance(1s);
        QCOMPARE(fetch().size(), 0);
        QVERIFY(!receivedReportIds().contains(QStringLiteral("a")));
    }

    // A report entered late, its end days past, is listed by the server in every answer that
    // overlaps its entry; it is taken once.
    void lateEnteredReportIsTakenOnce() {
        env->server.setOverride(
            QStringLiteral("/auth/latest-services"),
            ServerOverride{200, R"([{"id":"late","duration":3,"end":"2026-12-12 09:00:00"}])"});
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("late")});
        app().time.advance(1min);
        QCOMPARE(fetch().size(), 0);
        app().time.advance(2 * 24h);
        QCOMPARE(fetch().size(), 0);
        QCOMPARE(errors->settled(), QStringList());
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
    void noReportPrintedTwiceOverTwoDays() {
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

        // Yet every report went to printing exactly once, and every id is still known.
        for (const Added& report : added) {
            QCOMPARE(pdfRequestsOf(report.id), 1);
            QVERIFY(receivedReportIds().contains(report.id));
        }
        QCOMPARE(receivedReportIds().size(), added.size());

        // A month on, with nothing new on the server, the set is empty again.
        env->server.clearReports();
        app().time.setNow(at("10:00:00").addDays(33));
        cycle();
        QCOMPARE(receivedReportIds().size(), 0);
        QCOMPARE(errors->settled(), QStringList());
    }
};

QTEST_MAIN(TestReceivedReportIds)
#include "tst_received_report_ids.moc"
