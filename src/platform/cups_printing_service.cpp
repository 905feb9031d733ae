#include "platform/cups_printing_service.h"

#include <cups/cups.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <QCoroFuture>
#include <QCoroTimer>

#include "core/failure.h"

namespace {

using namespace std::chrono_literals;

constexpr auto pollInterval = 250ms;

// The worker functions below run on the pool; each returns its error as text, because a
// Failure thrown there would reach the coroutine wrapped in a QUnhandledException.
struct Listing {
    QList<PrinterInfo> printers;
    QHash<QString, QString> kinds;  // queue name to the scheme of its device address
    QString error;
};

struct Submission {
    int jobId = 0;
    QString error;
};

struct JobProgress {
    int state = 0;  // ipp_jstate_t
    QString error;
};

using Connection = std::unique_ptr<http_t, decltype(&httpClose)>;
using IppMessage = std::unique_ptr<ipp_t, decltype(&ippDelete)>;

QString lastCupsError() {
    return QString::fromUtf8(cupsLastErrorString());
}

bool lastCallFailed() {
    return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// A connection of our own per call: a failed connect tells "cupsd unreachable" apart from a
// refused request, and nothing stays open in the pool's idle threads.
Connection connectToCups(QString& error) {
    Connection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 30000, nullptr),
                    &httpClose);
    if (!http) {
        QString server = QString::fromUtf8(cupsServer());
        if (!server.startsWith(QLatin1Char('/')))
            server += QLatin1Char(':') + QString::number(ippPort());
        error = QStringLiteral("CUPS at %1 cannot be reached: %2").arg(server, lastCupsError());
    }
    return http;
}

Listing fetchPrinters() {
    Listing listing;
    const Connection http = connectToCups(listing.error);
    if (!http) return listing;

    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    if (count == 0 && lastCallFailed()) {
        listing.error = QStringLiteral("CUPS did not list its printers: %1").arg(lastCupsError());
        return listing;
    }
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        // Instances are lpoptions presets of a queue listed anyway; jobs go to the queue.
        if (dest.instance) continue;
        const QString id = QString::fromUtf8(dest.name);
        QString description =
            QString::fromUtf8(cupsGetOption("printer-info", dest.num_options, dest.options));
        // The device address names the connection, and often the host: only its scheme is kept.
        const QString device =
            QString::fromUtf8(cupsGetOption("device-uri", dest.num_options, dest.options));
        const qsizetype colon = device.indexOf(u':');
        listing.printers.append({id, description.isEmpty() ? id : description});
        if (colon > 0) listing.kinds.insert(id, device.left(colon));
    }
    cupsFreeDests(count, dests);
    return listing;
}

int hundredthsOfMillimetre(double points) {
    return int(std::lround(points * 2540.0 / 72.0));
}

// The server has laid the document out for this exact page, so the queue's own defaults (Letter
// paper, scaling to the printable area) must not apply.
int addPageOptions(const PageFormat& format, cups_option_t** options) {
    int count = 0;
    const int shortSide = hundredthsOfMillimetre(std::min(format.width, format.height));
    const int longSide = hundredthsOfMillimetre(std::max(format.width, format.height));
    const pwg_media_t* media = pwgMediaForSize(shortSide, longSide);
    if (media && media->pwg) count = cupsAddOption("media", media->pwg, count, options);
    count =
        cupsAddOption("orientation-requested", format.isLandscape() ? "4" : "3", count, options);
    count = cupsAddOption("print-scaling", "none", count, options);
    count = cupsAddOption("fit-to-page", "false", count, options);
    // CUPS's filters take margins in whole points under these names. (The IPP media-*-margin
    // members describe the printer's unprintable edge, not the layout, and the queues we know
    // accept only their hardware values there.)
    const std::pair<const char*, double> margins[] = {{"page-left", format.marginLeft},
                                                      {"page-top", format.marginTop},
                                                      {"page-right", format.marginRight},
                                                      {"page-bottom", format.marginBottom}};
    for (const auto& [name, points] : margins) {
        count = cupsAddOption(name, QByteArray::number(std::lround(points)).constData(), count,
                              options);
    }
    return count;
}

