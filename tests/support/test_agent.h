#pragma once
// The agent as its executable starts it, with the packaged configuration, settings file and log
// store in a temporary folder, a manual clock, a keyring entry of its own and a name resolver
// the test controls. Whatever printing service the test hands in is used; none means real CUPS.

#include <QTemporaryDir>
#include <QUuid>
#include <memory>

#include "app/agent.h"
#include "app/my_app.h"
#include "manual_time_source.h"
#include "platform/linux/xdg_autostart_entry.h"
#include "recorded_notices.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "routing/navigator.h"
#include "test_app.h"
#include "test_env.h"

struct TestAgent {
    QTemporaryDir dir;
    ManualTimeSource time;
    std::unique_ptr<SettingsStore> settings;
    // The keyring entries of this agent alone.
    const QString keyringService = QStringLiteral("VARO Printer agent test ") +
                                   QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSecretStore secrets{keyringService, &time, std::chrono::seconds(10)};
    FakeReachability reachability;
    XdgAutostartEntry autostart{dir.filePath(QStringLiteral("autostart"))};
    // What the agent tells the desktop; a test that reads a real daemon hands in its own.
    RecordedNotices recordedNotices;
    DesktopNotifier* notifier = &recordedNotices;
    std::unique_ptr<Agent> agent;

    // Starts the agent in English with `env` as its configuration and shows its window; the
    // settings file is `settingsPath`, or one in the folder. Empty on success, else the reason.
    QString start(const TestEnv& env, PrintingService* printing = nullptr,
                  QString settingsPath = {}) {
        const QString envPath = env.writeTo(dir.path());
        if (envPath.isEmpty()) return QStringLiteral("cannot write the configuration");
        settings = SettingsStore::createAt(
            settingsPath.isEmpty() ? dir.filePath(QStringLiteral("settings.ini")) : settingsPath);
        AgentOptions options;
        options.envPath = envPath;
        options.systemLocale = QLocale(QLocale::English, QLocale::UnitedStates);
        options.settings = settings.get();
        options.time = &time;
        options.secrets = &secrets;
        options.printing = printing;
        options.reachability = &reachability;
        options.notifier = notifier;
        options.autostart = &autostart;
        options.logStorePath = dir.filePath(QStringLiteral("logs.sqlite"));
        options.ledgerPath = dir.filePath(QStringLiteral("ledger.sqlite"));
        QString error;
        agent = Agent::start(options, &error);
        if (!agent) return error;
        agent->window()->show();
        return navigator() ? QString() : QStringLiteral("no navigator");
    }

    Navigator* navigator() const { return agent->window()->findChild<Navigator*>(); }
};
