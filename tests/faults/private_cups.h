#pragma once
// A cupsd of the test's own, with its own virtual IPP printer and queue, in a temporary folder and
// on ports of its own, so that a test may stop and restart the scheduler while other tests print
// through the shared one. Needs root, like the shared services.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "virtual_printer.h"

class PrivateCups {
public:
    static constexpr auto queue = "VARO_Fault_Queue";

    PrivateCups() = default;
    ~PrivateCups() {
        stopScheduler();
        _printer.stop();
    }
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Empty on success, otherwise what went wrong.
    QString start() {
        if (!_dir.isValid()) return QStringLiteral("no temporary folder");
        _schedulerPort = freePort();
        for (const char* folder : {"spool", "cache", "state", "log", "ppd"})
            QDir(_dir.path()).mkpath(QString::fromLatin1(folder));
        QDir(_dir.path()).mkpath(QStringLiteral("tmp"));
        // Filters run as lp and need a place for their temporary files; cupsd reads its
        // folders only when they are not open to everyone.
        QFile::setPermissions(_dir.filePath(QStringLiteral("tmp")),
                              QFileDevice::Permissions(0x7777));
        QFile::setPermissions(_dir.path(), QFileDevice::Permissions(0x7755));
        writeFile(QStringLiteral("cupsd.conf"),
                  QStringLiteral("Listen 127.0.0.1:%1\nLogLevel warn\nWebInterface No\n"
                                 "Browsing No\nDefaultAuthType None\n"
                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                 "  </Limit>\n</Policy>\n")
                      .arg(_schedulerPort));
        const QString root = _dir.path();
        writeFile(QStringLiteral("cups-files.conf"),
                  QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\n"
                                 "StateDir %1/state\nTempDir %1/tmp\nAccessLog %1/log/access_log\n"
                                 "ErrorLog %1/log/error_log\nPageLog %1/log/page_log\n"
                                 "User lp\nGroup lp\n")
                      .arg(root));

        if (const QString error = _printer.start(); !error.isEmpty()) return error;
        if (const QString error = startScheduler(); !error.isEmpty()) return error;

        QProcess admin;
        admin.setProcessEnvironment(clientEnvironment());
        admin.start(QStringLiteral("lpadmin"),
                    {QStringLiteral("-p"), QString::fromLatin1(queue), QStringLiteral("-E"),
                     QStringLiteral("-v"), _printer.uri(), QStringLiteral("-m"),
                     QStringLiteral("everywhere")});
        if (!admin.waitForFinished(20000) || admin.exitCode() != 0)
            return QStringLiteral("lpadmin failed: ") + QString::fromLocal8Bit(admin.readAll());
        // lpadmin returns before the queue is ready; its PPD appears when it is.
        const QString ppd = _dir.filePath(QStringLiteral("ppd/%1.ppd").arg(queue));
        for (int i = 0; i < 200 && !QFile::exists(ppd); ++i) QThread::msleep(50);
        return QFile::exists(ppd) ? QString() : QStringLiteral("the queue never got its PPD");
    }

    // What CUPS_SERVER must say for clients to use this scheduler.
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(_schedulerPort); }

    QString startScheduler() {
        _scheduler.setProcessChannelMode(QProcess::MergedChannels);
        _scheduler.start(QStringLiteral("cupsd"),
                         {QStringLiteral("-f"), QStringLiteral("-c"),
                          _dir.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                          _dir.filePath(QStringLiteral("cups-files.conf"))});
        if (!_scheduler.waitForStarted(5000)) return QStringLiteral("cupsd did not start");
        if (!waitForPort(_schedulerPort))
            return QStringLiteral("cupsd does not answer: ") +
                   QString::fromLocal8Bit(_scheduler.readAll());
        return {};
    }

    void stopScheduler() { stopProcess(_scheduler); }

    // A disabled queue takes jobs and keeps them pending, across restarts too.
    QString disableQueue() { return runTool(QStringLiteral("cupsdisable")); }
    QString enableQueue() { return runTool(QStringLiteral("cupsenable")); }
    // While the scheduler is stopped: its jobs are gone when it starts again, as after a
    // spool folder that was cleaned out.
    void forgetJobs() {
        QDir spool(_dir.filePath(QStringLiteral("spool")));
        for (const QString& name : spool.entryList(QDir::Files))
            if (name.startsWith(u'c') || name.startsWith(u'd')) spool.remove(name);
    }

    // Documents the virtual printer received.
    QStringList printed() const { return _printer.documents(); }

private:
    QProcessEnvironment clientEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CUPS_SERVER"), server());
        return environment;
    }

    QString runTool(const QString& program) {
        QProcess tool;
        tool.setProcessEnvironment(clientEnvironment());
        tool.start(program, {QString::fromLatin1(queue)});
        if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
            return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(tool.readAll());
        return {};
    }

    void writeFile(const QString& name, const QString& text) {
        QFile file(_dir.filePath(name));
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    }

    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    static bool waitForPort(quint16 port) {
        for (int i = 0; i < 100; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (socket.waitForConnected(100)) return true;
            QThread::msleep(50);
        }
        return false;
    }

    static void stopProcess(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir _dir;
    QProcess _scheduler;
    VirtualPrinter _printer{QStringLiteral("VARO Fault Printer")};
    quint16 _schedulerPort = 0;
};
