// Start-up: the packaged configuration, the window it opens, and what happens without it.

#include <QApplication>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>

#include "app/agent.h"
#include "app/my_app.h"
#include "platform/config.h"
#include "platform/localization.h"
#include "manual_time_source.h"
#include "platform/settings_store.h"
#include "core/failure.h"
#include "test_env.h"

// Exercises start-up in two layers: the key and value reader behind Config, then Agent::start with
// a configuration path of its own or with the default one. The agent cases build a settings store
// and a manual clock first and lend them to AgentOptions as raw pointers, so both are declared
// before the agent and outlive it. Config is state of the whole process: the first case loads it
// and a later one unloads it, and Qt Test runs the slots in the order of their declaration.
class TestStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Test mode points QStandardPaths at separate directories, so nothing looked up through it
    // touches the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void packagedConfigurationIsRead() {
        Config::load();
        QVERIFY(Config::get(QStringLiteral("BASE_URL")).has_value());
        QVERIFY(Config::get(QStringLiteral("DO_PRINTING")).has_value());
        QVERIFY(!Config::get(QStringLiteral("NOT_A_KEY")).has_value());
    }

    void parsesLines_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("A=1\nB=2") << "B" << "2";
        // Only the first = separates key from value; the one inside the address stays in the
        // value.
        QTest::newRow("value with equals") << QByteArray("URL=http://h/?a=b") << "URL" << "http://h/?a=b";
        QTest::newRow("crlf") << QByteArray("A=x\r\nB=y\r\n") << "A" << "x";
        QTest::newRow("quoted") << QByteArray("A=\"a b\"") << "A" << "a b";
        QTest::newRow("comment skipped") << QByteArray("# A=no\nA=yes") << "A" << "yes";
        // A key with nothing after its = is kept with an empty text, not dropped.
        QTest::newRow("empty value") << QByteArray("SENTRY_DSN=\nX=1") << "SENTRY_DSN" << "";
    }
    void parsesLines() {
        QFETCH(QByteArray, text);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The fallback differs from every expected value, so a missing key cannot pass for an
        // empty one.
        QCOMPARE(Config::parse(text).value(key, QStringLiteral("<absent>")), value);
    }

    void readBeforeLoadingFails() {
        // An earlier case has loaded the configuration. Once unloaded, a read throws, whereas an
        // unknown key in a loaded one gives an empty optional.
        Config::unload();
        QVERIFY_THROWS_EXCEPTION(Failure, Config::get(QStringLiteral("BASE_URL")));
    }

    void missingOrEmptyFileShowsNoWindow_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << false << "FileNotFoundError";
        // Line breaks and blanks alone count as empty, with a reason different from that of a
        // missing file.
        QTest::newRow("empty") << QByteArray("\n  \n") << true << "EmptyEnvFileError";
    }
    void missingOrEmptyFileShowsNoWindow() {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // For the missing row only the path is put together; nothing is written to the fresh
        // directory.
        const QString path =
            exists ? TestEnv::writeFile(dir.path(), content) : dir.filePath(QStringLiteral(".env"));
        QVERIFY(!path.isEmpty());
        auto settings = SettingsStore::createAt(dir.filePath("s.ini"));
        ManualTimeSource time;
        AgentOptions options;
        options.envPath = path;
        options.settings = settings.get();
        options.time = &time;
        QString error;
        std::unique_ptr<Agent> agent = Agent::start(options, &error);
        QVERIFY(!agent);
        QVERIFY2(error.contains(reason), qPrintable(error));
        // topLevelWidgets lists hidden windows too, so this also rules out a window that was made
        // but not shown.
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void windowHasTitleAndMinimumSize() {
        QTemporaryDir dir;
        auto settings = SettingsStore::createAt(dir.filePath("s.ini"));
        ManualTimeSource time;
        AgentOptions options;
        options.settings = settings.get();
        options.time = &time;
        // The region has no exact counterpart: British English is given and en_US is expected
        // below.
        options.systemLocale = QLocale(QLocale::English, QLocale::UnitedKingdom);
        QString error;
        std::unique_ptr<Agent> agent = Agent::start(options, &error);
        QVERIFY2(agent, qPrintable(error));
        MyApp* window = agent->window();
        QCOMPARE(window->windowTitle(), QStringLiteral("VARO Printer"));
        window->show();
        // QWidget holds a resize to its minimum size, so asking for 300 by 200 brings out the
        // minimum itself, 800 by 550.
        window->resize(300, 200);
        QCOMPARE(window->size(), QSize(800, 550));
        QCOMPARE(Localization::localeName(agent->services().localization->locale()),
                 QStringLiteral("en_US"));
        // The three literals are joined at compile time, so both macros must expand to string
        // literals.
        QCOMPARE(agent->release(), QStringLiteral(VARO_VERSION "." VARO_BUILD_NUMBER));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
