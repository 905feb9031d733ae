#pragma once
// The real CUPS of the printing tests, with a queue and a virtual IPP printer that belong to this
// test process alone: suites print side by side, and a suite's jobs and received documents are
// never another's. Also reaches behind the queue: extra queues on the same printer, stopped
// queues, and what CUPS itself kept of a job.
//
// Helpers that change CUPS answer with an error text, empty on success, so that a test can say
// QCOMPARE(cups.addQueue(name), QString()) and see the reason when it fails.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

struct CupsJob {
    int id = 0;
    QString title;
    int state = 0;  // ipp_jstate_t
};

class CupsFixture {
public:
    // The process's queue and printer are set up on first use and removed with the last fixture.
    CupsFixture();
    // Removes the extra queues a test left behind.
    ~CupsFixture();
    CupsFixture(const CupsFixture&) = delete;
    CupsFixture& operator=(const CupsFixture&) = delete;

    // Empty when the queue is ready to print; otherwise what went wrong and what to run.
    QString missingSetup() const;

    // The queue of this test process.
    QString testPrinter() const;
    // Documents the queue's printer received, oldest first.
    QStringList spooledDocuments() const;
    // The document received for the job of this name (see uniqueJobName), or empty.
    QString spooledDocumentOf(const QString& jobName) const;

    // A job or queue name that no other run uses and that the printer keeps in its file names.
    static QString uniqueJobName(const QString& prefix);

    // The queue names in the order CUPS's own tools list them.
    QStringList queueNames() const;
    // A queue on the same virtual printer as the test queue; forgotten by removeQueue.
    QString addQueue(const QString& name);
    QString removeQueue(const QString& name);
    // A disabled queue accepts jobs and keeps them pending.
    QString disableQueue(const QString& name);
    QString enableQueue(const QString& name);
    // A rejecting queue refuses new jobs outright.
    QString rejectQueue(const QString& name);
    QString acceptQueue(const QString& name);
    // Sends the queue's jobs to another printer from now on.
    QString pointQueueAt(const QString& name, const QString& uri);
    // As somebody at the printer would, with CUPS's own `cancel`.
    static QString cancelJob(int jobId);

    // The queue's jobs newer than `after`, oldest first.
    QList<CupsJob> jobs(const QString& queue, int after = 0) const;
    // The newest job on the queue, 0 when there is none.
    int newestJob(const QString& queue) const;
    // The newest job of this name on the queue, 0 when there is none.
    int jobIdNamed(const QString& queue, const QString& jobName) const;
    // The job's attributes as CUPS keeps them, each value written the way ipptool shows it.
    QMap<QString, QString> jobAttributes(int jobId) const;
    // The document CUPS kept for the job: byte for byte what the client sent.
    static QByteArray keptDocument(int jobId);

private:
    QStringList _addedQueues;
};
