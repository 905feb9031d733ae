#include "virtual_printer.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool answers(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(100);
}

int jobNumber(const QFileInfo& file) {
    return file.fileName().section(QLatin1Char('-'), 0, 0).toInt();
}

}  // namespace

VirtualPrinter::VirtualPrinter(QString name) : _name(std::move(name)) {
    // To a file, not a pipe: nobody reads a pipe while a test waits, and a full one would stall
    // the printer.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardOutputFile(logFile());
    // A test that crashes or is killed at its time limit takes its printer with it.
    _process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

VirtualPrinter::~VirtualPrinter() {
    stop();
}

QString VirtualPrinter::start() {
    if (!_folder.isValid()) return QStringLiteral("no temporary folder for the virtual printer");
    QString output;
    // The free port may be taken between the probe and the printer's start: try another.
    for (int attempt = 0; attempt < 3; ++attempt) {
        _port = freePort();
        // -c /bin/true: without a print command the printer "prints" for seconds per job.
        _process.start(
            QStringLiteral("ippeveprinter"),
            {QStringLiteral("-k"), QStringLiteral("-d"), folder(), QStringLiteral("-f"),
             QStringLiteral("application/pdf"), QStringLiteral("-c"), QStringLiteral("/bin/true"),
             QStringLiteral("-p"), QString::number(_port), QStringLiteral("-n"),
             QStringLiteral("localhost"), QStringLiteral("-r"), QStringLiteral("off"), _name});
        if (!_process.waitForStarted(5000)) {
            return QStringLiteral("ippeveprinter did not start (%1): install cups-ipp-utils")
                .arg(_process.errorString());
        }
        QElapsedTimer elapsed;
        elapsed.start();
        while (_process.state() == QProcess::Running && elapsed.elapsed() < 10000) {
            if (answers(_port)) return {};
            QThread::msleep(20);
        }
        stop();
        QFile log(logFile());
        if (log.open(QIODevice::ReadOnly)) output = QString::fromLocal8Bit(log.readAll()).trimmed();
    }
    // Without a system bus it gives up on DNS-SD and exits.
    return QStringLiteral("the virtual printer did not answer (%1): run `scripts/services start`")
        .arg(output);
}

void VirtualPrinter::stop() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(5000)) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

QString VirtualPrinter::uri() const {
    return QStringLiteral("ipp://localhost:%1/ipp/print").arg(_port);
}

QStringList VirtualPrinter::documents() const {
    QFileInfoList files =
        QDir(folder()).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Readable);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return jobNumber(a) < jobNumber(b); });
    QStringList paths;
    for (const QFileInfo& file : std::as_const(files)) paths.append(file.absoluteFilePath());
    return paths;
}
