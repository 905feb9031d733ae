#pragma once
// An IPP printer of the test's own on loopback (CUPS's ippeveprinter) that keeps every document
// it receives in a folder of its own, as "<its job id>-<job name>.pdf". It goes when the test
// process goes, a crashed one included.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class VirtualPrinter {
public:
    explicit VirtualPrinter(QString name);
    ~VirtualPrinter();
    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;

    // Empty once the printer answers, otherwise what went wrong.
    QString start();
    void stop();

    QString uri() const;
    QString folder() const { return _folder.path(); }
    // The documents received, oldest first.
    QStringList documents() const;

private:
    QString logFile() const { return _folder.filePath(QStringLiteral("ippeveprinter.log")); }

    QString _name;
    QTemporaryDir _folder;
    QProcess _process;
    quint16 _port = 0;
};
