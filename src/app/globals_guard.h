#pragma once
// The process-wide things beside the injected seams: the translator behind translate(), the
// error-tracking client behind SentryHelper, the loaded configuration, the navigator key and the
// ids of the reports taken. A run installs them through this guard, which puts back what was
// there before when the run ends: a test that ends leaves none of them pointing at objects it
// freed, and a run inside another hands the outer one its own back.

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>
#include <optional>

#include "features/home/domain/received_report_ids.h"

class Localization;
class SentryClient;

class GlobalsGuard {
public:
    GlobalsGuard() = default;
    ~GlobalsGuard();
    GlobalsGuard(const GlobalsGuard&) = delete;
    GlobalsGuard& operator=(const GlobalsGuard&) = delete;

    // Each remembers what was there the first time it is called. At the end it comes back,
    // unless something installed after this guard has taken the place meanwhile: runs that
    // overlap (a new one made before the old one goes) keep the newer one's.
    void setLocalization(Localization* localization);
    void setErrorTracking(SentryClient* client);
    // Throw Failure as Config does; what was loaded before stays loaded then.
    void loadConfig(const QString& path);
    void loadConfigText(const QByteArray& text);
    // The window attaches its own navigator to the key and clears it when it goes; the one
    // attached before comes back when the key is clear by then.
    void keepNavigator();
    // The ids start empty, as in a new run of the program; the ones before always come back.
    void startReceivedIds();
    // Requests take the system's proxy settings (on Linux http_proxy, https_proxy, no_proxy), as
    // offices that reach the internet only through a proxy need.
    void useSystemProxy();

private:
    template <class T>
    struct Swap {
        T before;
        T installed;
    };
    using ConfigMap = std::optional<QHash<QString, QString>>;

    void rememberConfig();

    // Pointers held weakly: what went away during the run comes back as nothing, never as a
    // dangling pointer.
    std::optional<Swap<QPointer<Localization>>> _localization;
    std::optional<Swap<QPointer<SentryClient>>> _errorTracking;
    std::optional<Swap<ConfigMap>> _config;
    std::optional<QPointer<QObject>> _navigator;
    std::optional<ReceivedReportIds> _receivedIds;
    std::optional<bool> _systemProxyBefore;
};
