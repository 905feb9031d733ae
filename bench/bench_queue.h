#pragma once
// The print queue's own figures beside the agent's, in the same run: the plainest client
// (bench/baseline_curl_lp.sh: curl, lp, wait, next) and the queue's floor (bench/floor_lp.sh:
// every job submitted at once, until the last completes).

#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <optional>

#include "bench_remote_server.h"
#include "bench_rig.h"

namespace bench {

// The PDF addresses of those reports, with the query the agent sends.
inline QStringList pdfUrls(const RemoteServer& server, const QStringList& ids) {
    QStringList urls;
    for (const QString& id : ids)
        urls << server.reportUrl(id).toString() +
                    QStringLiteral("?top=5&bottom=0&left=10&right=7&scale=1.0&type=digitacho");
    return urls;
}

// Runs bench/<script> QUEUE TOKEN WORKDIR URL... while this process's loop turns; its standard
// output, or nothing when it failed.
inline std::optional<QByteArray> runQueueScript(const char* script, const QString& queue,
                                                const QStringList& urls) {
    QTemporaryDir work;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("bash"),
                  QStringList{QStringLiteral(VARO_BENCH_DIR "/") + QLatin1String(script), queue,
                              kToken, work.path()} +
                      urls);
    loop.exec();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", script);
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The queue's floor for those PDFs in seconds, -1 when it could not be measured.
inline double queueFloorSeconds(const RemoteServer& server, const QStringList& ids,
                                const QString& queue) {
    const std::optional<QByteArray> out = runQueueScript("floor_lp.sh", queue, pdfUrls(server, ids));
    bool ok = false;
    const double seconds = out ? out->trimmed().toDouble(&ok) : -1;
    return ok ? seconds : -1;
}

}  // namespace bench
