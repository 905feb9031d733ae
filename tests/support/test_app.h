#pragma once
// A whole application scope for tests, built by the program's own Seams: a manual clock, a
// settings file in a temporary folder, the real keyring under a service name of the test's own,
// and a name resolver the test controls; no printers or error tracking unless the test adds them.

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSet>
#include <QTemporaryDir>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoroTask>

#include "app/seams.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "manual_time_source.h"
#include "platform/reachability.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "state/scope.h"

// Resolves exactly the names it was told to; connectivity as set.
class FakeReachability final : public Reachability {
    Q_OBJECT
public:
    QSet<QString> resolvable{QStringLiteral("localhost")};
    QList<ConnectionKind> kinds{ConnectionKind::ethernet};
    int lookups = 0;

    QCoro::Task<QList<QHostAddress>> lookupHost(QString host) override;
    QCoro::Task<QList<ConnectionKind>> connectivity() override;
};

class TestApp {
public:
    explicit TestApp(const QByteArray& env = defaultEnv());
    ~TestApp();

    static QByteArray defaultEnv();

    QTemporaryDir dir;
    ManualTimeSource time;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<KeychainSecretStore> secrets;
    FakeReachability reachability;
    std::unique_ptr<Seams> seams;
    QNetworkAccessManager& network;
    Localization* localization;
    AppServices& services;
    std::unique_ptr<state::Scope> scope;

    // A fresh store over the same file, as the next start of the agent would see it.
    std::unique_ptr<SettingsStore> reopenSettings() const;
};

namespace test_detail {
template <class T>
struct AwaitState {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template <class T>
QCoro::Task<void> awaitInto(QCoro::Task<T> task, AwaitState<T>* state) {
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value = co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}
}  // namespace test_detail

// Runs the task to its end in a nested event loop (tests only) and rethrows its failure.
// QCoro::waitFor would wait forever for a task that fails before its first suspension.
template <class T>
T await(QCoro::Task<T> task) {
    test_detail::AwaitState<T> state;
    test_detail::awaitInto<T>(std::move(task), &state);
    if (!state.done) state.loop.exec();
    if (state.error) std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>) return std::move(*state.value);
}
