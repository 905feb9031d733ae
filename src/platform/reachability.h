#pragma once
// The system's name resolution and connectivity, behind an interface so tests can choose what
// resolves and which connections are up.

#include <QHostAddress>
#include <QList>
#include <QObject>

#include <QCoroTask>

#include "core/failure.h"

// The failure of a name that cannot be resolved or a network that is down.
class SocketFailure : public Failure {
public:
    using Failure::Failure;
};

enum class ConnectionKind { none, ethernet, wifi, mobile, vpn, other };

class Reachability : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The addresses of `host`; throws SocketFailure when it cannot be resolved.
    virtual QCoro::Task<QList<QHostAddress>> lookupHost(QString host) = 0;
    // The kinds of the connections that are up; [none] when nothing is.
    virtual QCoro::Task<QList<ConnectionKind>> connectivity() = 0;
};

class SystemReachability final : public Reachability {
    Q_OBJECT
public:
    using Reachability::Reachability;
    QCoro::Task<QList<QHostAddress>> lookupHost(QString host) override;
    QCoro::Task<QList<ConnectionKind>> connectivity() override;
};
