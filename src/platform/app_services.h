#pragma once
// The seams of the agent to its system, built once by the application scope and handed to every
// service: tests hand in their own clock, store and printers. Error tracking is not among them:
// it must be reached from where no scope is (a task that escaped, the stores' own threads), so it
// is installed process-wide behind SentryHelper, through the run's GlobalsGuard.

#include <QString>

class TimeSource;
class QNetworkAccessManager;
class SettingsStore;
class SecretStore;
class PrintingService;
class Localization;
class Reachability;
class DesktopNotifier;
class AutostartEntry;
class PolicySource;

struct AppServices {
    TimeSource* time = nullptr;
    QNetworkAccessManager* network = nullptr;
    SettingsStore* settings = nullptr;
    SecretStore* secrets = nullptr;
    PrintingService* printing = nullptr;
    Localization* localization = nullptr;
    Reachability* reachability = nullptr;
    DesktopNotifier* notifier = nullptr;
    AutostartEntry* autostart = nullptr;
    PolicySource* policy = nullptr;  // the administrator's policy
    QString logStorePath;  // empty: the per-user default
    QString ledgerPath;    // empty: the per-user default
};
