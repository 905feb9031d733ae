#pragma once
// One run of the agent program on the simulated PC, built as the program builds itself: the
// program's own Seams over this PC's doubles (clock, network, printing, keyring) and real files
// (settings, ledger, log), the application scope, the navigator, and in place of each screen's
// widgets the few calls those widgets make (named after the widget they stand for), so the
// simulation presses what a user presses without painting anything. A kill drops the process
// between two of its events without anything of it running again.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/console.h"
#include "features/home/domain/report.h"
#include "platform/ledger_store.h"
#include "platform/log_store.h"
#include "sim_server.h"

class HomePageState;
class KeyringRetry;
class QWidget;
class LedgerStore;
class LogStore;
class Seams;
class SettingsStore;
class SimClock;
class NetworkAccess;
class SimNetwork;
class SimPrintingService;
class SimRealPrinting;
class SimSecretStore;
class SimWorld;
class TestNavigator;
class Reachability;
class RecordedNotices;
class XdgAutostartEntry;
namespace state {
class Scope;
}

// What the user enters in the printer settings form.
struct SimSettings {
    QString printer;
    QString delay = QStringLiteral("10");
    int reportType = 0;
};

// Waits until the writer threads have put on disk everything they were given.
void flushStores(LedgerStore* ledger, LogStore* log);
// Gives every thread but this one the idle scheduling class: on the simulation's one processor
// a writer thread then never runs while the agent's code does, only while the simulation waits
// for it, so a reply the agent awaits is never found ready by chance.
void idleOtherThreads();

class SimProcess : public QObject {
    Q_OBJECT
public:
    enum class Screen { starting, login, home };

    SimProcess(SimWorld& world, int id);
    ~SimProcess() override;

    int id() const { return _number; }
    // The program starts, as the session or the user starts it; started with the session, its
    // window waits in the tray.
    void start(bool inTray = false);
    // Stops between two events, as a crash or a power cut stops it.
    void kill();
    // The tray's Quit: the window closes, then the program ends.
    void quit();
    bool running() const { return _running; }

    Screen screen() const { return _screen; }
    QString screenName() const;
    // The home screen shows the table, not the first-time form.
    bool serviceStarted() const;
    // The account the settings name, as the agent sees it; empty with nobody signed in.
    QString signedInAccount() const;
    QList<Report> table() const;
    QList<Report> missed() const;
    bool printing() const;
    state::Scope* scope() const { return _scope.get(); }
    SimPrintingService* printingService() const { return _printing; }

    // The user's hands, as each screen takes them. False when the screen does not offer it now.
    bool logIn(const SimAccount& account);
    bool saveSetupForm(const SimSettings& settings);
    bool openSettings();
    bool saveSettings(const SimSettings& settings);
    void closeSettings();
    bool settingsOpen() const { return _settingsOpen; }
    bool pressRow(const QString& reportId);
    bool pressPrintThem();
    bool logOut();
    // The window closed to the tray, and opened from it again.
    bool inTray() const;
    void closeToTray();
    void openFromTray();

    // The program's writer threads: what they have been given is on disk once this returns.
    // The log's writer answers nothing the agent waits for unless a write fails, so it is
    // waited for only when asked.
    void flushWriters(bool logToo);
    // The outcome the ledger holds for each report of the account ("1001/front"): what its row
    // shows whenever it is listed again.
    QHash<QString, LedgerOutcome> ledgerOutcomes(const QString& account);
    // The console lines since the last call.
    QStringList takeConsole();
    // Over loopback: the requests still waiting for their answer.
    int openRequests() const;
    // On real CUPS: hand-overs and follows still out.
    int printingOut() const;
    QStringList openRequestUrls() const;

    std::function<void(const QString&)> onEvent;
    // An alert bar the home screen put up.
    std::function<void(const QString&)> onBar;

private:
    void _teardown();
    void _routesChanged();
    void _showFirstScreen();
    void _buildFirstScreen();
    void _navigateFromFirstScreen(int state);
    void _say(const QString& text) const {
        if (onEvent) onEvent(text);
    }

    SimWorld& _world;
    int _number;
    bool _running = false;
    Screen _screen = Screen::starting;
    bool _settingsOpen = false;
    bool _firstNavigationScheduled = false;

    // Seams the program's code may still point at from a frame that never resumes: kept.
    SimClock* _clock = nullptr;
    SimNetwork* _network = nullptr;
    NetworkAccess* _loopback = nullptr;  // the program's own network access, over loopback
    SimPrintingService* _printing = nullptr;
    SimRealPrinting* _realPrinting = nullptr;  // the program's own, on a real queue
    SimSecretStore* _secrets = nullptr;

    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<Reachability> _reachability;
    std::unique_ptr<RecordedNotices> _notices;
    std::unique_ptr<XdgAutostartEntry> _autostart;
    std::unique_ptr<ConsoleCapture> _console;
    qsizetype _consoleTaken = 0;
    std::unique_ptr<Seams> _seams;
    std::unique_ptr<state::Scope> _scope;
    std::unique_ptr<TestNavigator> _navigator;
    // MyApp's window, without its screens: only whether it shows matters to the agent's flow.
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<KeyringRetry> _keyringRetry;
    QPointer<QObject> _firstScreen;
    QPointer<QObject> _loginScreen;
    QPointer<HomePageState> _home;
};
