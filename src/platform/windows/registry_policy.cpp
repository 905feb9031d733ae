#include "platform/windows/registry_policy.h"

#include <QMetaObject>

#include "platform/windows/win32/policy_registry.h"

std::unique_ptr<PolicySource> createPolicySource() {
    return std::make_unique<RegistryPolicy>();
}

RegistryPolicy::RegistryPolicy(QObject* parent) : PolicySource(parent) {
    // The watcher calls from a thread of its own, which ends before this object does; the news
    // is handed to this object's thread, and dropped if it is gone by then.
    _watcher = std::make_unique<win32::policy_registry::Watcher>([this] {
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT changed(); }, Qt::QueuedConnection);
    });
}

// The watcher's thread ends before the object it tells goes.
RegistryPolicy::~RegistryPolicy() {
    _watcher.reset();
}

Policy RegistryPolicy::read() {
    return Policy::fromReading(win32::policy_registry::read());
}
