/*
 * Plays days of an office in virtual time: reports finish on a pretend server, faults come and go,
 * a user clicks, and the agent under test is started, killed and restarted in between. run()
 * queues a planning step per day and an ending; the planners turn random draws into scheduler
 * steps, which _runUntil fires in turn. After a fired event _afterFire lets queued events, writer
 * threads and real-time waits settle; after a step, _checkStep hands the screens to the invariants
 * and lets the user react. The plan and the user's reactions draw from separate random streams, so
 * a reaction does not shift the plan.
 */
#include "sim_world.h"

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <QEvent>
#include <QFutureWatcher>
#include <limits>
#include <tuple>

#include "platform/ledger_store.h"
#include "platform/log_store.h"
#include "report_server.h"
#include "sim_real_time.h"
#ifdef VARO_SIMULATION_WITH_CUPS
#include "cups_fixture.h"
#endif

namespace {

// Virtual times and durations in this world are milliseconds, counted from the start of the
// simulation unless a name says otherwise.
constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

// kOrigin is the server the agent is told to use, kMirror takes the report list during
// server.redirect, and kFiles holds the PDFs of server.foreign-url reports. The token check in
// onSent compares a request's address with kOrigin.
const QUrl kOrigin(QStringLiteral("https://api.varo.example"));
const QUrl kMirror(QStringLiteral("https://mirror.varo.example"));
const QUrl kFiles(QStringLiteral("http://files.cdn.example"));
const QString kOffice = QStringLiteral("office");
const QString kBackOffice = QStringLiteral("back-office");
// The print time given to the office queue; printer.slow puts this same value back when it ends,
// so both places must keep using it. The back-office queue gets four seconds more.
constexpr qint64 kPrintMs = 8000;

// Counts the events the main thread delivers to the agent: all but the watchers of the
// simulation's own waits for the writer threads.
class EventCounter final : public QObject {
public:
    qint64 count = 0;
    // Installed on the application object, so it sees an event before its receiver does. It
    // returns false so that the event still reaches the receiver: it counts and swallows nothing.
    bool eventFilter(QObject* receiver, QEvent*) override {
        // Waiting for the writers itself raises watcher events. Were they counted, a quiet round
        // in _quiesce would look busy and the loop would run on to its limit.
        if (!dynamic_cast<QFutureWatcher<void>*>(receiver)) ++count;
        return false;
    }
};

// The counter is made and installed at the first call, so a QCoreApplication must exist by then.
// The one object stays installed for the rest of the program and its count only grows; callers
// compare two readings and do not rely on the value itself.
EventCounter& eventCounter() {
    static EventCounter* counter = [] {
        auto* made = new EventCounter;
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return *counter;
}

// Delivers what is posted on the main thread until a pass delivers nothing of the agent's: the
// chains of queued resumptions run to their end, in the order they were posted.
void drainMainThread() {
    EventCounter& counter = eventCounter();
    // The limit on passes keeps an agent that posts to itself without end from hanging the run;
    // normally the first pass that leaves the count unchanged returns.
    for (int pass = 0; pass < 100000; ++pass) {
        const qint64 before = counter.count;
        QCoreApplication::processEvents();
        if (counter.count == before) return;
    }
}

QString serverTime(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One decimal, for the log: 90000 ms gives "1.5 min".
QString minutes(qint64 ms) { return QStringLiteral("%1 min").arg(double(ms) / kMinute, 0, 'f', 1); }

}  // namespace

// The names by which a kind is switched on or off and counted in the summary. They must match the
// literals used in the planners, and the prefixes matter too: _enabled treats "user." and
// "printer." names by rules of their own.
QStringList simFaultKinds() {
    return {QStringLiteral("server.5xx"),
            QStringLiteral("server.hang"),
            QStringLiteral("server.401"),
            QStringLiteral("server.poison"),
            QStringLiteral("server.redirect"),
            QStringLiteral("server.foreign-url"),
            QStringLiteral("server.slow-pdf"),
            QStringLiteral("network.down"),
            QStringLiteral("clock.drift"),
            QStringLiteral("clock.jump"),
            QStringLiteral("printer.stop"),
            QStringLiteral("printer.paper"),
            QStringLiteral("printer.abort"),
            QStringLiteral("printer.hold"),
            QStringLiteral("printer.slow"),
            QStringLiteral("printer.restart"),
            QStringLiteral("printer.long-outage"),
            QStringLiteral("process.kill"),
            QStringLiteral("process.quit"),
            QStringLiteral("disk.full"),
            QStringLiteral("keyring.locked"),
            QStringLiteral("user.press"),
            QStringLiteral("user.settings"),
            QStringLiteral("user.accounts"),
            QStringLiteral("user.print-them"),
            QStringLiteral("user.night"),
            QStringLiteral("user.tray")};
}

// The simulation's own queues on the real cupsd, and the jobs already counted.
struct SimWorld::RealCups {
#ifdef VARO_SIMULATION_WITH_CUPS
    CupsFixture fixture;
    QString second;
#endif
    // Ids of real jobs whose end has been booked. _countRealPages reads the queues' job lists
    // again and again, so without this set one finished job would count as several pages.
    QSet<int> ended;
};

SimWorld::SimWorld(SimOptions options)
    : _options(std::move(options)),
      _random(_options.seed),
      _userRandom(_random.split(1)),
      // Not split from the plan's stream: the plans of seeds drawn before it keep their draws.
      _trayRandom(_options.seed ^ 0x7A7A1CE0ULL),
      _scheduler(QDateTime(QDate(2026, 12, 14), QTime(6, 0))) {
    // The server gets a function, not a time, so skew and drift are worked out afresh whenever it
    // reads its clock.
    _server = std::make_unique<SimServer>(kOrigin, [this] { return _serverNow(); },
                                          _random.split(2));
    _net = std::make_unique<SimNet>(*_server, kMirror, kFiles);
    _cups = std::make_unique<SimCups>(_scheduler, _random.split(3));
    _cups->addQueue(kOffice, kPrintMs);
    _cups->addQueue(kBackOffice, kPrintMs + 4000);
    _disk = std::make_unique<SimDisk>(_dir.path());

    // The order matters: index 0 is the front desk, the account the user normally works with, and
    // _planUser picks the account to change to from indexes 1 and 2. Two of them share a company
    // and differ only in the user, so a key needs both parts.
    const QList<SimAccount> accounts{
        {QStringLiteral("1001"), QStringLiteral("front"), QStringLiteral("front-pw"),
         QStringLiteral("token-1001-front")},
        {QStringLiteral("1001"), QStringLiteral("night"), QStringLiteral("night-pw"),
         QStringLiteral("token-1001-night")},
        {QStringLiteral("2002"), QStringLiteral("depot"), QStringLiteral("depot-pw"),
         QStringLiteral("token-2002-depot")},
    };
    if (_options.loopback) {
        _http = std::make_unique<ReportServer>();
        _http->listen();
        // A request it holds never answers; the simulation waits for every other one.
        QObject::connect(_http.get(), &ReportServer::requestReceived, this,
                         [this](const RecordedRequest& request) {
                             // Counts list requests that will get no answer, so that
                             // _waitForLoopback can subtract them from the open ones. It relies on
                             // listHang being set and cleared together with the hold override in
                             // _planFaults.
                             if (request.path == QLatin1String("/auth/latest-services") &&
                                 _server->faults.listHang)
                                 ++_held;
                             // The line is put together only when there is a log, and it says that
                             // a token was sent without showing it.
                             if (_logFile)
                                 log(QStringLiteral("http: %1 %2%3")
                                         .arg(QString::fromLatin1(request.method),
                                              request.url.toString(QUrl::FullyEncoded),
                                              request.header("Authorization").isEmpty()
                                                  ? QString()
                                                  : QStringLiteral(" [token]")));
                         });
        // Over loopback the PDF bytes come from the HTTP server, so a printed document is traced
        // back by comparing it with the last PDF served for a report, from the highest id down. An
        // empty string means that no report matches.
        _cups->reportOf = [this](const QByteArray& pdf) {
            for (auto it = _server->reports().cend(); it != _server->reports().cbegin();) {
                --it;
                if (_http->lastPdf(it.key()) == pdf) return it.key();
            }
            return QString();
        };
    }
    // The in-process server and, when used, the loopback one must know the same accounts and
    // tokens. _accounts keeps only the keys, such as "1001/front".
    for (const SimAccount& account : accounts) {
        _server->addAccount(account);
        if (_http) _http->addAccount(account.company, account.user, account.password, account.token);
        _accounts << account.key();
    }
    _printers = {kOffice, kBackOffice};
    if (_options.realCups) {
        // The test fixture names its queue after the test program, and removes only such names.
        QCoreApplication::setApplicationName(QStringLiteral("tst_simulation"));
        _realCups = std::make_unique<RealCups>();
#ifdef VARO_SIMULATION_WITH_CUPS
        if (const QString missing = _realCups->fixture.missingSetup(); !missing.isEmpty()) {
            // As the printing suites do without their services: skipped, saying why.
            std::fprintf(_options.out, "skipped: no CUPS queue to print on: %s\n",
                         qPrintable(missing));
            // This ends the whole program, not just the construction of one world, so nothing
            // after it runs.
            std::exit(77);
        }
        _realCups->second = CupsFixture::uniqueJobName(QStringLiteral("VARO_sim"));
        if (const QString refused = _realCups->fixture.addQueue(_realCups->second);
            !refused.isEmpty())
            qFatal("No second CUPS queue: %s", qPrintable(refused));
        // The real queue names replace the simulated ones. There must be two: the first is the
        // printer chosen at the start, and the user's settings change switches between index 0 and
        // index 1.
        _printers = {_realCups->fixture.testPrinter(), _realCups->second};
#else
        qFatal("This build has no CUPS to print on");
#endif
    }
    _settings.printer = _printers.at(0);
    // The value "10" stands in three of the seven entries, which weights the draw towards it. The
    // delay is kept as text, in minutes, as the settings form takes it.
    _settings.delay = _random.pick(QStringList{QStringLiteral("10"), QStringLiteral("10"),
                                               QStringLiteral("10"), QStringLiteral("2"),
                                               QStringLiteral("5"), QStringLiteral("0"),
                                               QStringLiteral("1")});
    // The override comes after the draw, so a run with a fixed delay uses up the same random
    // numbers and keeps the rest of the seed's plan.
    if (_options.delay) _settings.delay = *_options.delay;
    _settings.reportType = int(_random.below(2));
    // Office PCs drift apart from the server, some by a little and some by minutes.
    const qint64 skew =
        _random.pick(QList<qint64>{-45000, 45000, -120000, 120000, -20000, 30000, -90000, -5000});
    // Skew and drift are drawn even when clock.drift is off, for the same reason: the draws that
    // follow stay where they were. The drift is in milliseconds per hour, at most 600 either way.
    const qint64 drift = _random.between(-600, 600);
    if (_enabled(QStringLiteral("clock.drift"))) {
        _serverBaseMs = skew;
        _serverDriftMsPerHour = double(drift);
        _drifting = true;
        ++_summary.faults[QStringLiteral("clock.drift")];
    }

    // Reports each sent request to the invariants, with whether it carried an authorization and
    // whether it went to the server's own origin, so that a token sent elsewhere can be noticed.
    _net->onSent = [this](const SimNet::Sent& sent) {
        _invariants.requestSent(sent.url, !sent.authorization.isEmpty(), kOrigin,
                                _net->sameOrigin(sent.url, kOrigin));
        if (_logFile)
            log(QStringLiteral("net: %1 %2%3%4 -> %5")
                    .arg(QString::fromLatin1(sent.method), sent.url.toString(QUrl::FullyEncoded),
                         sent.authorization.isEmpty() ? QString() : QStringLiteral(" [token]"),
                         sent.redirected ? QStringLiteral(" [redirected]") : QString(),
                         sent.answer.note));
    };
    _cups->onSubmitted = [this](const SimJob& job) {
        SimProcess* live = _live();
        // The job is credited to the signed-in account only if the process that sent it is the one
        // still running. For a job of an earlier process the account is empty, since the live one
        // may be signed in as somebody else.
        _invariants.jobHandedOver(job.id, job.reportId,
                                  live && live->id() == job.process ? live->signedInAccount()
                                                                    : QString());
    };
    _cups->onEnded = [this](const SimJob& job) {
        // Only a completed job counts as a page out; a job that ended in another way is still
        // passed on to the agent below, but not to the invariants.
        if (job.state == SimJob::State::completed) _invariants.jobCompleted(job.id, job.reportId);
        // Whoever follows the job hears its end, as from cupsd: the run that sent it, or a later
        // one that found it again after a restart.
        if (SimProcess* live = _live()) live->printingService()->jobEnded(job);
    };
    _cups->onSchedulerUp = [this] {
        if (SimProcess* live = _live()) live->printingService()->schedulerCameBack();
    };
    _cups->onEvent = [this](const QString& text) {
        if (_logFile) log(text);
    };
    // A callback, so that a violation is described with the step and time at which it is found,
    // not those at which the world was built.
    _invariants.where = [this] { return _where(); };
    _invariants.log = [this](const QString& text) {
        if (_logFile) log(text);
    };
    // A violation goes to the log and the summary whatever their number, but only the first
    // shownViolations are printed. The size is read before the append: with a limit of 3, the
    // messages found at sizes 0, 1 and 2 are shown.
    _invariants.onViolation = [this](const QString& message) {
        log(message);
        if (_summary.messages.size() < _options.shownViolations) {
            std::fprintf(_options.out, "%s\n", qPrintable(message));
            std::fflush(_options.out);
        }
        _summary.messages.append(message);
    };
    if (!_options.logPath.isEmpty()) {
        _logFile = std::make_unique<QFile>(_options.logPath);
        // If the log cannot be opened the pointer is dropped and the run goes on without one;
        // log() and the callbacks test the pointer before they use it.
        if (!_logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            _logFile.reset();
    }
}

// run() ends the agent itself. This covers a world that is destroyed while its agent still runs.
SimWorld::~SimWorld() {
    if (_process && _process->running()) _process->kill();
}

// The settings text for the agent. Over loopback BASE_URL is the HTTP server's own address, port
// included, while SERVICE_HOST is the bare host name.
QByteArray SimWorld::envText() const {
    const QUrl origin = _http ? _http->baseUrl() : kOrigin;
    return "BASE_URL=" + origin.toEncoded() +
           "\nSENTRY_DSN=\nAPP_ENV=simulation\nDO_PRINTING=true\nSERVICE_HOST=" +
           origin.host().toUtf8() + "\nPUBLIC_HOST=www.example.com\nLOG_ACCESS_CODE=tulip\n";
}

void SimWorld::log(const QString& line) {
    if (!_logFile) return;
    // The folder's name differs from run to run; nothing else in the log may.
    QString text = line;
    text.replace(_dir.path(), QStringLiteral("<disk>"));
    // Stamped with virtual time and the step number, not with wall time, so that logs of two runs
    // of one seed can be compared line by line.
    const QString stamped =
        QStringLiteral("[%1 %2] %3\n")
            .arg(_stepNumber, 6)
            .arg(_scheduler.trueTime().toString(QStringLiteral("MM-dd HH:mm:ss.zzz")), text);
    _logFile->write(stamped.toUtf8());
}

QString SimWorld::_where() const {
    return QStringLiteral("seed %1 step %2 at %3 (%4)")
        .arg(_options.seed)
        .arg(_stepNumber)
        .arg(_scheduler.trueTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), _stepName);
}

// Decides whether a kind takes part in this run. The tests go in order: a kind named off is out
// whatever else is set, then come the limits of real CUPS and loopback, and only then `only`. With
// `only` holding just server.5xx, clock.drift is out but user.press stays in.
bool SimWorld::_enabled(const QString& kind) const {
    if (_options.off.contains(kind)) return false;
    // What the stand-in server cannot be made to do over loopback, and the accounts it does not
    // keep apart.
    // A real printer cannot be made to fail on cue.
    if (_options.realCups && kind.startsWith(QLatin1String("printer."))) return false;
    if (_options.loopback &&
        QStringList{QStringLiteral("server.poison"), QStringLiteral("server.redirect"),
                    QStringLiteral("server.foreign-url"), QStringLiteral("server.slow-pdf"),
                    QStringLiteral("user.accounts")}
            .contains(kind))
        return false;
    // The user's own doings stay in unless named off: `only` picks among the faults.
    if (kind.startsWith(QLatin1String("user."))) return true;
    return _options.only.isEmpty() || _options.only.contains(kind);
}

// --- clocks

qint64 SimWorld::_serverOffsetMs() const {
    // How far the server's clock is ahead of true time. With a skew of 45000 ms and a drift of 300
    // ms per hour, ten hours in give 45000 + 3000 = 48000 ms. The clamp stops the drifting part at
    // two and a half minutes, so a long run does not push the clocks apart without end.
    if (!_drifting) return _serverBaseMs;
    const qint64 drift = qint64(_serverDriftMsPerHour * double(_scheduler.now()) / double(kHour));
    return _serverBaseMs + std::clamp<qint64>(drift, -150000, 150000);
}

// Built on true time and not on the PC's clock, so a clock.jump moves the PC against the server
// and leaves the reports' end times alone.
QDateTime SimWorld::_serverNow() const {
    return _scheduler.trueTime().addMSecs(_serverOffsetMs());
}

// --- the plan

void SimWorld::_step(qint64 at, const QString& what, std::function<void()> action) {
    // The one way in which the world puts something on the scheduler. Number and name are set
    // before the action runs, so that log lines and violations raised inside it carry the right
    // step.
    _scheduler.at(at, SimScheduler::kWorld, [this, what, action = std::move(action)] {
        ++_stepNumber;
        _stepName = what;
        log(QStringLiteral("step: ") + what);
        // Real jobs that ended since the last step are booked before the action, because an action
        // may judge by the pages counted so far, as the check of the last report does.
        _countRealPages();
        action();
        // Tells _afterFire that a step has run, so the screens are checked once everything it set
        // off has settled.
        _stepDue = true;
    });
}

// Plans a fault that begins, lasts and ends. `begin` and `end` run in steps of their own, and
// `end` waits in _inForce meanwhile, so _heal can run it early.
void SimWorld::_spell(const QString& kind, qint64 at, qint64 lasting, std::function<void()> begin,
                      std::function<void()> end) {
    if (!_enabled(kind)) return;
    // Two spells of one kind do not overlap, since the end of the first would also switch off the
    // second. If one is planned from minute 100 to 140, another drawn for minute 120 is moved to
    // 141. The default of minus one day leaves the first spell of a kind where it was drawn.
    at = std::max(at, _busyUntil.value(kind, -kDay) + kMinute);
    // A spell must begin before the end of the planned days. It may last beyond them, and is then
    // ended by _heal.
    if (at >= _end) return;
    _busyUntil[kind] = at + lasting;
    // A serial of its own for the spell, so that its end step finds exactly this entry and not
    // that of another spell of the same kind.
    const quint64 id = ++_spellSerial;
    _step(at, QStringLiteral("fault begins: %1 for %2").arg(kind, minutes(lasting)),
          [this, kind, id, begin = std::move(begin), end = std::move(end)] {
              if (_healed) return;
              // Counted as it begins, not as it is planned, so the summary holds only faults that
              // really came.
              ++_summary.faults[kind];
              begin();
              _inForce.insert(id, end);
          });
    _step(at + lasting, QStringLiteral("fault ends: ") + kind, [this, id] {
        const auto found = _inForce.find(id);
        // The entry is gone if _heal has already ended the spell; running the end a second time
        // could undo something set since.
        if (found == _inForce.end()) return;
        // Copied out before the erase, which destroys the stored function and makes `found`
        // invalid.
        const std::function<void()> ending = found.value();
        _inForce.erase(found);
        ending();
    });
}

// Plans a fault with no end of its own: the action happens at one moment, and whatever must follow
// it, such as a restart, the action plans itself.
void SimWorld::_once(const QString& kind, qint64 at, std::function<void()> action) {
    if (!_enabled(kind) || at >= _end) return;
    _step(at, QStringLiteral("fault: ") + kind, [this, kind, action = std::move(action)] {
        if (_healed) return;
        ++_summary.faults[kind];
        action();
    });
}

// Ends the spells in force and keeps further ones from beginning. The flag also changes the user:
// reactions become quick, and rows, settings and the tray are left alone.
void SimWorld::_heal() {
    _healed = true;
    // The ends are taken out and the table emptied before they run, so the end steps still on the
    // scheduler find nothing to do.
    const QList<std::function<void()>> ends = _inForce.values();
    _inForce.clear();
    for (const std::function<void()>& end : ends) end();
    if (_drifting) {
        // Freezes the server's clock where it has drifted to. The offset must be read while
        // _drifting is still true; afterwards it would give the bare skew, and the clock would
        // leap back.
        _serverBaseMs = _serverOffsetMs();
        _drifting = false;
    }
}

void SimWorld::_planDay(int day) {
    const qint64 dayStart = day * kDay;
    // A look at the screens every ten minutes, whatever else happens.
    for (qint64 at = dayStart + 10 * kMinute; at <= dayStart + kDay; at += 10 * kMinute)
        _step(at, QStringLiteral("a look at the screens"), [] {});
    // These three draw from the same stream, so their order is part of what a seed means. The tray
    // has its own stream and could move without harm to the others.
    _planReports(dayStart);
    _planFaults(dayStart);
    _planUser(dayStart);
    _planTray(dayStart);
}

void SimWorld::_planReports(qint64 dayStart) {
    const QString front = _accounts.at(0);
    const auto finishes = [this](const QString& account, qint64 at) {
        // The report's details are drawn while planning and carried into the step, so what happens
        // during the run cannot change which report gets which numbers.
        const ReportDraw draw = _drawReport();
        _step(at, QStringLiteral("a report of %1 finishes").arg(account),
              [this, account, draw] { _reportFinishes(account, draw); });
    };
    // Independent arrivals: the gaps are drawn from an exponential distribution. Five an hour mean
    // a gap of twelve minutes on average, so about 60 reports in the twelve busy hours. Later gaps
    // are at least a second, which also makes sure that the loop moves on.
    const auto steady = [&](const QString& account, qint64 from, qint64 to, double perHour) {
        for (qint64 at = from + _random.exponentialMs(perHour); at < to;
             at += std::max<qint64>(kSecond, _random.exponentialMs(perHour)))
            finishes(account, at);
    };
    // The front desk: a steady day, quiet nights, and bursts as the shifts end.
    steady(front, dayStart + 2 * kHour, dayStart + 14 * kHour, 5.0);
    steady(front, dayStart + 14 * kHour, dayStart + kDay, 0.4);
    steady(front, dayStart, dayStart + 2 * kHour, 0.4);
    // Each entry is the hour of the day, then the fewest and the most reports. Hour 13.5 counts
    // from 06:00 and so means 19:30.
    for (const auto& [hour, low, high] :
         {std::tuple{6.0, 6, 12}, std::tuple{11.0, 8, 15}, std::tuple{13.5, 4, 8}}) {
        // The burst begins up to ten minutes before or after the shift's end, and its reports are
        // spread over the next five minutes. Several can share a second, which the steady work
        // rarely brings about.
        const qint64 burst = dayStart + qint64(hour * kHour) + _random.between(-10, 10) * kMinute;
        const qint64 count = _random.between(low, high);
        for (qint64 i = 0; i < count; ++i) finishes(front, burst + _random.between(0, 5 * kMinute));
    }
    // The other accounts' work, which the front desk must never see.
    steady(_accounts.at(1), dayStart + 2 * kHour, dayStart + 14 * kHour, 1.2);
    steady(_accounts.at(2), dayStart, dayStart + kDay, 0.8);
}

// Draws one day's faults. The draws are made before _spell or _once looks whether the kind is on,
// so leaving out one kind does not move the others of that seed.
void SimWorld::_planFaults(qint64 dayStart) {
    SimRandom& r = _random;
    // A random moment between two hours of this day, counted from 06:00: during(2, 14) lies
    // between 08:00 and 20:00.
    const auto during = [&](double fromHour, double toHour) {
        return dayStart + qint64(fromHour * kHour) +
               r.between(0, qint64((toHour - fromHour) * kHour));
    };
    // Around the shift ends, where batches are being printed.
    const auto nearBurst = [&] {
        // Up to 25 minutes after a shift's end: for hour 11, from 17:00 to 17:25. With a print
        // delay of up to ten minutes, that is when a burst is likely to be waiting or printing.
        const double hour = r.pick(QList<double>{6.0, 11.0, 13.5});
        return dayStart + qint64(hour * kHour) + r.between(0, 25 * kMinute);
    };
    const QString front = _accounts.at(0);

    if (r.chance(0.35)) {
        for (qint64 n = r.between(1, 3); n > 0; --n) {
            const int status = r.pick(QList<int>{500, 502, 503});
            const bool pdfToo = r.chance(0.5);
            // One spell in ten outlasts an hour, from 65 to 100 minutes; the others last 40
            // minutes at most.
            const qint64 lasting =
                r.chance(0.1) ? r.between(65, 100) * kMinute : r.between(1, 40) * kMinute;
            _spell(QStringLiteral("server.5xx"), during(1, 15), lasting,
                   [this, status, pdfToo] {
                       // The fault is set twice: these flags steer the in-process server, and the
                       // overrides below make the loopback server answer the same way. Both must
                       // begin and end together.
                       _server->faults.listStatus = status;
                       if (pdfToo) _server->faults.pdfStatus = status;
                       if (_http) {
                           ServerOverride failing;
                           failing.status = status;
                           failing.body = "{\"error\":\"the server is unwell\"}";
                           _http->setOverride(QStringLiteral("/auth/latest-services"), failing);
                           if (pdfToo) _http->setOverride(QStringLiteral("/reports/"), failing);
                       }
                   },
                   [this] {
                       // The PDF status is cleared even if this spell left it alone, which is
                       // harmless because spells of this kind do not overlap.
                       _server->faults.listStatus = _server->faults.pdfStatus = 0;
                       if (_http) {
                           ServerOverride normal;
                           // A status of zero without a hold is how this world gives a path back
                           // to its ordinary answers.
                           normal.status = 0;
                           _http->setOverride(QStringLiteral("/auth/latest-services"), normal);
                           _http->setOverride(QStringLiteral("/reports/"), normal);
                       }
                   });
        }
    }
    if (r.chance(0.2))
        _spell(QStringLiteral("server.hang"), during(2, 14), r.between(2, 20) * kMinute,
               [this] {
                   // Besides silencing the in-process list, this flag makes the constructor's
                   // request handler count loopback requests as held.
                   _server->faults.listHang = true;
                   if (_http) {
                       ServerOverride held;
                       held.status = 0;
                       held.hold = true;
                       _http->setOverride(QStringLiteral("/auth/latest-services"), held);
                   }
               },
               [this] {
                   _server->faults.listHang = false;
                   if (_http) {
                       ServerOverride normal;
                       normal.status = 0;
                       _http->setOverride(QStringLiteral("/auth/latest-services"), normal);
                   }
               });
    if (r.chance(0.05))
        _once(QStringLiteral("server.401"), during(3, 12), [this, front] {
            // The account is chosen when the fault comes and not when it is planned, so it hits
            // the session then in use, or the front desk's if there is none.
            const QString account = _session.isEmpty() ? front : _session;
            _server->revokeToken(account);
            if (_http)
                if (const SimAccount* changed = _server->account(account))
                    _http->addAccount(changed->company, changed->user, changed->password,
                                      changed->token);
            // Remembered for _userLooks: when the login screen turns up and this account is the
            // session's, the user knows that the server ended it.
            _revoked = account;
            log(QStringLiteral("the server no longer takes the token of ") + account);
        });
    if (r.chance(0.08))
        _once(QStringLiteral("server.poison"), during(2, 13),
              [this, front, draw = _drawReport()] { _reportFinishes(front, draw, true); });
    if (r.chance(0.06))
        _spell(QStringLiteral("server.redirect"), during(2, 13), r.between(5, 30) * kMinute,
               [this] { _server->faults.listRedirect = kMirror; },
               [this] { _server->faults.listRedirect.reset(); });
    if (r.chance(0.06))
        _once(QStringLiteral("server.foreign-url"), during(2, 13),
              [this, front, draw = _drawReport()] { _reportFinishes(front, draw, false, true); });
    if (r.chance(0.15)) {
        const qint64 delay = r.between(20, 90) * kSecond;
        _spell(QStringLiteral("server.slow-pdf"), nearBurst(), r.between(5, 30) * kMinute,
               [this, delay] { _server->faults.pdfDelayMs = delay; },
               [this] { _server->faults.pdfDelayMs = 0; });
    }
    if (r.chance(0.15))
        _spell(QStringLiteral("network.down"), during(1, 15), r.between(1, 20) * kMinute,
               [this] {
                   _net->down = true;
                   if (_http) _http->close();
               },
               [this] {
                   _net->down = false;
                   // Opened again on the same port, because the agent was started with an address
                   // that contains it.
                   if (_http) _http->listen(_http->port());
               });
    if (r.chance(0.05)) {
        // Of ten variants, six are a jump of two to ten minutes either way, two put the PC a day
        // ahead, and two put it 45 days back. The rarer jumps replace both the size and the
        // duration drawn above.
        const int variant = int(r.below(10));
        qint64 jump = r.between(2, 10) * kMinute * (r.chance(0.5) ? 1 : -1);
        qint64 lasting = r.between(60, 240) * kMinute;
        if (variant >= 8) {
            jump = -45 * kDay;
            lasting = r.between(60, 180) * kMinute;
        } else if (variant >= 6) {
            jump = kDay;
            lasting = r.between(10, 60) * kMinute;
        }
        _spell(QStringLiteral("clock.jump"), during(3, 12), lasting,
               [this, jump] {
                   // Added here and subtracted at the end, so the same jump is taken back exactly
                   // and the offset is not simply overwritten.
                   _pcOffsetMs += jump;
                   log(QStringLiteral("the PC's clock jumps by %1").arg(minutes(jump)));
               },
               [this, jump] {
                   _pcOffsetMs -= jump;
                   log(QStringLiteral("the PC's clock is set right again"));
               });
    }
    if (r.chance(0.15))
        _spell(QStringLiteral("printer.stop"), nearBurst(), r.between(2, 20) * kMinute,
               [this] { _cups->setStopped(kOffice, true); },
               [this] { _cups->setStopped(kOffice, false); });
    if (r.chance(0.15))
        _spell(QStringLiteral("printer.paper"), nearBurst(), r.between(1, 8) * kMinute,
               [this] { _cups->setPaperOut(kOffice, true); },
               [this] { _cups->setPaperOut(kOffice, false); });
    if (r.chance(0.03))
        _spell(QStringLiteral("printer.long-outage"), during(2, 13), r.between(30, 90) * kMinute,
               [this] { _cups->setPaperOut(kOffice, true); },
               [this] { _cups->setPaperOut(kOffice, false); });
    if (r.chance(0.1))
        for (qint64 n = r.between(1, 2); n > 0; --n)
            _once(QStringLiteral("printer.abort"), nearBurst(), [this] {
                // Aborts on both simulated queues, since the user may have changed the printer in
                // the settings since this was planned.
                for (const QString& queue : _cups->queueNames()) _cups->abortCurrent(queue);
            });
    if (r.chance(0.05))
        _spell(QStringLiteral("printer.hold"), nearBurst(), r.between(2, 10) * kMinute,
               [this] { _cups->setHoldingNew(true); }, [this] { _cups->setHoldingNew(false); });
    if (r.chance(0.1)) {
        const qint64 slow = r.between(25, 45) * kSecond;
        // Begins between 10:00 and 18:00 and lasts one to four hours, so that it can cover a whole
        // burst; a job then takes 25 to 45 seconds.
        _spell(QStringLiteral("printer.slow"), during(4, 12), r.between(60, 240) * kMinute,
               [this, slow] { _cups->setSlow(kOffice, slow); },
               [this] { _cups->setSlow(kOffice, kPrintMs); });
    }
    if (r.chance(0.12))
        for (qint64 n = r.between(1, 3); n > 0; --n) {
            const qint64 down = r.between(2, 8) * kSecond;
            _once(QStringLiteral("printer.restart"), nearBurst(),
                  [this, down] { _cups->restartScheduler(down); });
        }
    if (r.chance(0.3)) {
        const qint64 at = r.chance(0.5) ? nearBurst() : during(2, 14);
        _once(QStringLiteral("process.kill"), at, [this] {
            // Whether an agent runs is known only when the step fires: the PC may be off, or
            // another fault may have ended the process already.
            if (!_live()) return;
            _endProcess(true);
            _restartLater(10 * kSecond, 20 * kMinute);
        });
    }
    if (r.chance(0.1))
        _once(QStringLiteral("process.quit"), r.chance(0.5) ? nearBurst() : during(2, 13), [this] {
            if (!_live()) return;
            _endProcess(false);
            _restartLater(kMinute, 10 * kMinute);
        });
    if (r.chance(0.06)) {
        // Someone frees the disk within hours, or only the next morning.
        const qint64 at = during(2, 12);
        // Half of the time the disk is freed within three hours, otherwise at 09:00 the next
        // morning. Full from 11:00, hour 5, that means 24 + 3 - 5 = 22 hours.
        const qint64 lasting = r.chance(0.5) ? r.between(20, 180) * kMinute
                                             : dayStart + kDay + 3 * kHour - at;
        _spell(QStringLiteral("disk.full"), at, lasting,
               [this] {
                   if (!_disk->fill()) log(QStringLiteral("the disk has no ledger to fill yet"));
               },
               [this] { _disk->free(); });
    }
    if (r.chance(0.05)) {
        // Locked while the agent starts again: the start cannot read the stored session.
        const qint64 at = during(2, 12);
        // The lock lasts at least 15 minutes and the restart is planned within three, so the new
        // process starts while the keyring is still locked.
        _spell(QStringLiteral("keyring.locked"), at, r.between(15, 60) * kMinute,
               [this] {
                   _keyring.locked = true;
                   if (_live()) {
                       _endProcess(false);
                       _restartLater(kMinute, 3 * kMinute);
                   }
               },
               [this] { _keyring.locked = false; });
    }
}

void SimWorld::_planUser(qint64 dayStart) {
    // Every draw is made whatever is switched off, so that leaving one kind out keeps the rest
    // of a seed's plan as it was.
    SimRandom& r = _random;
    // Between 07:00 and 08:45.
    const qint64 boot = dayStart + r.between(60, 165) * kMinute;
    // Looked at as the day is planned, at 06:00: it holds on the first day and after a night with
    // the PC off. A PC left on overnight with its agent running needs no start.
    if (!_pcOn || !_live())
        _step(boot, QStringLiteral("the PC starts"), [this] {
            _pcOn = true;
            // Started with the session: the window waits in the tray.
            if (!_live()) _startProcess(_enabled(QStringLiteral("user.tray")));
        });
    // The front desk is the account the user means to use from the first day on; _userLooks signs
    // in to whatever _wanted names.
    if (dayStart == 0) _wanted = _accounts.at(0);
    const bool night = r.chance(0.55);
    const qint64 shutdown = dayStart + r.between(13 * 60, 17 * 60) * kMinute;
    if (night && _enabled(QStringLiteral("user.night")))
        _step(shutdown, QStringLiteral("the PC shuts down for the night"), [this] {
            if (_live()) _endProcess(false);
            // With the PC off, a restart still waiting on the scheduler does nothing when it
            // fires, and the next morning's start brings the agent back.
            _pcOn = false;
        });
    QList<qint64> presses;
    for (qint64 n = r.between(2, 6); n > 0; --n) presses << dayStart + r.between(150, 780) * kMinute;
    QList<qint64> pressesAsBatchesPrint;
    for (const double hour : {6.0, 11.0, 13.5}) {
        // Both draws are made before `wanted` is looked at, so a shift without a press uses up as
        // many numbers as one with a press.
        const bool wanted = r.chance(0.5);
        const qint64 after = r.between(40, 400) * kSecond;
        if (wanted) pressesAsBatchesPrint << dayStart + qint64(hour * kHour) + after;
    }
    if (_enabled(QStringLiteral("user.press"))) {
        for (const qint64 at : std::as_const(presses))
            _step(at, QStringLiteral("the user presses a row"), [this] { _userPressesRow(); });
        // Right as a shift's reports come out, someone wants one of them now.
        const qint64 delay = _settings.delay.toLongLong() * kMinute;
        // Reports print only after the delay, so the press is moved by as much. With a delay of
        // 10, hour 11 and a drawn 120 seconds, it comes at 17:12. The delay is the one in force
        // when the day is planned.
        for (const qint64 at : std::as_const(pressesAsBatchesPrint))
            _step(at + delay, QStringLiteral("the user presses a row as a batch prints"),
                  [this] { _userPressesRow(); });
    }
    const bool settings = r.chance(0.4);
    const qint64 settingsAt = dayStart + r.between(180, 720) * kMinute;
    if (settings && _enabled(QStringLiteral("user.settings")))
        _step(settingsAt, QStringLiteral("the user opens the settings"),
              [this] { _userChangesSettings(); });
    const bool accounts = r.chance(0.12);
    const QString other = _accounts.at(1 + int(r.below(2)));
    const qint64 back = r.between(10, 90) * kMinute;
    const qint64 signOut = dayStart + r.between(240, 600) * kMinute;
    if (accounts && _enabled(QStringLiteral("user.accounts")))
        _step(signOut, QStringLiteral("the user signs out to use another account"),
              [this, other, back] { _userSignsOut(other, back); });
}

// Plans the ending: the faults heal, one last report must print in time, then an hour of quiet
// passes, and finally nothing owed to an account may be missing. The steps of the later visits are
// added as they are needed.
void SimWorld::_planEnd(qint64 at) {
    _step(at, QStringLiteral("every fault heals"), [this] {
        _heal();
        _pcOn = true;
        // The user may be between two accounts at this moment with none in mind; without one
        // nobody would sign in, and the last report could not print.
        if (_wanted.isEmpty()) _wanted = _accounts.at(0);
        if (!_live()) _startProcess();
    });
    _step(at + 20 * kMinute, QStringLiteral("the last report finishes"), [this] {
        const QString account = _session.isEmpty() ? _wanted : _session;
        const QString probe = _reportFinishes(account, _drawReport());
        const qint64 delay = std::max<qint64>(0, _settings.delay.toLongLong());
        // The time allowed is the print delay plus three and a half minutes: with a delay of 10,
        // that is 810000 ms or 13.5 minutes.
        const qint64 deadline = 2 * kMinute + delay * kMinute + 90 * kSecond;
        _step(_scheduler.now() + deadline, QStringLiteral("is the last report printed?"),
              [this, probe] {
                  SimProcess* live = _live();
                  _invariants.checkLive(
                      probe, _invariants.pagesOf(probe) > 0,
                      live ? QStringLiteral("the agent shows %1, signed in as %2")
                                 .arg(live->screenName(),
                                      live->signedInAccount().isEmpty()
                                          ? QStringLiteral("nobody")
                                          : live->signedInAccount())
                           : QStringLiteral("no agent runs"));
              });
    });
    _step(at + 80 * kMinute, QStringLiteral("an hour of quiet has passed"), [this] {
        QStringList visited;
        const auto checkAccount = [this](const QString& account) {
            SimProcess* live = _live();
            const bool signedIn = live && live->signedInAccount() == account;
            // The agent's list of missed reports speaks only for the account it is signed in to,
            // so for another account an empty list is passed.
            _invariants.checkNothingLost(account, signedIn ? live->missed() : QList<Report>{},
                                         _scheduler.trueTimeAt(_sessionSince), _sessionSince);

        };
        const QString current = _session.isEmpty() ? _wanted : _session;
        checkAccount(current);
        visited << current;
        // Every other account that is still owed something is signed in to in turn.
        auto visitNext = std::make_shared<std::function<void()>>();
        *visitNext = [this, visited, checkAccount, visitNext]() mutable {
            // The closure is mutable and holds its own `visited`, which grows from turn to turn.
            // An account already visited is taken out even if it is still owed something, so the
            // visits come to an end; there is one turn at most for an account.
            QStringList owed = _invariants.accountsOwed();
            for (const QString& done : visited) owed.removeAll(done);
            if (owed.isEmpty()) {
                _step(_scheduler.now() + kSecond, QStringLiteral("the run ends"), [this] {
                    _countRealPages();
                    QSet<QString> listed;
                    // Ledger outcomes by account, read once when an account is first asked for.
                    // The callback below refers to this local, so it may be used only during the
                    // call of checkFinalMarks.
                    QHash<QString, QHash<QString, LedgerOutcome>> held;
                    SimProcess* live = _live();
                    if (live && live->scope())
                        for (const Report& row : live->table())
                            listed.insert(row.id.value_or(QString()));
                    _invariants.checkFinalMarks(
                        listed, [live, &held](const QString& account, const QString& id) {
                            if (!live) return false;
                            if (!held.contains(account))
                                held.insert(account, live->ledgerOutcomes(account));
                            // A report the ledger does not know counts as pending, and therefore
                            // as not printed.
                            const LedgerOutcome outcome =
                                held[account].value(id, LedgerOutcome::pending);
                            return outcome == LedgerOutcome::printed ||
                                   outcome == LedgerOutcome::printedLate;
                        });
                    // This is what stops _runUntil: a negative end breaks its loop even if steps
                    // are still on the scheduler.
                    _end = -1;
                });
                return;
            }
            const QString account = owed.first();
            visited << account;
            // Only the account meant is set here. The sign-in and the first-time form come from
            // _userLooks, which runs after each of the looks planned below.
            if (SimProcess* live = _live()) live->logOut();
            _session.clear();
            _setUp = false;
            _wanted = account;
            // The user looks at the screens meanwhile, as every day: signs in, fills in the form.
            for (qint64 look = 10 * kMinute; look < 70 * kMinute; look += 10 * kMinute)
                _step(_scheduler.now() + look, QStringLiteral("a look at the screens"), [] {});
            _step(_scheduler.now() + 70 * kMinute,
                  QStringLiteral("an hour after signing in as ") + account,
                  [checkAccount, account, visitNext] {
                      checkAccount(account);
                      (*visitNext)();
                  });
        };
        (*visitNext)();
    });
}

// --- the office

SimWorld::ReportDraw SimWorld::_drawReport() {
    // The duration is in minutes. The order of these three draws belongs to the seed's plan.
    ReportDraw draw;
    draw.duration = _random.between(8, 240);
    draw.car = _random.between(1000, 9999);
    draw.driver = _random.between(1, 60);
    return draw;
}

QString SimWorld::_reportFinishes(const QString& account, const ReportDraw& draw, bool poison,
                                  bool foreign) {
    SimReport report;
    // User name and serial: for "1001/front" the twelfth report gets "front-000012". The serial
    // runs across the accounts, so an id is unique even if two users had the same name.
    report.id = QStringLiteral("%1-%2")
                    .arg(account.section(QLatin1Char('/'), 1, 1))
                    .arg(++_reportSerial, 6, 10, QLatin1Char('0'));
    report.account = account;
    QDateTime end = _serverNow();
    // Cut to the whole second, the precision in which the server gives times. The exact moment is
    // kept apart in finishedAt, in true time, free of the server's skew.
    end = end.addMSecs(-end.time().msec());
    report.end = end;
    report.duration = draw.duration;
    report.start = end.addSecs(-60 * report.duration);
    report.carNumber = QStringLiteral("品川 300 あ %1").arg(draw.car);
    report.driverName = QStringLiteral("運転手 %1").arg(draw.driver);
    report.finishedAt = _scheduler.now();
    report.poison = poison;
    if (foreign) {
        QUrl url = kFiles;
        url.setPath(QStringLiteral("/r/%1.pdf").arg(report.id));
        report.foreignUrl = url;
    }
    _server->addReport(report);
    // The loopback server does not keep accounts apart, so it gets only the front desk's reports;
    // the others would otherwise show up in the front desk's list.
    if (_http && account == _accounts.at(0)) {
        ServerReport served;
        served.id = report.id;
        served.carNumber = report.carNumber;
        served.driverName = report.driverName;
        served.start = report.start;
        served.end = report.end;
        served.duration = report.duration;
        _http->addReport(served);
    }
    // The agent owes a report only if it is running, signed in to that account and set up at the
    // moment the report finishes. The invariants are told either way, so that a page of a report
    // not owed can also be recognised.
    const bool owed = _live() && account == _session && _setUp;
    _invariants.reportFinished(report.id, account, report.finishedAt, owed);
    ++_summary.reports;
    log(QStringLiteral("report %1 of %2 finishes (server end %3)%4%5%6")
            .arg(report.id, account, serverTime(end))
            .arg(owed ? QString() : QStringLiteral(", owed nothing"),
                 poison ? QStringLiteral(", unreadable record") : QString(),
                 foreign ? QStringLiteral(", PDF on another origin") : QString()));
    return report.id;
}

// --- the processes

void SimWorld::_startProcess(bool inTray) {
    // The former process object is put aside and not destroyed. Callers make sure first that no
    // agent is live, so this does not replace a running one.
    if (_process) _ended.push_back(std::move(_process));
    _process = std::make_unique<SimProcess>(*this, ++_processSerial);
    _process->onEvent = [this](const QString& text) { log(text); };
    _process->onBar = [this](const QString& text) { log(QStringLiteral("bar: ") + text); };
    ++_summary.processes;
    // Requests held for the former process are not among the new one's open requests; a count
    // carried over would end the loopback wait too early.
    _held = 0;
    // The user's unfinished intentions belonged to the former process. Left set, they could keep
    // _userLooks from planning the sign-in or the form for the new one.
    _loginPending = _setupPending = _printThemDecided = _wrongAccountPending = false;
    _process->start(inTray);
}

void SimWorld::_endProcess(bool kill) {
    SimProcess* live = _live();
    if (!live) return;
    if (kill)
        live->kill();
    else
        live->quit();
    _ended.push_back(std::move(_process));
}

void SimWorld::_restartLater(qint64 earliest, qint64 latest) {
    // One restart at a time: a second fault before the first restart adds no other.
    if (_restartPending) return;
    _restartPending = true;
    // Drawn from the user's stream, because restarts depend on how the run goes and must not shift
    // the plan's draws.
    qint64 at = _scheduler.now() + _userRandom.between(earliest, latest);
    if (!_atDesk(at) && !_healed) at = _nextMorning(at);
    // By the user's hand, or by the updater and the session, with the window in the tray.
    const bool inTray = _trayRandom.chance(0.5) && _enabled(QStringLiteral("user.tray"));
    _step(at, QStringLiteral("the agent is started again"), [this, inTray] {
        _restartPending = false;
        // The PC may have gone off or an agent may have been started meanwhile; then there is
        // nothing to do.
        if (_pcOn && !_live()) _startProcess(inTray && !_healed);
    });
}

// --- the user

bool SimWorld::_atDesk(qint64 at) const {
    // From 07:30 to 19:30, as a simulated day begins at 06:00.
    const qint64 inDay = at % kDay;
    return inDay >= 90 * kMinute && inDay < 13 * kHour + 30 * kMinute;
}

qint64 SimWorld::_nextMorning(qint64 at) {
    // 07:30 of the same simulated day, or of the next if that has passed. For 20:00, hour 14, the
    // answer falls between 07:30 and 08:30 the next morning; for 06:30 it is that same morning.
    qint64 morning = (at / kDay) * kDay + 90 * kMinute;
    if (morning <= at) morning += kDay;
    return morning + _userRandom.between(0, 60) * kMinute;
}

// How long the user takes to respond: minutes at the desk, until the next morning when away, and
// two minutes at most once the faults have healed, so that the final checks need not wait for the
// user's hours.
qint64 SimWorld::_reaction() {
    const qint64 now = _scheduler.now();
    if (_healed) return _userRandom.between(20, 120) * kSecond;
    if (_atDesk(now)) return _userRandom.between(1, 20) * kMinute;
    return _nextMorning(now) - now;
}

// The user's side of a step: looks at the screen and plans what a person would do next. It runs
// after each step, so the pending flags are needed to keep one situation from planning the same
// action again and again.
void SimWorld::_userLooks() {
    SimProcess* live = _live();
    if (!live) return;
    const qint64 now = _scheduler.now();
    if (live->screen() == SimProcess::Screen::home) {
        const QString account = live->signedInAccount();
        // The session counts from the first look that shows the wanted account at home, not from
        // the press on the login button.
        if (!account.isEmpty() && account == _wanted && _session != account) {
            _session = account;
            _sessionSince = now;
            log(QStringLiteral("the user is signed in as ") + account);
        }
        // From here on the account's finished reports are owed; until the service has started the
        // agent has no way to print them.
        if (!_session.isEmpty() && account == _session && live->serviceStarted()) _setUp = true;
        // The agent went on with a stored session on its own (the keyring answered while the
        // window waited in the tray) after the user had meant to change accounts: the user sees
        // the other account's name and signs out of it.
        if (!account.isEmpty() && !_wanted.isEmpty() && account != _wanted &&
            !_wrongAccountPending) {
            _wrongAccountPending = true;
            _step(now + _reaction(),
                  QStringLiteral("the user signs out of ") + account +
                      QStringLiteral(", not the account meant"),
                  [this, account] {
                      _wrongAccountPending = false;
                      SimProcess* process = _live();
                      // Some time has passed since this was planned: the process may be another,
                      // signed in elsewhere, or the user may want this account after all.
                      if (!process || process->signedInAccount() != account || _wanted == account)
                          return;
                      _userOpensWindow();
                      process->logOut();
                      if (_session == account) {
                          _session.clear();
                          _setUp = false;
                      }
                  });
        }
        // Signed in with no service running means that the agent still lacks its settings, so the
        // user fills in the form, once, after 10 to 90 seconds.
        if (!live->serviceStarted() && !_setupPending && !account.isEmpty() && account == _wanted) {
            _setupPending = true;
            _step(now + _userRandom.between(10, 90) * kSecond,
                  QStringLiteral("the user fills in the first-time form"), [this] {
                      _setupPending = false;
                      _userSetsUp();
                  });
        }
        if (live->missed().isEmpty()) {
            // With no missed reports left the decision is forgotten, so a later set of them is
            // decided anew. Until then it stands, and the three in ten who ignore the offer do not
            // reconsider at the next look.
            _printThemDecided = false;
        } else if (!_printThemDecided && !_healed) {
            _printThemDecided = true;
            if (_enabled(QStringLiteral("user.print-them")) && _userRandom.chance(0.7))
                _step(now + _userRandom.between(1, 30) * kMinute,
                      QStringLiteral("the user presses Print them"), [this] {
                          _userOpensWindow();
                          if (SimProcess* process = _live()) process->pressPrintThem();
                      });
        }
    }
    if (live->screen() == SimProcess::Screen::login) {
        // The agent signed out without the user: the server refused the token, or the start
        // could not read it.
        if (!_session.isEmpty() && _revoked == _session) {
            log(QStringLiteral("the server ended the session of ") + _session);
            _session.clear();
            _setUp = false;
            _revoked.clear();
        }
        // After a press the user waits for its answer before trying again.
        if (!_wanted.isEmpty() && !_loginPending && now - _lastLogin > 2 * kMinute) {
            _loginPending = true;
            _step(now + _reaction(), QStringLiteral("the user signs in as ") + _wanted, [this] {
                _loginPending = false;
                _userLogsIn();
            });
        }
    }
}

void SimWorld::_planTray(qint64 dayStart) {
    // Drawn whatever is switched off, from a stream of its own.
    SimRandom& r = _trayRandom;
    for (qint64 n = r.between(1, 3); n > 0; --n) {
        // The window is closed between 08:00 and 19:00 and stays closed for five minutes to two
        // hours. Both values are drawn before the switch is tested, which is why the loop goes on
        // instead of returning.
        const qint64 at = dayStart + r.between(120, 780) * kMinute;
        const qint64 back = r.between(5, 120) * kMinute;
        if (!_enabled(QStringLiteral("user.tray"))) continue;
        _step(at, QStringLiteral("the user closes the window"), [this, back] {
            SimProcess* live = _live();
            if (!live || _healed) return;
            live->closeToTray();
            // Planned only once the window has really been closed.
            _step(_scheduler.now() + back, QStringLiteral("the user opens the window"),
                  [this] { _userOpensWindow(); });
        });
    }
}

void SimWorld::_userOpensWindow() {
    if (SimProcess* live = _live(); live && live->inTray()) live->openFromTray();
}

void SimWorld::_userLogsIn() {
    SimProcess* live = _live();
    if (!live || _wanted.isEmpty()) return;
    _userOpensWindow();
    // The time is noted only if the agent took the press, so a press that was not taken can be
    // tried again at a later look without the two-minute wait.
    if (const SimAccount* account = _server->account(_wanted); account && live->logIn(*account))
        _lastLogin = _scheduler.now();
}

void SimWorld::_userSetsUp() {
    _userOpensWindow();
    if (SimProcess* live = _live()) live->saveSetupForm(_settings);
}

void SimWorld::_userSignsOut(const QString& next, qint64 back) {
    SimProcess* live = _live();
    if (!live || _healed || live->screen() != SimProcess::Screen::home || _session.isEmpty())
        return;
    _userOpensWindow();
    const QString main = _accounts.at(0);
    live->logOut();
    _session.clear();
    _setUp = false;
    // With nobody wanted, _userLooks does not sign in again by itself during the minutes in which
    // the user changes over.
    _wanted.clear();
    _step(_scheduler.now() + _userRandom.between(1, 5) * kMinute,
          QStringLiteral("the user means to sign in as ") + next, [this, next] { _wanted = next; });
    _step(_scheduler.now() + back, QStringLiteral("the user signs out of ") + next,
          [this, next, main] {
              // If the user wants a different account by now, or the end of the run has begun,
              // this way back to the main account no longer applies.
              if (_healed || _wanted != next) return;
              if (SimProcess* process = _live()) process->logOut();
              _session.clear();
              _setUp = false;
              _wanted.clear();
              _step(_scheduler.now() + _userRandom.between(1, 3) * kMinute,
                    QStringLiteral("the user means to sign in as ") + main,
                    [this, main] { _wanted = main; });
          });
}

void SimWorld::_userPressesRow() {
    SimProcess* live = _live();
    if (!live || !live->serviceStarted() || _healed) return;
    const QList<Report> table = live->table();
    if (table.isEmpty()) return;
    _userOpensWindow();
    QString id;
    if (_userRandom.chance(0.6)) {
        // The newest row that shows no mark yet: a report someone is waiting for.
        for (qsizetype i = table.size() - 1; i >= 0 && id.isEmpty(); --i)
            if (!table.at(i).isPrinted) id = table.at(i).id.value_or(QString());
    }
    // Used when the choice fell on a random row, or when each row already shows a mark; pressing a
    // marked row is how a reprint comes about.
    if (id.isEmpty()) id = _userRandom.pick(table).id.value_or(QString());
    // Read before the press, since the press itself may change the mark. The invariants need to
    // know whether the user saw a mark when asking for the page.
    bool marked = false;
    for (const Report& row : table)
        if (row.id == id) marked = row.isPrinted.has_value();
    if (live->pressRow(id)) {
        _invariants.rowPressed(id, marked);
        log(QStringLiteral("the user presses the row of %1 (%2)")
                .arg(id, marked ? QStringLiteral("it shows a mark") : QStringLiteral("no mark yet")));
    }
}

void SimWorld::_userChangesSettings() {
    SimProcess* live = _live();
    if (!live || _healed) return;
    _userOpensWindow();
    if (!live->openSettings()) {
        // The settings button waits while a report prints: the user tries again soon.
        if (live->serviceStarted() && live->printing())
            _step(_scheduler.now() + 20 * kSecond, QStringLiteral("the user opens the settings"),
                  [this] { _userChangesSettings(); });
        return;
    }
    _step(_scheduler.now() + _userRandom.between(5, 120) * kSecond,
          QStringLiteral("the user saves the settings"), [this] {
              SimProcess* process = _live();
              if (!process || !process->settingsOpen()) return;
              SimSettings next = _settings;
              // A delay fixed by the options is left as it is; the chance is drawn first, so the
              // user's stream moves on by that draw either way.
              if (_userRandom.chance(0.5) && !_options.delay)
                  next.delay = _userRandom.pick(QStringList{
                      QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
                      QStringLiteral("5"), QStringLiteral("10")});
              if (_userRandom.chance(0.2)) next.reportType = 1 - next.reportType;
              if (_userRandom.chance(0.2))
                  next.printer = next.printer == _printers.at(0) ? _printers.at(1) : _printers.at(0);
              // _settings follows only a save that the agent accepted. The planner reads the delay
              // from it and the first-time form is filled from it, so it has to match what the
              // agent uses.
              if (process->saveSettings(next)) {
                  _settings = next;
                  log(QStringLiteral("settings saved: printer %1, delay %2, type %3")
                          .arg(next.printer, next.delay)
                          .arg(next.reportType));
              }
              _step(_scheduler.now() + 2 * kSecond, QStringLiteral("the user closes the settings"),
                    [this] {
                        if (SimProcess* open = _live()) open->closeSettings();
                    });
          });
}

// --- the run

void SimWorld::_quiesce() {
    // Whatever the writer threads finish posts its answer back; whatever the agent does with an
    // answer may give them more. Done when a wait for them brought nothing of the agent's.
    EventCounter& counter = eventCounter();
    // One round delivers events, waits for the writers and delivers what they posted. A round in
    // which the count stays the same means that neither side has work left for the other; the
    // limit stops two that keep each other busy.
    for (int round = 0; round < 1000; ++round) {
        const qint64 before = counter.count;
        drainMainThread();
        SimProcess* live = _live();
        if (!live) return;
        live->flushWriters(_disk->full() || _stepDue);
        drainMainThread();
        if (counter.count == before) return;
    }
}

void SimWorld::_waitForLoopback() {
    // Real answers arrive in real time: the virtual clock waits for them, a while at most.
    SimProcess* live = _live();
    if (!_http || !live) return;
    // Qt opens six connections to a host: once the server holds six requests, the rest wait
    // behind them for good.
    if (_held >= SimNetwork::kConnectionsPerHost) return;
    const auto started = std::chrono::steady_clock::now();
    const auto waited = [started] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
            .count();
    };
    // Waits until only held requests are open. With three open and one held, two answers are still
    // due. It gives up after 20 seconds of real time, which the log then tells with the addresses
    // concerned.
    while (live->running() && live->openRequests() > _held && waited() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        _quiesce();
    }
    if (waited() >= 20000)
        log(QStringLiteral("over loopback, %1 requests got no answer within 20 s of real time: %2")
                .arg(live->openRequests())
                .arg(live->openRequestUrls().join(QStringLiteral(", "))));
    if (waited() >= 20000 && _logFile) _logFile->flush();
}

void SimWorld::realJobHandedOver(int process, const QByteArray& pdf) {
    SimProcess* live = _live();
    const QString report = SimServer::reportIdOfPdf(pdf).value_or(QString());
    // The real job's number is not known at this point, so 0 is passed, and the page is matched by
    // the report id read from the PDF. As with simulated jobs, the account is given only if the
    // sending process is still the live one.
    _invariants.jobHandedOver(0, report,
                              live && live->id() == process ? live->signedInAccount() : QString());
    if (_logFile) log(QStringLiteral("cups: report %1 handed to the real scheduler").arg(report));
}

void SimWorld::_countRealPages() {
#ifdef VARO_SIMULATION_WITH_CUPS
    if (!_realCups) return;
    for (const QString& queue : std::as_const(_printers)) {
        for (const CupsJob& job : _realCups->fixture.jobs(queue)) {
            // 7 canceled, 8 aborted, 9 completed: what ends a job.
            if (job.state < 7 || _realCups->ended.contains(job.id)) continue;
            // Noted before anything is reported, and for canceled and aborted jobs too, so that a
            // job is looked into once only.
            _realCups->ended.insert(job.id);
            const QString report =
                SimServer::reportIdOfPdf(CupsFixture::keptDocument(job.id)).value_or(QString());
            if (_logFile)
                log(QStringLiteral("cups: job %1 (report %2) on %3 ended in state %4")
                        .arg(job.id)
                        .arg(report, queue)
                        .arg(job.state));
            if (job.state == 9) _invariants.jobCompleted(job.id, report);
        }
    }
#endif
}

void SimWorld::_waitForRealPrinting() {
    // The real scheduler prints in real time: the virtual clock waits for what is out.
    SimProcess* live = _live();
    if (!_realCups || !live) return;
    const auto started = std::chrono::steady_clock::now();
    // Ends when nothing is out any more, when the agent stops, or after 60 seconds of real time,
    // so that a stuck printer cannot hold the run for ever.
    while (live->running() && live->printingOut() > 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        _quiesce();
    }
}

void SimWorld::_waitForGrace() {
    // The agent gives an answer past its limit a moment of real time (shortened a hundredfold
    // here) before it lets go: virtual time waits for every such timer, or it would run on.
    const auto started = std::chrono::steady_clock::now();
    // More real time is allowed where real sockets or a real scheduler take part.
    const auto bound = std::chrono::milliseconds(_http || _realCups ? 5000 : 1000);
    while (realTimersRunning() && std::chrono::steady_clock::now() - started < bound) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        _quiesce();
    }
}

