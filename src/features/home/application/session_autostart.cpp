/*
 * Ties the autostart entry to the start of the service: the first start with no stored choice
 * switches it on, and the key stored by that switch makes later starts leave it alone.
 */
#include "features/home/application/session_autostart.h"

#include "features/home/home_page_providers.h"
#include "platform/app_services.h"
#include "platform/autostart_entry.h"
#include "platform/settings_store.h"

const state::Provider<SessionAutostart> sessionAutostartProvider{
    "sessionAutostartProvider",
    [](state::Ref& ref) { return std::make_shared<SessionAutostart>(ref.scope()); }};

SessionAutostart::SessionAutostart(state::Scope& scope, QObject* parent)
    : QObject(parent), _scope(scope) {
    _scope.listen(serviceStartedProvider, this, [this] { _onServiceStarted(); });
    // Covers a service that was already started before this object began to listen.
    _onServiceStarted();
}

bool SessionAutostart::isOn() const {
    const AutostartEntry* entry = _scope.services().autostart;
    return entry && entry->isEnabled();
}

bool SessionAutostart::setOn(bool on) {
    AutostartEntry* entry = _scope.services().autostart;
    if (!entry || !entry->setEnabled(on)) return false;
    _scope.services().settings->setBool(SettingsKey::startWithSession, on);
    Q_EMIT changed(on);
    return true;
}

void SessionAutostart::_onServiceStarted() {
    if (!_scope.read(serviceStartedProvider)) return;
    // The key's presence decides, not its value, so a stored false keeps the entry off.
    if (_scope.services().settings->contains(SettingsKey::startWithSession)) return;
    setOn(true);
}
