#include "features/logs/data/log_provider.h"

#include "platform/app_services.h"
#include "platform/stack_trace.h"
#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "platform/sentry_helper.h"

namespace {

QCoro::Task<void> reportStorageFailure(QString message, StackTrace trace) {
    const Failure failure(QStringLiteral("Log store: ") + message);
    co_await SentryHelper::instance().sendError(failure, trace);
}

}  // namespace

const state::StateProvider<std::shared_ptr<LogStore>> logProvider{
    "logProvider", [](state::Ref& ref) {
        const QString configured = ref.services().logStorePath;
        auto store =
            std::make_shared<LogStore>(configured.isEmpty() ? LogStore::defaultPath() : configured);
        // The store carries on in memory, so losing the disk is worth a trace and a report,
        // not a stop. It says so once, after we are back in the event loop.
        QObject::connect(store.get(), &LogStore::storageFailed, store.get(),
                         [](const QString& message) {
                             consoleLine(lcLog(), QStringLiteral("Log store not persisted: ") + message);
                             async::spawn(reportStorageFailure(message, StackTrace::current()),
                                          "reporting the log store");
                         });
        return store;
    }};
