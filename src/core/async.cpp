#include "core/async.h"

#include "core/log_categories.h"

namespace async::detail {

void warnFailed(const char* what, const QString& failure) {
    qCWarning(lcAgent).noquote() << what << "failed:" << failure;
}

}  // namespace async::detail
