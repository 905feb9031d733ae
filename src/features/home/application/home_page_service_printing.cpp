/*
 * Downloads report PDFs and sends them to the chosen printer, for a whole batch or for one row
 * printed again. The service methods pack their `ref` into a Flow and start a free coroutine,
 * which reads the print settings, builds the address, fetches the PDF, prints it and writes the
 * outcome into the report list. Progress is shared through cells: the animation, the printing flag
 * and the list with its marks. A failed download or print is logged and not thrown on to the
 * caller; an unusable scale is thrown, but only for a batch.
 */
#include "features/home/application/home_page_service.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <charconv>

#include "features/home/data/home_page_repository.h"
#include "features/logs/data/log_provider.h"
#include "features/home/home_page_providers.h"
#include "platform/config.h"
#include "platform/printing_service.h"
#include "core/time_source.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kAnimationHold = 1s;
const QString kJobName = QStringLiteral("Document");

// What one print attempt works with. The service object may be made anew while a batch waits,
// so the flows below hold this instead of the service. The scope itself can end while a print is
// under way (shutdown, the end of a test): from then on no cell is touched.
struct Flow {
    state::Ref ref;
    AppServices* services;
    // A QPointer turns null by itself when the scope is destroyed, which is what `alive()` tests.
    // An answer from `alive()` holds only until the next co_await, so it has to be asked again
    // after each wait.
    QPointer<state::Scope> scope;

    explicit Flow(const state::Ref& r) : ref(r), services(&r.services()), scope(&r.scope()) {}

    bool alive() const { return !scope.isNull(); }

    template <class T>
    void set(const state::StateProvider<T>& provider, T value) const {
        if (alive()) ref.set(provider, std::move(value));
    }

    // Any level other than info is written as an error. The message is dropped without a sign when
    // the scope has ended or there is no log store.
    void log(LogLevel level, const QString& message) const {
        if (!alive()) return;
        const std::shared_ptr<LogStore> store = ref.watch(logProvider);
        if (!store) return;
        const Logger logger(store.get());
        if (level == LogLevel::info)
            logger.info(message);
        else
            logger.error(message);
    }
};

Failure scaleFailure(const QString& text) {
    return Failure(QStringLiteral("The scale \"%1\" is not a whole number of percent").arg(text));
}

