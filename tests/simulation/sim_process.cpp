/*
 * Runs one agent process inside the simulation: the program's own state, navigator and controllers
 * stand on a clock, network, printing service and keyring that the world supplies. start() builds
 * these, hands them over through SeamsOptions and lets the first screen choose the way on; from
 * then on _routesChanged() keeps _screen and the objects standing for the screens in step with the
 * navigator. The user's presses check _running and the screen, then act on the controllers in the
 * shared scope, as the widgets would. kill() and quit() both end in _teardown(), which silences
 * everything that could call back before it frees anything.
 */
#include "sim_process.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkReply>
#include <QSet>
#include <QWidget>

#include "app/keyring_retry.h"
#include "app/seams.h"
#include "auth_navigator.h"
#include "core/async.h"
#include "core/time_source.h"
#include "features/authentication/auth_providers.h"
#include "features/authentication/presentation/auth_check_page.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/authentication/presentation/log_in_controller.h"
#include "features/home/application/check_cycle.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/application/session_autostart.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/printer_info_form.h"
#include "features/logs/data/log_provider.h"
#include "platform/autostart_entry.h"
#include "platform/network_access.h"
#include "platform/settings_store.h"
#include "recorded_notices.h"
#include "routing/navigator.h"
#include "sim_keyring.h"
#include "sim_network.h"
#include "sim_printing.h"
#include "sim_real_printing.h"
#include "sim_scheduler.h"
#include "sim_world.h"
#include "state/scope.h"
#include "task_run.h"
#include "test_app.h"

namespace {

// The PC's name resolution: every name resolves while the network is up, none while it is down.
class SimReachability final : public Reachability {
public:
    explicit SimReachability(SimNet& net) : _net(net) {}
    QCoro::Task<QList<QHostAddress>> lookupHost(QString host) override {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches whoever awaits it, not the plain caller.
        if (_net.down) throw SocketFailure(QStringLiteral("Failed host lookup: '%1'").arg(host));
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("192.0.2.10"))};
    }
    QCoro::Task<QList<ConnectionKind>> connectivity() override {
        co_return QList<ConnectionKind>{_net.down ? ConnectionKind::none : ConnectionKind::ethernet};
    }

private:
    // Read at each call, so a network that goes down or comes back shows at the next lookup.
    SimNet& _net;
};

}  // namespace

SimProcess::SimProcess(SimWorld& world, int id) : _world(world), _number(id) {}

// A process still running ends here as a kill, without the round of events that quit() allows.
// After quit() or kill() nothing is left to do.
SimProcess::~SimProcess() {
    if (_running) kill();
}

QString SimProcess::screenName() const {
    switch (_screen) {
        case Screen::starting:
            return QStringLiteral("first screen");
        case Screen::login:
            return QStringLiteral("login");
        case Screen::home:
            return serviceStarted() ? QStringLiteral("home (table)") : QStringLiteral("home (setup form)");
    }
    return {};
}

