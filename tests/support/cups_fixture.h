#pragma once
// The real CUPS of the printing tests, as `scripts/services start` leaves it: a queue in front of
// a virtual IPP printer that keeps every document it receives. Also reaches behind the queue:
// extra queues on the same printer, stopped queues, and what CUPS itself kept of a job.
//
// Helpers that change CUPS answer with an error text, empty on success, so that a test can say
// QCOMPARE(cups.addQueue(name), QString()) and see the reason when it fails.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

class CupsFixture {
public:
    CupsFixture();
    // Removes the extra queues a test left behind.
    ~CupsFixture();
    CupsFixture(const CupsFixture&) = delete;
    CupsFixture& operator=(const CupsFixture&) = delete;

    // Empty when the environment names a queue and a spool folder; otherwise what to run.
    QString missingSetup() const;

    QString testPrinter() const { return _printer; }
    QString spoolFolder() const { return _spool; }

    // Documents the virtual printer received, oldest first.
    QStringList spooledDocuments() const;
    QByteArray lastSpooled() const;
    // The document received for the job of this name (see uniqueJobName), or empty.
    QString spooledDocumentOf(const QString& jobName) const;

    // A job name that no other run uses and that the virtual printer keeps in its file name.
    static QString uniqueJobName(const QString& prefix);

    // The queue names in the order CUPS's own tools list them.
    QStringList queueNames() const;
    // A queue on the virtual printer, like the test queue; forgotten by removeQueue.
    QString addQueue(const QString& name);
    QString removeQueue(const QString& name);
    // A disabled queue accepts jobs and keeps them pending.
    QString disableQueue(const QString& name);
    QString enableQueue(const QString& name);

    // The newest job of this name on the queue, 0 when there is none.
    int jobIdNamed(const QString& queue, const QString& jobName) const;
    // The job's attributes as CUPS keeps them, each value written the way ipptool shows it.
    QMap<QString, QString> jobAttributes(int jobId) const;
    // The document file CUPS kept for the job: byte for byte what the client sent.
    static QString keptDocument(int jobId);

private:
    QString _printer;
    QString _spool;
    QStringList _addedQueues;
};
