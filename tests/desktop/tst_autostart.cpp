// "Start with the session": the XDG autostart entry the switch writes and removes, switched on by
// itself the first time the service starts and never again against the user's choice.

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "features/home/application/desktop_notices.h"
#include "features/home/application/session_autostart.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/settings_dialog.h"
#include "platform/linux/xdg_autostart_entry.h"
#include "platform/settings_store.h"
#include "test_app.h"

class TestAutostart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void theEntryStartsTheProgramForTheTray_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain path") << QStringLiteral("/usr/bin/varo-printer")
                                    << QStringLiteral("Exec=/usr/bin/varo-printer --started-at-login");
        QTest::newRow("a space") << QStringLiteral("/opt/VARO Printer/varo-printer")
                                 << QStringLiteral("Exec=\"/opt/VARO Printer/varo-printer\" --started-at-login");
        QTest::newRow("quote and dollar")
            << QStringLiteral("/home/a\"b/$x/varo-printer")
            << QStringLiteral("Exec=\"/home/a\\\\\"b/\\\\$x/varo-printer\" --started-at-login");
    }
    void theEntryStartsTheProgramForTheTray() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QTemporaryDir dir;
        XdgAutostartEntry entry(dir.filePath(QStringLiteral("autostart")), program);
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.setEnabled(true));
        QVERIFY(entry.isEnabled());
        QFile file(entry.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY2(lines.contains(exec), qPrintable(lines.join(u'|')));
        file.close();
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess check;
            check.start(validator, {entry.path()});
            QVERIFY(check.waitForFinished(10000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }
        // Written twice it is still one entry; removed twice it is simply gone.
        QVERIFY(entry.setEnabled(true));
        QVERIFY(entry.setEnabled(false));
        QVERIFY(!QFile::exists(entry.path()));
        QVERIFY(entry.setEnabled(false));
        QVERIFY(!entry.isEnabled());
    }

    void anUnwritableFolderLeavesTheSwitchAsItWas() {
        QTemporaryDir dir;
        // A file where the folder should be: nothing can be made there.
        QFile blocker(dir.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        XdgAutostartEntry entry(blocker.fileName(), QStringLiteral("/usr/bin/varo-printer"));
        QVERIFY(!entry.setEnabled(true));
        QVERIFY(!entry.isEnabled());
    }

    void theFirstStartOfTheServiceSwitchesItOn_data() {
        QTest::addColumn<std::optional<bool>>("chosen");
        QTest::addColumn<bool>("on");
        QTest::newRow("never chosen") << std::optional<bool>() << true;
        QTest::newRow("switched off before") << std::optional<bool>(false) << false;
    }
    void theFirstStartOfTheServiceSwitchesItOn() {
        QFETCH(std::optional<bool>, chosen);
        QFETCH(bool, on);
        TestApp app;
        if (chosen) app.settings->setBool(SettingsKey::startWithSession, *chosen);
        const std::shared_ptr<SessionAutostart> autostart =
            app.scope->read(sessionAutostartProvider);
        QVERIFY(!app.autostart.isEnabled());
        app.scope->set(serviceStartedProvider, true);
        QCOMPARE(app.autostart.isEnabled(), on);
        QCOMPARE(autostart->isOn(), on);
        QCOMPARE(app.settings->getBool(SettingsKey::startWithSession), std::optional<bool>(on));
    }

    void theSettingsSwitchesTakeEffectAtOnce() {
        TestApp app;
        app.scope->read(sessionAutostartProvider);  // as the agent does at its start
        app.scope->set(serviceStartedProvider, true);
        QVERIFY(app.autostart.isEnabled());
        SettingsDialog dialog(*app.scope);
        auto* autostart = dialog.findChild<QCheckBox*>(QStringLiteral("autostartSwitch"));
        auto* notifications = dialog.findChild<QCheckBox*>(QStringLiteral("notificationsSwitch"));
        QVERIFY(autostart && notifications);
        QVERIFY(autostart->isChecked());
        QVERIFY(notifications->isChecked());
        QCOMPARE(autostart->text(), QStringLiteral("ログイン時に起動"));

        autostart->click();
        QVERIFY(!app.autostart.isEnabled());
        QCOMPARE(app.settings->getBool(SettingsKey::startWithSession), std::optional<bool>(false));
        notifications->click();
        QVERIFY(!app.scope->read(desktopNoticesProvider)->enabled());
        QCOMPARE(app.reopenSettings()->getBool(SettingsKey::desktopNotifications),
                 std::optional<bool>(false));
        autostart->click();
        QVERIFY(app.autostart.isEnabled());
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