// The order matters: the seams need the services, the scope needs the seams, and the navigator and
// the keyring retry need the scope. _teardown() takes them down the other way round.
void SimProcess::start(bool inTray) {
    SimScheduler& scheduler = _world.scheduler();
    // The offset is passed as a function and not as a number, so the clock can ask for it again
    // after the PC's time has been changed.
    _clock = new SimClock(scheduler, _number, [world = &_world] { return world->pcOffsetMs(); });
    _network = new SimNetwork(_world.net(), scheduler, _number);
    if (_world.overLoopback()) _loopback = new NetworkAccess;
    // Made even when the jobs go to a real CUPS, and _teardown() counts on it being there. Which
    // of the two services the program gets is decided in the options below.
    _printing = new SimPrintingService(_world.cups(), scheduler, _number);
    if (_world.onRealCups())
        _realPrinting = new SimRealPrinting(
            [world = &_world, number = _number](const QByteArray& pdf) {
                world->realJobHandedOver(number, pdf);
            });
    _secrets = new SimSecretStore(_world.keyring(), scheduler, _number);
    // The path belongs to the world's disk and not to this object, so settings stored by one
    // process can be read by a later one.
    _settings = SettingsStore::createAt(_world.disk().settingsPath());
    _reachability = std::make_unique<SimReachability>(_world.net());
    _notices = std::make_unique<RecordedNotices>();
    _autostart = std::make_unique<XdgAutostartEntry>(_world.disk().folder() +
                                                     QStringLiteral("/autostart"));
    _console = std::make_unique<ConsoleCapture>();
    // The new capture is empty, so the count starts again with it; a count left from before would
    // make takeConsole() skip the first new lines.
    _consoleTaken = 0;

    SeamsOptions options;
    options.envText = _world.envText();
    options.systemLocale = QLocale(QLocale::Japanese, QLocale::Japan);
    options.settings = _settings.get();
    options.time = _clock;
    options.secrets = _secrets;
    // The two services have only the base class in common, so both sides need the cast for the
    // conditional to have a type.
    options.printing = _realPrinting ? static_cast<PrintingService*>(_realPrinting)
                                     : static_cast<PrintingService*>(_printing);
    options.network = _loopback ? static_cast<QNetworkAccessManager*>(_loopback) : _network;
    options.reachability = _reachability.get();
    options.notifier = _notices.get();
    options.autostart = _autostart.get();
    options.logStorePath = _world.disk().logPath();
    options.ledgerPath = _world.disk().ledgerPath();
    options.withErrorTracking = false;
    // The scope keeps a pointer to the services inside the seams, so the seams must be there first
    // and must go after it.
    _seams = std::make_unique<Seams>(options);
    _scope = std::make_unique<state::Scope>(&_seams->services());
    _navigator = std::make_unique<TestNavigator>(*_scope);
    QObject::connect(_navigator->navigator(), &Navigator::routesChanged, this,
                     [this] { _routesChanged(); });
    _window = std::make_unique<QWidget>();
    // A start in the tray differs only in this: the window exists but is not shown, which is what
    // inTray() looks at.
    if (!inTray) _window->show();
    // As the program's start makes it: it asks the keyring again while the window waits in the
    // tray on the login screen.
    _keyringRetry = std::make_unique<KeyringRetry>(*_scope, _window.get(), _navigator->navigator());
    // Set before the first screen is made, because _buildFirstScreen() and _routesChanged() return
    // at once while it is false.
    _running = true;
    _screen = Screen::starting;
    // As the program's start does: these follow their cells whatever screen shows.
    _scope->read(desktopNoticesProvider);
    _scope->read(sessionAutostartProvider);
    // The writer threads start with the process, a moment before the first screen asks for
    // them, so that they can be given the idle class at once.
    _scope->read(ledgerProvider);
    _scope->read(logProvider);
    idleOtherThreads();
    _showFirstScreen();
    _say(QStringLiteral("process %1 starts%2")
             .arg(_number)
             .arg(inTray ? QStringLiteral(", its window in the tray") : QString()));
}

// --- the first screen (AuthCheckPage)

void SimProcess::_showFirstScreen() {
    _firstNavigationScheduled = false;
    // This object stands for the page. It is the context of the listener, of the queued call and
    // of the pause before navigation, so they are tied to its life, and _routesChanged() deletes
    // it.
    _firstScreen = new QObject(this);
    _scope->listen(authStateProvider, _firstScreen, [this] { _buildFirstScreen(); });
    // The listener covers later changes; this call covers a state that is there already. Being
    // queued, it runs from the event loop and not inside start().
    QMetaObject::invokeMethod(_firstScreen, [this] { _buildFirstScreen(); }, Qt::QueuedConnection);
}

// May run several times, once for the queued call and again for changes of the state. Loading
// waits for the next change. An error is logged and leaves the flag unset, so a value that comes
// later still leads on.
void SimProcess::_buildFirstScreen() {
    if (!_running) return;
    const state::AsyncValue<AuthCheckState> value = _scope->read(authStateProvider);
    if (value.isLoading()) return;
    if (value.hasError()) {
        _say(QStringLiteral("first screen shows the error: ") + value.error());
        return;
    }
    // A second change during the pause must not schedule a second navigation.
    if (_firstNavigationScheduled) return;
    _firstNavigationScheduled = true;
    // The state is fixed here: a change during the pause no longer alters where the process goes.
    const int state = int(value.value());
    // The time service is the simulated clock handed over in start(), so the pause passes in
    // virtual time.
    _scope->services().time->singleShot(AuthCheckPage::kPause, _firstScreen,
                                        [this, state] { _navigateFromFirstScreen(state); });
}

void SimProcess::_navigateFromFirstScreen(int state) {
    // The program's own way on from the first screen; the bar it raises is told in the log.
    AuthCheckPage::navigateFor(*_scope, AuthCheckState(state));
    if (AuthCheckState(state) == AuthCheckState::keyringUnavailable)
        _say(QStringLiteral("bar: the keyring cannot be read"));
}

