// Runs the office simulation: seeded days of the agent's work with faults, the promise checked
// after every step.
//   varo-simulate [--seed N | --seeds A-B,C,...] [--days D] [--log FILE] [--off KIND,...]
//                 [--only KIND,...|none] [--delay MINUTES] [--expect INVARIANT] [--list]
// One line per seed, then "SUMMARY ..." lines a campaign adds up; the status is 1 when any
// invariant was broken (with --expect: unless that one alone was).

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QHashSeed>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim_invariants.h"
#include "sim_real_time.h"
#include "sim_world.h"

namespace {

QStringList names(const QMap<QString, int>& counts) {
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1:%2").arg(it.key()).arg(it.value());
    return parts;
}

int usage(FILE* out) {
    std::fprintf(out,
                 "usage: varo-simulate [--seed N | --seeds A-B,C,...] [--days D] [--log FILE]\n"
                 "                     [--off KIND,...] [--only KIND,...|none] [--delay MINUTES]\n"
                 "                     [--loopback] [--cups] [--replay-check] [--warnings]\n"
                 "                     [--expect INVARIANT] [--list]\n"
                 "  --seeds A-B,C  the seeds from A to B, then C, one after the other\n"
                 "  --days D       office days per seed (1)\n"
                 "  --log FILE     the step log\n"
                 "  --off KINDS    leaves those kinds of fault or of the user's doings out\n"
                 "  --only KINDS   those faults alone; none: no fault\n"
                 "  --delay M      the delay the user saves, always\n"
                 "  --loopback     the stand-in server over loopback HTTP instead of the double\n"
                 "  --cups         prints through CUPS on a queue of its own, in real time\n"
                 "  --replay-check runs each seed twice and compares the step logs\n"
                 "  --expect INV   a fault not mended yet: passes only if that invariant, and no\n"
                 "                 other, breaks\n"
                 "  --warnings     shows Qt's warnings\n"
                 "  --list         names every kind\n");
    return 2;
}

bool checkKinds(const QSet<QString>& kinds, FILE* out) {
    const QStringList known = simFaultKinds();
    for (const QString& kind : kinds) {
        // "--only none": the office without any fault, the user's doings alone.
        if (known.contains(kind) || kind == QLatin1String("none")) continue;
        std::fprintf(out, "unknown kind \"%s\"; --list names them\n", qPrintable(kind));
        return false;
    }
    return true;
}

// The agent's Qt warnings go to the step log's neighbour, stderr, only when asked for.
bool showWarnings = false;
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg || (showWarnings && type != QtDebugMsg && type != QtInfoMsg))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    // One processor for the whole simulation, its writer threads included: each step hands work
    // to them and waits, and a hand-over between two processors of a virtual machine costs ten
    // times one on the same processor. Threads made later inherit it.
    // VARO_SIMULATE_CPU=k takes the k-th processor this process may use, so that runs side by
    // side each get their own; "any" leaves the choice to the system.
    const QByteArray cpuChoice = qgetenv("VARO_SIMULATE_CPU");
    bool realTime = false;
    // A run on the real CUPS waits in real time for the scheduler and its helper programs: pinned,
    // it would share its processor with any simulator beside it that holds the real-time class,
    // and wait behind it (seen: a run of 37 s past its 300 s limit with twelve beside it).
    bool printsForReal = false;
    for (int i = 1; i < argc; ++i) printsForReal = printsForReal || qstrcmp(argv[i], "--cups") == 0;
    if (cpuChoice != "any" && !printsForReal) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        int cpu = sched_getcpu();
        if (!cpuChoice.isEmpty() && CPU_COUNT(&allowed) > 0) {
            int wanted = cpuChoice.toInt() % CPU_COUNT(&allowed);
            for (int i = 0; i < CPU_SETSIZE; ++i)
                if (CPU_ISSET(i, &allowed) && wanted-- == 0) {
                    cpu = i;
                    break;
                }
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        // Where the system allows it, the simulation's own thread is never put aside for the
        // writer threads on its processor: they run only while it waits for them (see
        // idleOtherThreads). Refused without the right to it; the idle class does most of it.
        sched_param first{};
        first.sched_priority = 1;
        // Never for the programs it starts.
        if (!qEnvironmentVariableIsSet("VARO_SIMULATE_NO_FIFO"))
            realTime = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &first) == 0;
    }
    // One zone for the office and its server, without summer time, whatever the machine's.
    qputenv("TZ", "JST-9");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own event loop wakes up for less than GLib's, and the simulation wakes it a lot.
    qputenv("QT_NO_GLIB", "1");
    QHashSeed::setDeterministicGlobalSeed();
    // The files go to memory where the machine has it: the disk's speed is not what this models,
    // and a full disk is modelled inside the files themselves.
    if (qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    // Our own lines keep standard output; the agent's console lines go to the step log only.
    FILE* out = fdopen(dup(STDOUT_FILENO), "w");
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);

    qInstallMessageHandler(quietMessages);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList arguments = QCoreApplication::arguments();
    QList<qint64> seeds{1};
    SimOptions options;
    options.out = out;
    // What a replay of one seed needs besides its number.
    QStringList replayOptions;
    // Runs each seed twice with a step log and tells whether the two logs are the same.
    bool replayCheck = false;
    // A fault of the agent that is known and not mended yet: its seed must still show it.
    QString expected;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        const QString value = arguments.value(i + 1);
        const auto kinds = [&value] { return value.split(QLatin1Char(','), Qt::SkipEmptyParts); };
        if (argument == QLatin1String("--help")) {
            usage(out);
            return 0;
        } else if (argument == QLatin1String("--list")) {
            for (const QString& kind : simFaultKinds()) std::fprintf(out, "%s\n", qPrintable(kind));
            return 0;
        } else if (argument == QLatin1String("--replay-check")) {
            replayCheck = true;
            continue;
        } else if (argument == QLatin1String("--loopback")) {
            options.loopback = true;
            replayOptions << argument;
            continue;
        } else if (argument == QLatin1String("--cups")) {
            options.realCups = true;
            replayOptions << argument;
            continue;
        } else if (argument == QLatin1String("--warnings")) {
            showWarnings = true;
            continue;
        } else if (i + 1 >= arguments.size()) {
            return usage(out);
        } else if (argument == QLatin1String("--seed")) {
            seeds = {value.toLongLong()};
        } else if (argument == QLatin1String("--seeds")) {
            seeds.clear();
            for (const QString& part : kinds()) {
                const qint64 first = part.section(QLatin1Char('-'), 0, 0).toLongLong();
                const qint64 last = part.contains(QLatin1Char('-'))
                                        ? part.section(QLatin1Char('-'), 1, 1).toLongLong()
                                        : first;
                if (last < first) return usage(out);
                for (qint64 seed = first; seed <= last; ++seed) seeds.append(seed);
            }
        } else if (argument == QLatin1String("--days")) {
            options.days = std::max(1, value.toInt());
        } else if (argument == QLatin1String("--log")) {
            options.logPath = value;
        } else if (argument == QLatin1String("--delay")) {
            options.delay = value;
            replayOptions << argument << value;
        } else if (argument == QLatin1String("--off")) {
            for (const QString& kind : kinds()) options.off.insert(kind);
            replayOptions << argument << value;
        } else if (argument == QLatin1String("--expect")) {
            expected = value;
            if (!SimInvariants::names().contains(expected)) {
                std::fprintf(out, "unknown invariant \"%s\"; they are: %s\n", qPrintable(expected),
                             qPrintable(SimInvariants::names().join(QStringLiteral(", "))));
                return 2;
            }
        } else if (argument == QLatin1String("--only")) {
            for (const QString& kind : kinds()) options.only.insert(kind);
            replayOptions << argument << value;
        } else {
            return usage(out);
        }
        ++i;
    }
    if (seeds.isEmpty() || !checkKinds(options.off, out) || !checkKinds(options.only, out))
        return usage(out);
    // The console lines cost time; they are written only where a step log keeps them.
    if (options.logPath.isEmpty()) QLoggingCategory::setFilterRules(QStringLiteral("varo.*=false"));

    // Real-time waits the agent makes outside its clock shrink in runs on the doubles.
    shortenRealTimers(!options.loopback && !options.realCups);
    if (replayCheck) {
        // Without the real-time class a writer thread may, rarely and only on a loaded machine,
        // answer before the agent asks whether it has: the run is the same but for the order of
        // two things at one moment. A check of exact replays needs the class.
        if (!realTime) {
            std::fprintf(out, "skipped: the real-time scheduling class is refused here (it needs "
                              "root or CAP_SYS_NICE), and replays are exact only with it\n");
            return 77;
        }
        QLoggingCategory::setFilterRules(QString());
        QTemporaryDir folder;
        // VARO_SIMULATE_KEEP keeps the two logs of the last seed for a look at what differs.
        folder.setAutoRemove(!qEnvironmentVariableIsSet("VARO_SIMULATE_KEEP"));
        if (!folder.autoRemove())
            std::fprintf(out, "the step logs stay in %s\n", qPrintable(folder.path()));
        bool same = true;
        for (const qint64 seed : std::as_const(seeds)) {
            QByteArray logs[2];
            for (int run = 0; run < 2; ++run) {
                SimOptions twice = options;
                twice.seed = quint64(seed);
                twice.logPath = folder.filePath(QStringLiteral("run%1.log").arg(run));
                twice.shownViolations = 0;
                {
                    SimWorld world(twice);
                    world.run();
                }
                QFile log(twice.logPath);
                if (log.open(QIODevice::ReadOnly)) logs[run] = log.readAll();
            }
            const bool equal = !logs[0].isEmpty() && logs[0] == logs[1];
            std::fprintf(out, "seed %lld: two runs, %lld and %lld bytes of step log: %s\n", seed,
                         qint64(logs[0].size()), qint64(logs[1].size()),
                         equal ? "the same" : "DIFFERENT");
            same = same && equal;
        }
        return same ? 0 : 1;
    }

    bool broken = false;
    QMap<QString, int> allViolations;
    for (const qint64 seed : std::as_const(seeds)) {
        options.seed = quint64(seed);
        SimSummary summary;
        {
            SimWorld world(options);
            summary = world.run();
        }
        int violations = 0;
        for (const int count : summary.violations) violations += count;
        broken = broken || violations > 0;
        for (auto it = summary.violations.cbegin(); it != summary.violations.cend(); ++it)
            allViolations[it.key()] += it.value();
        std::fprintf(out,
                     "seed %lld: %d office days, %lld reports, %lld pages out, %lld steps, %lld "
                     "starts of the agent, faults {%s}, violations %d {%s}, %.1f s\n",
                     seed, summary.days, summary.reports, summary.pagesOut, summary.steps,
                     summary.processes, qPrintable(names(summary.faults).join(QStringLiteral(", "))),
                     violations, qPrintable(names(summary.violations).join(QStringLiteral(", "))),
                     double(summary.wallMs) / 1000.0);
        std::fprintf(out, "SUMMARY seed=%lld days=%d reports=%lld pages=%lld faults=%s "
                          "violations=%s wall_ms=%lld\n",
                     seed, summary.days, summary.reports, summary.pagesOut,
                     qPrintable(names(summary.faults).join(QLatin1Char(','))),
                     qPrintable(names(summary.violations).join(QLatin1Char(','))),
                     summary.wallMs);
        if (violations > 0)
            std::fprintf(out, "replay: scripts/simulate --seed %lld --days %d %s\n", seed,
                         summary.days, qPrintable(replayOptions.join(QLatin1Char(' '))));
        std::fflush(out);
    }
    if (expected.isEmpty()) return broken ? 1 : 0;
    const int others = [&] {
        int count = 0;
        for (auto it = allViolations.cbegin(); it != allViolations.cend(); ++it)
            if (it.key() != expected) count += it.value();
        return count;
    }();
    if (!allViolations.contains(expected)) {
        std::fprintf(out,
                     "EXPECTED %s did not break: the fault this seed shows may be mended; "
                     "if so, make this a plain test without --expect\n",
                     qPrintable(expected));
        return 1;
    }
    if (others > 0) {
        std::fprintf(out, "%d violations of other invariants than the expected %s\n", others,
                     qPrintable(expected));
        return 1;
    }
    std::fprintf(out, "the known fault still shows: %s broke, as expected until it is mended\n",
                 qPrintable(expected));
    return 0;
}
