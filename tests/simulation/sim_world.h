#pragma once
// The simulated office: true time, the report server with its own clock, the network, the
// print system, the session's keyring, the disk, the user and the agent's processes, all driven
// from one seed. `run` plays the office days, then heals every fault, sends one last report and
// lets an hour pass in quiet, checking the promise after every step; the same seed plays the
// same run, step for step.

#include <QFile>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sim_disk.h"
#include "sim_invariants.h"
#include "sim_keyring.h"
#include "sim_network.h"
#include "sim_printing.h"
#include "sim_process.h"
#include "sim_random.h"
#include "sim_scheduler.h"
#include "sim_server.h"

class ReportServer;

struct SimOptions {
    quint64 seed = 1;
    int days = 1;
    // Kinds of fault left out ("printer.stop"), or, when `only` is not empty, the only ones.
    QSet<QString> off;
    QSet<QString> only;
    QString logPath;  // the step log; none when empty
    std::optional<QString> delay;  // the delay the user saves, always; else drawn from the seed
    // The stand-in server itself over loopback HTTP, reached through the program's own network
    // access: slower, and replayed only as closely as real sockets allow.
    bool loopback = false;
    // The program's own printing service on a CUPS queue of the simulation's own, in real
    // time; the printer's own faults are then left out.
    bool realCups = false;
    FILE* out = stderr;
    int shownViolations = 5;
};

struct SimSummary {
    quint64 seed = 0;
    int days = 0;
    qint64 steps = 0;
    qint64 reports = 0;
    qint64 pagesOut = 0;
    qint64 processes = 0;
    QMap<QString, int> faults;
    QMap<QString, int> violations;
    QStringList messages;
    qint64 wallMs = 0;
};

// Every kind of fault the simulation can inject, as the command line names them.
QStringList simFaultKinds();

class SimWorld : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kNever = 1LL << 50;

    explicit SimWorld(SimOptions options);
    ~SimWorld() override;

    SimSummary run();

    // What the processes are built on.
    SimScheduler& scheduler() { return _scheduler; }
    SimNet& net() { return *_net; }
    SimCups& cups() { return *_cups; }
    SimKeyring& keyring() { return _keyring; }
    SimDisk& disk() { return *_disk; }
    QByteArray envText() const;
    bool overLoopback() const { return _http != nullptr; }
    bool onRealCups() const { return _options.realCups; }
    // A process handed a document to the real print system.
    void realJobHandedOver(int process, const QByteArray& pdf);
    qint64 pcOffsetMs() const { return _pcOffsetMs; }
    void log(const QString& line);

private:
    // The plan: what happens when, drawn a day at a time.
    void _planDay(int day);
    void _planReports(qint64 dayStart);
    void _planFaults(qint64 dayStart);
    void _planUser(qint64 dayStart);
    void _planEnd(qint64 at);
    void _step(qint64 at, const QString& what, std::function<void()> action);
    void _spell(const QString& kind, qint64 at, qint64 lasting, std::function<void()> begin,
                std::function<void()> end);
    void _once(const QString& kind, qint64 at, std::function<void()> action);
    bool _enabled(const QString& kind) const;
    void _heal();

    // The run.
    void _runUntil(qint64 until);
    void _afterFire();
    void _quiesce();
    void _checkStep();
    QString _where() const;

    // The office.
    // What a report is made of, drawn when it is planned.
    struct ReportDraw {
        qint64 duration = 0;
        qint64 car = 0;
        qint64 driver = 0;
    };
    ReportDraw _drawReport();
    QString _reportFinishes(const QString& account, const ReportDraw& draw, bool poison = false,
                            bool foreign = false);
    qint64 _serverOffsetMs() const;
    QDateTime _serverNow() const;

    // The agent's processes.
    void _startProcess(bool inTray = false);
    void _endProcess(bool kill);
    SimProcess* _live() const { return _process && _process->running() ? _process.get() : nullptr; }
    void _restartLater(qint64 earliest, qint64 latest);

    // The user.
    void _userLooks();
    void _userLogsIn();
    void _userSetsUp();
    void _userSignsOut(const QString& next, qint64 back);
    void _userPressesRow();
    void _userChangesSettings();
    void _planTray(qint64 dayStart);
    // Whatever the user does on the screens, the window is opened from the tray first.
    void _userOpensWindow();
    bool _atDesk(qint64 at) const;
    qint64 _reaction();
    qint64 _nextMorning(qint64 at);

    SimOptions _options;
    SimRandom _random;      // the plan: what happens when
    SimRandom _userRandom;  // the user's choices, which depend on what the agent shows
    SimRandom _trayRandom;  // the window and the tray: a stream of its own, added later
    SimScheduler _scheduler;
    QTemporaryDir _dir;
    std::unique_ptr<SimServer> _server;
    std::unique_ptr<ReportServer> _http;  // over loopback only
    int _held = 0;                        // list requests it holds without an answer
    void _waitForLoopback();
    void _waitForRealPrinting();
    void _waitForGrace();
    void _countRealPages();
    // The real print system's side, when the seeds print for real.
    struct RealCups;
    std::unique_ptr<RealCups> _realCups;
    QStringList _printers;  // the queues the user may choose, the office's first
    std::unique_ptr<SimNet> _net;
    std::unique_ptr<SimCups> _cups;
    SimKeyring _keyring;
    std::unique_ptr<SimDisk> _disk;
    std::unique_ptr<SimProcess> _process;
    // Processes that ended: their seams stay, since a frame of theirs may still point there.
    std::vector<std::unique_ptr<SimProcess>> _ended;
    SimInvariants _invariants;
    SimSummary _summary;
    std::unique_ptr<QFile> _logFile;

    // Clocks: the PC's offset from true time, and the server's, which may drift.
    qint64 _pcOffsetMs = 0;
    qint64 _serverBaseMs = 0;
    double _serverDriftMsPerHour = 0;
    bool _drifting = false;

    // The office's people and the state of their session, as the user knows it.
    QStringList _accounts;   // account keys; the first is the front desk's own
    QString _wanted;         // the account the user means to be signed in to; empty: none
    QString _session;        // the session in force: signed in and not signed out
    bool _setUp = false;     // its printing is set up: the agent owes it its reports
    qint64 _sessionSince = 0;
    QString _revoked;        // the account whose token the server stopped taking
    SimSettings _settings;
    bool _pcOn = false;
    bool _healed = false;
    bool _loginPending = false;
    bool _wrongAccountPending = false;  // the user means to leave an account not wanted
    qint64 _lastLogin = -kNever;
    bool _setupPending = false;
    bool _printThemDecided = false;
    bool _restartPending = false;
    QMap<QString, qint64> _busyUntil;  // a kind of spell does not overlap itself
    QMap<quint64, std::function<void()>> _inForce;
    quint64 _spellSerial = 0;
    qint64 _reportSerial = 0;
    int _processSerial = 0;

    // Steps.
    qint64 _stepNumber = 0;
    bool _stepDue = false;
    QString _stepName;
    qint64 _end = 0;
};
