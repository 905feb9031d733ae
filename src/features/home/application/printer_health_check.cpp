/*
 * Asks the printing service about the chosen printer, publishes the answer in a cell and turns
 * such answers into translated words. A changed choice clears an answer that belongs to another
 * printer and then starts a refresh in the background. Refreshes may overlap, so each takes a
 * number from a shared counter, and an answer is published only if its number is still the newest.
 * The wording functions keep no state and work from the health they are given.
 */
#include "features/home/application/printer_health_check.h"

#include "core/async.h"
#include "core/console.h"
#include "core/failure.h"
#include "features/home/home_page_providers.h"
#include "features/home/printer_health_provider.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/printing_service.h"

const state::Provider<PrinterHealthCheck> printerHealthCheckProvider{
    "printerHealthCheckProvider", [](state::Ref& ref) {
        // It has to be owned by a shared_ptr, because refreshing calls shared_from_this, which
        // throws on an object without such an owner.
        return std::make_shared<PrinterHealthCheck>(ref.scope());
    }};

PrinterHealthCheck::PrinterHealthCheck(state::Scope& scope) : _scope(&scope) {}

void PrinterHealthCheck::choiceChanged() {
    // An answer already held for this same printer stays visible until the new one arrives.
    if (_scope &&
        _scope->read(printerHealthProvider).printer != _scope->read(selectedPrinterUrlProvider))
        _scope->set(printerHealthProvider, PrinterHealth{});
    refreshLater();
}

QCoro::Task<PrinterHealth> PrinterHealthCheck::refresh() {
    // Keeps this object alive across the co_await, after which its members are used again.
    const std::shared_ptr<PrinterHealthCheck> self = shared_from_this();
    if (!_scope) co_return PrinterHealth{};
    const QString printer = _scope->read(selectedPrinterUrlProvider);
    PrintingService* printing = _scope->services().printing;
    const quint64 question = ++_asked;
    // Stays the result when no printer is chosen, there is no printing service or the question
    // throws.
    PrinterHealth health = PrinterHealth::unknownFor(printer);
    if (!printer.isEmpty() && printing) {
        try {
            health = co_await printing->printerHealth(printer);
        } catch (const std::exception& e) {
            consoleLine(lcPrint(), QStringLiteral("Printer state unknown: ") + failureText(e));
        }
    }
    // If question 1 is slow and question 2 is asked meanwhile, `_asked` is 2 when answer 1
    // arrives, so it is not published. The printer is compared too, since the choice can change
    // before a new question is asked. The caller still gets its own answer.
    if (_scope && question == _asked && _scope->read(selectedPrinterUrlProvider) == printer)
        _scope->set(printerHealthProvider, health);
    co_return health;
}

void PrinterHealthCheck::refreshLater() {
    async::spawnHeld(
        shared_from_this(),
        [](PrinterHealthCheck& check) -> QCoro::Task<void> { co_await check.refresh(); },
        "asking for the printer's state");
}

namespace {

// The catalogue's name for what holds the printer; empty when nothing does.
QString problemKey(const PrinterHealth& health) {
    switch (health.problem()) {
        case PrinterHealth::Problem::offline:
            return QStringLiteral("offline");
        case PrinterHealth::Problem::paperOut:
            return QStringLiteral("paper_out");
        case PrinterHealth::Problem::stopped:
            return QStringLiteral("stopped");
        case PrinterHealth::Problem::notAccepting:
            return QStringLiteral("not_accepting");
        case PrinterHealth::Problem::none:
            break;
    }
    return {};
}

}  // namespace

QString PrinterHealthCheck::problemWord(const PrinterHealth& health) {
    const QString key = problemKey(health);
    return key.isEmpty() ? QString() : translate(QStringLiteral("general.printer_state.") + key);
}

QString PrinterHealthCheck::listMark(const PrinterHealth& health) {
    const QString key = problemKey(health);
    return key.isEmpty() ? QString() : translate(QStringLiteral("general.printer_mark.") + key);
}

QString PrinterHealthCheck::statusLine(const PrinterHealth& health) {
    if (!health.known()) return {};
    // Ready is handled first because problemWord gives an empty text for it.
    const QString word = health.ready() ? translate(QStringLiteral("general.printer_state.ready"))
                                        : problemWord(health);
    return translate(QStringLiteral("general.printer_status"), {word});
}

// Meant for a printer with a problem; for any other the word in the warning would be empty.
QString PrinterHealthCheck::notReadyWarning(const PrinterHealth& health) {
    return translate(QStringLiteral("error.printer_not_ready"),
                     {health.printer, problemWord(health)});
}
