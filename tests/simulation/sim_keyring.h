#pragma once
// The session's keyring, shared by every agent process of the simulated PC, and the store each
// process reads it through. The store keeps what it last wrote or found, as the keychain store
// does; a locked keyring answers nothing, so a lookup fails at the store's time limit.

#include <QMap>
#include <QString>

#include "platform/secret_store.h"
#include "sim_scheduler.h"

struct SimKeyring {
    QMap<QString, QString> secrets;
    bool locked = false;
};

class SimSecretStore final : public SecretStore {
    Q_OBJECT
public:
    static constexpr qint64 kLimitMs = 10000;  // as the program's store waits

    SimSecretStore(SimKeyring& keyring, SimScheduler& scheduler, int owner)
        : _keyring(keyring), _scheduler(scheduler), _owner(owner) {}

    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> remove(QString key) override;

private:
    // A keyring that answers takes a moment; a locked one never answers within the limit.
    QCoro::Task<void> _ask(const QString& what);

    SimKeyring& _keyring;
    SimScheduler& _scheduler;
    int _owner;
    QMap<QString, QString> _known;
    quint64 _changes = 0;
};
