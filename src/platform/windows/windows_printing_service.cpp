/*
 * Lists printers, reads their health and prints PDFs through the Windows spooler, keeping the
 * blocking calls on thread pools while coroutines await the answers. A print is spooled on a pool
 * of one thread, which yields a job shared by everyone who follows or withdraws it; the looks at
 * that job run on a second pool, and listing and health on a third. Workers return plain structs,
 * and the coroutines turn their error text into a thrown Failure. A shared flag outlives the
 * service and tells a resumed coroutine whether the service's pools and members may still be used.
 */
#include "platform/windows/windows_printing_service.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <mutex>

#include <QCoroFuture>
#include <QCoroTimer>

#include "core/failure.h"
#include "platform/windows/win32/spooler.h"

namespace {

using namespace std::chrono_literals;

// The longest pause between two looks; the last one before the deadline may be shorter.
constexpr auto pollInterval = 250ms;

// The workers answer with text rather than throw: a Failure thrown on a pool would reach the
// coroutine wrapped in a QUnhandledException.
struct Listing {
    QList<PrinterInfo> printers;
    // By printer id; a printer whose kind came back empty has no entry.
    QHash<QString, QString> kinds;
    QString error;
};

// The health means something only while the error is empty.
struct HealthAnswer {
    PrinterHealth health;
    QString error;
};

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Goes through the IPP vocabulary: the spooler's status and attribute bits become an IPP state, an
// accepting flag and reasons, from which the health is built.
PrinterHealth healthOf(const QString& id, const win32::SpoolerPrinter& printer) {
    const win32::PrinterReading reading =
        win32::readPrinterStatus(printer.status, printer.attributes);
    QStringList reasons;
    for (const std::string& reason : reading.reasons) reasons.append(text(reason));
    return PrinterHealth::fromIpp(id, reading.ippState, reading.acceptingJobs, reasons);
}

Listing fetchPrinters() {
    Listing listing;
    const win32::PrinterListing spooler = win32::listPrinters();
    if (!spooler.error.empty()) {
        listing.error = QStringLiteral("The printers cannot be listed: %1").arg(text(spooler.error));
        return listing;
    }
    for (const win32::SpoolerPrinter& printer : spooler.printers) {
        const QString id = QString::fromStdWString(printer.name);
        const QString comment = QString::fromStdWString(printer.comment);
        // The queue name stays the id, as later calls open the printer by it; the comment, when
        // there is one, is only what is displayed. A queue "HP-2" with the comment "Front desk" is
        // listed as "Front desk" but still opened as "HP-2".
        listing.printers.append({id, comment.isEmpty() ? id : comment, healthOf(id, printer)});
        // The port names the connection, and often the address: only its kind is kept.
        const std::string kind = win32::printerKind(printer.port, printer.onServer);
        if (!kind.empty()) listing.kinds.insert(id, text(kind));
    }
    return listing;
}

HealthAnswer fetchHealth(const QString& printerId) {
    HealthAnswer answer;
    const win32::PrinterLookup lookup = win32::readPrinter(printerId.toStdWString());
    if (!lookup.printer)
        answer.error = QStringLiteral("The state of \"%1\" could not be read: %2")
                           .arg(printerId, text(lookup.error));
    else
        answer.health = healthOf(printerId, *lookup.printer);
    return answer;
}

// The document's pages for the core, each drawn at the size the core asks for.
class PdfPages final : public win32::PageSource {
public:
    explicit PdfPages(QPdfDocument& document) : _document(document) {}

    int pageCount() const override { return _document.pageCount(); }
    double pageWidth(int page) const override { return _document.pagePointSize(page).width(); }
    double pageHeight(int page) const override { return _document.pagePointSize(page).height(); }

