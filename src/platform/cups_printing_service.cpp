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
// A job the printer is printing ends within seconds, and the next report's hold starts at that
// end: it is asked more often then, for as long as the agent's own limit gives a print. A job
// stuck at the printer for want of paper goes back to the slower pace after that.
constexpr auto printingPollInterval = 100ms;
constexpr auto printingPollSpan = 20s;

// The worker functions below run on the pool; each returns its error as text, because a
// Failure thrown there would reach the coroutine wrapped in a QUnhandledException.
struct Listing {
    QList<PrinterInfo> printers;
    QHash<QString, QString> kinds;  // queue name to the scheme of its device address
    QString error;
};

using Connection = std::unique_ptr<http_t, decltype(&httpClose)>;
using IppMessage = std::unique_ptr<ipp_t, decltype(&ippDelete)>;
using Traffic = CupsPrintingService::Traffic;

// A submitted job and the scheduler connection it was sent on, kept for following it: one
// connection per job however long it is followed. Only one pool task at a time uses it.
struct FollowedJob {
    FollowedJob(Connection connection, QByteArray queue, int id, std::shared_ptr<Traffic> counters,
                std::shared_ptr<std::atomic<bool>> gone, std::chrono::steady_clock::time_point end)
        : http(std::move(connection)),
          printer(std::move(queue)),
          jobId(id),
          traffic(std::move(counters)),
          serviceGone(std::move(gone)),
          deadline(end) {}

    bool abandoned() const { return stop || *serviceGone; }

    Connection http;
    QByteArray printer;
    int jobId;
    std::shared_ptr<Traffic> traffic;
    std::shared_ptr<std::atomic<bool>> serviceGone;
    std::chrono::steady_clock::time_point deadline;  // of the whole following
    // The job's ippget subscription; 0 when the scheduler gave none and the state is asked.
    int subscriptionId = 0;
    int nextSequence = 1;
    // The last state the scheduler told (IPP's job-state, 0 before any), written by the pool's
    // step and read once that step is done.
    int lastState = 0;
    // Set on the UI thread when nobody waits for the job any more: a request the scheduler holds
    // open gives up within a wait slice.
    std::atomic<bool> stop = false;
};

struct Submission {
    std::shared_ptr<FollowedJob> job;
    QString error;
};

struct JobProgress {
    bool ended = false;
    int state = 0;  // ipp_jstate_t, once ended
    QString error;
    // The scheduler said it has no such job: nothing more will be known of it. Any other
    // failure to ask may pass (a scheduler restarting, a request that broke off).
    bool jobUnknown = false;
};

constexpr double waitSliceSeconds = 0.25;

// libcups asks this each time the scheduler has kept a request waiting for a slice: a pull held
// open does not outlast the following.
int keepWaiting(http_t*, void* data) {
    const auto* job = static_cast<FollowedJob*>(data);
    return job->abandoned() || std::chrono::steady_clock::now() >= job->deadline ? 0 : 1;
}

QString lastCupsError() {
    return QString::fromUtf8(cupsLastErrorString());
}

bool lastCallFailed() {
    return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE;
}

// A connection of our own per call: a failed connect tells "cupsd unreachable" apart from a
// refused request, and nothing stays open in the pool's idle threads.
Connection connectToCups(QString& error, Traffic* traffic) {
    if (traffic) ++traffic->connections;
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

PrinterHealth listedHealth(const QString& id, const cups_dest_t& dest) {
    const char* state = cupsGetOption("printer-state", dest.num_options, dest.options);
    if (!state) return PrinterHealth::unknownFor(id);
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options);
    const QString reasons =
        QString::fromUtf8(cupsGetOption("printer-state-reasons", dest.num_options, dest.options));
    return PrinterHealth::fromIpp(id, QByteArray(state).toInt(),
                                  !accepting || qstrcmp(accepting, "false") != 0,
                                  reasons.split(u',', Qt::SkipEmptyParts));
}

