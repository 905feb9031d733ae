/*
 * Keeps the platform's autostart entry in step with three inputs: the user's switch, the
 * administrator's policy and the first start of the service. The constructor subscribes to the
 * policy and the service flag, then runs both handlers once for the state already in place. Every
 * change of the entry goes through _switch, which emits changed only after the entry accepted it.
 */
#include "features/home/application/session_autostart.h"

#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "platform/app_services.h"
#include "platform/autostart_entry.h"
#include "platform/settings_store.h"

const state::Provider<SessionAutostart> sessionAutostartProvider{
    "sessionAutostartProvider",
    [](state::Ref& ref) { return std::make_shared<SessionAutostart>(ref.scope()); }};

namespace {

std::optional<bool> flagOf(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return *text == QLatin1String("true");
}

}  // namespace

SessionAutostart::SessionAutostart(state::Scope& scope, QObject* parent)
    : QObject(parent), _scope(scope) {
    _scope.listen(serviceStartedProvider, this, [this] { _onServiceStarted(); });
    _scope.listen(policyProvider, this, [this] { _keepLocked(); });
    _keepLocked();
    _onServiceStarted();
}

bool SessionAutostart::isOn() const {
    const AutostartEntry* entry = _scope.services().autostart;
    return entry && entry->isEnabled();
}

bool SessionAutostart::isLocked() const {
    return _scope.read(policyProvider).locks(PolicyKey::startWithSession);
}

// The setting is written only after the entry took the change, so a refusal leaves no stored
// choice and a later service start can try again.
bool SessionAutostart::setOn(bool on) {
    if (isLocked()) return false;
    if (!_switch(on)) return false;
    _scope.services().settings->setBool(SettingsKey::startWithSession, on);
    return true;
}

bool SessionAutostart::_switch(bool on) {
    AutostartEntry* entry = _scope.services().autostart;
    if (!entry || !entry->setEnabled(on)) return false;
    Q_EMIT changed(on);
    return true;
}

// It calls _switch rather than setOn, which refuses under a lock, and so leaves the user's stored
// setting alone.
void SessionAutostart::_keepLocked() {
    // The administrator's lock is the entry's state whatever the user did to the entry.
    const std::optional<bool> locked =
        flagOf(_scope.read(policyProvider).lockedValue(PolicyKey::startWithSession));
    if (locked && isOn() != *locked) _switch(*locked);
}

void SessionAutostart::_onServiceStarted() {
    if (!_scope.read(serviceStartedProvider) || isLocked()) return;
    // The key's presence counts, not its value: a stored false is a choice too and is not switched
    // back on.
    if (_scope.services().settings->contains(SettingsKey::startWithSession)) return;
    // The first start of the service: the administrator's default, else on.
    setOn(flagOf(_scope.read(policyProvider).defaultValue(PolicyKey::startWithSession))
              .value_or(true));
}
