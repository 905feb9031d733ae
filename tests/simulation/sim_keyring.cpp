/*
 * Settles the cache first, then asks, and touches the shared keyring only once _ask has returned,
 * so a failed wait leaves the stored secrets as they were.
 */
#include "sim_keyring.h"

#include <QCoroSignal>

#include "core/async.h"
#include "core/failure.h"

QCoro::Task<void> SimSecretStore::_ask(const QString& what) {
    // An unlocked keyring answers at once; a locked one keeps the store waiting to its limit.
    if (!_keyring.locked) co_return;
    async::Latch latch;
    _scheduler.after(kLimitMs, _owner, [&latch] { Q_EMIT latch.fired(); });
    co_await qCoro(&latch, &async::Latch::fired);
    // Unlocking during the wait does not help: a call that met a locked keyring fails anyway.
    throw Failure(QStringLiteral("The credential store did not answer while %1").arg(what));
}

QCoro::Task<void> SimSecretStore::write(QString key, QString secret) {
    // Dropped before the wait, so after a failed write the next read asks the keyring.
    _known.remove(key);
    ++_changes;
    co_await _ask(QStringLiteral("storing the access token"));
    _keyring.secrets.insert(key, secret);
    _known.insert(key, secret);
}

QCoro::Task<std::optional<QString>> SimSecretStore::read(QString key) {
    if (const auto known = _known.constFind(key); known != _known.cend()) {
        const QString secret = *known;
        co_return secret;
    }
    const quint64 changesBefore = _changes;
    co_await _ask(QStringLiteral("reading the access token"));
    const auto found = _keyring.secrets.constFind(key);
    if (found == _keyring.secrets.cend()) co_return std::nullopt;
    const QString secret = *found;
    // Cached only if no write or remove began since this lookup started.
    if (_changes == changesBefore) _known.insert(key, secret);
    co_return secret;
}

QCoro::Task<void> SimSecretStore::remove(QString key) {
    _known.remove(key);
    ++_changes;
    co_await _ask(QStringLiteral("removing the access token"));
    _keyring.secrets.remove(key);
}
