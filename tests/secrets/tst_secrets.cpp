// Secrets kept: after a whole session (sign in, save the settings, a report printed, an error
// reported, sign out) the access token is in no file, log entry, console line or error report, and
// the password nowhere at all. And no request trusts a certificate it cannot verify.

#include <QDirIterator>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "crashing_child_env.h"

#include "../faults/fault_rig.h"
#include "app/globals_guard.h"
#include "cups_fixture.h"
#include "features/authentication/application/auth_service.h"
#include "features/authentication/data/auth_repository.h"
#include "features/home/data/home_page_repository.h"
#include "platform/crash_record.h"
#include "source_paths.h"
#include "task_run.h"

using namespace std::chrono_literals;
using fault_test::kPrintedLine;

namespace {

// Runs sessions of the app against test servers and then looks for a password and a token in
// everything those sessions leave behind. spellings() turns a secret into its byte forms, which
// are searched for in files, in error reports and in request headers, while anyHolds() searches
// log and console text. Most searches are paired with a check that there was something to search,
// since an empty list would pass. The tests build their servers and app as locals; what they share
// is qtMessages and the standard folders, which initTestCase() moves to test mode before the first
// session starts.
const QString kCompany = QStringLiteral("c-secret");
const QString kUser = QStringLiteral("u-secret");
// Space, "&" and "=" are in here because encodings change them, so a leak in a form body or an
// address looks different from the text typed.
const QString kPassword = QStringLiteral("Pw-9Xk!q 7&=secret");
const QString kToken = QStringLiteral("tok-Zq8#7731+/=unseen");

// At namespace scope because a Qt message handler is a plain function with no place for a pointer
// to the test. The session test empties it before it installs the handler.
QStringList qtMessages;

// Takes messages of every type and passes none on, so while it is installed they are collected
// here and do not reach the handler that was there before.
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    qtMessages << text;
}

// Every way a text could sit in a file or a message: as typed, form- and percent-encoded, and in
// the UTF-16 of a Windows or Qt store.
QList<QByteArray> spellings(const QString& secret) {
    // The space is excluded from the encoding so that it can become "+" afterwards. A real "+" is
    // "%2B" by then and cannot be confused with it. For "a b&c" the forms are "a%20b%26c" and
    // "a+b%26c".
    QByteArray form = QUrl::toPercentEncoding(secret, " ");
    form.replace(' ', '+');
    // The length is given in bytes, two for each UTF-16 unit. It has to be explicit: an ASCII
    // letter has a zero byte in UTF-16, and a text read up to the first zero would end after one
    // letter.
    const QByteArray utf16(reinterpret_cast<const char*>(secret.utf16()), secret.size() * 2);
    return {secret.toUtf8(), QUrl::toPercentEncoding(secret), form, utf16};
}

// The files below `folder` holding any spelling of the secret.
QStringList filesHolding(const QString& folder, const QString& secret) {
    QStringList found;
    // Hidden and system entries are asked for as well, since settings and stores often sit in dot
    // files. A folder that does not exist yields no entries and so an empty result.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly)) continue;
        // Read whole, so that a secret cannot be missed by lying across two blocks.
        const QByteArray bytes = file.readAll();
        // A file is added once for each spelling found in it, so the same name can occur several
        // times. Callers only ask whether the list is empty and print it on failure.
        for (const QByteArray& spelling : spellings(secret))
            if (bytes.contains(spelling)) found << file.fileName();
    }
    return found;
}

// Looks for the secret as typed, in text that is already decoded. An empty list holds nothing,
// which is why the session test checks separately that there were log entries.
bool anyHolds(const QStringList& texts, const QString& secret) {
    return std::any_of(texts.cbegin(), texts.cend(),
                       [&](const QString& text) { return text.contains(secret); });
}

// A self-signed certificate and its key, made with the openssl tool.
bool makeCertificate(const QString& folder, QSslCertificate* certificate, QSslKey* key) {
    const QString certPath = folder + QStringLiteral("/cert.pem");
    const QString keyPath = folder + QStringLiteral("/key.pem");
    QProcess openssl;
    // "-nodes" leaves the key without a passphrase, as QSslKey is given none below. Two days of
    // validity outlast the test, so expiry is not what makes the certificate unverifiable: nobody
    // but itself has signed it.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath});
    // waitForFinished() also returns false when the tool could not be started, so a machine
    // without openssl ends here, with both results untouched.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return false;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) return false;
    *certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    *key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    // Text that cannot be parsed gives a null certificate or key and no error, so this is where a
    // bad file is noticed.
    return !certificate->isNull() && !key->isNull();
}

}  // namespace