Listing fetchPrinters(std::shared_ptr<Traffic> traffic) {
    Listing listing;
    const Connection http = connectToCups(listing.error, traffic.get());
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
        listing.printers.append(
            {id, description.isEmpty() ? id : description, listedHealth(id, dest)});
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

struct HealthAnswer {
    PrinterHealth health;
    QString error;
};

const char* const kHealthAttributes[] = {"printer-state", "printer-state-reasons",
                                         "printer-is-accepting-jobs", "device-uri"};

// Asks a queue or a printer for its state; `uri` is its printer-uri, `resource` the path to
// post to.
IppMessage askPrinterState(http_t* http, const QByteArray& uri, const char* resource) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(kHealthAttributes)), nullptr, kHealthAttributes);
    return IppMessage(cupsDoRequest(http, request, resource), &ippDelete);
}

PrinterHealth healthIn(ipp_t* response, const QString& printer) {
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    if (!state) return PrinterHealth::unknownFor(printer);
    ipp_attribute_t* accepting =
        ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    QStringList reasons;
    if (ipp_attribute_t* listed = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO))
        for (int i = 0; i < ippGetCount(listed); ++i)
            reasons.append(QString::fromUtf8(ippGetString(listed, i, nullptr)));
    return PrinterHealth::fromIpp(printer, ippGetInteger(state, 0),
                                  !accepting || ippGetBoolean(accepting, 0), reasons);
}

// The network printer behind a queue, asked directly. One that cannot be reached is offline;
// any other address (USB, a DNS-SD name CUPS resolves itself) is left to CUPS's own word.
PrinterHealth askDevice(const QString& printer, const QByteArray& deviceUri,
                        std::chrono::milliseconds timeout) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, deviceUri.constData(), scheme, sizeof scheme, user,
                        sizeof user, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK)
        return PrinterHealth::unknownFor(printer);
    const bool secure = qstrcmp(scheme, "ipps") == 0;
    if (!secure && qstrcmp(scheme, "ipp") != 0) return PrinterHealth::unknownFor(printer);
    const Connection http(
        httpConnect2(host, port, nullptr, AF_UNSPEC,
                     secure ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1,
                     int(timeout.count()), nullptr),
        &httpClose);
    const PrinterHealth offline =
        PrinterHealth::fromIpp(printer, IPP_PSTATE_IDLE, true, {QStringLiteral("offline-report")});
    if (!http) return offline;
    // Without a callback, a printer that takes the connection and then says nothing gives up
    // after the same time.
    httpSetTimeout(http.get(), double(timeout.count()) / 1000.0, nullptr, nullptr);
    const IppMessage response = askPrinterState(http.get(), deviceUri, resource);
    if (response) return healthIn(response.get(), printer);
    // Silence or a broken exchange is a printer gone; a refusal (asking for a password, say)
    // comes from a printer that is there, and CUPS's own word stands.
    return cupsLastError() == IPP_STATUS_ERROR_INTERNAL ? offline
                                                        : PrinterHealth::unknownFor(printer);
}

HealthAnswer fetchHealth(const QString& printerId, std::chrono::milliseconds deviceTimeout,
                         std::shared_ptr<Traffic> traffic) {
    HealthAnswer answer;
    const QString where = QStringLiteral("The state of \"%1\" could not be read: ").arg(printerId);
    const Connection http = connectToCups(answer.error, traffic.get());
    if (!http) {
        answer.error.prepend(where);
        return answer;
    }
    const QByteArray uri = "ipp://localhost/printers/" + printerId.toUtf8();
    const IppMessage response = askPrinterState(http.get(), uri, "/");
    if (lastCallFailed()) {
        answer.error = where + (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                                    ? QStringLiteral("there is no such printer (%1)")
                                    : QStringLiteral("CUPS did not answer (%1)"))
                                   .arg(lastCupsError());
        return answer;
    }
    answer.health = healthIn(response.get(), printerId);
    ipp_attribute_t* device = ippFindAttribute(response.get(), "device-uri", IPP_TAG_URI);
    if (device) {
        const QByteArray deviceUri(ippGetString(device, 0, nullptr));
        answer.health = answer.health.mergedWith(askDevice(printerId, deviceUri, deviceTimeout));
    }
    return answer;
}

