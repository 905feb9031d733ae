#pragma once
// Reachability checks before talking to the server.

#include <QString>

#include <QCoroTask>

class Reachability;

// The two host names come from the packaged configuration, with these defaults.
inline constexpr const char* kDefaultServiceHost = "dashboard.varo.jp";
inline constexpr const char* kDefaultPublicHost = "www.google.com";

// Whether the service's own host name resolves.
QCoro::Task<bool> hasNetwork(Reachability& reachability);
QCoro::Task<bool> connectivityIsOnline(Reachability& reachability);
QCoro::Task<bool> checkInternet(Reachability& reachability);