// QtTest runs the slots in the order declared, each on its own. Within a test the order of the
// locals matters: clients hold pointers to the app's network and time, so they are declared after
// the app and destroyed before it.
class TestSecrets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // In test mode QStandardPaths answers with folders apart from the user's own. The session
    // writes there, and the search at its end asks for the same locations, so the mode has to be
    // set before either.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs one full session with real printing through CUPS and one forced server failure, lets
    // all output settle, and only then searches files, log, console, Qt messages and error reports
    // for both secrets.
    void sessionLeavesNoSecretBehind() {
        CupsFixture cupsSetup;
        // A non-empty text says what the machine lacks for printing. The skip leaves the test
        // here, before a server or an app exists.
        if (const QString missing = cupsSetup.missingSetup(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        ObservedPrinting cups;
        ReportServer server;
        QVERIFY(server.listen());
        server.addAccount(kCompany, kUser, kPassword, kToken);
        SentryReceiver receiver;
        auto app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        // The app gets a bare pointer, so the printing object is declared before the app and
        // outlives it.
        app->services.printing = &cups;
        SentryClient sentry(&app->network, &app->time);
        sentry.init({receiver.dsn(), QStringLiteral("test"), QStringLiteral("secrets")});
        // Declared after the client it is handed, so the guard is destroyed first and the client
        // is still alive at that moment.
        GlobalsGuard globals;
        globals.setErrorTracking(&sentry);
        state::Scope& scope = *app->scope;
        TestNavigator navigator(scope);
        // Console and Qt messages are captured from before the sign-in, because that is where the
        // password is used.
        ConsoleCapture console;
        qtMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);

        // Sign in as the login screen does, then the first save of the print settings.
        QCOMPARE(await(scope.read(authServiceProvider)->logIn(kCompany, kUser, kPassword)),
                 std::nullopt);
        const std::shared_ptr<HomePageController> controller =
            scope.read(homePageControllerProvider);
        await(controller->savePrintingParameters("5", "0", "10", "7", cupsSetup.testPrinter(), "0",
                                                 "100", 0));
        await(controller->getUserInfo());
        // Checked at once, so that a printer that was not taken over fails here and not after the
        // minute of waiting below.
        QCOMPARE(scope.read(selectedPrinterUrlProvider), cupsSetup.testPrinter());

        // The first cycle meets a failing server (an error report goes out); the second prints.
        ServerReport record;
        record.carNumber = QStringLiteral("品川 300 あ 77-31");
        record.driverName = QStringLiteral("Sato");
        record.end = app->time.now();
        // 600 seconds are 10 minutes, the duration given in the next line, so the record agrees
        // with itself.
        record.start = record.end.addSecs(-600);
        record.duration = 10;
        const QString id = server.addReport(record);
        // The failing answer echoes the token; the report's excerpt of it must not.
        ServerOverride failing{500,
                               "{\"error\":\"down\",\"token\":\"" + kToken.toUtf8() +
                                   "\",\"seen\":\"Authorization: Bearer " + kToken.toUtf8() + "\"}",
                               "application/json"};
        // One failing answer only. The cycle after it gets the server's real list, without which
        // nothing would ever be printed.
        failing.times = 1;
        server.setOverride(QStringLiteral("/auth/latest-services"), failing);
        HomePageState home(scope);
        scope.set(serviceStartedProvider, true);
        home.initState();
        home.didChangeDependencies();
        QElapsedTimer elapsed;
        elapsed.start();
        // Requires exactly one report, so a report listed twice would keep this false and fail the
        // test. The flag is compared with true, so any other state counts as not printed.
        const auto printed = [&] {
            const QList<Report> reports = scope.read(reportListProvider);
            return reports.size() == 1 && reports.first().isPrinted == true;
        };
        // The limit of 60 seconds runs on the real clock, since the app's clock moves only when
        // the loop moves it.
        while (!printed() && elapsed.elapsed() < 60000) {
            QTest::qWait(10);
            // The app's time stands still while a printing call is running, so a slow printer
            // cannot use up time limits measured on it. Otherwise each round of about 10 ms adds
            // 500 ms, and a minute of app time passes in 120 rounds.
            if (*cups.busy == 0) app->time.advance(500ms);
        }
        QVERIFY(printed());
        QCOMPARE(scope.read(reportListProvider).first().id, std::optional<QString>(id));
        // The report travels over the network after the failing cycle has gone on, so its arrival
        // has to be waited for.
        QTRY_VERIFY(receiver.events().size() >= 1);
        QCOMPARE(receiver.events().constFirst()["contexts"]["exchange"]["status_code"].toInt(),
                 500);

        // Sign out; the token leaves the credential store too.
        await(controller->logOut());
        QCOMPARE(navigator.navigator()->routeNames(), QStringList{QStringLiteral("/login")});
        home.dispose();
        // Read again on each try, since the token may leave the store a little after logOut() has
        // finished.
        QTRY_VERIFY(!await(app->secrets->read(SettingsKey::personalToken)));
        // Everything still under way has to land before the search: the log is flushed, and the
        // client must have no envelope left to send. A secret in a late line or report would
        // otherwise go unseen.
        await(scope.read(logProvider)->flush());
        QTRY_COMPARE(sentry.pendingEnvelopes(), 0);
        qInstallMessageHandler(previous);

        // The session really used the token: the server saw it.
        QVERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                            [](const RecordedRequest& r) {
                                return r.header("Authorization") == "Bearer " + kToken.toUtf8();
                            }));
        QStringList logMessages;
        for (const LogEntry& entry : scope.read(logProvider)->entries())
            logMessages << entry.message;
        // Without entries the search of the log below would pass without having looked at
        // anything.
        QVERIFY(!logMessages.isEmpty());
        QStringList reports;
        for (const SentryReceiver::ReceivedEnvelope& envelope : receiver.envelopes())
            reports << QString::fromUtf8(envelope.rawBody);
        // Some of these folders can lie inside others or not exist at all. Searching a file twice
        // does no harm, and a missing folder counts as empty.
        const QStringList folders{
            app->dir.path(),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation)};
        for (const QString& secret : {kToken, kPassword}) {
            for (const QString& folder : folders)
                QVERIFY2(filesHolding(folder, secret).isEmpty(),
                         qPrintable(filesHolding(folder, secret).join(u' ')));
            QVERIFY2(!anyHolds(logMessages, secret), qPrintable(logMessages.join(u'\n')));
            QVERIFY(!anyHolds(console.lines(), secret));
            QVERIFY(!anyHolds(qtMessages, secret));
            for (const QByteArray& spelling : spellings(secret))
                for (const QString& report : reports)
                    QVERIFY2(!report.toUtf8().contains(spelling), qPrintable(report.left(2000)));
        }
    }

    // The token goes to the origin of "BASE_URL" alone: the report list redirected to another
    // host is not followed, and a report whose PDF lies on another origin is fetched without it.
    void tokenStaysWithTheServersOrigin() {
        ReportServer server;
        ReportServer elsewhere;
        QVERIFY(server.listen() && elsewhere.listen());
        server.addAccount(kCompany, kUser, kPassword, kToken);
        // Another host and another port: the same loopback, by another name.
        const QString foreign = QStringLiteral("http://localhost:%1").arg(elsewhere.port());
        // The override is given for the folder's path, and the PDF asked for below lies beneath
        // it.
        elsewhere.setOverride(QStringLiteral("/files/"),
                              {200, QByteArray("%PDF-1.4 stored elsewhere"), "application/pdf"});
        // With printing off this test needs no CUPS setup and so has no skip. Reports are still
        // marked as printed, which is what the loop below waits for.
        auto app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()).doPrinting(false));
        state::Scope& scope = *app->scope;
        TestNavigator navigator(scope);
        // These ids are reached without going through the app or its scope, so a new app alone
        // does not start with an empty set.
        receivedReportIds().clear();

        QCOMPARE(await(scope.read(authServiceProvider)->logIn(kCompany, kUser, kPassword)),
                 std::nullopt);
        const std::shared_ptr<HomePageController> controller =
            scope.read(homePageControllerProvider);
        await(controller->savePrintingParameters("0", "0", "0", "0", QStringLiteral("any"), "0",
                                                 "100", 1));
        await(controller->getUserInfo());

        // The first cycle's list is sent on to another host; the next one lists a report kept
        // there and one of the server's own.
        ServerOverride redirected{302, QByteArray(), QByteArray()};
        redirected.headers = {
            {"Location", (foreign + QStringLiteral("/auth/latest-services")).toUtf8()}};
        // The redirect is answered once; a permanent one would keep the list of both reports from
        // ever being fetched.
        redirected.times = 1;
        server.setOverride(QStringLiteral("/auth/latest-services"), redirected);
        const QDateTime end = app->time.now();
        ServerReport own;
        own.carNumber = QStringLiteral("品川 1");
        own.driverName = QStringLiteral("Sato");
        own.end = end;
        own.start = end.addSecs(-600);
        own.duration = 10;
        const QString ownId = server.addReport(own);
        const QString text = end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // All markers are filled by one arg() call with four values, so a "%" inside an inserted
        // address is not taken for another marker. "%2" serves as start and end alike. The second
        // entry repeats the report added above, with the id and address the server gave it.
        const QByteArray list =
            QStringLiteral(R"([{"url":"%1/files/kept.pdf","start":"%2","end":"%2","duration":10,)"
                           R"("driver_name":"Ito","car_number":"品川 2","id":"kept-elsewhere"},)"
                           R"({"url":"%3","start":"%2","end":"%2","duration":10,)"
                           R"("driver_name":"Sato","car_number":"品川 1","id":"%4"}])")
                .arg(foreign, text, server.reportUrl(ownId).toString(), ownId)
                .toUtf8();
        HomePageState home(scope);
        scope.set(serviceStartedProvider, true);
        home.initState();
        home.didChangeDependencies();
        const auto marked = [&] {
            int printed = 0;
            for (const Report& report : scope.read(reportListProvider))
                if (report.isPrinted == true) ++printed;
            return printed;
        };
        // The request count stays at two or more once it is reached, so this flag keeps the second
        // answer from being set again in every round.
        bool listedElsewhere = false;
        QElapsedTimer elapsed;
        elapsed.start();
        while (marked() < 2 && elapsed.elapsed() < 60000) {
            QTest::qWait(10);
            // Once the redirect has been met, the server's next answer lists both.
            if (!listedElsewhere && server.requests().size() >= 2) {
                ServerOverride both{200, list, "application/json"};
                both.times = 1;
                // Set for the same path as the redirect, which is why it has to wait until the
                // redirect has been used.
                server.setOverride(QStringLiteral("/auth/latest-services"), both);
                listedElsewhere = true;
            }
            app->time.advance(500ms);
        }
        QCOMPARE(marked(), 2);
        home.dispose();

        // The server saw the token on everything it was asked after the login; the other host
        // never did.
        QVERIFY(std::any_of(server.requests().cbegin(), server.requests().cend(),
                            [&](const RecordedRequest& r) {
                                // Shows that the server's own PDF was really fetched, so the check
                                // of the headers below covers a download too.
                                return r.path == QStringLiteral("/reports/%1.pdf").arg(ownId);
                            }));
        for (const RecordedRequest& request : server.requests()) {
            // The login is the one request made before there is a token. Every other request must
            // carry it, in exactly this form.
            if (request.path != QLatin1String("/auth/login"))
                QCOMPARE(request.header("Authorization"), "Bearer " + kToken.toUtf8());
        }
        // One request, for the PDF alone. Had the redirect been followed, the list would have been
        // asked for here as well and the count would be 2.
        QCOMPARE(elsewhere.requests().size(), 1);
        QCOMPARE(elsewhere.requests().constFirst().path, QStringLiteral("/files/kept.pdf"));
        for (const RecordedRequest& request : elsewhere.requests()) {
            // All headers are searched, not just Authorization, since a token could also travel in
            // a cookie or a referring address.
            for (const auto& [name, value] : request.headers)
                for (const QByteArray& spelling : spellings(kToken))
                    QVERIFY2(!value.contains(spelling), name.constData());
        }
        // The session lived through it all.
        QVERIFY(!navigator.navigator()->routeNames().contains(QStringLiteral("/login")));
        QVERIFY(await(scope.read(authServiceProvider)->isLoggedIn()));
    }

    // A server whose certificate cannot be verified gets neither the login form nor a token.
    void unverifiableCertificateIsRefused() {
        QTemporaryDir dir;
        QSslCertificate certificate;
        QSslKey key;
        if (!QSslSocket::supportsSsl()) QSKIP("no TLS backend");
        QVERIFY(makeCertificate(dir.path(), &certificate, &key));
        QSslServer tls;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        // This concerns the server's side only: it asks the client for no certificate. The client
        // keeps its own checks, and they are what is tested.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.setSslConfiguration(configuration);
        int handshakesBroken = 0;
        QByteArray received;
        connect(&tls, &QSslServer::errorOccurred, this, [&] { ++handshakesBroken; });
        // Connections arrive here after the handshake. If the client did accept the certificate,
        // what it sent would be collected decrypted in "received", where the searches at the end
        // would find it.
        connect(&tls, &QSslServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket* socket = tls.nextPendingConnection())
                connect(socket, &QIODevice::readyRead, socket,
                        [&, socket] { received += socket->readAll(); });
        });
        QVERIFY(tls.listen(QHostAddress::LocalHost));
        const QString base = QStringLiteral("https://127.0.0.1:%1").arg(tls.serverPort());

        TestApp app(TestEnv().baseUrl(base).doPrinting(false));
        // Stored directly, because no login can succeed against this server. The fetch below then
        // has a token it could send.
        await(TokenHelper(app.settings.get(), app.secrets.get()).save(kToken));
        SentryReceiver receiver;
        SentryClient sentry(&app.network, &app.time);
        sentry.init({receiver.dsn(), QStringLiteral("test"), QStringLiteral("secrets")});
        GlobalsGuard globals;
        globals.setErrorTracking(&sentry);
        TestNavigator navigator(*app.scope);

        // A value here means the login failed. Its details must say that there was no response,
        // since the connection breaks before HTTP begins and no status code exists.
        const std::optional<SnackbarInfo> login =
            await(app.scope->read(authRepositoryProvider)->logIn(kCompany, kUser, kPassword));
        QVERIFY(login);
        QCOMPARE(login->message, translate(QStringLiteral("error.occurred")));
        QVERIFY2(login->details->contains(QStringLiteral("Status code: (no response)")),
                 qPrintable(*login->details));

        const std::shared_ptr<HomePageRepository> repository =
            app.scope->read(homePageRepositoryProvider);
        ConsoleCapture console;
        QVERIFY(
            await(repository->fetchReports(QStringLiteral("2026-12-15T09:58:30.000"))).isEmpty());
        // The empty list alone could also mean that the server has no reports. The console line
        // shows that the fetch failed.
        QVERIFY(console.lines().contains(fault_test::kFetchFailedLine));

        // Both failures were the certificate, and neither form nor token went over the wire.
        QTRY_COMPARE(receiver.events().size(), 2);
        // One event comes from the login and one from the fetch. Both must name the certificate,
        // so that a mere connection failure does not pass for a refusal.
        for (const QJsonObject& event : receiver.events()) {
            const QString text = event["exception"]["values"][0]["value"].toString();
            QVERIFY2(text.contains(QLatin1String("certificate"), Qt::CaseInsensitive),
                     qPrintable(text));
        }
        // At least one broken handshake for each of the two requests; further attempts are
        // allowed.
        QVERIFY(handshakesBroken >= 2);
        QVERIFY(!received.contains(kPassword.toUtf8()));
        QVERIFY(!received.contains(kToken.toUtf8()));
    }

    // A crash record names signal, thread, addresses and binaries: never what the process was
    // started with or had in its environment, where a token could sit.
    void crashRecordsCarryNoSecret() {
        QTemporaryDir folder;
        QProcess child;
        QProcessEnvironment environment = crashingChildEnvironment();
        // Bait: the child reads its first two arguments only, and the token here and the two
        // further arguments below serve just to be found if a record copied the environment or the
        // command line.
        environment.insert(QStringLiteral("VARO_ACCESS_TOKEN"), kToken);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(CRASHING_CHILD),
                    {folder.path(), QStringLiteral("segv"), kToken, kPassword});
        QVERIFY(child.waitForFinished(30000));
        // Exactly one record must exist, or the search after it would have nothing to look
        // through.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 1);
        for (const QString& secret : {kToken, kPassword})
            QVERIFY(filesHolding(folder.path(), secret).isEmpty());

        // The record is checked a second time as it is sent, since the report built from it could
        // add data that the file does not hold.
        TestApp app;
        SentryReceiver receiver;
        SentryClient sentry(&app.network, &app.time);
        sentry.init({receiver.dsn(), QStringLiteral("test"), QStringLiteral("secrets")});
        QCOMPARE(sendCrashRecords(sentry, folder.path()).size(), 1);
        QTRY_COMPARE(receiver.envelopes().size(), 1);
        for (const QString& secret : {kToken, kPassword})
            for (const QByteArray& spelling : spellings(secret))
                QVERIFY(!receiver.envelopes().constFirst().rawBody.contains(spelling));
    }

    // Nothing in the program may turn certificate checks off.
    void sourcesNeverIgnoreCertificateErrors() {
        QStringList offenders;
        // The tests are left out: the server above uses one of the two names itself.
        for (const char* folder : {"src", "tools"}) {
            QDirIterator it(sourcePath(QString::fromLatin1(folder)), {"*.cpp", "*.h"}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                // Unlike in filesHolding(), a file that cannot be read fails the test, because it
                // could hide an offender.
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray text = file.readAll();
                // A plain text search, so that even a comment in the sources naming one of these
                // two is listed.
                if (text.contains("ignoreSslErrors") || text.contains("VerifyNone"))
                    offenders << file.fileName();
            }
        }
        QCOMPARE(offenders, QStringList());
    }
};

// The test class is declared in a .cpp file, so the moc output for it has to be included below the
// class, in this same file.
QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
