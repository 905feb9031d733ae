#pragma once
// A whole application scope for tests, built by the program's own Seams: a manual clock, a
// settings file in a temporary folder, the real keyring under a service name of the test's own,
// and a name resolver the test controls; no printers or error tracking unless the test adds them.

#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>
#include <memory>

#include <QCoroTask>

#include "app/seams.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "manual_time_source.h"
#include "platform/linux/xdg_autostart_entry.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "core/async.h"
#include "state/scope.h"
#include "task_run.h"
#include "test_env.h"
#include "test_values.h"

// Resolves exactly the names it was told to; connectivity as set.
class FakeReachability final : public Reachability {
    Q_OBJECT
public:
    QSet<QString> resolvable{QStringLiteral("localhost")};
    QList<ConnectionKind> kinds{ConnectionKind::ethernet};
    int lookups = 0;
    // While set, lookups wait until it fires, as a slow resolver does.
    async::Latch* gate = nullptr;

    QCoro::Task<QList<QHostAddress>> lookupHost(QString host) override;
    QCoro::Task<QList<ConnectionKind>> connectivity() override;
};

class TestApp {
public:
    explicit TestApp(const QByteArray& env = TestEnv());
    ~TestApp();

    QTemporaryDir dir;
    ManualTimeSource time;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<KeychainSecretStore> secrets;
    FakeReachability reachability;
    // The session's autostart folder of this test alone.
    XdgAutostartEntry autostart{dir.filePath(QStringLiteral("autostart"))};
    std::unique_ptr<Seams> seams;
    QNetworkAccessManager& network;
    Localization* localization;
    AppServices& services;
    std::unique_ptr<state::Scope> scope;

    // A fresh store over the same file, as the next start of the agent would see it.
    std::unique_ptr<SettingsStore> reopenSettings() const;
};