// A request about the subscriptions of a queue, on behalf of this user.
ipp_t* queueRequest(ipp_op_t operation, const QByteArray& printer) {
    ipp_t* request = ippNewRequest(operation);
    const QByteArray uri = "ipp://localhost/printers/" + printer;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// Asks the scheduler to keep the job's events for us to pull. A scheduler that refuses leaves
// the job to be followed by its state alone.
void subscribeToJob(FollowedJob& job) {
    ipp_t* request = queueRequest(IPP_OP_CREATE_JOB_SUBSCRIPTIONS, job.printer);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                 "ippget");
    static const char* const events[] = {"job-completed", "job-state-changed"};
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", 2, nullptr,
                  events);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-job-id", job.jobId);
    ++job.traffic->requests;
    const IppMessage response(cupsDoRequest(job.http.get(), request, "/"), &ippDelete);
    if (lastCallFailed()) return;
    ipp_attribute_t* id =
        ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (id) job.subscriptionId = ippGetInteger(id, 0);
}

Submission submitJob(const QString& printerId, const QByteArray& pdf, const QString& jobName,
                     const PageFormat& format, std::shared_ptr<Traffic> traffic,
                     std::shared_ptr<std::atomic<bool>> serviceGone,
                     std::chrono::steady_clock::time_point deadline) {
    Submission submission;
    const QString where = QStringLiteral("Printing on \"%1\" failed: ").arg(printerId);
    Connection http = connectToCups(submission.error, traffic.get());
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
        if (const Connection fresh = connectToCups(ignored, traffic.get())) {
            cupsCancelJob2(fresh.get(), printer.constData(), jobId, 0);
        }
        return submission;
    }
    submission.job = std::make_shared<FollowedJob>(
        std::move(http), printer, jobId, std::move(traffic), std::move(serviceGone), deadline);
    httpSetTimeout(submission.job->http.get(), waitSliceSeconds, &keepWaiting,
                   submission.job.get());
    subscribeToJob(*submission.job);
    return submission;
}

bool isFinal(int state) {
    return state == IPP_JSTATE_COMPLETED || state == IPP_JSTATE_CANCELED ||
           state == IPP_JSTATE_ABORTED;
}

QString jobPlace(const FollowedJob& job) {
    return QStringLiteral("Printing on \"%1\" failed: job %2: ")
        .arg(QString::fromUtf8(job.printer))
        .arg(job.jobId);
}

JobProgress askJobState(FollowedJob& job) {
    JobProgress progress;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(job.jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    ++job.traffic->requests;
    const IppMessage response(cupsDoRequest(job.http.get(), request, "/"), &ippDelete);
    if (job.abandoned()) return progress;
    if (lastCallFailed()) {
        progress.jobUnknown = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
        progress.error = jobPlace(job) + (progress.jobUnknown
                                              ? QStringLiteral("CUPS no longer knows the job (%1)")
                                              : QStringLiteral("its state could not be read (%1)"))
                                             .arg(lastCupsError());
        return progress;
    }
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (!state) {
        progress.error = jobPlace(job) + QStringLiteral("CUPS answered without a job state");
        return progress;
    }
    progress.state = ippGetInteger(state, 0);
    progress.ended = isFinal(progress.state);
    job.lastState = progress.state;
    return progress;
}

// Pulls the job's events. A scheduler that holds the pull open until an event (notify-wait)
// tells the end as it happens; cupsd has no notify-wait, answers at once and drops a job's
// subscription when the job ends. Either way the final state itself is read from the job.
JobProgress pullJobEvents(FollowedJob& job) {
    ipp_t* request = queueRequest(IPP_OP_GET_NOTIFICATIONS, job.printer);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids",
                  job.subscriptionId);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  job.nextSequence);
    ippAddBoolean(request, IPP_TAG_OPERATION, "notify-wait", 1);
    ++job.traffic->requests;
    const IppMessage response(cupsDoRequest(job.http.get(), request, "/"), &ippDelete);
    if (job.abandoned()) return {};
    if (lastCallFailed()) {
        // Gone with its job, or never usable: from here on the job's own state tells.
        job.subscriptionId = 0;
        return askJobState(job);
    }
    bool endSeen = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute;
         attribute = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attribute);
        if (ippGetGroupTag(attribute) != IPP_TAG_EVENT_NOTIFICATION || !name) continue;
        if (qstrcmp(name, "notify-sequence-number") == 0)
            job.nextSequence = std::max(job.nextSequence, ippGetInteger(attribute, 0) + 1);
        else if (qstrcmp(name, "job-state") == 0) {
            job.lastState = ippGetInteger(attribute, 0);
            endSeen = endSeen || isFinal(job.lastState);
        }
    }
    return endSeen ? askJobState(job) : JobProgress{};
}