// --- navigation: which screen stands

void SimProcess::_routesChanged() {
    if (!_running || !_navigator) return;
    // Dialogs stand on top of the screen without replacing it.
    const QStringList routes = _navigator->navigator()->routeNames();
    // With two route names and one dialog, screens is 1 and top is the name at index 0, the screen
    // under the dialog. With no screen left, top is empty, and the home and login objects both go.
    const qsizetype screens = routes.size() - _navigator->navigator()->dialogs().size();
    const QString top = screens > 0 ? routes.at(screens - 1) : QString();
    if (top != QLatin1String("/home") && _home) {
        // The home screen goes: HomePage's destructor disposes of its state.
        _home->dispose();
        // The pointer empties itself when its object is deleted; the test for a missing home
        // screen below and the one in _teardown() rely on that.
        delete _home.data();
        // The settings dialog goes with the home screen. A flag left standing would make
        // openSettings() refuse on the next one.
        _settingsOpen = false;
    }
    if (top != QLatin1String("/login") && _loginScreen) delete _loginScreen.data();
    // Any change of routes ends the first screen, whatever is on top now.
    if (_firstScreen) delete _firstScreen.data();
    if (top == QLatin1String("/login")) {
        _screen = Screen::login;
        // This can be called again with the same screen on top, for example when only a dialog
        // changes, so an object that already stands is kept.
        if (!_loginScreen) {
            // LogInPage watches its controller for as long as it stands.
            _loginScreen = new QObject(this);
            _scope->listen(logInControllerProvider, _loginScreen, [] {});
        }
    } else if (top == QLatin1String("/home")) {
        _screen = Screen::home;
        if (!_home) {
            // HomePage: its state, the bars it shows, its start.
            _home = new HomePageState(*_scope, this);
            // Connected before initState(), so that a bar raised while the screen starts is not
            // lost.
            connect(_home, &HomePageState::notify, this, [this](const SnackbarInfo& info) {
                if (onBar) onBar(info.message);
            });
            _home->initState();
            _home->didChangeDependencies();
        }
    }
    _say(QStringLiteral("screen: ") + screenName());
}

// --- what the agent shows

bool SimProcess::serviceStarted() const {
    return _scope && _scope->read(serviceStartedProvider);
}

// Gives the first two entries of the stored user info joined by a slash, the form that
// ledgerOutcomes() takes apart again. Fewer than two entries, or no settings store, give an empty
// string.
QString SimProcess::signedInAccount() const {
    if (!_settings) return {};
    const QStringList info =
        _settings->getStringList(SettingsKey::userInfoList).value_or(QStringList());
    return info.size() > 1 ? info.at(0) + QLatin1Char('/') + info.at(1) : QString();
}

// The scope is gone after the teardown; table() and missed() are then empty and printing() is
// false, so they can be asked at any time.
QList<Report> SimProcess::table() const {
    return _scope ? _scope->read(reportListProvider) : QList<Report>{};
}

QList<Report> SimProcess::missed() const {
    return _scope ? _scope->read(missedReportsProvider) : QList<Report>{};
}

bool SimProcess::printing() const { return _scope && _scope->read(isPrintingBoolProvider); }

// --- the user's hands

bool SimProcess::logIn(const SimAccount& account) {
    if (!_running || _screen != Screen::login) return false;
    state::Scope& scope = *_scope;
    // LogInPage's press: the fields, the connectivity check (no dialog: the network is up or
    // the press is refused), then the controller's login.
    if (scope.read(logInControllerProvider)->operationState().isLoading()) return false;
    // A dialog left from the last press ("no internet") is answered first.
    while (!_navigator->navigator()->dialogs().isEmpty()) _navigator->navigator()->pop();
    // The fields are filled as typing would fill them, but the login below takes its values from
    // the account directly.
    scope.read(companyControllerProvider)->setText(account.company);
    scope.read(usernameControllerProvider)->setText(account.user);
    scope.read(passwordControllerProvider)->setText(account.password);
    scope.set(usernameProvider, std::optional<QString>(account.user));
    async::spawnHeld(
        scope.read(logInControllerProvider),
        [account](LogInController& controller) {
            return controller.logIn(account.company, account.user, account.password);
        },
        "logging in");
    // True says that the press was accepted, not that the login succeeded. The other presses
    // answer in the same way.
    return true;
}

