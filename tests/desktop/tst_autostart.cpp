// "Start with the session": the XDG autostart entry the switch writes and removes, switched on by
// itself the first time the service starts and never again against the user's choice.

#include <QCheckBox>
#include <QDir>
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
#include "source_paths.h"
#include "test_app.h"

namespace {

// What desktop-file-validate finds wrong with the entry; nothing where the tool is missing.
QString desktopFileProblems(const QString& path) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) return {};
    QProcess check;
    check.start(validator, {path});
    if (!check.waitForFinished(10000)) return QStringLiteral("desktop-file-validate did not end");
    if (check.exitCode() == 0) return {};
    return QString::fromUtf8(check.readAllStandardOutput()) + QStringLiteral(" (exit ") +
           QString::number(check.exitCode()) + u')';
}

}  // namespace

class TestAutostart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // From here on QStandardPaths gives test locations, so code that asks it for the user's
    // configuration folder stays out of the real one.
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
        QCOMPARE(desktopFileProblems(entry.path()), QString());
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
        // The failure has to come back as false, so that a caller can tell that the switch did not
        // move.
        QVERIFY(!entry.setEnabled(true));
        QVERIFY(!entry.isEnabled());
    }

    // The package's entry for every user, as the XDG autostart rules have it: the user's own
    // entry of the same name stands for it, so off is a Hidden entry and on again removes it.
    void theSystemWideEntryIsSwitchedPerUser_data() {
        QTest::addColumn<bool>("systemHidden");  // the administrator hid the system's entry
        QTest::newRow("the package's entry") << false;
        QTest::newRow("an entry the administrator hid") << true;
    }
    void theSystemWideEntryIsSwitchedPerUser() {
        QFETCH(bool, systemHidden);
        QTemporaryDir dir;
        const QString systemFolder = dir.filePath(QStringLiteral("etc/xdg/autostart"));
        QVERIFY(QDir().mkpath(systemFolder));
        QFile shipped(sourcePath(QStringLiteral("packaging/varo-printer-autostart.desktop")));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QFile system(systemFolder + QStringLiteral("/varo-printer.desktop"));
        QVERIFY(system.open(QIODevice::WriteOnly));
        system.write(shipped.readAll() + (systemHidden ? "Hidden=true\n" : ""));
        system.close();
        // A more important folder without the entry comes first, as XDG_CONFIG_DIRS may list it.
        XdgAutostartEntry entry(dir.filePath(QStringLiteral("home/autostart")),
                                QStringLiteral("/usr/bin/varo-printer"),
                                QStringList{dir.filePath(QStringLiteral("empty")), systemFolder});
        QCOMPARE(entry.systemPath(), system.fileName());
        QCOMPARE(entry.isEnabled(), !systemHidden);

        QVERIFY(entry.setEnabled(false));
        QVERIFY(!entry.isEnabled());
        // With the system's entry starting it, only an entry of the user's can keep it off.
        QCOMPARE(QFile::exists(entry.path()), !systemHidden);
        if (!systemHidden) {
            QFile own(entry.path());
            QVERIFY(own.open(QIODevice::ReadOnly));
            QVERIFY(QString::fromUtf8(own.readAll()).split(u'\n').contains("Hidden=true"));
            own.close();
            QCOMPARE(desktopFileProblems(entry.path()), QString());
        }

        QVERIFY(entry.setEnabled(true));
        QVERIFY(entry.isEnabled());
        // On again: the system's entry does it where it can, the user's own where it cannot.
        QCOMPARE(QFile::exists(entry.path()), systemHidden);
        QVERIFY(system.exists());
    }

    void theFirstStartOfTheServiceSwitchesItOn_data() {
        // The optional has three states, and the empty one matters: "never chosen" lets the first
        // start switch the entry on, while a stored false must hold.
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
        // Creating the object must leave the entry alone; the change of serviceStartedProvider
        // below is what may switch it on.
        QVERIFY(!app.autostart.isEnabled());
        app.scope->set(serviceStartedProvider, true);
        QCOMPARE(app.autostart.isEnabled(), on);
        QCOMPARE(autostart->isOn(), on);
        // In the "never chosen" row the setting goes from empty to true, so a later start finds a
        // choice already made.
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
        // Asks a reopened store, so the choice has to have got further than the settings object in
        // use.
        QCOMPARE(app.reopenSettings()->getBool(SettingsKey::desktopNotifications),
                 std::optional<bool>(false));
        autostart->click();
        QVERIFY(app.autostart.isEnabled());
    }
};

QTEST_MAIN(TestAutostart)
#include "tst_autostart.moc"
