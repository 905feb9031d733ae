// Start-up time: the program's own start-up up to a painted screen, then a clean exit. Timed from
// outside by hyperfine (bench/run); prints its own view as one line.
// Usage: bench_startup                 no stored session: up to the first paint of the first
//                                      screen (the session check's splash)
//        bench_startup prepare         once, before the timed runs of "restored": a signed-in
//                                      user (settings and keyring) and a 30-day report ledger of
//                                      3000 rows in the program's own per-user places
//        bench_startup restored        that session restored: up to the first paint of the home
//                                      screen's table with its 49 rows from the ledger; the
//                                      server is the one at VARO_BENCH_BASE_URL (bench/run starts
//                                      the stand-in server for it)

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "app/agent.h"
#include "app/my_app.h"
#include "bench_ledger.h"
#include "bench_rig.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/domain/report.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/report_table.h"
#include "features/home/presentation/report_table_model.h"
#include "platform/ledger_store.h"
#include "routing/navigator.h"
#include "state/scope.h"

namespace {

constexpr int kLedgerRows = 3000;  // 30 days of 100 reports
constexpr int kShownRows = int(ReportList::kMaxLength);
const LedgerAccount& kAccount = bench::kLedgerAccount;

// Quits once the first screen has been painted (or, when `untilRows`, once the home screen's
// table has been painted with that many rows); the quit is queued, so the paint pass under way
// (the whole window, top to bottom) ends first.
class FirstPaint : public QObject {
public:
    FirstPaint(MyApp* window, QElapsedTimer* clock, int untilRows)
        : _window(window), _clock(clock), _untilRows(untilRows) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The home screen's first event comes while its constructor runs: the pause is over.
        if (_homeBegunAt < 0 && qobject_cast<HomePage*>(watched))
            _homeBegunAt = _clock->nsecsElapsed();
        if (event->type() != QEvent::Paint || _done || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* screen = _window->navigator()->currentScreen();
        if (!screen || (widget != screen && !screen->isAncestorOf(widget))) return false;
        if (_firstPaintAt < 0) _firstPaintAt = _clock->nsecsElapsed();
        if (_untilRows > 0) {
            if (!qobject_cast<HomePage*>(screen)) return false;
            if (_homePaintAt < 0) _homePaintAt = _clock->nsecsElapsed();
            if (!_table) _table = screen->findChild<ReportTable*>();
            if (!_table || widget != _table->rows()->viewport() ||
                _table->model()->rowCount() != _untilRows)
                return false;
        }
        _done = true;
        _doneAt = _clock->nsecsElapsed();
        if (_table) _rows = _table->model()->rowCount();
        // exit, not quit: a quit first closes the windows, and the agent's window refuses that
        // while a tray holds it.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return false;
    }
    qint64 firstPaintAt() const { return _firstPaintAt; }
    qint64 homeBegunAt() const { return _homeBegunAt; }
    qint64 homePaintAt() const { return _homePaintAt; }
    qint64 doneAt() const { return _doneAt; }
    // The table's rows when it was painted, or now while the window lives.
    int rows() const { return _done || !_table ? _rows : _table->model()->rowCount(); }

private:
    MyApp* _window;
    QElapsedTimer* _clock;
    int _untilRows;
    ReportTable* _table = nullptr;
    bool _done = false;
    qint64 _firstPaintAt = -1;
    qint64 _homeBegunAt = -1;
    qint64 _homePaintAt = -1;
    qint64 _doneAt = -1;
    int _rows = -1;
};

// A signed-in user of the stand-in server with saved print settings, its token in the keyring,
// and a ledger of 30 days written through the program's own store, a report a cycle as the
// agent writes it: listed, taken, then its outcome. The newest row is two minutes old, the
// oldest 29.9 days: the timed runs that follow find every row within the retention.
int prepare() {
    setProgramNames();
    SystemTimeSource time;
    const std::unique_ptr<SettingsStore> settings = SettingsStore::createDefault();
    settings->setStringList(SettingsKey::userInfoList, {kAccount.companyId, kAccount.userId});
    settings->setBool(SettingsKey::startService, true);
    settings->setString(SettingsKey::selectedPrinter,
                        qEnvironmentVariable("VARO_TEST_PRINTER", QStringLiteral("none")));
    settings->setString(SettingsKey::delay, QStringLiteral("0"));
    // The keyring entry the program itself reads.
    KeychainSecretStore secrets(QStringLiteral("VARO Printer"), &time);
    try {
        bench::runToEnd(TokenHelper(settings.get(), &secrets).save(bench::kToken));
    } catch (const std::exception&) {
        bench::Rig::fail("the keyring cannot take the token (run under bench/run's keyring)");
        return 2;
    }

    const QString path = LedgerStore::defaultPath();
    const QString baseUrl =
        qEnvironmentVariable("VARO_BENCH_BASE_URL", QStringLiteral("http://127.0.0.1:8765"));
    const std::optional<qint64> bytes = bench::writeLedgerMonth(path, kLedgerRows, baseUrl, time.now());
    if (!bytes) return 2;
    std::printf("{\"ledger_rows\": %d, \"ledger_bytes\": %lld, \"ledger\": \"%s\"}\n", kLedgerRows,
                qlonglong(*bytes), qPrintable(path));
    return 0;
}

// The packaged configuration, with the server address of the bench's stand-in server.
QByteArray configurationFor(const QByteArray& baseUrl) {
    QFile packaged(QStringLiteral(":/.env"));
    if (!packaged.open(QIODevice::ReadOnly)) return {};
    QByteArray text;
    for (const QByteArray& line : packaged.readAll().split('\n'))
        text += (line.startsWith("BASE_URL=") ? "BASE_URL=" + baseUrl : line) + '\n';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    // The same steps as runAgent, with a watcher on the window before it is shown.
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("prepare")) return prepare();
    const bool restored = mode == QLatin1String("restored");
    if (!restored && !mode.isEmpty()) {
        std::fprintf(stderr, "usage: bench_startup [prepare|restored]\n");
        return 2;
    }
    AgentOptions options;
    if (restored) {
        const QByteArray baseUrl = qgetenv("VARO_BENCH_BASE_URL");
        if (baseUrl.isEmpty()) {
            std::fprintf(stderr, "restored: VARO_BENCH_BASE_URL names no stand-in server\n");
            return 2;
        }
        options.envText = configurationFor(baseUrl);
    }
    std::unique_ptr<Agent> agent = startProgram(options);
    if (!agent) return 1;
    FirstPaint watcher(agent->window(), &clock, restored ? kShownRows : 0);
    app.installEventFilter(&watcher);
    // When the session check answered: from then on the screen waits its one-second pause.
    qint64 answeredAt = -1;
    QObject answer;
    if (restored)
        agent->scope().listen(authStateProvider, &answer, [&] {
            if (answeredAt < 0 && !agent->scope().read(authStateProvider).isLoading())
                answeredAt = clock.nsecsElapsed();
        });
    // A screen that never paints is a failure, not a hang.
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(2); });
    agent->window()->show();
    const int code = app.exec();
    const qint64 loopEndedAt = clock.nsecsElapsed();
    if (watcher.doneAt() < 0) {
        std::fprintf(stderr, restored ? "the home screen was never painted with %d rows (%d)\n"
                                      : "the first screen was never painted\n",
                     kShownRows, watcher.rows());
        return code ? code : 3;
    }
    const qlonglong idsKnown = qlonglong(receivedReportIds().size());
    agent.reset();
    // Teardown is part of what hyperfine times; said apart here so a slow exit shows as such.
    if (restored)
        std::printf(
            "{\"first_paint_ms\": %.1f, \"answered_ms\": %.1f, \"home_begun_ms\": %.1f, "
            "\"home_paint_ms\": %.1f, \"rows_paint_ms\": %.1f, \"rows\": %d, \"ids_known\": %lld, "
            "\"loop_end_ms\": %.1f, \"agent_gone_ms\": %.1f}\n",
            watcher.firstPaintAt() / 1e6, answeredAt / 1e6, watcher.homeBegunAt() / 1e6,
            watcher.homePaintAt() / 1e6,
            watcher.doneAt() / 1e6, watcher.rows(), idsKnown, loopEndedAt / 1e6,
            clock.nsecsElapsed() / 1e6);
    else
        std::printf("{\"first_paint_ms\": %.1f, \"loop_end_ms\": %.1f, \"agent_gone_ms\": %.1f}\n",
                    watcher.doneAt() / 1e6, loopEndedAt / 1e6, clock.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    return 0;
}
