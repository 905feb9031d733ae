/*
 * Keeps secrets in the system keyring and remembers in memory those it wrote or read. Each
 * operation builds a keychain job without the insecure fallback and hands it to runJob, which
 * waits for the job or the time limit, whichever comes first. A read is answered from _known when
 * it can be; a write or removal drops the remembered value before it waits and raises _changes,
 * which reads already under way compare afterwards.
 */
#include "platform/secret_store.h"

#include <qt6keychain/keychain.h>

#include "core/time_source.h"
#include "core/async.h"
#include "core/failure.h"
#include "platform/keyring_reachable.h"

namespace {

// Runs one keychain job to its end or to the limit. The job deletes itself when it finishes,
// also after we stopped waiting.
QCoro::Task<QKeychain::Job*> runJob(TimeSource* time, QKeychain::Job* job,
                                    std::chrono::milliseconds limit, const QString& what) {
    // Tells an answer from a timeout, since both fire the same latch.
    auto state = std::make_shared<bool>(false);
    async::Latch latch;
    // The latch is also the connection's context: once this frame and its latch are gone, a late
    // answer no longer runs the lambda.
    QObject::connect(job, &QKeychain::Job::finished, &latch, [state, &latch] {
        *state = true;
        Q_EMIT latch.fired();
    });
    std::unique_ptr<Timer> timer = time->createTimer();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &Timer::timeout, &latch, &async::Latch::fired);
    job->setAutoDelete(false);
    job->start();
    timer->start(limit);
    co_await qCoro(&latch, &async::Latch::fired);
    if (!*state) {
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        throw Failure(QStringLiteral("The credential store did not answer while %1").arg(what));
    }
    // Deletion waits for the event loop, so the caller can still read the job's error and text,
    // but must do so before it awaits anything else.
    job->deleteLater();
    co_return job;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, TimeSource* time,
                                         std::chrono::milliseconds limit, QObject* parent)
    : SecretStore(parent), _service(std::move(service)), _time(time), _limit(limit) {}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString secret) {
    requireKeyringReachable();
    auto* job = new QKeychain::WritePasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(secret);
    // Forgotten before the wait, so that a failed write leaves no old secret to be answered from
    // memory.
    _known.remove(key);
    ++_changes;
    co_await runJob(_time, job, _limit, QStringLiteral("storing the access token"));
    if (job->error() != QKeychain::NoError)
        throw Failure(QStringLiteral("The access token could not be stored in the credential "
                                     "store: %1")
                          .arg(job->errorString()));
    _known.insert(key, secret);
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    if (const auto known = _known.constFind(key); known != _known.cend()) {
        const QString secret = *known;
        co_return secret;
    }
    requireKeyringReachable();
    const quint64 changesBefore = _changes;
    auto* job = new QKeychain::ReadPasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await runJob(_time, job, _limit, QStringLiteral("reading the access token"));
    // A missing entry is an answer, not a failure. It is not remembered, so the next read asks the
    // keyring again.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Failure(QStringLiteral("The access token could not be read from the credential "
                                     "store: %1")
                          .arg(job->errorString()));
    const QString secret = job->textData();
    if (_changes == changesBefore) _known.insert(key, secret);
    co_return secret;
}

QCoro::Task<void> KeychainSecretStore::remove(QString key) {
    // Forgotten even when the keyring fails to remove it: the next read asks the keyring.
    _known.remove(key);
    ++_changes;
    requireKeyringReachable();
    auto* job = new QKeychain::DeletePasswordJob(_service);
    job->setInsecureFallback(false);
    job->setKey(key);
    co_await runJob(_time, job, _limit, QStringLiteral("removing the access token"));
    // An entry that is already gone counts as removed.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Failure(QStringLiteral("The access token could not be removed from the credential "
                                     "store: %1")
                          .arg(job->errorString()));
}
