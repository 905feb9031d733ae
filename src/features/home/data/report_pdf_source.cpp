#include "features/home/data/report_pdf_source.h"

#include <QNetworkRequest>
#include <QUrl>
#include <charconv>

#include "core/async.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "platform/app_services.h"
#include "platform/caught_failure.h"
#include "platform/sentry_helper.h"
#include "server/failed_exchange.h"
#include "server/token_helper.h"

namespace {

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

}  // namespace

const state::Provider<ReportPdfSource> reportPdfSourceProvider{
    "reportPdfSourceProvider", [](state::Ref& ref) {
        return std::make_shared<ReportPdfSource>(&SentryHelper::instance(), ref.services());
    }};

ReportPdfSource::ReportPdfSource(SentryHelper* sentryHelper, AppServices& services)
    : _sentryHelper(sentryHelper), _services(services) {}

// Each value is encoded so that a stray "&" or "#" typed into a margin cannot add or cut off a
// parameter; numbers come out as typed, full-width digits as their ASCII ones, which is how the
// form read them. The report's address is the server's own.
QString ReportPdfSource::addressOf(const Report& report, const PrintSettings& settings) {
    const std::optional<qint64> percent = settings.scalePercent();
    if (!percent) return {};
    const auto value = [](const QString& text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(asciiDigits(text)));
    };
    return report.url.value_or(QString()) + QStringLiteral("?top=") + value(settings.top) +
           QStringLiteral("&bottom=") + value(settings.bottom) + QStringLiteral("&left=") +
           value(settings.left) + QStringLiteral("&right=") + value(settings.right) +
           QStringLiteral("&scale=") + value(scaleFactorText(*percent)) +
           QStringLiteral("&type=") + value(settings.reportType());
}

QCoro::Task<std::optional<HttpResponse>> ReportPdfSource::fetch(Report report,
                                                                PrintSettings settings) {
    // Locals only after the first wait: the source may be made anew meanwhile.
    SentryHelper* sentry = _sentryHelper;
    AppServices& services = _services;
    async::spawn(sentry->addBreadrumb(QStringLiteral("Getting PDF from server")), "breadcrumb");

    CaughtFailure caught(sentry);
    try {
        const QString url = addressOf(report, settings);
        if (url.isEmpty())
            throw Failure(QStringLiteral("The scale \"%1\" is not a whole number of percent")
                              .arg(settings.scale));
        const QUrl address(url);
        // Without a scheme and host the request could only fail later with a vaguer text.
        if (!address.isValid() || address.isRelative())
            throw Failure(QStringLiteral("The PDF address is not usable: ") + url);
        HttpClient client(services.network, TokenHelper(services.settings, services.secrets),
                          services.settings);
        const std::optional<HttpResponse> response = co_await async::withTimeout(
            *services.time, client.send(QNetworkRequest(address)), kTimeLimit);
        if (!response) {
            // The reply must not arrive later and be taken for a fresh answer.
            client.abort();
            throw Failure(QStringLiteral("No PDF from %1 within %2 seconds")
                              .arg(url)
                              .arg(kTimeLimit.count()),
                          FailedExchange{"GET",
                                         addressWithoutSecrets(address),
                                         0,
                                         {},
                                         std::chrono::milliseconds(kTimeLimit).count()});
        }
        co_return response;
    } catch (const std::exception& e) {
        caught.take(e);
    }
    co_await caught.report(QStringLiteral("Get PDF from repo failed returning null"));
    co_return std::nullopt;
}
