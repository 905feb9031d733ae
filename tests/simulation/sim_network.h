#pragma once
// The agent's network in memory, in the shape of Nextcloud's FakeQNAM: a QNetworkAccessManager
// whose createRequest answers from the simulated servers instead of a socket, in virtual time.
// It follows redirects as Qt's own does (the policy of the request, else of the manager; the
// request's headers go along), honours transfer time limits, opens at most six connections to
// one host as Qt's HTTP access does (a request beyond them waits for one to come free, and an
// answer that never comes holds its connection), and writes down every request that left the
// agent, so the simulation can tell where the token went.

#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

#include "platform/network_access.h"
#include "sim_scheduler.h"
#include "sim_server.h"

// Everything the agent's processes ask the network, in one place: the report server, the host
// the list may be redirected to, and any other origin a report's address names.
class SimNet {
public:
    struct Sent {
        qint64 at = 0;
        int process = 0;
        QByteArray method;
        QUrl url;
        QByteArray authorization;  // empty when none went
        bool redirected = false;   // a request Qt made by following a redirect
        SimAnswer answer;
    };

    SimNet(SimServer& server, QUrl mirror, QUrl files);

    // Where the report list is redirected to, and where reports on another origin are kept.
    const QUrl& mirror() const { return _mirror; }
    const QUrl& files() const { return _files; }
    bool sameOrigin(const QUrl& a, const QUrl& b) const;

    SimAnswer route(const SimRequest& request);

    // Told of every request, before it is answered.
    std::function<void(const Sent&)> onSent;
    // While set, nothing is reachable: every request fails at once as a dead network does.
    bool down = false;

private:
    SimServer& _server;
    QUrl _mirror;
    QUrl _files;
};

class SimReply;

// One process's network access. It is the product's NetworkAccess underneath, so whatever that
// sets up for every request of the agent (cookies, redirect policy, time limits) holds here too.
class SimNetwork final : public NetworkAccess {
    Q_OBJECT
public:
    // As Qt's HTTP access opens to one host.
    static constexpr int kConnectionsPerHost = 6;

    SimNetwork(SimNet& net, SimScheduler& scheduler, int owner);

    // A killed process: what it still waits for never arrives.
    void freeze() { _frozen = true; }

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private:
    struct Waiting {
        QPointer<SimReply> reply;
        SimRequest request;
        int redirectsLeft = 0;
        bool redirected = false;
    };
    void _send(SimReply* reply, SimRequest request, int redirectsLeft, bool redirected);
    void _free(const QString& host);
    void _deliver(QPointer<SimReply> reply, SimRequest request, SimAnswer answer,
                  int redirectsLeft);
    QNetworkRequest::RedirectPolicy _policyOf(const QNetworkRequest& request) const;

    SimNet& _net;
    SimScheduler& _scheduler;
    int _owner;
    bool _frozen = false;
    QMap<QString, int> _connections;  // in use, by scheme, host and port
    QMap<QString, QList<Waiting>> _waiting;
};

class SimReply final : public QNetworkReply {
    Q_OBJECT
public:
    SimReply(QObject* parent, QNetworkAccessManager::Operation operation,
             const QNetworkRequest& request, SimScheduler& scheduler);

    void deliver(const SimAnswer& answer, const QUrl& finalUrl);
    void fail(NetworkError error, const QString& text);
    void setTarget(const QUrl& target) { setAttribute(QNetworkRequest::RedirectionTargetAttribute, target); }

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    // What is still scheduled for it; both go once it has ended.
    std::optional<SimScheduler::Key> timeLimit;
    std::optional<SimScheduler::Key> arrival;
    // Gives its connection back; run once, when it ends or its hop is answered.
    std::function<void()> release;
    void releaseConnection() {
        if (!release) return;
        const std::function<void()> give = std::move(release);
        release = nullptr;
        give();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    void _ended();

    SimScheduler& _scheduler;
    QByteArray _content;
    qint64 _offset = 0;
};