namespace {

// PrinterInfoForm: a printer picked in the list is kept at once; the fields wait for the save.
void enterForm(state::Scope& scope, const SimSettings& settings) {
    // The form shows the report type in force when it is made.
    scope.set(selectedReportTypeIndexProvider, scope.read(savedReportTypeIndexProvider));
    // Picking the printer already chosen sets and stores nothing.
    if (settings.printer != scope.read(selectedPrinterUrlProvider)) {
        scope.set(selectedPrinterUrlProvider, settings.printer);
        // The task gets its own copy, since settings belongs to the caller and storing may go on
        // after this function has returned.
        const QString printer = settings.printer;
        async::spawnHeld(
            scope.read(homePageControllerProvider),
            [printer](HomePageController& controller) { return controller.savePrinterUrl(printer); },
            "storing the chosen printer");
    }
    scope.read(delayControllerProvider)->setText(settings.delay);
    scope.set(selectedReportTypeIndexProvider, settings.reportType);
    // Marks the fields as edited but not saved: saveForm() clears it, and closeSettings() undoes
    // the edits while it is set.
    scope.set(formModifiedProvider, true);
}

// PrinterInfoForm::_saveForm with valid fields.
void saveForm(state::Scope& scope) {
    // Reads back from the scope what enterForm() put there, with the selected report type and not
    // the saved one, so enterForm() has to come first.
    const PrintSettings settings = printSettingsIn(scope, selectedReportTypeIndexProvider);
    scope.set(savedReportTypeIndexProvider, settings.reportTypeIndex);
    scope.set(savedDelayProvider, settings.delay);
    async::spawnHeld(
        scope.read(homePageControllerProvider),
        [settings](HomePageController& controller) {
            return controller.savePrintingParameters(settings);
        },
        "saving the print settings");
    // Cleared without waiting for the store to finish, so closing the settings right after a save
    // undoes nothing.
    scope.set(formModifiedProvider, false);
}

}  // namespace

bool SimProcess::saveSetupForm(const SimSettings& settings) {
    // Once the service has started the home screen shows the table in place of this form, so the
    // press is refused.
    if (!_running || _screen != Screen::home || !_home || serviceStarted()) return false;
    enterForm(*_scope, settings);
    saveForm(*_scope);
    // The first-time form's save starts the heartbeat.
    _home->initTimer();
    return true;
}

bool SimProcess::openSettings() {
    if (!_running || _screen != Screen::home || !serviceStarted() || _settingsOpen) return false;
    // PrintAppBar refuses the button while a report prints.
    if (printing()) return false;
    state::Scope& scope = *_scope;
    async::spawnHeld(
        scope.read(homePageControllerProvider),
        [](HomePageController& controller) { return controller.getUserInfo(); },
        "reloading settings");
    // Opening is no edit: closing again without a change must find nothing to undo.
    scope.set(formModifiedProvider, false);
    // No dialog is made here; this flag alone stands for it. saveSettings() requires it, and
    // closeSettings() or the end of the home screen clears it.
    _settingsOpen = true;
    return true;
}

bool SimProcess::saveSettings(const SimSettings& settings) {
    if (!_running || !_settingsOpen || _screen != Screen::home) return false;
    state::Scope& scope = *_scope;
    enterForm(scope, settings);
    saveForm(scope);
    // The dialog's save only starts the service.
    async::spawnHeld(
        scope.read(homePageControllerProvider),
        [](HomePageController& controller) { return controller.startService(); },
        "starting the service");
    // The settings count as open after a save; closeSettings() is a step of its own.
    return true;
}

void SimProcess::closeSettings() {
    if (!_settingsOpen) return;
    _settingsOpen = false;
    // _running is tested first because the scope no longer exists once the process has ended.
    if (!_running || !_scope->read(formModifiedProvider)) return;
    async::spawn(discardFormEdits(nullptr, _scope.get(), _scope->read(homePageControllerProvider)),
                 "undoing the print settings");
}

bool SimProcess::pressRow(const QString& reportId) {
    if (!_running || _screen != Screen::home || !serviceStarted()) return false;
    // table() returns its own list and the task below copies the report, so neither depends on the
    // model staying as it is while the print starts.
    for (const Report& report : table()) {
        if (report.id != reportId) continue;
        // ReportTable::_print: the row's report as the model holds it.
        async::spawnHeld(
            _scope->read(homePageControllerProvider),
            [report](HomePageController& controller) { return controller.printReport(report); },
            "printing a report again");
        return true;
    }
    return false;
}

