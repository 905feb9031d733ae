#include "features/home/application/report_printer.h"

#include <QUrl>
#include <algorithm>
#include <charconv>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/app_services.h"
#include "platform/config.h"
#include "platform/printing_service.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kAnimationHold = 1s;
const QString kJobName = QStringLiteral("Document");

// A download that gave no usable PDF: its text goes to the console, `problem` to the log in words
// a support person can act on.
class DownloadFailure : public Failure {
public:
    DownloadFailure(QString text, QString logText)
        : Failure(std::move(text)), problem(std::move(logText)) {}
    QString problem;
};

QString problemText(const std::exception& e) {
    if (auto* download = dynamic_cast<const DownloadFailure*>(&e)) return download->problem;
    return failureText(e);
}

Failure scaleFailure(const QString& text) {
    return Failure(QStringLiteral("The scale \"%1\" is not a whole number of percent").arg(text));
}

// The server reads the scale as a factor: the shortest text that reads back as the same double,
// never in exponent form and always with a fraction, so 100 gives "1.0".
QString scaleFactorText(qint64 percent) {
    const double factor = double(percent) / 100.0;
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, factor, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Each value is encoded so that a stray "&" or "#" typed into a margin cannot add or cut off a
// parameter; numbers come out as typed, full-width digits as their ASCII ones, which is how the
// form read them. The report's address is the server's own.
QString pdfAddress(const QString& url, const PrintSettings& settings, qint64 scalePercent) {
    const auto value = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(asciiDigits(text)));
    };
    return url + QStringLiteral("?top=") + value(settings.top) + QStringLiteral("&bottom=") +
           value(settings.bottom) + QStringLiteral("&left=") + value(settings.left) +
           QStringLiteral("&right=") + value(settings.right) + QStringLiteral("&scale=") +
           value(scaleFactorText(scalePercent)) + QStringLiteral("&type=") +
           value(settings.reportType());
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

QString downloadProblem(const std::optional<HttpResponse>& response) {
    if (!response)
        return QStringLiteral(
                   "the PDF download failed or took over %1 seconds (see the error report)")
            .arg(HomePageRepository::kPdfTimeLimit.count());
    return QStringLiteral("the server answered the PDF request with HTTP status %1")
        .arg(response->statusCode);
}

}  // namespace

ReportPrinter::ReportPrinter(const state::Ref& ref)
    : _ref(ref), _services(&ref.services()), _scope(&ref.scope()) {}

QCoro::Task<void> ReportPrinter::printReports(QList<Report> batch) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // Read once, so that edits made while the batch prints do not mix in.
    const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
    const std::optional<qint64> percent = settings.scalePercent();
    if (!percent) {
        // Taken reports are never offered again, so each must show that it was not printed.
        for (const Report& report : batch) {
            _updateReportBool(report, false);
            _log(LogLevel::error,
                 QStringLiteral("%1 was not printed: the scale \"%2\" in the printer settings is "
                                "not a whole number of percent")
                     .arg(describe(report), settings.scale));
        }
        throw scaleFailure(settings.scale);
    }

    for (const Report& report : batch) {
        if (!_alive()) co_return;
        QString failure;
        QString problem;
        try {
            _log(LogLevel::info, QStringLiteral("Printing new %1").arg(describe(report)));
            _set(isPrintingBoolProvider, true);
            co_await _printOne(report, settings, *percent,
                               QStringLiteral("Request FAILED status code -> "));
            continue;
        } catch (const std::exception& e) {
            failure = failureText(e);
            problem = problemText(e);
        }
        _set(isPrintingBoolProvider, false);
        _updateReportBool(report, false);
        _log(LogLevel::error,
             QStringLiteral("%1 was not printed: %2").arg(describe(report), problem));
        consoleLine(lcPrint(), QStringLiteral("print error! ") + failure);
    }
}

QCoro::Task<void> ReportPrinter::printReport(Report report) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    QString failure;
    QString problem;
    try {
        // Read now: a row printed again uses the settings saved since its batch.
        const PrintSettings settings = printSettingsIn(_ref.scope(), savedReportTypeIndexProvider);
        const std::optional<qint64> percent = settings.scalePercent();
        if (!percent) throw scaleFailure(settings.scale);
        _log(LogLevel::info, QStringLiteral("Printing %1 again").arg(describe(report)));

        const bool printed = co_await _printOne(report, settings, *percent,
                                                QStringLiteral("PDF request failed -> "));
        _log(LogLevel::info, QStringLiteral("Printing %1 again ended: %2")
                                 .arg(describe(report), printed ? QStringLiteral("printed")
                                                                : QStringLiteral("not printed")));
        co_return;
    } catch (const std::exception& e) {
        failure = failureText(e);
        problem = problemText(e);
    }
    _set(isPrintingBoolProvider, false);
    _log(LogLevel::error,
         QStringLiteral("Printing %1 again failed: %2").arg(describe(report), problem));
    consoleLine(lcPrint(), QStringLiteral("PDF error! ") + failure);
}

