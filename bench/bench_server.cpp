// The stand-in report server in a process of its own, for the benches that measure the agent
// alone (bench_remote_server.h starts it): the bench's account, a clock that tells the time in
// Date headers as a real server does, and reports put on it while it runs.
// Usage: bench_server [--reports N] [--behind SECONDS] [--log FILE]
//   --reports N    N reports that finished between 60 and 10 s before it listens: an agent
//                  started now offers them as finished while it was closed, and prints none
//   --behind S     its clock runs S seconds behind this machine's
//   --log FILE     a line "<ms since the epoch> <path>" for every request, as it arrives
// Writes {"base_url": ...} once it listens. Reads commands on standard input, one a line:
//   add N [S]      N reports that finished over the last S seconds (50 if not given), the
//                  newest just now on its clock; answers {"added": [their ids, oldest first]}
// Ends when its standard input closes, or with the bench that started it.

#include <sys/prctl.h>
#include <csignal>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

#include "report_server.h"

namespace {

// n reports that finished over the `seconds` before `secondsAgo`, oldest first.
QStringList addFinished(ReportServer& server, int n, int seconds, int secondsAgo = 0) {
    static int made = 0;
    const QDateTime now = server.now().addSecs(-secondsAgo);
    QStringList ids;
    for (int i = 0; i < n; ++i, ++made) {
        ServerReport report;
        report.carNumber = QStringLiteral("品川 300 あ %1").arg(1000 + made % 9000);
        report.driverName = QStringLiteral("運転手 %1").arg(made % 50);
        report.end = now.addMSecs(-qint64(seconds) * 1000 * (n - 1 - i) / qMax(1, n - 1));
        report.start = report.end.addSecs(-45 * 60);
        report.duration = 45;
        ids << server.addReport(report);
    }
    return ids;
}

void writeLine(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // A bench that crashes takes its server along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption reportsOption(QStringLiteral("reports"), QString(),
                                           QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption behindOption(QStringLiteral("behind"), QString(),
                                          QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption logOption(QStringLiteral("log"), QString(), QStringLiteral("FILE"));
    parser.addOptions({reportsOption, behindOption, logOption});
    parser.process(app);

    ReportServer server;
    const qint64 behindMs = qRound64(parser.value(behindOption).toDouble() * 1000);
    server.setClock([behindMs] { return QDateTime::currentDateTimeUtc().addMSecs(-behindMs); });
    server.addAccount(QStringLiteral("1001"), QStringLiteral("bench"), QStringLiteral("pw"),
                      QStringLiteral("bench-token"));
    // Its own request log would grow with every request; the file takes them instead.
    QFile log;
    if (parser.isSet(logOption)) {
        log.setFileName(parser.value(logOption));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            std::fprintf(stderr, "bench_server: cannot write %s\n", qPrintable(log.fileName()));
            return 2;
        }
    }
    QObject::connect(&server, &ReportServer::requestReceived, &server,
                     [&](const RecordedRequest& request) {
                         if (log.isOpen())
                             log.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) +
                                       ' ' + request.path.toUtf8() + '\n');
                         server.clearRequests();
                     });
    if (!server.listen()) {
        std::fprintf(stderr, "bench_server: cannot listen\n");
        return 1;
    }
    // Well before the agent's start, whose moment it learns from the server's Date headers to the
    // second.
    addFinished(server, parser.value(reportsOption).toInt(), 50, 10);
    writeLine({{QStringLiteral("base_url"), server.baseUrl().toString()}});

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).simplified().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "add") {
                const QStringList ids = addFinished(server, words.value(1).toInt(),
                                                    words.size() > 2 ? words[2].toInt() : 50);
                writeLine({{QStringLiteral("added"), QJsonArray::fromStringList(ids)}});
            } else {
                std::fprintf(stderr, "bench_server: unknown command %s\n", words.value(0).data());
                writeLine({});
            }
        }
    });
    return app.exec();
}
