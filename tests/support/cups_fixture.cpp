/*
 * Drives the machine's CUPS for tests through its command-line tools and libcups. One queue per
 * process, backed by a virtual printer, is shared by the fixtures and built lazily: the first call
 * that goes through readyQueue() clears leftovers, starts the printer and adds the queue.
 * Constructors only raise a count, and the destructor that brings it back to zero tears the queue
 * down. Calls that take a queue name, such as jobs() or disableQueue(), do not trigger the setup,
 * so a test asks missingSetup() first.
 */
#include "cups_fixture.h"

#include <cups/cups.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "virtual_printer.h"

namespace {

// Runs one of CUPS's command-line tools; its complaint becomes the error text.
QString run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const QString command = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    // A program that could not be started ends up here too, as waitForFinished() returns false for
    // it as well as for a timeout.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return command + QStringLiteral(" did not finish: ") + process.errorString();
    }
    // Handed over before the exit code is checked, so the caller also gets what a failed run
    // printed.
    if (output) *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return command + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }
    return {};
}

QString ppdOf(const QString& queue) {
    return QStringLiteral("/etc/cups/ppd/%1.ppd").arg(queue);
}

// Named after the test and its process: "VARO_tst_printing_flow_4242".
const QRegularExpression& ourQueueNames() {
    // Anchored at both ends, so a longer name that merely contains this form does not match. Group
    // 1 is the process id that removeLeftovers() probes.
    static const QRegularExpression names(QStringLiteral("^VARO_tst_\\w+_(\\d+)$"));
    return names;
}

// The queue and printer of this test process. Each suite has its own, so that "the newest job"
// and "the document received" never belong to a suite running alongside.
struct SuiteQueue {
    QString name;
    std::unique_ptr<VirtualPrinter> printer;
    QString error;
    int fixtures = 0;

    void setUp() {
        // Either outcome is final: a running printer or a recorded error ends the call here, so a
        // failed setup is not repeated for each query until tearDown() clears the error.
        if (printer || !error.isEmpty()) return;
        QByteArray answer;
        // The text is checked besides the exit status: "scheduler is not running" does not contain
        // "is running".
        if (!run(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &answer).isEmpty() ||
            !answer.contains("is running")) {
            error = QStringLiteral(
                "CUPS is not running: run `scripts/services start` before the printing tests");
            return;
        }
        removeLeftovers();
        const QString suite = QCoreApplication::applicationName();
        name = QStringLiteral("VARO_%1_%2").arg(suite).arg(QCoreApplication::applicationPid());
        printer = std::make_unique<VirtualPrinter>(QStringLiteral("VARO ") + suite);
        // The printer has to answer before addQueue(), because the "everywhere" model is built
        // from what the device at that URI reports.
        error = printer->start();
        if (error.isEmpty()) error = addQueue();
        // A null printer is how the other methods recognise a failed setup.
        if (!error.isEmpty()) printer.reset();
    }

    QString addQueue() {
        // A name outside the pattern is refused, since after a crash no later run would recognise
        // the queue as a leftover. The suite name tst_printing_flow passes, tst-printing does not.
        if (!ourQueueNames().match(name).hasMatch())
            return QStringLiteral("%1 is not a name this fixture may remove again").arg(name);
        // lpadmin reports success even when it could not ask the printer: the PPD it writes
        // afterwards is the real sign.
        QString failed =
            run(QStringLiteral("lpadmin"),
                {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
                 printer->uri(), QStringLiteral("-m"), QStringLiteral("everywhere")});
        if (!failed.isEmpty()) return failed;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!QFile::exists(ppdOf(name))) {
            if (elapsed.elapsed() > 30000)
                return QStringLiteral("the queue %1 has no PPD after 30 s").arg(name);
            QThread::msleep(20);
        }
        return {};
    }

    // The queue goes before the printer it points at. Clearing the error lets a later fixture in
    // the same process run setUp() afresh.
    void tearDown() {
        if (printer) run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
        printer.reset();
        error.clear();
    }

    // Queues of test processes that ended without removing theirs (a crash, a time limit).
    static void removeLeftovers() {
        QByteArray output;
        if (!run(QStringLiteral("lpstat"), {QStringLiteral("-e")}, &output).isEmpty()) return;
        const QStringList queues =
            QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& queue : queues) {
            const QRegularExpressionMatch match = ourQueueNames().match(queue);
            if (!match.hasMatch()) continue;
            const pid_t pid = match.captured(1).toInt();
            // Signal 0 delivers nothing and only checks that the process exists. ESRCH means
            // nobody has that id; any other error, such as EPERM for another user's process,
            // leaves the queue alone.
            if (kill(pid, 0) == -1 && errno == ESRCH)
                run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
        }
    }
};

SuiteQueue& suiteQueue() {
    static SuiteQueue queue;
    return queue;
}

SuiteQueue& readyQueue() {
    SuiteQueue& queue = suiteQueue();
    queue.setUp();
    return queue;
}

}  // namespace

CupsFixture::CupsFixture() {
    // Uses suiteQueue() and not readyQueue(), so that constructing a fixture neither starts the
    // printer nor touches CUPS.
    ++suiteQueue().fixtures;
}

CupsFixture::~CupsFixture() {
    for (const QString& queue : std::as_const(_addedQueues)) {
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    }
    // Comes after the extra queues are gone, as they print to the same printer. With two fixtures
    // alive the count drops from 2 to 1 and the shared queue stays.
    if (--suiteQueue().fixtures == 0) suiteQueue().tearDown();
}

QString CupsFixture::missingSetup() const {
    return readyQueue().error;
}

