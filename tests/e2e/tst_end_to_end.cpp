// The whole agent as the executable starts it, against the stand-in server and the virtual
// printer on loopback: sign in, save the print settings, a report the server finishes is printed
// and marked, then sign out. Only the clock and the name resolver are the test's own.

#include <cups/cups.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include "app/agent.h"
#include "app/my_app.h"
#include "cups_fixture.h"
#include "features/authentication/presentation/log_in_page.h"
#include "features/home/presentation/home_page.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/report_table.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"
#include "model_check.h"
#include "observed_printing.h"
#include "manual_time_source.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "routing/navigator.h"
#include "test_agent.h"
#include "test_app.h"

using namespace std::chrono_literals;

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void signInPrintAndSignOut() {
        CupsFixture cupsSetup;
        if (const QString missing = cupsSetup.missingSetup(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("1001"), QStringLiteral("demo"),
                          QStringLiteral("demo-pass"), QStringLiteral("tok-end-to-end"));

        ObservedPrinting cups;
        TestAgent run;
        QCOMPARE(run.start(TestEnv().baseUrl(server.baseUrl()), &cups), QString());
        ManualTimeSource& time = run.time;
        SettingsStore* settings = run.settings.get();
        Agent* agent = run.agent.get();
        Navigator* navigator = run.navigator();

        // Nobody has signed in on this machine: the session check ends on the login screen.
        QVERIFY(runUntil(time, [&] { return navigator->routeNames() == QStringList{"/login"}; }));
        auto* page = agent->window()->findChild<LogInPage*>();
        QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("companyForm")), "1001");
        QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("userNameForm")), "demo");
        QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("passwordForm")), "demo-pass");
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        QVERIFY(runUntil(time, [&] { return navigator->routeNames() == QStringList{"/home"}; }));

        // First time here: the setup face. Choose the virtual printer, no delay, and save.
        auto* home = agent->window()->findChild<HomePage*>();
        QVERIFY(runUntil(time, [&] {
            auto* printers = home->findChild<QComboBox*>(QStringLiteral("printerDropDown"));
            return printers && printers->findData(cupsSetup.testPrinter()) >= 0;
        }));
        auto* printers = home->findChild<QComboBox*>(QStringLiteral("printerDropDown"));
        printers->setCurrentIndex(printers->findData(cupsSetup.testPrinter()));
        Q_EMIT printers->activated(printers->currentIndex());
        auto* delay = home->findChild<QLineEdit*>(QStringLiteral("delayField"));
        delay->selectAll();
        QTest::keyClicks(delay, "0");
        QTest::mouseClick(home->findChild<QPushButton*>(QStringLiteral("saveButton")),
                          Qt::LeftButton);
        QVERIFY(runUntil(time, [&] { return home->findChild<ReportTable*>() != nullptr; }));
        QCOMPARE(settings->getString(SettingsKey::selectedPrinter), cupsSetup.testPrinter());

        // The server finishes a service; the next cycle fetches, prints and marks it.
        ServerReport record;
        record.carNumber = QStringLiteral("品川 300 あ 12-34");
        record.driverName = QStringLiteral("Sato");
        record.end = time.now();
        record.start = record.end.addSecs(-45 * 60);
        record.duration = 45;
        const QString id = server.addReport(record);
        const int printedBefore = cups.calls;
        const QString queue = cupsSetup.testPrinter();
        const int jobBefore = cupsSetup.newestJob(queue);
        const qsizetype receivedBefore = cupsSetup.spooledDocuments().size();
        ReportTableModel* model = home->findChild<ReportTable*>()->model();
        checkModel(model);
        QVERIFY(runUntil(
            time,
            [&] {
                return model->rowCount() == 1 &&
                       model->index(0, report_table::printed).data(ReportTableModel::MarkRole) ==
                           QVariant(true);
            },
            &cups));
        QCOMPARE(cups.calls, printedBefore + 1);
        QCOMPARE(model->report(0).id, std::optional<QString>(id));
        QCOMPARE(model->index(0, report_table::carNumber).data().toString(), record.carNumber);
        // One job on this test's queue, with the PDF the server rendered, and one document at its
        // printer, under the name the agent gives every job.
        const QList<CupsJob> jobs = cupsSetup.jobs(queue, jobBefore);
        QCOMPARE(jobs.size(), qsizetype(1));
        // Through CUPS the mark waited for the job's end; Qt's print support marks a job once the
        // spooler has it, and sends its own rendering of the pages rather than the server's bytes.
        QTRY_COMPARE_WITH_TIMEOUT(cupsSetup.jobs(queue, jobBefore).value(0).state,
                                  int(IPP_JSTATE_COMPLETED), 20000);
        if (printingThroughCups())
            QCOMPARE(CupsFixture::keptDocument(jobs.first().id), server.lastPdf(id));
        QTRY_COMPARE_WITH_TIMEOUT(cupsSetup.spooledDocuments().size(), receivedBefore + 1, 20000);
        const QStringList received = cupsSetup.spooledDocuments().mid(receivedBefore);
        QVERIFY2(received.first().endsWith(QLatin1String("-document.pdf")),
                 qPrintable(received.first()));

        // Sign out: the login screen is the only screen left.
        QTest::mouseClick(agent->window()->findChild<QPushButton*>(QStringLiteral("logOutButton")),
                          Qt::LeftButton);
        QDialog* confirm = navigator->dialogs().value(0);
        QVERIFY(confirm);
        QTest::mouseClick(confirm->findChild<QPushButton*>(QStringLiteral("logoutYesButton")),
                          Qt::LeftButton);
        QVERIFY(runUntil(time, [&] {
            return navigator->routeNames() == QStringList{"/login"} &&
                   navigator->dialogs().isEmpty();
        }));
        QTRY_VERIFY(!agent->window()->findChild<HomePage*>());
        QVERIFY(!agent->scope().read(serviceStartedProvider));
        QVERIFY(agent->scope().read(reportListProvider).isEmpty());
    }

private:
    // Real time for the server, the keyring and CUPS; the virtual clock moves whenever nothing
    // real is left to wait for.
    template <class Done>
    bool runUntil(ManualTimeSource& time, Done done, ObservedPrinting* cups = nullptr) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 60000) {
            QTest::qWait(10);
            if (done()) break;
            if (!cups || *cups->busy == 0) time.advance(500ms);
        }
        return done();
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
