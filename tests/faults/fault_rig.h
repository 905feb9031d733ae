#pragma once
// What the fault tests share: the agent's scope signed in to the stand-in server, printing through
// the real CUPS, error reports caught on loopback, and the home screen's heartbeat on the virtual
// clock, closed the way the real screen closes when the session ends.

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <memory>

#include "../home/home_fixture.h"
#include "features/home/application/timer_controller.h"
#include "features/logs/data/log_provider.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "observed_printing.h"
#include "platform/config.h"
#include "platform/log_store.h"
#include "core/console.h"

namespace fault_test {

using namespace std::chrono_literals;
using home_test::ErrorReports;
using home_test::SignedIn;

inline const QString kFetchFailedLine =
    QStringLiteral("Fetching reports from repo failed returning empty []");
inline const QString kPrintedLine = QStringLiteral("PRINT NEW REPORTS IF ANY!");

struct Rig {
    ObservedPrinting cups;  // first, so that it outlives the scope
    SignedIn env;
    std::unique_ptr<ErrorReports> errors;
    std::unique_ptr<TestNavigator> navigator;
    std::unique_ptr<HomePageState> home;
    ConsoleCapture console;

    ~Rig() {
        home.reset();
        navigator.reset();
        errors.reset();
    }

    bool start(const QString& printer) {
        if (!env.start()) return false;
        Config::loadFromText(TestEnv().baseUrl(env.server.baseUrl()));
        env.app->services.printing = &cups;
        errors = std::make_unique<ErrorReports>();
        // Before any controller exists, so that controllers capture it as their view context.
        navigator = std::make_unique<TestNavigator>(scope());
        scope().set(selectedPrinterUrlProvider, printer);
        return true;
    }

    TestApp& app() { return *env.app; }
    state::Scope& scope() { return *env.app->scope; }

    // The home screen with the service started; the navigator's move to the login screen closes
    // it, as leaving the real screen does.
    void showHome(const QString& delay) {
        scope().set(serviceStartedProvider, true);
        scope().read(delayControllerProvider)->setText(delay);
        home = std::make_unique<HomePageState>(scope());
        home->initState();
        home->didChangeDependencies();
        QObject::connect(navigator->navigator(), &Navigator::routesChanged, home.get(), [this] {
            if (navigator->navigator()->routeNames().contains(QStringLiteral("/login")))
                home->dispose();
        });
    }

    QString finish(const QString& id) { return env.addReport(id, app().time.now()); }

    // Real time for the server, the keyring and CUPS; the virtual clock moves by `step` whenever
    // no print request is out, until `done` holds.
    template <class Done>
    bool runUntil(Done done, std::chrono::milliseconds step = 1s, int realMs = 60000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < realMs) {
            QTest::qWait(10);
            if (done()) break;
            if (*cups.busy == 0) app().time.advance(step);
        }
        return done();
    }

    // Real time only, in short steps: for what the clock has already set going.
    template <class Done>
    static bool settle(Done done, int realMs = 5000) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < realMs) QTest::qWait(2);
        return done();
    }

    qsizetype consoleCount(const QString& line) const { return console.lines().count(line); }

    std::optional<bool> markOf(const QString& id) {
        for (const Report& report : scope().read(reportListProvider))
            if (report.id == id) return report.isPrinted;
        return std::nullopt;
    }

    QStringList listed() { return home_test::idsOf(scope().read(reportListProvider)); }

    // How often each report's PDF was asked for.
    int pdfRequestsOf(const QString& id) const {
        int count = 0;
        for (const RecordedRequest& request : env.server.requests())
            if (request.path == QStringLiteral("/reports/%1.pdf").arg(id)) ++count;
        return count;
    }
    int pdfRequests() const {
        int count = 0;
        for (const RecordedRequest& request : env.server.requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) ++count;
        return count;
    }

    QList<LogEntry> logs() { return scope().read(logProvider)->entries(); }
    QStringList errorLogs() {
        QStringList messages;
        for (const LogEntry& entry : logs())
            if (entry.level == LogLevel::error) messages << entry.message;
        return messages;
    }
};

}  // namespace fault_test
