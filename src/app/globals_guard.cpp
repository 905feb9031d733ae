/*
 * Swaps process-wide objects for those of a run and puts the earlier ones back on destruction.
 * Each setter saves the earlier value on its first call only, and an unset optional tells the
 * destructor that the item was never touched.
 */
#include "app/globals_guard.h"

#include <QNetworkProxyFactory>
#include <utility>

#include "platform/config.h"
#include "platform/localization.h"
#include "platform/sentry_helper.h"
#include "state/navigator_key.h"

// Say guard A installs a translator and guard B another over it: when A goes, the current one is
// not A's and stays; when B goes, it puts back A's, or null if that was freed. The proxy setting
// and the ids come back without such a check.
GlobalsGuard::~GlobalsGuard() {
    if (_systemProxyBefore) QNetworkProxyFactory::setUseSystemConfiguration(*_systemProxyBefore);
    if (_receivedIds) receivedReportIds() = std::move(*_receivedIds);
    if (_navigator && !NavigationService::navigatorKey().currentState())
        NavigationService::navigatorKey().attach(*_navigator);
    if (_errorTracking && SentryHelper::instance().client() == _errorTracking->installed)
        SentryHelper::instance().setClient(_errorTracking->before);
    if (_config && Config::loaded() == _config->installed) Config::restore(_config->before);
    if (_localization && Localization::instance() == _localization->installed)
        Localization::setInstance(_localization->before);
}

void GlobalsGuard::setLocalization(Localization* localization) {
    if (!_localization) _localization.emplace().before = Localization::instance();
    _localization->installed = localization;
    Localization::setInstance(localization);
}

void GlobalsGuard::setErrorTracking(SentryClient* client) {
    if (!_errorTracking) _errorTracking.emplace().before = SentryHelper::instance().client();
    _errorTracking->installed = client;
    SentryHelper::instance().setClient(client);
}

void GlobalsGuard::rememberConfig() {
    if (!_config) {
        _config.emplace().before = Config::loaded();
        // Counts the old configuration as installed until a load succeeds, so after a throwing
        // load the destructor still finds a match and restores the same values.
        _config->installed = _config->before;
    }
}

void GlobalsGuard::loadConfig(const QString& path) {
    rememberConfig();
    Config::load(path);
    _config->installed = Config::loaded();
}

void GlobalsGuard::loadConfigText(const QByteArray& text) {
    rememberConfig();
    Config::loadFromText(text);
    _config->installed = Config::loaded();
}

void GlobalsGuard::keepNavigator() {
    // The optional is filled even when no navigator is attached, so a later call does not
    // overwrite that first answer.
    if (!_navigator)
        _navigator = QPointer<QObject>(NavigationService::navigatorKey().currentState());
}

void GlobalsGuard::useSystemProxy() {
    if (!_systemProxyBefore) _systemProxyBefore = QNetworkProxyFactory::usesSystemConfiguration();
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

void GlobalsGuard::startReceivedIds() {
    if (!_receivedIds) _receivedIds = std::exchange(receivedReportIds(), ReceivedReportIds());
}