// A name does not prove that the queue works: it is assigned before the printer starts and stays
// after a failure. missingSetup() is the check.
QString CupsFixture::testPrinter() const {
    return readyQueue().name;
}

QStringList CupsFixture::spooledDocuments() const {
    const SuiteQueue& queue = readyQueue();
    return queue.printer ? queue.printer->documents() : QStringList();
}

QString CupsFixture::spooledDocumentOf(const QString& jobName) const {
    // The printer names each file "<its job id>-<job name>.pdf".
    const QString suffix = QLatin1Char('-') + jobName + QStringLiteral(".pdf");
    const QStringList documents = spooledDocuments();
    // Searched from the newest back, so a repeated job name gives its latest document. Only the
    // ending is compared: "a" would also match "12-b-a.pdf", which is why names should come from
    // uniqueJobName().
    for (auto it = documents.crbegin(); it != documents.crend(); ++it) {
        if (it->endsWith(suffix)) return *it;
    }
    return {};
}

// Id128 writes the UUID as 32 hex digits without braces or dashes, and 12 of them are kept: "Flow"
// becomes something like "flow-3f9a0c51e7b2". The prefix is only lower-cased, so its other
// characters are up to the caller.
QString CupsFixture::uniqueJobName(const QString& prefix) {
    // Lower-case letters, digits and dashes pass into the printer's file names unchanged.
    return prefix.toLower() + QLatin1Char('-') +
           QUuid::createUuid().toString(QUuid::Id128).left(12);
}

QStringList CupsFixture::queueNames() const {
    QByteArray output;
    if (!run(QStringLiteral("lpstat"), {QStringLiteral("-e")}, &output).isEmpty()) return {};
    return QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString CupsFixture::addQueue(const QString& name) {
    const SuiteQueue& queue = readyQueue();
    if (!queue.printer) return queue.error;
    // The test queue's PPD spares asking the printer again.
    const QString error =
        run(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"),
             queue.printer->uri(), QStringLiteral("-P"), ppdOf(queue.name)});
    // Noted only once CUPS took the queue. Adding an existing name changes that queue, so it must
    // not be listed for removal twice.
    if (error.isEmpty() && !_addedQueues.contains(name)) _addedQueues.append(name);
    return error;
}

QString CupsFixture::removeQueue(const QString& name) {
    // Forgotten whether or not lpadmin succeeds, so the destructor does not try again.
    _addedQueues.removeAll(name);
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
}

QString CupsFixture::disableQueue(const QString& name) {
    return run(QStringLiteral("cupsdisable"), {name});
}

QString CupsFixture::enableQueue(const QString& name) {
    return run(QStringLiteral("cupsenable"), {name});
}

QString CupsFixture::rejectQueue(const QString& name) {
    return run(QStringLiteral("cupsreject"), {name});
}

QString CupsFixture::acceptQueue(const QString& name) {
    return run(QStringLiteral("cupsaccept"), {name});
}

QString CupsFixture::pointQueueAt(const QString& name, const QString& uri) {
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), uri});
}

QString CupsFixture::cancelJob(int jobId) {
    return run(QStringLiteral("cancel"), {QString::number(jobId)});
}

QList<CupsJob> CupsFixture::jobs(const QString& queue, int after) const {
    cups_job_t* found = nullptr;
    // The 0 asks for the jobs of all users, and CUPS_WHICHJOBS_ALL includes finished ones. On
    // failure the count is -1, the loop does not run and the list is empty, just as for a queue
    // without jobs.
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &found, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    QList<CupsJob> result;
    for (int i = 0; i < count; ++i) {
        if (found[i].id > after)
            result.append({found[i].id, QString::fromUtf8(found[i].title), int(found[i].state)});
    }
    cupsFreeJobs(count, found);
    // newestJob() relies on this order when it takes the last entry.
    std::sort(result.begin(), result.end(),
              [](const CupsJob& a, const CupsJob& b) { return a.id < b.id; });
    return result;
}

// Taken before printing, the id serves as the `after` of jobs(): if this gives 41, jobs(queue, 41)
// lists 42 and up.
int CupsFixture::newestJob(const QString& queue) const {
    const QList<CupsJob> all = jobs(queue);
    return all.isEmpty() ? 0 : all.last().id;
}

int CupsFixture::jobIdNamed(const QString& queue, const QString& jobName) const {
    int newest = 0;
    for (const CupsJob& job : jobs(queue)) {
        if (job.title == jobName) newest = std::max(newest, job.id);
    }
    return newest;
}

QMap<QString, QString> CupsFixture::jobAttributes(int jobId) const {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    // cupsDoRequest() frees the request itself, so only the response needs an owner. Without a
    // response the pointer is null, ippFirstAttribute() gives null for it, and the map stays
    // empty.
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(
        cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"), &ippDelete);
    QMap<QString, QString> attributes;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        // Separators between groups have no name, and the operation group describes the reply, not
        // the job.
        if (!ippGetName(attribute) || ippGetGroupTag(attribute) != IPP_TAG_JOB) continue;
        char value[2048];
        ippAttributeString(attribute, value, sizeof value);
        attributes.insert(QString::fromUtf8(ippGetName(attribute)), QString::fromUtf8(value));
    }
    return attributes;
}

QByteArray CupsFixture::keptDocument(int jobId) {
    // cupsd keeps job documents in its RequestRoot (Debian's default) for a day after printing.
    QFile file(QStringLiteral("/var/spool/cups/d%1-001").arg(jobId, 5, 10, QLatin1Char('0')));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