// Brings the world to rest before virtual time moves on. The waits for real time come after the
// first _quiesce, because only then is it known which requests, jobs and timers are open.
void SimWorld::_afterFire() {
    _quiesce();
    _waitForGrace();
    _waitForLoopback();
    _waitForRealPrinting();
    if (SimProcess* live = _live())
        for (const QString& line : live->takeConsole())
            log(QStringLiteral("console: ") +
                (line.size() > 400 ? line.left(400) + QStringLiteral("… (%1 characters)").arg(line.size())
                                   : line));
    if (_stepDue) {
        // Cleared only now, after the waits, because _quiesce reads the flag while it flushes the
        // writers.
        _stepDue = false;
        _checkStep();
    }
}

void SimWorld::_checkStep() {
    // Plain processEvents calls outside an event loop do not deliver deferred deletions, so they
    // are sent by hand; otherwise objects given to deleteLater would pile up over the run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    idleOtherThreads();
    _countRealPages();
    if (SimProcess* live = _live(); live && live->scope())
        _invariants.checkScreens(live->signedInAccount(), live->table(), live->missed());
    // Last, so that the invariants judge the screens as the step left them, before the user
    // responds to them.
    _userLooks();
}

void SimWorld::_runUntil(qint64 until) {
    while (_end >= 0) {
        // fireNext returning false ends the loop as well: there is then nothing left to fire up to
        // that time.
        if (!_scheduler.fireNext(until)) break;
        _afterFire();
    }
}

SimSummary SimWorld::run() {
    // Real time: the executable's QElapsedTimer reads the simulated clock.
    const auto wallStart = std::chrono::steady_clock::now();
    // Set before anything is planned, because _spell and _once drop what would begin at or after
    // it.
    _end = qint64(_options.days) * kDay;
    // A day is planned only when its first step fires, so _planUser can see whether the PC was
    // left on overnight.
    for (int day = 0; day < _options.days; ++day)
        _step(day * kDay, QStringLiteral("day %1 begins").arg(day + 1), [this, day] { _planDay(day); });
    _planEnd(_end);
    // No limit in virtual time: the run ends when the last check sets _end to -1.
    _runUntil(std::numeric_limits<qint64>::max());
    // An agent still running is quit in the orderly way before the totals are read, so they
    // include what it does while closing.
    if (_live()) _endProcess(false);
    _summary.seed = _options.seed;
    _summary.days = _options.days;
    _summary.steps = _stepNumber;
    _summary.pagesOut = _invariants.pagesOut();
    _summary.violations = _invariants.counts();
    _summary.wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - wallStart)
                          .count();


    return _summary;
}
