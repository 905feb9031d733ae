// The window's place: a first start opens at a size that shows the printer setup without
// scrolling, and the next start puts the window back where the user left it.

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include "app/window_placement.h"
#include "features/home/presentation/home_page.h"
#include "report_server.h"
#include "platform/settings_store.h"
#include "server/token_helper.h"
#include "task_run.h"
#include "test_agent.h"

// Starts agents one after another on the same settings file and checks the size and place of their
// windows. The server and the folder belong to the suite, so they outlast each agent. Qt Test runs
// the slots in the order they are declared, and that order counts: the first-size test needs a
// file with no saved place, which the later test then writes.
class TestWindowPlacement : public QObject {
    Q_OBJECT

    ReportServer server;
    QTemporaryDir dir;
    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // Lets the start's own waits pass in virtual time until the home screen shows.
    static bool reachHome(TestAgent& run) {
        // Up to 100 steps of 100 ms give the start ten virtual seconds; the short real wait in
        // each step lets events and server answers through.
        for (int step = 0; step < 100; ++step) {
            if (run.navigator()->routeNames() == QStringList{QStringLiteral("/home")}) return true;
            run.time.advance(std::chrono::milliseconds(100));
            QTest::qWait(5);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen());
        // The token has to match the one the first test saves, or the server would not know the
        // agent as signed in.
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                          QStringLiteral("place-token"));
    }

    void theFirstStartShowsTheSetupWhole() {
        TestAgent run;
        {
            // Signed in, nothing saved yet: the home screen shows its setup face.
            auto settings = SettingsStore::createAt(settingsPath());
            settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("c1"), QStringLiteral("u1")});
            // The token goes into this run's own secret store, and await finishes the save before
            // the agent starts and looks for it.
            await(TokenHelper(settings.get(), &run.secrets).save(QStringLiteral("place-token")));
        }
        QCOMPARE(run.start(TestEnv().baseUrl(server.baseUrl()), nullptr, settingsPath()), QString());
        QWidget* window = run.agent->window();
        const QSize room = QGuiApplication::primaryScreen()->availableGeometry().size();
        // The minimum size is applied last, so it wins over the screen. If kFirstSize were 900×700
        // on an 800×600 screen with a minimum of 640×480, the window would be 800×600.
        QCOMPARE(window->size(), WindowPlacement::kFirstSize.boundedTo(room).expandedTo(
                                     window->minimumSize()));
        QVERIFY2(reachHome(run), qPrintable(run.navigator()->routeNames().join(u',')));
        QTest::qWait(50);
        auto* scroll = window->findChild<QAbstractScrollArea*>(QStringLiteral("printerInfoScroll"));
        QVERIFY(scroll && scroll->isVisible());
        // The layout may still be settling, so the vertical bar gets time to disappear.
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    }

    void theNextStartPutsTheWindowBackWhereItWas() {
        const QRect left(60, 40, 820, 580);
        {
            TestAgent run;
            QCOMPARE(run.start(TestEnv().baseUrl(server.baseUrl()), nullptr, settingsPath()),
                     QString());
            run.agent->window()->setGeometry(left);
            // The first agent closes its window and is destroyed at the end of this block, before
            // the next one opens the same file.
            QVERIFY(run.agent->window()->close());
        }
        TestAgent next;
        QCOMPARE(next.start(TestEnv().baseUrl(server.baseUrl()), nullptr, settingsPath()),
                 QString());
        QCOMPARE(next.agent->window()->geometry(), left);
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
