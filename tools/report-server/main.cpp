// The stand-in report server for the demo: serves one or more accounts on loopback and makes up
// a report now and then until it is killed.

#include "report_server.h"

#include <QDateTime>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>

namespace {

// Filled by position in readAccounts and in main, and all four fields are strings. Reordering them
// would still compile and would quietly swap values such as password and token.
struct DemoAccount {
    QString companyId;
    QString userId;
    QString password;
    QString token;
};

QString randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    // fillRange counts 32-bit words, not bytes, so 24 bytes are 6 words. The array starts
    // uninitialised, so its size must stay a multiple of 4 or the last bytes would never be
    // filled. The 24 bytes become 32 characters of Base64.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Appends to accounts as it reads, so after a false return the list may already hold the entries
// before the bad one. Each failing path sets problem first, which the caller prints.
bool readAccounts(const QString& path, QList<DemoAccount>& accounts, QString& problem) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Text that does not parse gives a null document and lands here too. Valid JSON of another
    // kind, such as a single object, has no parse error to report, hence the message of its own.
    if (!document.isArray()) {
        problem = error.error != QJsonParseError::NoError ? error.errorString()
                                                          : QStringLiteral("expected a JSON array");
        return false;
    }
    for (const QJsonValue& entry : document.array()) {
        const QJsonObject object = entry.toObject();
        DemoAccount account{object.value(QLatin1String("company_id")).toString(),
                            object.value(QLatin1String("user_id")).toString(),
                            object.value(QLatin1String("password")).toString(),
                            object.value(QLatin1String("token")).toString()};
        // An entry that is no object reads as an empty one and is refused here. So is an id
        // written as a JSON number, because toString gives an empty string for anything but a
        // string.
        if (account.companyId.isEmpty() || account.userId.isEmpty()) {
            problem = QStringLiteral("every account needs company_id and user_id");
            return false;
        }
        // The server refuses an empty token, so an account without one could log in but never
        // fetch a report.
        if (account.token.isEmpty()) {
            account.token = randomToken();
        }
        accounts.append(account);
    }
    return true;
}

}  // namespace

// Returns 2 for bad arguments or an unusable accounts file and 1 when the port cannot be opened.
// Otherwise it stays in the event loop.
int main(int argc, char* argv[]) {
    // The PDFs are painted, which needs a GUI application but never a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Must come before the QGuiApplication, whose constructor picks the platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("varo-report-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Stand-in report server for VARO Printer"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (default 8765)."),
                                        QStringLiteral("N"), QStringLiteral("8765"));
    const QCommandLineOption accountsOption(
        QStringLiteral("accounts"),
        QStringLiteral("JSON array of {company_id, user_id, password, token}."),
        QStringLiteral("FILE"));
    const QCommandLineOption intervalOption(
        QStringLiteral("interval"),
        QStringLiteral("Seconds between made-up reports, 0 for none (default 30)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption verboseOption(
        QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Print a line for every request."));
    parser.addOptions({portOption, accountsOption, intervalOption, verboseOption});
    // Ends the program by itself for --help or an unknown option, so the code below sees only
    // known options.
    parser.process(app);

    QTextStream err(stderr);
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool intervalOk = false;
    const double interval = parser.value(intervalOption).toDouble(&intervalOk);
    // Port 0 is allowed and lets the system pick a free one; the line printed at the end names the
    // port really in use.
    if (!portOk || port > 65535 || !intervalOk || interval < 0) {
        err << "varo-report-server: --port needs 0..65535 and --interval a number >= 0\n";
        return 2;
    }

    QList<DemoAccount> accounts;
    if (parser.isSet(accountsOption)) {
        QString problem;
        if (!readAccounts(parser.value(accountsOption), accounts, problem)) {
            err << "varo-report-server: " << parser.value(accountsOption) << ": " << problem
                << "\n";
            return 2;
        }
    } else {
        accounts.append({QStringLiteral("1001"), QStringLiteral("demo"),
                         QStringLiteral("demo-pass"), randomToken()});
    }

    ReportServer server;
    // A real server tells its clock in every answer.
    server.setClock([] { return QDateTime::currentDateTimeUtc(); });
    for (const DemoAccount& account : accounts) {
        server.addAccount(account.companyId, account.userId, account.password, account.token);
    }
    if (server.listen(static_cast<quint16>(port)) == 0) {
        err << "varo-report-server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    if (parser.isSet(verboseOption)) {
        QObject::connect(
            &server, &ReportServer::requestReceived, [](const RecordedRequest& request) {
                QTextStream(stdout)
                    << request.method << ' '
                    << request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority) << Qt::endl;
            });
    }
    if (interval > 0) {
        // Fractions of a second count: 0.5 gives 500 ms. The clock must be set by now, because the
        // first report is made inside this call.
        server.startGenerating(std::chrono::milliseconds(qRound64(interval * 1000)));
    }

    QTextStream out(stdout);
    out << "varo-report-server listening on " << server.baseUrl().toString();
    for (const DemoAccount& account : accounts) {
        out << " | company " << account.companyId << " user " << account.userId << " password "
            << account.password << " token " << account.token;
    }
    // The flush matters, since out lives as long as the event loop and would otherwise keep the
    // line in its buffer. Coming after listen, the line also tells a waiting script that it can
    // connect.
    out << Qt::endl;
    return app.exec();
}