Submission submitJob(const QString& printerId, const QByteArray& pdf, const QString& jobName,
                     const PageFormat& format) {
    Submission submission;
    const QString where = QStringLiteral("Printing on \"%1\" failed: ").arg(printerId);
    const Connection http = connectToCups(submission.error);
    if (!http) {
        submission.error.prepend(where);
        return submission;
    }
    const QByteArray printer = printerId.toUtf8();
    const QByteArray title = jobName.toUtf8();

    // cupsCreateJob would only say "No such file or directory" for a queue that does not exist.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), printer.constData(), nullptr);
    if (!dest) {
        submission.error = where + (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                                        ? QStringLiteral("there is no such printer (%1)")
                                        : QStringLiteral("CUPS could not be asked for it (%1)"))
                                       .arg(lastCupsError());
        return submission;
    }
    cupsFreeDests(1, dest);

    cups_option_t* options = nullptr;
    const int optionCount = addPageOptions(format, &options);
    const int jobId =
        cupsCreateJob(http.get(), printer.constData(), title.constData(), optionCount, options);
    cupsFreeOptions(optionCount, options);
    if (jobId == 0) {
        submission.error = where + QStringLiteral("the job was refused (%1)").arg(lastCupsError());
        return submission;
    }

    QString step;
    QString reason;
    if (cupsStartDocument(http.get(), printer.constData(), jobId, title.constData(),
                          CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
        step = QStringLiteral("starting the document");
        reason = lastCupsError();
    } else if (const http_status_t sent =
                   cupsWriteRequestData(http.get(), pdf.constData(), size_t(pdf.size()));
               sent != HTTP_STATUS_CONTINUE) {
        // A failed write leaves the IPP status alone; the HTTP one says what happened.
        step = QStringLiteral("sending the document");
        reason = QString::fromUtf8(httpStatus(sent));
    } else if (cupsFinishDocument(http.get(), printer.constData()) != IPP_STATUS_OK) {
        step = QStringLiteral("finishing the document");
        reason = lastCupsError();
    }
    if (!step.isEmpty()) {
        submission.error =
            where + QStringLiteral("job %1: %2 failed (%3)").arg(jobId).arg(step, reason);
        // A job without its document would wait in the queue for a quarter of an hour. The
        // connection may be stuck inside the broken request, so the cancel takes a fresh one.
        QString ignored;
        if (const Connection fresh = connectToCups(ignored)) {
            cupsCancelJob2(fresh.get(), printer.constData(), jobId, 0);
        }
        return submission;
    }
    submission.jobId = jobId;
    return submission;
}

JobProgress fetchJobState(const QString& printerId, int jobId) {
    JobProgress progress;
    const QString where =
        QStringLiteral("Printing on \"%1\" failed: job %2: ").arg(printerId).arg(jobId);
    const Connection http = connectToCups(progress.error);
    if (!http) {
        progress.error.prepend(where);
        return progress;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    const IppMessage response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
    if (lastCallFailed()) {
        progress.error = where + (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                                      ? QStringLiteral("CUPS no longer knows the job (%1)")
                                      : QStringLiteral("its state could not be read (%1)"))
                                     .arg(lastCupsError());
        return progress;
    }
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (!state) {
        progress.error = where + QStringLiteral("CUPS answered without a job state");
        return progress;
    }
    progress.state = ippGetInteger(state, 0);
    return progress;
}

}  // namespace

CupsPrintingService::CupsPrintingService(QObject* parent) : PrintingService(parent) {}

CupsPrintingService::~CupsPrintingService() {
    *_destroyed = true;
    _pool.waitForDone();
}

QCoro::Task<QList<PrinterInfo>> CupsPrintingService::listPrinters() {
    const std::shared_ptr<bool> destroyed = _destroyed;
    const Listing listing = co_await QtConcurrent::run(&_pool, &fetchPrinters);
    if (!listing.error.isEmpty()) throw Failure(listing.error);
    if (!*destroyed) _kinds = listing.kinds;
    co_return listing.printers;
}

QCoro::Task<bool> CupsPrintingService::printPdf(QString printerId, QByteArray pdf, QString jobName,
                                                PageFormat format) {
    // Nothing of the service may be touched after a wait unless it still exists.
    const std::shared_ptr<bool> destroyed = _destroyed;
    const auto deadline = std::chrono::steady_clock::now() + _pollLimit;

    // No capturing lambdas here: g++ 12 lets a lambda inside a coroutine copy the caller's
    // arguments rather than the frame's own copies, a use after free once the caller moves on.
    QFuture<Submission> submitting =
        QtConcurrent::run(&_pool, &submitJob, printerId, pdf, jobName, format);
    const Submission submission = co_await submitting;
    if (!submission.error.isEmpty()) throw Failure(submission.error);

    while (!*destroyed) {
        QFuture<JobProgress> asking =
            QtConcurrent::run(&_pool, &fetchJobState, printerId, submission.jobId);
        const JobProgress progress = co_await asking;
        if (!progress.error.isEmpty()) throw Failure(progress.error);
        switch (progress.state) {
            case IPP_JSTATE_COMPLETED:
                co_return true;
            case IPP_JSTATE_CANCELED:
            case IPP_JSTATE_ABORTED:
                co_return false;
            default:
                // Pending, held, processing or stopped: each can still end in any way, e.g. when
                // somebody re-enables the queue, so only the limit ends the wait.
                break;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || *destroyed) break;
        co_await QCoro::sleepFor(std::min<std::chrono::milliseconds>(pollInterval, left));
    }
    co_return false;
}
