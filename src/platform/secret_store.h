#pragma once
// The operating system's credential store (Secret Service, Credential Manager) behind one small
// interface. A store that cannot be reached is a Failure, never a plain-text fallback.

#include <QHash>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

#include <QCoroTask>

class TimeSource;

class SecretStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<void> write(QString key, QString secret) = 0;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

class KeychainSecretStore final : public SecretStore {
    Q_OBJECT
public:
    // A keyring that answers nothing would hold a job for almost a minute: `limit` bounds it.
    KeychainSecretStore(QString service, TimeSource* time,
                        std::chrono::milliseconds limit = std::chrono::seconds(10),
                        QObject* parent = nullptr);

    QCoro::Task<void> write(QString key, QString secret) override;
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString _service;
    TimeSource* _time;
    std::chrono::milliseconds _limit;
    // What this store last wrote or found, by key. The token is needed for every request, and
    // the keyring library keeps about a kilobyte for good with each lookup: asked once a minute,
    // that is 2 MB a day. A sign-out (remove) forgets it.
    QHash<QString, QString> _known;
    // Counts writes and removals: a read that a change overtook keeps nothing of what it found.
    quint64 _changes = 0;
};
