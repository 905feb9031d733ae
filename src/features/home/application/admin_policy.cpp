#include "features/home/application/admin_policy.h"

#include <algorithm>

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/home/data/printers_provider.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/printing_service.h"
#include "platform/settings_store.h"

const state::Provider<AdminPolicy> adminPolicyProvider{
    "adminPolicyProvider", [](state::Ref& ref) {
        return std::make_shared<AdminPolicy>(ref.scope());
    }};

AdminPolicy::AdminPolicy(state::Scope& scope) : _scope(&scope) {
    _read = scope.read(policyProvider);
    // The log's first word after a start: which policy, and what it holds.
    _log(false, _read.summary());
    for (const PolicyProblem& problem : _read.problems()) _tell(problem);
    if (PolicySource* source = scope.services().policy)
        connect(source, &PolicySource::changed, this, &AdminPolicy::reread);
    // Printers come and go: the check runs again after every good exchange with the server
    // and whenever the list is asked for again.
    scope.listen(lastCheckTimeProvider, this, [this] { _checkPrinterLater(); });
    scope.listen(printerListRefreshProvider, this, [this] { _checkPrinterLater(); });
    _checkPrinterLater();
}

void AdminPolicy::reread() {
    if (!_scope) return;
    PolicySource* source = _scope->services().policy;
    if (!source) return;
    const Policy fresh = source->read();
    for (const PolicyProblem& problem : fresh.problems()) _tell(problem);
    if (fresh == _read) return;
    ++_reads;
    const bool sameValues = fresh.entries() == _read.entries();
    _read = fresh;
    if (!sameValues) _log(false, QStringLiteral("Policy changed: ") + fresh.summary());
    // The printer's check decides what goes into the cell; until it answers, the new policy
    // stands as read, its printer included.
    _adopt(fresh);
    _checkPrinterLater();
}

void AdminPolicy::_checkPrinterLater() {
    async::spawn(checkPrinter(), "checking the policy's printer");
}

QCoro::Task<void> AdminPolicy::checkPrinter() {
    const QPointer<AdminPolicy> self(this);
    const quint64 read = _reads;
    const std::optional<PolicyEntry> printer = _read.entry(PolicyKey::printer);
    PrintingService* printing = _scope ? _scope->services().printing : nullptr;
    bool missing = false;
    if (printer && printing) {
        try {
            const QList<PrinterInfo> printers = co_await printing->listPrinters();
            missing =
                std::none_of(printers.cbegin(), printers.cend(),
                             [&](const PrinterInfo& info) { return info.id == printer->value; });
        } catch (const std::exception& e) {
            // A printing system that cannot be asked tells nothing about the printer.
            consoleLine(
                lcSettings(),
                QStringLiteral("The policy's printer cannot be looked for: ") + failureText(e));
            co_return;
        }
    }
    // A newer reading has its own check under way.
    if (!self || !self->_scope || read != self->_reads) co_return;
    if (missing)
        self->_tell(PolicyProblem{printer->source, PolicyKey::printer, printer->value,
                                  QStringLiteral("no such printer on this PC")});
    self->_adopt(missing ? self->_read.withoutMissingPrinter() : self->_read);
}

void AdminPolicy::_adopt(const Policy& policy) {
    if (!_scope || _scope->read(policyProvider) == policy) return;
    _scope->set(policyProvider, policy);
    async::spawn(_apply(), "putting the policy's values in force");
}

QCoro::Task<void> AdminPolicy::_apply() {
    const QPointer<state::Scope> scope = _scope;
    if (!scope) co_return;
    const std::shared_ptr<HomePageService> service = scope->read(homePageServiceProvider);
    // As an undo of the form: the values in force come back into the cells, and that is no
    // edit of the user's.
    scope->set(isResettingProvider, true);
    try {
        co_await service->getUserInfo();
    } catch (...) {
        if (scope) scope->set(isResettingProvider, false);
        throw;
    }
    if (!scope) co_return;
    service->loadSavedReportType();
    scope->set(selectedReportTypeIndexProvider, scope->read(savedReportTypeIndexProvider));
    scope->set(formModifiedProvider, false);
    scope->set(isResettingProvider, false);

    const Policy policy = scope->read(policyProvider);
    const SettingsStore* settings = scope->services().settings;
    const std::optional<QString> saved =
        settings ? settings->getString(SettingsKey::locale) : std::nullopt;
    const std::optional<QString> language =
        policy.effective(PolicyKey::language, saved && !saved->isEmpty() ? saved : std::nullopt);
    if (Localization* l10n = scope->services().localization;
        l10n && language && (policy.locks(PolicyKey::language) || !saved || saved->isEmpty()))
        l10n->setLocale(QLocale(*language), false);
    co_await service->getLanguageBool();
}

void AdminPolicy::_tell(const PolicyProblem& problem) {
    const QString line = problem.describe();
    if (_told.contains(line)) return;
    _told.insert(line);
    _log(true, line);
}

void AdminPolicy::_log(bool error, const QString& line) {
    consoleLine(lcSettings(), line);
    if (!_scope) return;
    if (const std::shared_ptr<LogStore> store = _scope->read(logProvider))
        store->write(error ? LogLevel::error : LogLevel::info, line);
}
