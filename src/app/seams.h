#pragma once
// The one place that builds the agent's seams to its system: clock, network, settings and secret
// stores, printers, reachability, translator and error tracking. Each is made for the real system
// unless the caller hands one in; the program, the tests and the benchmarks all build here, so a
// new seam is added once.

#include <QByteArray>
#include <QLocale>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "app/globals_guard.h"
#include "platform/app_services.h"

struct SeamsOptions {
    // The configuration: the file at `envPath`, or `envText` when the caller has the text itself.
    QString envPath = QStringLiteral(":/.env");
    std::optional<QByteArray> envText;
    QLocale systemLocale = QLocale::system();
    // Seams the caller hands in and keeps owning; whatever is left empty is built here.
    SettingsStore* settings = nullptr;
    TimeSource* time = nullptr;
    SecretStore* secrets = nullptr;
    PrintingService* printing = nullptr;
    QNetworkAccessManager* network = nullptr;
    Reachability* reachability = nullptr;
    DesktopNotifier* notifier = nullptr;
    AutostartEntry* autostart = nullptr;
    PolicySource* policy = nullptr;
    QString logStorePath;  // empty: the per-user default
    QString ledgerPath;    // empty: the per-user default
    // A scope under test may go without a spooler or error tracking; the program never does.
    bool withPrinting = true;
    bool withErrorTracking = true;
};

class Seams {
public:
    // Throws Failure when the configuration cannot be read; nothing stays installed then.
    explicit Seams(const SeamsOptions& options);
    ~Seams();
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    // Handed to the application scope, which keeps pointing here: a Seams never moves.
    AppServices& services() { return _services; }

    static QString release();  // package version and build number, for error tracking

private:
    // Keeps what was made here and destroys it newest first, since a seam may use one made
    // before it to its end (the keyring its clock, error tracking the network).
    class Made {
    public:
        Made() = default;
        Made(const Made&) = delete;
        Made& operator=(const Made&) = delete;
        ~Made() {
            while (!_seams.empty()) _seams.pop_back();
        }
        template <class T>
        T* keep(std::unique_ptr<T> seam) {
            T* kept = seam.get();
            _seams.push_back(std::move(seam));
            return kept;
        }

    private:
        std::vector<std::unique_ptr<QObject>> _seams;
    };

    // The handed-in seam, else one made by `make` and kept.
    template <class T, class Make>
    T* _handedOrMade(T* handed, Make make) {
        return handed ? handed : _made.keep(make());
    }

    Made _made;
    AppServices _services;
    // Last, so that the globals go back before any seam they point at is destroyed.
    GlobalsGuard _globals;
};
