#pragma once
// Keeps one agent per user. The first start holds a lock file in the user's lock folder (found
// from who the user is, not from the session's environment) and listens on a local socket named
// for that folder; a later start finds the lock taken and asks the running agent, over the
// socket, to show its window. A crashed agent leaves its lock behind, and the next start takes
// it over.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock lives; empty means the user's lock folder.
    explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one agent: it holds the lock and listens for later
    // starts. False when another live agent holds it.
    bool claim();

    // Asks the running agent to show its window; true once it has said so within `limit`.
    // Blocks: it is meant for a start that is about to end.
    bool askRunningToShow(std::chrono::milliseconds limit = std::chrono::seconds(5));

    QString lockPath() const;
    QString serverName() const;

Q_SIGNALS:
    void showRequested();

private:
    void _answer();

    QString _folder;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
};