// The server reads the scale as a factor: the shortest text that reads back as the same double,
// never in exponent form and always with a fraction, so 100 gives "1.0".
QString scaleFactorText(qint64 percent) {
    // 100 gives 1.0, which to_chars writes as "1" and the last step turns into "1.0"; 85 gives
    // "0.85" and needs nothing added.
    const double factor = double(percent) / 100.0;
    // A qint64 divided by 100 has at most 17 digits before the point, so the fixed form fits with
    // plenty of room and the error code of to_chars is not looked at.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, factor, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length has to come from the end pointer.
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Each value is encoded so that a stray "&" or "#" typed into a margin cannot add or cut off a
// parameter; numbers come out exactly as typed. The report's address is the server's own.
QString pdfAddress(const QString& url, const QString& top, const QString& bottom,
                   const QString& left, const QString& right, const QString& scale,
                   const QString& type) {
    // A margin typed as "1&2" becomes "1%262" and stays one value. The address in front is not
    // encoded and gets a "?" in any case, so it must come without a query of its own.
    const auto value = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    return url + QStringLiteral("?top=") + value(top) + QStringLiteral("&bottom=") + value(bottom) +
           QStringLiteral("&left=") + value(left) + QStringLiteral("&right=") + value(right) +
           QStringLiteral("&scale=") + value(scale) + QStringLiteral("&type=") + value(type);
}

// How a support person finds the row: the id the server gave and the car it belongs to.
QString describe(const Report& report) {
    return QStringLiteral("report %1 (car %2)")
        .arg(report.id.value_or(QStringLiteral("without id")),
             report.carNumber.value_or(QStringLiteral("unknown")));
}

QString statusText(const std::optional<HttpResponse>& response) {
    return response ? QString::number(response->statusCode) : QStringLiteral("null");
}

// An empty response stands for both a timeout and a failed request, so the text names both; the
// exact error was logged by getPdfFlow. Callers come here only after ruling out status 200.
QString downloadProblem(const std::optional<HttpResponse>& response) {
    if (!response)
        return QStringLiteral(
                   "the PDF download failed or took over %1 seconds (see the error report)")
            .arg(HomePageRepository::kPdfTimeLimit.count());
    return QStringLiteral("the server answered the PDF request with HTTP status %1")
        .arg(response->statusCode);
}

void updateReportBool(const Flow& f, const Report& report, std::optional<bool> mark) {
    if (!f.alive()) return;
    // The list is read afresh here, not kept from the start of the print: it may have changed
    // during the waits, and writing back an older copy would undo those changes.
    const QList<Report> current = f.ref.read(reportListProvider);
    // A report already dropped from the list leaves it as it is, with no change to announce.
    const bool listed = std::any_of(current.cbegin(), current.cend(),
                                    [&](const Report& r) { return r.id == report.id; });
    if (!listed) return;
    f.ref.set(reportListProvider, ReportList::replaceById(current, report.copyWith(mark)));
}

// The shared ending of a print whose animation was turned on: it stays visible for one second,
// then both cells go off. Callers wait for it, so in a batch the next report starts only after the
// hold.
QCoro::Task<void> handlePrintCase(Flow f) {
    co_await f.services->time->sleep(kAnimationHold);
    f.set(showAnimationProvider, false);
    f.set(isPrintingBoolProvider, false);
}

// Gives the response whatever its status, or nothing when the request threw, so callers must check
// both. Mind the order: `right` comes before `left` here, but pdfAddress takes `left` first. All
// are strings, so a mix-up would compile and swap the margins. They are taken by value because the
// coroutine can outlive the caller's arguments.
QCoro::Task<std::optional<HttpResponse>> getPdfFlow(Flow f, QString url, QString top,
                                                    QString bottom, QString right, QString left,
                                                    QString scale, QString type) {
    const QString address = pdfAddress(url, top, bottom, left, right, scale, type);
    QString failure;
    try {
        f.log(LogLevel::info, QStringLiteral("Requesting the PDF: GET %1").arg(address));
        const std::shared_ptr<HomePageRepository> repository =
            f.ref.read(homePageRepositoryProvider);
        // The co_await has to stay inside the try: returning the repository's task unawaited would
        // let its exception surface in the caller, past this handler.
        co_return co_await repository->getPdf(address);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    f.log(LogLevel::error,
          QStringLiteral("Requesting the PDF failed: GET %1: %2").arg(address, failure));
    co_return std::nullopt;
}

// True means that the job completed or that printing is switched off; a timeout, an aborted job
// and an exception all give false. The HTTP status is not checked here, so an error page would be
// printed as if it were the PDF unless the caller has turned it away.
QCoro::Task<bool> printPdfFlow(Flow f, std::optional<HttpResponse> response, QString what) {
    // Tells the failure path whether there is an animation to take down; an error before it was
    // shown must not wait out the hold.
    bool animationOn = false;
    // C++ allows no co_await inside a catch handler, so the text is carried out of it and the
    // waiting is done below.
    QString failure;
    try {
        const std::optional<QString> doPrinting = Config::get(QStringLiteral("DO_PRINTING"));
        if (!doPrinting)
            throw Failure(QStringLiteral("DO_PRINTING is missing from the packaged configuration"));
        // Only the word "false", in any letter case, switches printing off; "0", "no" or an empty
        // value leave it on.
        const bool printingOn = doPrinting->toLower() != QLatin1String("false");
        // Index 1 is the one type printed upright; every other index gives landscape. It is read
        // for each print, so a change made during a batch affects the reports still to come,
        // unlike the margins and the scale.
        const bool landscape = f.ref.read(savedReportTypeIndexProvider) != 1;
        const PageFormat format = PageFormat::a4(landscape);
        if (!response) co_return false;

        f.log(LogLevel::info,
              QStringLiteral("PDF of %1 received (%2 bytes)").arg(what).arg(response->body.size()));
        f.set(showAnimationProvider, true);
        animationOn = true;
        if (!printingOn) {
            f.log(LogLevel::info,
                  QStringLiteral("Printing is switched off (DO_PRINTING=%1): %2 counts as printed "
                                 "without a print job")
                      .arg(*doPrinting, what));
        } else {
            const QString printer = f.ref.watch(selectedPrinterUrlProvider);
            const QString orientation =
                landscape ? QStringLiteral("landscape") : QStringLiteral("portrait");
            f.log(LogLevel::info, QStringLiteral("Sending %1 to printer \"%2\" (A4 %3)")
                                      .arg(what, printer, orientation));
            PrintingService* printing = f.services->printing;
            if (!printing) throw Failure(QStringLiteral("No printing service is available"));
            // The answer has three states: true for a completed job, false for an aborted or
            // canceled one, and empty when the time limit passed first.
            const std::optional<bool> answer = co_await async::withTimeout(
                *f.services->time, printing->printPdf(printer, response->body, kJobName, format),
                HomePageService::kPrintTimeLimit);
            const qint64 limit = HomePageService::kPrintTimeLimit.count();
            if (!answer) {
                f.log(LogLevel::error,
                      QStringLiteral("Printer \"%1\" did not finish the job of %2 within %3 "
                                     "seconds; the job may still print later, check the queue")
                          .arg(printer, what)
                          .arg(limit));
            }
            const QString outcome = !answer
                                        ? QStringLiteral("no answer within %1 seconds").arg(limit)
                                    : *answer ? QStringLiteral("completed")
                                              : QStringLiteral("aborted or canceled");
            f.log(LogLevel::info, QStringLiteral("Print job of %1 on printer \"%2\" ended: %3")
                                      .arg(what, printer, outcome));
            // A timeout counts as not printed, like a refusal, although that job may still come
            // out of the printer later.
            if (!answer.value_or(false)) {
                f.log(LogLevel::error, QStringLiteral("%1 was not printed on printer \"%2\": %3")
                                           .arg(what, printer, outcome));
                co_await handlePrintCase(f);
                co_return false;
            }
        }
        co_await handlePrintCase(f);
        co_return true;
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    f.log(LogLevel::error, QStringLiteral("Printing %1 failed: %2").arg(what, failure));
    if (animationOn) co_await handlePrintCase(f);
    co_return false;
}

// Prints the reports strictly one after another. A report that fails is marked and logged, and the
// loop goes on to the next; only an unusable scale stops everything, before the first download.
QCoro::Task<void> printReportsFlow(Flow f, QList<Report> batch) {
    // Read once, so that edits made while the batch prints do not mix in.
    const PrintSettings settings = printSettingsIn(f.ref.scope(), savedReportTypeIndexProvider);
    const std::optional<qint64> percent = settings.scalePercent();
    if (!percent) {
        // Taken reports are never offered again, so each must show that it was not printed.
        for (const Report& report : batch) {
            updateReportBool(f, report, false);
            f.log(LogLevel::error,
                  QStringLiteral("%1 was not printed: the scale \"%2\" in the printer settings is "
                                 "not a whole number of percent")
                      .arg(describe(report), settings.scale));
        }
        throw scaleFailure(settings.scale);
    }
    const QString type = settings.reportType();

    for (const Report& report : batch) {
        if (!f.alive()) co_return;
        QString failure;
        // `failure` is the technical text for the console, `problem` the wording for the log.
        // `problem` is filled only for a bad download; otherwise the log falls back to `failure`.
        QString problem;
        try {
            f.log(LogLevel::info, QStringLiteral("Printing new %1").arg(describe(report)));
            // Raised anew for each report, because handlePrintCase lowered it at the end of the
            // one before.
            f.set(isPrintingBoolProvider, true);
            const QString scale = scaleFactorText(*percent);
            const std::optional<HttpResponse> response =
                co_await getPdfFlow(f, report.url.value_or(QString()), settings.top,
                                    settings.bottom, settings.right, settings.left, scale, type);
            // Only 200 is accepted: even another success status such as 204 is treated as a failed
            // download.
            if (!response || response->statusCode != 200) {
                problem = downloadProblem(response);
                throw Failure(QStringLiteral("Request FAILED status code -> ") +
                              statusText(response));
            }
            const bool printed = co_await printPdfFlow(f, response, describe(report));
            updateReportBool(f, report, printed);
            continue;
        } catch (const std::exception& e) {
            failure = failureText(e);
        }
        // A failed download never showed the animation, so the flag goes down at once, without the
        // one-second hold.
        f.set(isPrintingBoolProvider, false);
        updateReportBool(f, report, false);
        f.log(LogLevel::error, QStringLiteral("%1 was not printed: %2")
                                   .arg(describe(report), problem.isEmpty() ? failure : problem));
        consoleLine(QStringLiteral("print error! ") + failure);
    }
}

// Prints one row again with the settings in force now. Unlike the batch it throws no scale failure
// to its caller: that ends in the handler below, like a failed download, and both leave the row's
// mark as it was. Only an attempt that reached printPdfFlow changes the mark.
QCoro::Task<void> printReportFlow(Flow f, Report report) {
    QString failure;
    QString problem;
    try {
        const PrintSettings settings =
            printSettingsIn(f.ref.scope(), savedReportTypeIndexProvider);
        const std::optional<qint64> percent = settings.scalePercent();
        if (!percent) throw scaleFailure(settings.scale);
        f.log(LogLevel::info, QStringLiteral("Printing %1 again").arg(describe(report)));

        const std::optional<HttpResponse> response = co_await getPdfFlow(
            f, report.url.value_or(QString()), settings.top, settings.bottom, settings.right,
            settings.left, scaleFactorText(*percent), settings.reportType());
        if (!response || response->statusCode != 200) {
            problem = downloadProblem(response);
            throw Failure(QStringLiteral("PDF request failed -> ") + statusText(response));
        }
        const bool printed = co_await printPdfFlow(f, response, describe(report));
        updateReportBool(f, report, printed);
        f.log(LogLevel::info, QStringLiteral("Printing %1 again ended: %2")
                                  .arg(describe(report), printed ? QStringLiteral("printed")
                                                                 : QStringLiteral("not printed")));
        co_return;
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    f.set(isPrintingBoolProvider, false);
    f.log(LogLevel::error, QStringLiteral("Printing %1 again failed: %2")
                               .arg(describe(report), problem.isEmpty() ? failure : problem));
    consoleLine(QStringLiteral("PDF error! ") + failure);
}

}  // namespace

// The operations below hand their work to the flows at once and never touch the service after
// that: a change of a watched cell may replace it while a print waits.

QCoro::Task<std::optional<HttpResponse>> HomePageService::getPdf(QString url, QString top,
                                                                 QString bottom, QString right,
                                                                 QString left, QString scale,
                                                                 QString type) {
    // The method is no coroutine itself: it returns the flow's task directly, so no suspended
    // frame holds `this`.
    return getPdfFlow(Flow(ref), std::move(url), std::move(top), std::move(bottom),
                      std::move(right), std::move(left), std::move(scale), std::move(type));
}

// No report is known here, so the log lines get a general name for the PDF and no row is marked.
// The caller checks the HTTP status first.
QCoro::Task<bool> HomePageService::printPdf(std::optional<HttpResponse> response) {
    return printPdfFlow(Flow(ref), std::move(response), QStringLiteral("the downloaded PDF"));
}

QCoro::Task<void> HomePageService::printReports(QList<Report> batch) {
    return printReportsFlow(Flow(ref), std::move(batch));
}

QCoro::Task<void> HomePageService::printReport(Report report) {
    return printReportFlow(Flow(ref), std::move(report));
}

QCoro::Task<void> HomePageService::_handlePrintCase() {
    return handlePrintCase(Flow(ref));
}

// Changes the animation cell alone and at once; the printing flag and the one-second hold belong
// to _handlePrintCase.
void HomePageService::_toggleAnimation(bool show) {
    ref.set(showAnimationProvider, show);
}

void HomePageService::_updateReportBool(const Report& report, std::optional<bool> mark) {
    updateReportBool(Flow(ref), report, mark);
}
