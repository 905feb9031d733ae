#include "cups_fixture.h"

#include <cups/cups.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <algorithm>
#include <memory>

namespace {

// Runs one of CUPS's command-line tools; its complaint becomes the error text.
QString run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    const QString command = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return command + QStringLiteral(" did not finish: ") + process.errorString();
    }
    if (output) *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return command + QStringLiteral(" failed: ") +
               QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }
    return {};
}

int jobNumber(const QFileInfo& file) {
    return file.fileName().section(QLatin1Char('-'), 0, 0).toInt();
}

}  // namespace

CupsFixture::CupsFixture()
    : _printer(qEnvironmentVariable("VARO_TEST_PRINTER")),
      _spool(qEnvironmentVariable("VARO_PRINT_SPOOL")) {}

CupsFixture::~CupsFixture() {
    for (const QString& queue : std::as_const(_addedQueues)) {
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue});
    }
}

QString CupsFixture::missingSetup() const {
    if (_printer.isEmpty() || _spool.isEmpty()) {
        return QStringLiteral(
            "VARO_TEST_PRINTER and VARO_PRINT_SPOOL are not set: run `scripts/services start` "
            "and `eval \"$(cat /tmp/varo-services.env)\"` before the printing tests");
    }
    if (!QFileInfo(_spool).isDir()) {
        return QStringLiteral(
                   "the print spool %1 does not exist: run `scripts/services start` "
                   "again and take the new /tmp/varo-services.env")
            .arg(_spool);
    }
    return {};
}

QStringList CupsFixture::spooledDocuments() const {
    QFileInfoList files =
        QDir(_spool).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Readable);
    std::sort(files.begin(), files.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return jobNumber(a) < jobNumber(b); });
    QStringList paths;
    for (const QFileInfo& file : std::as_const(files)) paths.append(file.absoluteFilePath());
    return paths;
}

QByteArray CupsFixture::lastSpooled() const {
    const QStringList documents = spooledDocuments();
    if (documents.isEmpty()) return {};
    QFile file(documents.last());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString CupsFixture::spooledDocumentOf(const QString& jobName) const {
    // The printer names each file "<its job id>-<job name>.pdf".
    const QString suffix = QLatin1Char('-') + jobName + QStringLiteral(".pdf");
    const QStringList documents = spooledDocuments();
    for (auto it = documents.crbegin(); it != documents.crend(); ++it) {
        if (it->endsWith(suffix)) return *it;
    }
    return {};
}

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
    const QByteArray printer = _printer.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.constData(), nullptr);
    if (!dest) {
        return QStringLiteral("the test queue %1 is unknown to CUPS: %2")
            .arg(_printer, QString::fromUtf8(cupsLastErrorString()));
    }
    const QString deviceUri =
        QString::fromUtf8(cupsGetOption("device-uri", dest->num_options, dest->options));
    cupsFreeDests(1, dest);
    // The test queue's PPD spares asking the printer again.
    const QString error =
        run(QStringLiteral("lpadmin"),
            {QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), deviceUri,
             QStringLiteral("-P"), QStringLiteral("/etc/cups/ppd/%1.ppd").arg(_printer)});
    if (error.isEmpty() && !_addedQueues.contains(name)) _addedQueues.append(name);
    return error;
}

QString CupsFixture::removeQueue(const QString& name) {
    _addedQueues.removeAll(name);
    return run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), name});
}

QString CupsFixture::disableQueue(const QString& name) {
    return run(QStringLiteral("cupsdisable"), {name});
}

QString CupsFixture::enableQueue(const QString& name) {
    return run(QStringLiteral("cupsenable"), {name});
}

int CupsFixture::jobIdNamed(const QString& queue, const QString& jobName) const {
    cups_job_t* jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].title && QString::fromUtf8(jobs[i].title) == jobName) {
            newest = std::max(newest, jobs[i].id);
        }
    }
    cupsFreeJobs(count, jobs);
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
    const std::unique_ptr<ipp_t, decltype(&ippDelete)> response(
        cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"), &ippDelete);
    QMap<QString, QString> attributes;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        if (!ippGetName(attribute) || ippGetGroupTag(attribute) != IPP_TAG_JOB) continue;
        char value[2048];
        ippAttributeString(attribute, value, sizeof value);
        attributes.insert(QString::fromUtf8(ippGetName(attribute)), QString::fromUtf8(value));
    }
    return attributes;
}

QString CupsFixture::keptDocument(int jobId) {
    // cupsd keeps job documents in its RequestRoot (Debian's default) for a day after printing.
    return QStringLiteral("/var/spool/cups/d%1-001").arg(jobId, 5, 10, QLatin1Char('0'));
}