QCoro::Task<bool> ReportPrinter::_printOne(Report report, PrintSettings settings,
                                           qint64 scalePercent, QString failurePrefix) {
    const std::optional<HttpResponse> response =
        co_await getPdf(pdfAddress(report.url.value_or(QString()), settings, scalePercent));
    if (!response || response->statusCode != 200)
        throw DownloadFailure(failurePrefix + statusText(response), downloadProblem(response));
    const bool printed = co_await printPdf(response, describe(report));
    _updateReportBool(report, printed);
    co_return printed;
}

QCoro::Task<std::optional<HttpResponse>> ReportPrinter::getPdf(QString address) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    QString failure;
    try {
        _log(LogLevel::info, QStringLiteral("Requesting the PDF: GET %1").arg(address));
        const std::shared_ptr<HomePageRepository> repository =
            _ref.read(homePageRepositoryProvider);
        co_return co_await repository->getPdf(address);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    _log(LogLevel::error,
         QStringLiteral("Requesting the PDF failed: GET %1: %2").arg(address, failure));
    co_return std::nullopt;
}

QCoro::Task<bool> ReportPrinter::printPdf(std::optional<HttpResponse> response, QString what) {
    const std::shared_ptr<ReportPrinter> self = shared_from_this();
    // The download may have outlasted the scope: then nothing is printed and no cell is read.
    if (!_alive()) co_return false;
    bool animationOn = false;
    QString failure;
    try {
        const std::optional<QString> doPrinting = Config::get(QStringLiteral("DO_PRINTING"));
        if (!doPrinting)
            throw Failure(QStringLiteral("DO_PRINTING is missing from the packaged configuration"));
        const bool printingOn = doPrinting->toLower() != QLatin1String("false");
        // The orientation in force now, as the printer is the one chosen now.
        const bool landscape = _ref.read(savedReportTypeIndexProvider) != 1;
        const PageFormat format = PageFormat::a4(landscape);
        if (!response) co_return false;

        _log(LogLevel::info,
             QStringLiteral("PDF of %1 received (%2 bytes)").arg(what).arg(response->body.size()));
        _set(showAnimationProvider, true);
        animationOn = true;
        if (!printingOn) {
            _log(LogLevel::info,
                 QStringLiteral("Printing is switched off (DO_PRINTING=%1): %2 counts as printed "
                                "without a print job")
                     .arg(*doPrinting, what));
        } else {
            const QString printer = _ref.watch(selectedPrinterUrlProvider);
            const QString orientation =
                landscape ? QStringLiteral("landscape") : QStringLiteral("portrait");
            _log(LogLevel::info, QStringLiteral("Sending %1 to printer \"%2\" (A4 %3)")
                                     .arg(what, printer, orientation));
            PrintingService* printing = _services->printing;
            if (!printing) throw Failure(QStringLiteral("No printing service is available"));
            const std::optional<bool> answer = co_await async::withTimeout(
                *_services->time, printing->printPdf(printer, response->body, kJobName, format),
                kPrintTimeLimit);
            const qint64 limit = kPrintTimeLimit.count();
            if (!answer) {
                _log(LogLevel::error,
                     QStringLiteral("Printer \"%1\" did not finish the job of %2 within %3 "
                                    "seconds; the job may still print later, check the queue")
                         .arg(printer, what)
                         .arg(limit));
            }
            const QString outcome = !answer
                                        ? QStringLiteral("no answer within %1 seconds").arg(limit)
                                    : *answer ? QStringLiteral("completed")
                                              : QStringLiteral("aborted or canceled");
            _log(LogLevel::info, QStringLiteral("Print job of %1 on printer \"%2\" ended: %3")
                                     .arg(what, printer, outcome));
            if (!answer.value_or(false)) {
                _log(LogLevel::error, QStringLiteral("%1 was not printed on printer \"%2\": %3")
                                          .arg(what, printer, outcome));
                co_await _handlePrintCase();
                co_return false;
            }
        }
        co_await _handlePrintCase();
        co_return true;
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    _log(LogLevel::error, QStringLiteral("Printing %1 failed: %2").arg(what, failure));
    if (animationOn) co_await _handlePrintCase();
    co_return false;
}

QCoro::Task<void> ReportPrinter::_handlePrintCase() {
    // The clock belongs to the scope's services: after the scope there is nothing to wait for.
    if (!_alive()) co_return;
    co_await _services->time->sleep(kAnimationHold);
    _set(showAnimationProvider, false);
    _set(isPrintingBoolProvider, false);
}

void ReportPrinter::_updateReportBool(const Report& report, std::optional<bool> mark) {
    if (!_alive()) return;
    const QList<Report> current = _ref.read(reportListProvider);
    // A report already dropped from the list leaves it as it is, with no change to announce.
    const bool listed = std::any_of(current.cbegin(), current.cend(),
                                    [&](const Report& r) { return r.id == report.id; });
    if (!listed) return;
    _ref.set(reportListProvider, ReportList::replaceById(current, report.copyWith(mark)));
}

void ReportPrinter::_log(LogLevel level, const QString& message) {
    if (!_alive()) return;
    const std::shared_ptr<LogStore> store = _ref.watch(logProvider);
    if (store) store->write(level, message);
}