// cupsd keeps a hundred subscriptions for all its clients together: one for a job that nobody
// follows any more must not wait there until the job ends, maybe days later.
void cancelSubscription(std::shared_ptr<FollowedJob> job) {
    if (!job->subscriptionId) return;
    // Past the deadline the wait slices would give up at once; this last request gets its own.
    httpSetTimeout(job->http.get(), 10.0, nullptr, nullptr);
    ipp_t* request = queueRequest(IPP_OP_CANCEL_SUBSCRIPTION, job->printer);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id",
                  job->subscriptionId);
    ++job->traffic->requests;
    ippDelete(cupsDoRequest(job->http.get(), request, "/"));
    job->subscriptionId = 0;
}

// On a connection of its own: the job's one may be in use by a last request.
void withdrawJob(std::shared_ptr<FollowedJob> job) {
    QString ignored;
    const Connection http = connectToCups(ignored, job->traffic.get());
    if (!http) return;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(job->jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    ++job->traffic->requests;
    const IppMessage response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (!state) return;
    const int now = ippGetInteger(state, 0);
    if (now != IPP_JSTATE_PENDING && now != IPP_JSTATE_HELD) return;
    ++job->traffic->requests;
    cupsCancelJob2(http.get(), job->printer.constData(), job->jobId, 0);
}

// Marks the job as no longer awaited when the following frame ends, however it ends.
struct Abandon {
    std::shared_ptr<FollowedJob> job;
    ~Abandon() { job->stop = true; }
};

JobProgress followStep(std::shared_ptr<FollowedJob> job) {
    if (job->abandoned()) return {};
    return job->subscriptionId ? pullJobEvents(*job) : askJobState(*job);
}

}  // namespace

CupsPrintingService::CupsPrintingService(QObject* parent) : PrintingService(parent) {}

CupsPrintingService::~CupsPrintingService() {
    *_destroyed = true;
    _pool.waitForDone();
    _healthPool.waitForDone();
}

QCoro::Task<PrinterHealth> CupsPrintingService::printerHealth(QString printerId) {
    QFuture<HealthAnswer> asking =
        QtConcurrent::run(&_healthPool, &fetchHealth, printerId, _deviceTimeout, _traffic);
    const HealthAnswer answer = co_await asking;
    if (!answer.error.isEmpty()) throw Failure(answer.error);
    co_return answer.health;
}

QCoro::Task<QList<PrinterInfo>> CupsPrintingService::listPrinters() {
    const auto destroyed = _destroyed;
    const Listing listing = co_await QtConcurrent::run(&_pool, &fetchPrinters, _traffic);
    if (!listing.error.isEmpty()) throw Failure(listing.error);
    if (!*destroyed) _kinds = listing.kinds;
    co_return listing.printers;
}

