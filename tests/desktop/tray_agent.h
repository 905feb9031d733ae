#pragma once
// The agent as a user at an office PC has it: signed in earlier, its printer settings saved, and
// started on a desktop of the suite's own, with its notices going to that desktop's daemon.

#include <QTest>
#include <memory>

#include "desktop_session.h"
#include "platform/linux/freedesktop_notifier.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "server/token_helper.h"
#include "task_run.h"
#include "test_agent.h"

struct TrayAgent {
    ReportServer server;
    QTemporaryDir dir;
    FreedesktopNotifier notifier{QDBusConnection::connectToBus(desktopBusAddress(),
                                                               QStringLiteral("tray-agent"))};
    std::unique_ptr<TestAgent> run;

    QString settingsPath() const { return dir.filePath(QStringLiteral("settings.ini")); }

    // Empty on success, else the reason.
    QString start(bool signedIn) {
        if (!server.listen()) return QStringLiteral("the stand-in server did not listen");
        run = std::make_unique<TestAgent>();
        run->notifier = &notifier;
        if (signedIn) {
            server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                              QStringLiteral("tray-token"));
            auto settings = SettingsStore::createAt(settingsPath());
            settings->setStringList(SettingsKey::userInfoList,
                                    {QStringLiteral("c1"), QStringLiteral("u1")});
            settings->setBool(SettingsKey::startService, true);
            settings->setString(SettingsKey::delay, QStringLiteral("0"));
            await(TokenHelper(settings.get(), &run->secrets).save(QStringLiteral("tray-token")));
        }
        return run->start(TestEnv().baseUrl(server.baseUrl()).doPrinting(false), nullptr,
                          settingsPath());
    }

    Agent& agent() { return *run->agent; }

    // Lets the start's own waits pass in virtual time until `done` holds.
    template <class Done>
    bool runUntil(Done done) {
        for (int step = 0; step < 800; ++step) {
            if (done()) return true;
            run->time.advance(std::chrono::milliseconds(100));
            QTest::qWait(5);
        }
        return done();
    }
};
