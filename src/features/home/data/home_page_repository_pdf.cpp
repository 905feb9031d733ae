#include "features/home/data/home_page_repository.h"

#include <QNetworkRequest>
#include <QUrl>

#include "core/async.h"
#include "core/failure.h"
#include "core/time_source.h"
#include "platform/caught_failure.h"
#include "platform/sentry_helper.h"
#include "server/failed_exchange.h"
#include "server/token_helper.h"

QCoro::Task<std::optional<HttpResponse>> HomePageRepository::getPdf(QString url) {
    // Locals only after the first wait: the repository may be made anew meanwhile.
    SentryHelper* sentry = _sentryHelper;
    AppServices& services = _services;
    async::spawn(sentry->addBreadrumb(QStringLiteral("Getting PDF from server")), "breadcrumb");

    CaughtFailure caught(sentry);
    try {
        const QUrl address(url);
        // Without a scheme and host the request could only fail later with a vaguer text.
        if (!address.isValid() || address.isRelative())
            throw Failure(QStringLiteral("The PDF address is not usable: ") + url);
        HttpClient client(services.network, TokenHelper(services.settings, services.secrets),
                          services.settings);
        const std::optional<HttpResponse> response = co_await async::withTimeout(
            *services.time, client.send(QNetworkRequest(address)), kPdfTimeLimit);
        if (!response) {
            // The reply must not arrive later and be taken for a fresh answer.
            client.abort();
            throw Failure(QStringLiteral("No PDF from %1 within %2 seconds")
                              .arg(url)
                              .arg(kPdfTimeLimit.count()),
                          FailedExchange{"GET",
                                         addressWithoutSecrets(address),
                                         0,
                                         {},
                                         std::chrono::milliseconds(kPdfTimeLimit).count()});
        }
        co_return response;
    } catch (const std::exception& e) {
        caught.take(e);
    }
    co_await caught.report(QStringLiteral("Get PDF from repo failed returning null"));
    co_return std::nullopt;
}