    // The pixels belong to the member image, not to a local one, because the caller reads them
    // after the return; the next call replaces them. At 32 bits a pixel, a page 100 pixels wide
    // has rows 400 bytes apart.
    std::optional<win32::Bitmap> render(int page, int width, int height) override {
        const QImage rendered = _document.render(page, QSize(width, height));
        if (rendered.isNull()) return std::nullopt;
        // GDI takes no alpha channel: whatever the renderer left transparent is paper.
        _sheet = QImage(width, height, QImage::Format_RGB32);
        _sheet.fill(Qt::white);
        QPainter painter(&_sheet);
        painter.drawImage(QRect(0, 0, width, height), rendered);
        painter.end();
        return win32::Bitmap{_sheet.constBits(), width, height, int(_sheet.bytesPerLine())};
    }

private:
    QPdfDocument& _document;
    QImage _sheet;
};

// A job the spooler holds, and the printer handle it is followed on. A look and a withdrawal
// may come from two pool threads: they take turns.
struct FollowedJob {
    // The watch is built from the member, not from the parameter, which has been moved from by
    // then. This relies on the id being declared before the watch, since members are initialised
    // in declaration order.
    FollowedJob(QString printer, std::uint32_t id, std::chrono::steady_clock::time_point end)
        : printerId(std::move(printer)), watch(printerId.toStdWString(), id), deadline(end) {}

    QString printerId;
    std::mutex turn;
    win32::JobWatch watch;
    std::chrono::steady_clock::time_point deadline;  // of the whole following
};

// Holds either a job or an error, never both.
struct Submission {
    std::shared_ptr<FollowedJob> job;
    QString error;
};

struct JobProgress {
    bool ended = false;
    bool printed = false;
    QString error;
};

Submission submitJob(const QString& printerId, const QByteArray& pdf, const QString& jobName,
                     const PageFormat& format, std::chrono::steady_clock::time_point deadline) {
    Submission submission;
    const QString where = QStringLiteral("Printing on \"%1\" failed: ").arg(printerId);
    // The PDF document reads from this buffer for as long as it is open, so the buffer is declared
    // first and destroyed last.
    QBuffer source;
    source.setData(pdf);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) {
        submission.error = where + QStringLiteral("the document cannot be printed (Qt PDF error %1)")
                                       .arg(int(document.error()));
        return submission;
    }
    PdfPages pages(document);
    const win32::SpoolResult result =
        win32::printPages(printerId.toStdWString(), jobName.toStdWString(), format.isLandscape(),
                          pages, WindowsPrintingService::renderResolution);
    if (!result.error.empty()) {
        // An id other than 0 means that StartDoc had already given a job when the failure came, so
        // the message names it.
        submission.error = where + (result.jobId ? QStringLiteral("job %1: ").arg(result.jobId)
                                                 : QString()) +
                           text(result.error);
        return submission;
    }
    submission.job = std::make_shared<FollowedJob>(printerId, result.jobId, deadline);
    return submission;
}

// Runs on a pool thread and holds the turn for the whole blocking look. The shared pointer is
// taken by value, so the job lives until the look is over, even if its other owners have let go.
JobProgress followStep(std::shared_ptr<FollowedJob> job) {
    const std::lock_guard lock(job->turn);
    const win32::JobWatch::Look look = job->watch.look();
    if (!look.error.empty())
        return {false, false,
                QStringLiteral("Printing on \"%1\" failed: job %2: %3")
                    .arg(job->printerId)
                    .arg(job->watch.jobId())
                    .arg(text(look.error))};
    return {look.verdict.ended, look.verdict.printed, {}};
}

void withdrawJob(std::shared_ptr<FollowedJob> job) {
    const std::lock_guard lock(job->turn);
    job->watch.withdraw();
}

// One look at a time; the pause between two is spent on the event loop, and no pool thread
// waits through it. Nothing of the service is touched once it is gone.
QCoro::Task<bool> followJob(QThreadPool* pool, std::shared_ptr<FollowedJob> job,
                            std::shared_ptr<std::atomic<bool>> destroyed) {
    // Ends with true only for a job seen to print; false covers a job that ended otherwise, the
    // deadline passing and the service going away. The flag is read before each use of the pool,
    // which dies with the service.
    while (!*destroyed) {
        QFuture<JobProgress> asking = QtConcurrent::run(pool, &followStep, job);
        const JobProgress progress = co_await asking;
        if (*destroyed) break;
        if (!progress.error.isEmpty()) throw Failure(progress.error);
        // Paused, in error or out of paper can each still end in print once somebody sees to
        // the printer, so only the limit ends the wait.
        if (progress.ended) co_return progress.printed;
        // The deadline is checked after the look, so even a job whose time ran out during spooling
        // is looked at once.
        const auto now = std::chrono::steady_clock::now();
        if (now >= job->deadline) break;
        // The pause never overshoots the deadline: with 100 ms left it lasts 100 ms, not 250.
        // Rounding up turns a remainder of 0.4 ms into 1 ms, where rounding down would give 0 and
        // spin.
        co_await QCoro::sleepFor(std::min(
            std::chrono::ceil<std::chrono::milliseconds>(job->deadline - now),
            std::chrono::milliseconds(pollInterval)));
    }
    co_return false;
}