QCoro::Task<bool> CupsPrintingService::printPdf(QString printerId, QByteArray pdf, QString jobName,
                                                PageFormat format) {
    const std::shared_ptr<PrintJob> job = co_await submitPdf(
        std::move(printerId), std::move(pdf), std::move(jobName), format);
    co_return co_await job->finished();
}

namespace {

// One request at a time on the job's connection; the pause between two is spent on the event
// loop, and no pool thread waits through it. Nothing of the service is touched once it is gone.
QCoro::Task<bool> followJob(QThreadPool* pool, std::shared_ptr<FollowedJob> job,
                            std::shared_ptr<std::atomic<bool>> destroyed) {
    // However this frame ends, a request still out on the job's connection stops waiting.
    const Abandon abandonOnExit{job};
    QString lastError;
    const auto followed = std::chrono::steady_clock::now();
    while (!*destroyed) {
        const auto asked = std::chrono::steady_clock::now();
        QFuture<JobProgress> asking = QtConcurrent::run(pool, &followStep, job);
        const JobProgress progress = co_await asking;
        if (*destroyed) break;
        // A scheduler that restarts keeps its jobs and prints them on: only its word that the
        // job is gone ends the follow early. Another failure is asked again after the pause.
        if (progress.jobUnknown) throw Failure(progress.error);
        lastError = progress.error;
        // Pending, held, processing or stopped can each still end in any way, e.g. when somebody
        // re-enables the queue, so only the limit ends the wait.
        if (progress.ended) co_return progress.state == IPP_JSTATE_COMPLETED;
        const auto now = std::chrono::steady_clock::now();
        if (now >= job->deadline) break;
        const auto interval =
            job->lastState == IPP_JSTATE_PROCESSING && now - followed < printingPollSpan
                ? printingPollInterval
                : pollInterval;
        // A pull the scheduler held open has waited already.
        const auto pause =
            std::min(std::chrono::ceil<std::chrono::milliseconds>(job->deadline - now),
                     std::chrono::ceil<std::chrono::milliseconds>(interval - (now - asked)));
        if (pause > 0ms) co_await QCoro::sleepFor(pause);
    }
    if (!*destroyed) co_await QtConcurrent::run(pool, &cancelSubscription, job);
    // Given up at the bound, the row says not printed: a job still waiting in the queue is taken
    // back, or it would come out hours later, unmarked, beside the one printed again by hand.
    if (!*destroyed) co_await QtConcurrent::run(pool, &withdrawJob, job);
    // Still unreadable at the bound: that, rather than a plain "not done", is what went wrong.
    if (!*destroyed && !lastError.isEmpty()) throw Failure(lastError);
    co_return false;
}

class CupsJob final : public PrintJob {
public:
    CupsJob(QThreadPool* pool, std::shared_ptr<FollowedJob> job,
            std::shared_ptr<std::atomic<bool>> destroyed)
        : _pool(pool), _job(std::move(job)), _destroyed(std::move(destroyed)) {}
    // The follow holds the job's own state: a time limit may let go of this object while the job
    // is still followed. One never followed leaves its subscription to end with the job.

    QCoro::Task<bool> finished() override { return followJob(_pool, _job, _destroyed); }
    void withdraw() override {
        if (*_destroyed || !_pool) return;
        // Nobody waits for the answer; the service's end waits for the pool.
        (void)QtConcurrent::run(_pool, &withdrawJob, _job);
    }
    QString id() const override { return QString::number(_job->jobId); }

private:
    QThreadPool* _pool;
    std::shared_ptr<FollowedJob> _job;
    std::shared_ptr<std::atomic<bool>> _destroyed;
};

}  // namespace

