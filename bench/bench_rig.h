#pragma once
// What the whole-agent benchmarks share: a signed-in user with saved print settings in a folder
// of its own, over which the program's Seams build the agent, and the process's own measures.
// The stand-in server it signs in to runs elsewhere (bench_remote_server.h) or, for a bench on a
// virtual clock, in the bench's own process.

#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "app/agent.h"
#include "app/seams.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "core/time_source.h"
#include "server/token_helper.h"

namespace bench {

inline const QString kToken = QStringLiteral("bench-token");

// Runs the task to its end in a nested loop; benches only, where nothing else waits on it.
template <class T>
T runToEnd(QCoro::Task<T> task) {
    struct State {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
        QEventLoop loop;
    } state;
    auto body = [](QCoro::Task<T> inner, State* s) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                s->value = true;
            } else {
                s->value = co_await std::move(inner);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->loop.quit();
    };
    body(std::move(task), &state);
    if (!state.value && !state.error) state.loop.exec();
    if (state.error) std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>) return std::move(*state.value);
}

// Resident memory now, from /proc/self/statm, in bytes.
inline qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The highest resident memory of this process so far, in bytes.
inline qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// CPU time used by this process so far (user and system), in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A signed-in user of the stand-in server whose print settings were saved before: the state
// the agent is in on an office PC every morning.
struct Rig {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<KeychainSecretStore> secrets;

    // The server at `baseUrl` holds the account 1001/bench with kToken. False, with the reason
    // on stderr, when the keyring cannot be had.
    bool prepare(TimeSource* time, const QUrl& baseUrl, const QString& printer, bool doPrinting,
                 int delayMinutes = 0) {
        QFile env(envPath());
        if (!env.open(QIODevice::WriteOnly)) return fail("cannot write the .env");
        env.write("BASE_URL=" + baseUrl.toString().toUtf8() +
                  "\nSENTRY_DSN=\nAPP_ENV=bench\nDO_PRINTING=" + (doPrinting ? "true" : "false") +
                  "\nSERVICE_HOST=localhost\nPUBLIC_HOST=localhost\nLOG_ACCESS_CODE=tulip\n");
        env.close();
        settings = SettingsStore::createAt(dir.filePath(QStringLiteral("settings.ini")));
        // As the login leaves them: who signed in, and the service started by a first save.
        settings->setStringList(SettingsKey::userInfoList,
                                {QStringLiteral("1001"), QStringLiteral("bench")});
        settings->setBool(SettingsKey::startService, true);
        settings->setString(SettingsKey::selectedPrinter, printer);
        settings->setString(SettingsKey::delay, QString::number(delayMinutes));
        secrets = std::make_unique<KeychainSecretStore>(
            QStringLiteral("VARO Printer bench ") +
                QUuid::createUuid().toString(QUuid::WithoutBraces),
            time);
        try {
            runToEnd(TokenHelper(settings.get(), secrets.get()).save(kToken));
        } catch (const std::exception& e) {
            return fail("the keyring cannot take the token (run under bench/run's keyring)");
        }
        return true;
    }

    QString envPath() const { return dir.filePath(QStringLiteral(".env")); }

    // The seams over the rig's stores and the given clock, the interface in Japanese: for
    // Agent::start, or for Seams where a bench wants the agent without its window. No printing
    // service given: the real CUPS.
    SeamsOptions options(TimeSource* time, PrintingService* printing = nullptr) {
        SeamsOptions result;
        result.envPath = envPath();
        result.systemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
        result.settings = settings.get();
        result.time = time;
        result.secrets = secrets.get();
        result.printing = printing;
        result.logStorePath = dir.filePath(QStringLiteral("logs.sqlite"));
        result.ledgerPath = dir.filePath(QStringLiteral("ledger.sqlite"));
        return result;
    }

    static bool fail(const char* why) {
        std::fprintf(stderr, "%s\n", why);
        return false;
    }
};

}  // namespace bench
