#pragma once
// What the home feature's tests share: a stand-in server with a signed-in account, error reports
// caught on loopback, and a navigator to follow.

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <memory>

#include "app/globals_guard.h"
#include "auth_navigator.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/domain/report.h"
#include "platform/sentry_client.h"
#include "report_server.h"
#include "routing/navigator.h"
#include "sentry_receiver.h"
#include "task_run.h"
#include "test_app.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"
#include "server/token_helper.h"

namespace home_test {

inline const QString kToken = QStringLiteral("token-of-c1-u1");

// What outlives each run of the agent in a restart suite: the folder of its ledger, and a
// stand-in server with the account c1/u1 that every run signs in to.
struct KeptAcrossRuns {
    QTemporaryDir disk;
    std::unique_ptr<ReportServer> server;

    // A server of its own for the next test; false when it cannot be had.
    bool open() {
        server = std::make_unique<ReportServer>();
        if (!disk.isValid() || !server->listen()) return false;
        server->addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                           kToken);
        return true;
    }
    QString ledgerPath() const { return disk.filePath(QStringLiteral("ledger.sqlite")); }
    void close() {
        server.reset();
        for (const QString& name : QDir(disk.path()).entryList(QDir::Files))
            QFile::remove(disk.filePath(name));
    }
};

inline QStringList idsOf(const QList<Report>& reports) {
    QStringList ids;
    for (const Report& report : reports) ids << report.id.value_or(QStringLiteral("<none>"));
    return ids;
}

// A report of ten minutes that ended at `end`; its car and driver are named after its id.
inline QString addReportTo(ReportServer& server, const QString& id, const QDateTime& end) {
    ServerReport report;
    report.id = id;
    report.carNumber = QStringLiteral("品川 300 あ ") + id;
    report.driverName = QStringLiteral("Driver ") + id;
    report.start = end.addSecs(-600);
    report.end = end;
    report.duration = 10;
    return server.addReport(report);
}

// A server on loopback with one account, and an application signed in to it.
struct SignedIn {
    ReportServer server;
    std::unique_ptr<TestApp> app;

    bool start() {
        if (!server.listen()) return false;
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"), kToken);
        app = std::make_unique<TestApp>(env());
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        return true;
    }

    // Printing switched off: these tests follow the fetch; the print tests switch it on.
    TestEnv env() const { return TestEnv().baseUrl(server.baseUrl()).doPrinting(false); }

    // The windows asked for, as the client wrote them.
    QStringList askedWindows() const {
        QStringList windows;
        for (const RecordedRequest& request : server.requests()) {
            if (request.path != QLatin1String("/auth/latest-services")) continue;
            windows << request.url.query(QUrl::FullyEncoded).remove(QStringLiteral("datetime="));
        }
        return windows;
    }

    QString addReport(const QString& id, const QDateTime& end) {
        return addReportTo(server, id, end);
    }
};

// Error reports caught by a stand-in error-tracking service.
class ErrorReports {
public:
    ErrorReports() : _client(&_network) {
        SentryOptions options;
        options.dsn = _receiver.dsn();
        options.environment = QStringLiteral("test");
        options.release = QStringLiteral("home-tests");
        _client.init(options);
        _globals.setErrorTracking(&_client);
    }

    // The exception texts of every report so far, once all of them have arrived.
    QStringList settled() {
        QElapsedTimer clock;
        clock.start();
        while (_client.pendingEnvelopes() > 0 && clock.elapsed() < 5000) QTest::qWait(5);
        QStringList texts;
        for (const QJsonObject& event : _receiver.events()) {
            const QJsonArray values = event.value(QStringLiteral("exception"))
                                          .toObject()
                                          .value(QStringLiteral("values"))
                                          .toArray();
            texts << values.first().toObject().value(QStringLiteral("value")).toString();
        }
        return texts;
    }
    void clear() {
        settled();
        _receiver.clear();
    }

private:
    QNetworkAccessManager _network;
    SentryReceiver _receiver;
    SentryClient _client;
    GlobalsGuard _globals;  // last: the client before is back while this one still lives
};

// What each test function of a home suite starts from: a fresh application signed in to its own
// server, its error reports caught, and no report id remembered from the test before.
struct FreshSession {
    std::unique_ptr<SignedIn> env;
    std::unique_ptr<ErrorReports> errors;

    bool begin() {
        env = std::make_unique<SignedIn>();
        if (!env->start()) return false;
        errors = std::make_unique<ErrorReports>();
        return true;
    }
    void end() {
        errors.reset();
        env.reset();
    }

    TestApp& app() { return *env->app; }
    state::Scope& scope() { return *env->app->scope; }
};

// Blank screens for every route; `changes` counts navigations.
using BlankNavigator = TestNavigator;

}  // namespace home_test