class SpoolerJob final : public PrintJob {
public:
    SpoolerJob(QThreadPool* pool, std::shared_ptr<FollowedJob> job,
               std::shared_ptr<std::atomic<bool>> destroyed)
        : _pool(pool), _job(std::move(job)), _destroyed(std::move(destroyed)) {}

    QCoro::Task<bool> finished() override {
        // The pool is null when the service ended while the document was being spooled; nothing
        // can follow the job then.
        if (!_pool) co_return false;
        co_return co_await followJob(_pool, _job, _destroyed);
    }
    void withdraw() override {
        if (*_destroyed || !_pool) return;
        // Nobody waits for the answer; the service's end waits for the pool.
        (void)QtConcurrent::run(_pool, &withdrawJob, _job);
    }

private:
    QThreadPool* _pool;
    std::shared_ptr<FollowedJob> _job;
    std::shared_ptr<std::atomic<bool>> _destroyed;
};

}  // namespace

WindowsPrintingService::WindowsPrintingService(QObject* parent) : PrintingService(parent) {
    // With one thread, documents are rendered and spooled one after another.
    _spoolPool.setMaxThreadCount(1);
}

// Raises the flag before waiting, so that a coroutine resumed later starts nothing on the pools.
// The waits then block until queued work is done, including a document still being spooled and
// withdrawals already asked for.
WindowsPrintingService::~WindowsPrintingService() {
    *_destroyed = true;
    _spoolPool.waitForDone();
    _followPool.waitForDone();
    _healthPool.waitForDone();
}

QCoro::Task<QList<PrinterInfo>> WindowsPrintingService::listPrinters() {
    // Copied into the coroutine's frame before the first suspension, because the service itself
    // may be gone on resumption. A failed listing leaves the previous kinds in place.
    const auto destroyed = _destroyed;
    const Listing listing = co_await QtConcurrent::run(&_healthPool, &fetchPrinters);
    if (!listing.error.isEmpty()) throw Failure(listing.error);
    if (!*destroyed) _kinds = listing.kinds;
    co_return listing.printers;
}

// Touches no member after the await, so it needs no look at the flag.
QCoro::Task<PrinterHealth> WindowsPrintingService::printerHealth(QString printerId) {
    QFuture<HealthAnswer> asking = QtConcurrent::run(&_healthPool, &fetchHealth, printerId);
    const HealthAnswer answer = co_await asking;
    if (!answer.error.isEmpty()) throw Failure(answer.error);
    co_return answer.health;
}

QCoro::Task<bool> WindowsPrintingService::printPdf(QString printerId, QByteArray pdf,
                                                   QString jobName, PageFormat format) {
    // The local pointer keeps the job object alive while its own coroutine is awaited.
    const std::shared_ptr<PrintJob> job = co_await submitPdf(
        std::move(printerId), std::move(pdf), std::move(jobName), format);
    co_return co_await job->finished();
}

QCoro::Task<std::shared_ptr<PrintJob>> WindowsPrintingService::submitPdf(QString printerId,
                                                                         QByteArray pdf,
                                                                         QString jobName,
                                                                         PageFormat format) {
    // Taken before the work is queued, so waiting for the spool thread and rendering count against
    // the limit: of 60 s, 20 s spent spooling would leave 40 s for following.
    const auto deadline = std::chrono::steady_clock::now() + _pollLimit;
    // No capturing lambdas here: see the CUPS service on g++ 12 and coroutine arguments.
    QFuture<Submission> submitting = QtConcurrent::run(&_spoolPool, &submitJob, printerId, pdf,
                                                       jobName, format, deadline);
    const std::shared_ptr<std::atomic<bool>> destroyed = _destroyed;
    const Submission submission = co_await submitting;
    if (!submission.error.isEmpty()) throw Failure(submission.error);
    // The spooler already holds the document here, so the caller still gets a job, but one without
    // a pool: waiting on it gives false at once and withdrawing does nothing.
    if (*destroyed) co_return std::make_shared<SpoolerJob>(nullptr, submission.job, destroyed);
    co_return std::make_shared<SpoolerJob>(&_followPool, submission.job, destroyed);
}