bool SimProcess::pressPrintThem() {
    // The bar is made anew from the present state of the scope, so the press does not need one to
    // be showing, only reports that were missed.
    if (!_running || _screen != Screen::home || missed().isEmpty()) return false;
    // The bar's button runs the bar's own action.
    const SnackbarInfo bar = CheckCycle::missedReportsNotice(*_scope);
    if (!bar.action) return false;
    bar.action->run();
    return true;
}

bool SimProcess::logOut() {
    if (!_running || _screen != Screen::home) return false;
    // The bar's confirmed logout.
    async::spawnHeld(
        _scope->read(homePageControllerProvider),
        [](HomePageController& controller) { return controller.logOut(); }, "logging out");
    return true;
}

// --- the writer threads

void flushStores(LedgerStore* ledger, LogStore* log) {
    // Starts both flushes and then runs an event loop until the last has ended. Either store may
    // be null; its slot stays empty and counts as done. Other events are delivered during the wait
    // too.
    std::shared_ptr<TaskRun<void>> runs[2];
    if (ledger) runs[0] = runTask(ledger->flush());
    if (log) runs[1] = runTask(log->flush());
    QEventLoop loop;
    const auto allDone = [&runs] {
        return (!runs[0] || runs[0]->done) && (!runs[1] || runs[1]->done);
    };
    for (auto& run : runs)
        if (run) run->onDone = [&] {
            if (allDone()) loop.quit();
        };
    // A flush may have ended before its callback was set. Without this test the loop would wait
    // for a quit() that nobody calls.
    if (!allDone()) loop.exec();
    // The callbacks refer to the loop and the array on this stack, so they must not outlive the
    // function in a run that is still held elsewhere.
    for (auto& run : runs)
        if (run) run->onDone = nullptr;
}

// Moves every thread but the calling one to the idle scheduling class, so that they run mainly
// when the processor has nothing else to do. It covers the whole test program, not just the
// threads of one simulated process.
void idleOtherThreads() {
    // Kept across calls, so a thread already moved is not moved again when the next process
    // starts.
    static QSet<qint64> idled;
    const qint64 self = qint64(syscall(SYS_gettid));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Linux lists each thread of the program here as a directory named by its thread id: the name
    // 4711 gives tid 4711.
    for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const qint64 tid = name.toLongLong();
        if (tid == self || idled.contains(tid)) continue;
        // The idle class accepts no priority but 0.
        sched_param none{};
        // Only a success is remembered. A thread that refused the change is tried again at the
        // next call.
        if (sched_setscheduler(pid_t(tid), SCHED_IDLE, &none) == 0) idled.insert(tid);
    }
}

void SimProcess::flushWriters(bool logToo) {
    if (!_running || !_scope) return;
    // Held here for the whole flush, because the event loop inside flushStores() may run code that
    // makes the scope let go of them.
    std::shared_ptr<LedgerStore> ledger;
    std::shared_ptr<LogStore> log;
    // Asks first whether the store exists, since reading the provider would create one just to
    // flush it.
    if (_scope->contains(&ledgerProvider)) ledger = _scope->read(ledgerProvider);
    if (logToo && _scope->contains(&logProvider)) log = _scope->read(logProvider);
    if (ledger || log) flushStores(ledger.get(), log.get());
}

QHash<QString, LedgerOutcome> SimProcess::ledgerOutcomes(const QString& account) {
    QHash<QString, LedgerOutcome> outcomes;
    if (!_running || !_scope || !_scope->contains(&ledgerProvider)) return outcomes;
    const std::shared_ptr<LedgerStore> ledger = _scope->read(ledgerProvider);
    // The account "a/b" gives "a" and "b"; without a slash the second part is empty.
    const LedgerAccount owner{account.section(QLatin1Char('/'), 0, 0),
                              account.section(QLatin1Char('/'), 1, 1)};
    // The range runs from 1970 to the start of 2100 in UTC, wide enough to take in the whole
    // history.
    const auto run = runToEnd(ledger->history(owner, QDateTime::fromSecsSinceEpoch(0),
                                              QDateTime::fromSecsSinceEpoch(4102444800)));
    // A run that ended without a value leaves the result empty. When several rows carry the same
    // report id, the last one read wins.
    if (run->value)
        for (const LedgerRow& row : *run->value) outcomes.insert(row.reportId, row.outcome);
    return outcomes;
}

