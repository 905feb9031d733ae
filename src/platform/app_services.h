#pragma once
// The seams of the agent to its system, built once by the application scope and handed to every
// service: tests hand in their own clock, store and printers.

#include <QString>

class TimeSource;
class QNetworkAccessManager;
class SettingsStore;
class SecretStore;
class PrintingService;
class Localization;
class SentryClient;
class Reachability;
class DesktopNotifier;
class AutostartEntry;

struct AppServices {
    TimeSource* time = nullptr;
    QNetworkAccessManager* network = nullptr;
    SettingsStore* settings = nullptr;
    SecretStore* secrets = nullptr;
    PrintingService* printing = nullptr;
    Localization* localization = nullptr;
    SentryClient* sentry = nullptr;
    Reachability* reachability = nullptr;
    DesktopNotifier* notifier = nullptr;
    AutostartEntry* autostart = nullptr;
    QString logStorePath;  // empty: the per-user default
    QString ledgerPath;    // empty: the per-user default
};