QCoro::Task<std::shared_ptr<PrintJob>> CupsPrintingService::submitPdf(QString printerId,
                                                                      QByteArray pdf,
                                                                      QString jobName,
                                                                      PageFormat format) {
    const auto deadline = std::chrono::steady_clock::now() + _pollLimit;
    // No capturing lambdas here: g++ 12 lets a lambda inside a coroutine copy the caller's
    // arguments rather than the frame's own copies, a use after free once the caller moves on.
    QFuture<Submission> submitting = QtConcurrent::run(&_pool, &submitJob, printerId, pdf, jobName,
                                                       format, _traffic, _destroyed, deadline);
    const std::shared_ptr<std::atomic<bool>> destroyed = _destroyed;
    const Submission submission = co_await submitting;
    if (!submission.error.isEmpty()) throw Failure(submission.error);
    if (*destroyed) {
        submission.job->stop = true;
        co_return std::make_shared<CupsJob>(nullptr, submission.job, destroyed);
    }
    co_return std::make_shared<CupsJob>(&_pool, submission.job, destroyed);
}

namespace {

struct JobLookup {
    FoundJob::State state = FoundJob::State::unknown;
    std::shared_ptr<FollowedJob> job;  // while it waits or prints
};

// The job's own printer, from the address CUPS gives it: "ipp://host:631/printers/<name>".
bool jobIsOn(ipp_t* response, const QByteArray& printer) {
    ipp_attribute_t* uri = ippFindAttribute(response, "job-printer-uri", IPP_TAG_URI);
    if (!uri) return false;
    const QByteArray address(ippGetString(uri, 0, nullptr));
    return address.endsWith("/printers/" + printer) || address.endsWith("/classes/" + printer);
}

// Ids are the scheduler's own: one that names a job on another queue is some other job.
JobLookup lookUpJob(const QByteArray& printer, int jobId, std::shared_ptr<Traffic> traffic,
                    std::shared_ptr<std::atomic<bool>> serviceGone,
                    std::chrono::steady_clock::time_point deadline) {
    JobLookup lookup;
    QString ignored;
    Connection http = connectToCups(ignored, traffic.get());
    if (!http) return lookup;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const wanted[] = {"job-state", "job-printer-uri"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    ++traffic->requests;
    const IppMessage response(cupsDoRequest(http.get(), request, "/"), &ippDelete);
    if (lastCallFailed() || !jobIsOn(response.get(), printer)) return lookup;
    ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
    if (!state) return lookup;
    switch (ippGetInteger(state, 0)) {
        case IPP_JSTATE_COMPLETED:
            lookup.state = FoundJob::State::completed;
            return lookup;
        case IPP_JSTATE_CANCELED:
        case IPP_JSTATE_ABORTED:
            lookup.state = FoundJob::State::failed;
            return lookup;
        default:
            break;
    }
    // Followed on this same connection, as a job just submitted is.
    lookup.state = FoundJob::State::waiting;
    lookup.job = std::make_shared<FollowedJob>(std::move(http), printer, jobId, std::move(traffic),
                                               std::move(serviceGone), deadline);
    httpSetTimeout(lookup.job->http.get(), waitSliceSeconds, &keepWaiting, lookup.job.get());
    subscribeToJob(*lookup.job);
    return lookup;
}

}  // namespace

QCoro::Task<FoundJob> CupsPrintingService::findJob(QString printerId, QString jobId) {
    bool isNumber = false;
    const int id = jobId.toInt(&isNumber);
    if (!isNumber || id <= 0 || printerId.isEmpty()) co_return FoundJob{};
    const auto deadline = std::chrono::steady_clock::now() + _pollLimit;
    QFuture<JobLookup> asking = QtConcurrent::run(&_pool, &lookUpJob, printerId.toUtf8(), id,
                                                  _traffic, _destroyed, deadline);
    const std::shared_ptr<std::atomic<bool>> destroyed = _destroyed;
    const JobLookup lookup = co_await asking;
    FoundJob found{lookup.state, nullptr};
    if (lookup.job) {
        if (*destroyed) lookup.job->stop = true;
        found.job = std::make_shared<CupsJob>(*destroyed ? nullptr : &_pool, lookup.job, destroyed);
    }
    co_return found;
}
