// The print scheduler going away in the middle of a batch: the rest of the batch is marked as not
// printed with entries that say why, polling goes on, and once the scheduler is back a row prints
// again. The scheduler is one of this test's own, so the shared one keeps serving other tests.

#include <unistd.h>

#include <QStandardPaths>
#include <QTest>

#include "fault_rig.h"
#include "platform/printing_backend.h"
#include "private_cups.h"
#include "test_pdf.h"

using namespace fault_test;

class TestFaultPrinter : public QObject {
    Q_OBJECT

    PrivateCups scheduler;

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        if (geteuid() != 0) QSKIP("a scheduler of the test's own needs root");
        const QString error = scheduler.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Before the first CUPS call: libcups reads it once per thread.
        qputenv("CUPS_SERVER", scheduler.server().toUtf8());
    }

    void schedulerStoppedInTheMiddleOfABatch() {
        // Stopped right after the first page is out, while the next one is on its way.
        SKIP_UNLESS_PRINTING_THROUGH_CUPS();
        Rig rig;
        QVERIFY(rig.start(QString::fromLatin1(PrivateCups::queue)));
        rig.showHome(QStringLiteral("0"));
        rig.app().time.advance(30s);
        const QStringList batch{rig.finish(QStringLiteral("a")), rig.finish(QStringLiteral("b")),
                                rig.finish(QStringLiteral("c"))};

        // The first report is printed; the scheduler goes during its second of animation, while
        // the second PDF, slow to come, is still on its way to being handed over.
        ServerOverride slow{0, {}, "application/pdf", 2500ms, false, 1};
        rig.env.server.setOverride(QStringLiteral("/reports/b.pdf"), slow);
        QVERIFY(rig.runUntil([&] { return rig.cups.calls == 1; }));
        QVERIFY(rig.settle([&] { return *rig.cups.busy == 0; }, 20000));
        QCOMPARE(rig.cups.calls, 1);
        QCOMPARE(rig.pdfRequestsOf(QStringLiteral("b")), 1);
        QCOMPARE(scheduler.printed().size(), 1);
        scheduler.stopScheduler();

        // Small steps of the clock, so that the slow PDF arrives well within its time limit.
        QVERIFY(rig.runUntil([&] { return rig.consoleCount(kPrintedLine) == 1; }, 20ms));
        QCOMPARE(rig.listed(), batch);
        QCOMPARE(rig.markOf(batch[0]), std::optional<bool>(true));
        QCOMPARE(rig.markOf(batch[1]), std::optional<bool>(false));
        QCOMPARE(rig.markOf(batch[2]), std::optional<bool>(false));
        const QStringList errors = rig.errorLogs();
        for (const QString& id : batch.mid(1)) {
            const bool said = std::any_of(errors.cbegin(), errors.cend(), [&](const QString& e) {
                return e.contains(QStringLiteral("report %1 ").arg(id)) &&
                       e.contains(scheduler.server()) &&
                       e.contains(QLatin1String("cannot be reached"));
            });
            QVERIFY2(said, qPrintable(errors.join(QLatin1Char('\n'))));
        }
        QCOMPARE(rig.scope().read(isPrintingBoolProvider), false);
        QCOMPARE(rig.scope().read(showAnimationProvider), false);

        // Polling goes on while the scheduler is away: the next cycle asks the server again.
        const qsizetype asked = rig.env.askedWindows().size();
        const QString later = rig.finish(QStringLiteral("d"));
        QVERIFY(rig.runUntil([&] { return rig.consoleCount(kPrintedLine) == 2; }));
        QCOMPARE(rig.env.askedWindows().size(), asked + 1);
        QCOMPARE(rig.markOf(later), std::optional<bool>(false));
        QCOMPARE(scheduler.printed().size(), 1);

        // Back: printing a row again prints it.
        QCOMPARE(scheduler.startScheduler(), QString());
        Report row = rig.scope().read(reportListProvider).at(1);
        const std::shared_ptr<HomePageController> controller =
            rig.scope().read(homePageControllerProvider);
        const auto printing = runTask(controller->printReport(row), controller);
        QVERIFY(rig.runUntil([&] { return printing->done; }));
        QVERIFY2(!printing->failure, qPrintable(printing->failure.value_or(QString())));
        QCOMPARE(rig.markOf(batch[1]), std::optional<bool>(true));
        QCOMPARE(scheduler.printed().size(), 2);
        QCOMPARE(rig.errors->settled(), QStringList());
    }

    // A restart of the scheduler while a job waits in it: the follow asks again until the
    // scheduler answers, and the job that printed is told as printed. Only the scheduler's word
    // that it no longer has the job ends the follow before the job does.
    void jobFollowedThroughASchedulerRestart_data() {
        QTest::addColumn<bool>("jobKept");
        QTest::newRow("the job is kept") << true;
        QTest::newRow("the job is lost") << false;
    }
    void jobFollowedThroughASchedulerRestart() {
        QFETCH(bool, jobKept);
        SKIP_UNLESS_PRINTING_THROUGH_CUPS();
        QCOMPARE(scheduler.disableQueue(), QString());
        const qsizetype printedBefore = scheduler.printed().size();
        const std::unique_ptr<PrintingService> service = createPrintingService();
        const QString jobName = QStringLiteral("varo-restart-%1").arg(jobKept);
        const auto answer = runTask(service->printPdf(QString::fromLatin1(PrivateCups::queue),
                                                      markedPdf(false, jobName, 1), jobName,
                                                      PageFormat::a4(false)));
        // Handed over and followed a while in the stopped queue.
        QTest::qWait(1500);
        QVERIFY(!answer->done);

        scheduler.stopScheduler();
        if (!jobKept) scheduler.forgetJobs();
        // Several state requests fail meanwhile.
        QTest::qWait(1500);
        QVERIFY2(!answer->done, qPrintable(answer->failure.value_or(QString())));
        QCOMPARE(scheduler.startScheduler(), QString());
        QCOMPARE(scheduler.enableQueue(), QString());

        QTRY_VERIFY_WITH_TIMEOUT(answer->done, 30000);
        if (jobKept) {
            QVERIFY2(!answer->failure, qPrintable(answer->failure.value_or(QString())));
            QCOMPARE(*answer->value, true);
            QCOMPARE(scheduler.printed().size(), printedBefore + 1);
        } else {
            QVERIFY(answer->failure);
            QVERIFY2(answer->failure->contains(QStringLiteral("no longer knows the job")),
                     qPrintable(*answer->failure));
            QCOMPARE(scheduler.printed().size(), printedBefore);
        }
    }
};

QTEST_MAIN(TestFaultPrinter)
#include "tst_fault_printer.moc"
