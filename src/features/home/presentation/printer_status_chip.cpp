/*
 * Shows the printer's condition as a line of status text, in a warning look when something holds
 * printing up. The text and look are drawn from two cells, the printer's health and the
 * administrator's policy, and redrawn when either or the language changes. A newly chosen printer
 * does not redraw the line directly: it is reported to the health check, and the line follows once
 * the health cell changes.
 */
#include "features/home/presentation/printer_status_chip.h"

#include <QFont>
#include <QLabel>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/printer_health_provider.h"
#include "platform/localization.h"

namespace {
constexpr int kGapBefore = 35;
}  // namespace

PrinterStatusChip::PrinterStatusChip(state::Scope& scope, QWidget* parent)
    : StatusText(scope, parent) {
    setObjectName(QStringLiteral("printerStatus"));
    _leadingGap = kGapBefore;
    scope.listen(printerHealthProvider, this, [this] { _show(); });
    scope.listen(policyProvider, this, [this] { _show(); });
    scope.listen(selectedPrinterUrlProvider, this,
                 [&scope] { scope.read(printerHealthCheckProvider)->choiceChanged(); });
    watchLanguage(scope, this, [this] { _show(); });
    // Only asks for a check; the _show() below draws what the health cell holds now.
    scope.read(printerHealthCheckProvider)->refreshLater();
    _show();
}

QString PrinterStatusChip::compose() const {
    // Nothing prints to the administrator's printer while this PC lacks it: that comes first.
    if (const std::optional<QString> missing = _scope.read(policyProvider).missingPrinter())
        return translate(QStringLiteral("general.policy.printer_missing"), {*missing});
    return PrinterHealthCheck::statusLine(_scope.read(printerHealthProvider));
}

void PrinterStatusChip::_show() {
    refresh();
    const PrinterHealth health = _scope.read(printerHealthProvider);
    // Mirrors the cases in compose(): a missing administrator's printer is a warning even when the
    // health cell reports no trouble.
    const bool held = health.notReady() || _scope.read(policyProvider).missingPrinter();
    _label->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                              .arg(theme::css(held ? theme::warning() : theme::textColor()),
                                   held ? QStringLiteral("600") : QStringLiteral("normal")));
    // What the printing system said, word for word, for whoever has to put it right.
    setToolTip(health.printer +
               (health.reasons.isEmpty()
                    ? QString()
                    : QStringLiteral(": ") + health.reasons.join(QStringLiteral(", "))));
}
