#pragma once
// The stand-in server in a process of its own (bench_server, built beside every bench), so that
// what a bench measures of its own process is the agent's alone: memory, CPU and the event
// loop's turns.

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>
#include <cstdio>

namespace bench {

class RemoteServer {
public:
    RemoteServer() = default;
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;
    ~RemoteServer() {
        if (_process.state() == QProcess::NotRunning) return;
        // Its standard input closing is its sign to end.
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) {
            _process.kill();
            _process.waitForFinished(1000);
        }
    }

    // Starts bench_server with `arguments` (see its usage); false, with the reason on stderr,
    // when it did not say where it listens.
    bool start(const QStringList& arguments = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // It paints its PDFs, which needs no screen.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_server"),
                       arguments);
        if (!_process.waitForStarted(10000)) {
            std::fprintf(stderr, "bench_server cannot start: %s\n",
                         qPrintable(_process.errorString()));
            return false;
        }
        const QJsonObject answer = _answer();
        _baseUrl = QUrl(answer.value(QStringLiteral("base_url")).toString());
        if (!_baseUrl.isValid() || _baseUrl.isEmpty()) {
            std::fprintf(stderr, "bench_server did not start (%s)\n",
                         qPrintable(_process.errorString()));
            return false;
        }
        return true;
    }

    QUrl baseUrl() const { return _baseUrl; }

    // Puts n reports on the server that finished over the last `seconds` on its clock, the
    // newest just now; gives their ids, oldest first. Blocks until the server answers.
    QStringList addFinished(int n, int seconds = 50) {
        _process.write(QStringLiteral("add %1 %2\n").arg(n).arg(seconds).toUtf8());
        QStringList ids;
        for (const QJsonValue& id : _answer().value(QStringLiteral("added")).toArray())
            ids << id.toString();
        return ids;
    }

    // Where the PDF of that report is served.
    QUrl reportUrl(const QString& id) const {
        QUrl url = _baseUrl;
        url.setPath(QStringLiteral("/reports/%1.pdf").arg(id));
        return url;
    }

private:
    // The next line the server writes: one JSON object.
    QJsonObject _answer() {
        while (!_process.canReadLine()) {
            if (_process.state() == QProcess::NotRunning || !_process.waitForReadyRead(10000))
                return {};
        }
        return QJsonDocument::fromJson(_process.readLine()).object();
    }

    QProcess _process;
    QUrl _baseUrl;
};

}  // namespace bench