QStringList SimProcess::takeConsole() {
    if (!_console) return {};
    // A reference to the capture's own list, which clear() empties; the lines to return are
    // therefore copied out first. With five lines captured and three taken before, mid(3) gives
    // the last two.
    const QStringList& lines = _console->lines();
    QStringList taken = lines.mid(_consoleTaken);
    _consoleTaken = lines.size();
    // Keeps the capture from growing through a long simulation. The list and the count must be
    // reset together, or the next lines would be passed over.
    if (_consoleTaken > 2000) {
        _console->clear();
        _consoleTaken = 0;
    }
    return taken;
}

int SimProcess::openRequests() const {
    if (!_loopback || !_running) return 0;
    int open = 0;
    // Qt makes each reply a child of its network manager. A finished reply stays a child until it
    // is deleted, so it has to be left out of the count.
    for (const QNetworkReply* reply : _loopback->findChildren<QNetworkReply*>())
        if (!reply->isFinished()) ++open;
    return open;
}

int SimProcess::printingOut() const {
    return _realPrinting && _running ? _realPrinting->busy() : 0;
}

// Names the same replies that openRequests() counts, and is empty in the same cases.
QStringList SimProcess::openRequestUrls() const {
    QStringList urls;
    if (!_loopback || !_running) return urls;
    for (const QNetworkReply* reply : _loopback->findChildren<QNetworkReply*>())
        if (!reply->isFinished()) urls << reply->url().toString();
    return urls;
}

// --- the window (AgentTray)

bool SimProcess::inTray() const {
    // False before the start and after the end, when there is no window to be hidden.
    return _running && _window && !_window->isVisible();
}

void SimProcess::closeToTray() {
    if (!_running || !_window || !_window->isVisible()) return;
    // AgentTray's close: the window hides, the agent goes on.
    _window->hide();
    _say(QStringLiteral("the window is closed to the tray"));
}

void SimProcess::openFromTray() {
    if (!_running || !_window || _window->isVisible()) return;
    _window->show();
    _say(QStringLiteral("the window is opened from the tray"));
}

// --- the end

void SimProcess::kill() {
    // A second end does nothing, so kill() may follow quit(), and the destructor may follow
    // either.
    if (!_running) return;
    _say(QStringLiteral("process %1 is killed").arg(_number));
    _teardown();
}

void SimProcess::quit() {
    if (!_running) return;
    _say(QStringLiteral("process %1 quits").arg(_number));
    // The window goes first (the home screen with it), then the scope, then the seams.
    if (_home) {
        // Done while the clock, the network and the printing still answer, unlike in a kill.
        // _teardown() then finds no home screen left.
        _home->dispose();
        delete _home.data();
    }
    // Lets work posted by the home screen's end run while the scope and the services are still
    // there.
    QCoreApplication::processEvents();
    _teardown();
}

void SimProcess::_teardown() {
    // Cleared first, so that whatever calls back during the teardown finds the process ended and
    // returns.
    _running = false;
    // The navigator's end closes its dialogs and tells of it: nobody listens any more.
    if (_navigator) QObject::disconnect(_navigator->navigator(), nullptr, this, nullptr);
    // Nothing the process left waiting may run again: its clock, its network and its printing
    // go silent before anything of it is freed.
    _clock->freeze();
    // The scheduler belongs to the world and is shared; what waits there is dropped by this
    // process's number, so other processes keep theirs.
    _world.scheduler().dropOwner(_number);
    _network->freeze();
    _printing->freeze();
    if (_realPrinting) _realPrinting->freeze();
    // Real answers still on their way must reach nobody: what waits for them never resumes.
    if (_loopback)
        for (QNetworkReply* reply : _loopback->findChildren<QNetworkReply*>())
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
    // Still there after a kill only; quit() has already deleted it.
    if (_home) {
        _home->dispose();
        delete _home.data();
    }
    delete _firstScreen.data();
    delete _loginScreen.data();
    // From here on users go before what they use: the retry before the window and navigator, these
    // before the scope, the scope before the seams. The settings, reachability, notices and
    // autostart entry were lent to the seams as plain pointers, so they go after them.
    _keyringRetry.reset();
    _window.reset();
    _navigator.reset();
    _scope.reset();
    _seams.reset();
    _console.reset();
    _settings.reset();
    _reachability.reset();
    _notices.reset();
    _autostart.reset();
    // Objects released with deleteLater() would otherwise wait for the event loop; this deletes
    // them now, before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
