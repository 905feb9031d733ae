/*
 * Turns a printer's reported state, job acceptance and reason keywords into a single verdict.
 * fromIpp normalises the raw values and mergedWith folds in the device behind a queue. problem()
 * then names the first obstacle, looking reasons up through hasReason so that severity suffixes do
 * not matter.
 */
#include "platform/printer_health.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<QLatin1StringView, 3> kSeverities{
    QLatin1StringView("-error"), QLatin1StringView("-warning"), QLatin1StringView("-report")};

}  // namespace

bool PrinterHealth::hasReason(const QString& keyword) const {
    return std::any_of(reasons.cbegin(), reasons.cend(), [&keyword](const QString& reason) {
        if (reason == keyword) return true;
        if (!reason.startsWith(keyword)) return false;
        // What follows the keyword must be exactly one suffix: "media-empty" finds
        // "media-empty-error" but not "media-empty-soon".
        const QStringView rest = QStringView(reason).mid(keyword.size());
        return std::any_of(kSeverities.cbegin(), kSeverities.cend(),
                           [rest](QLatin1StringView severity) { return rest == severity; });
    });
}

PrinterHealth::Problem PrinterHealth::problem() const {
    // An unknown state ends here whatever the reasons say, so none alone does not mean ready.
    if (!known()) return Problem::none;
    if (hasReason(QStringLiteral("offline"))) return Problem::offline;
    if (hasReason(QStringLiteral("media-empty")) || hasReason(QStringLiteral("media-needed")))
        return Problem::paperOut;
    if (state == State::stopped || hasReason(QStringLiteral("paused"))) return Problem::stopped;
    if (!acceptingJobs) return Problem::notAccepting;
    return Problem::none;
}

PrinterHealth PrinterHealth::mergedWith(const PrinterHealth& device) const {
    if (!device.known()) return *this;
    PrinterHealth merged = *this;
    // Relies on the declaration order of State, from unknown up to stopped: idle merged with
    // processing gives processing, and an unknown queue takes the device's state.
    merged.state = std::max(state, device.state);
    merged.acceptingJobs = acceptingJobs && device.acceptingJobs;
    for (const QString& reason : device.reasons)
        if (!merged.reasons.contains(reason)) merged.reasons.append(reason);
    return merged;
}

PrinterHealth PrinterHealth::fromIpp(QString printer, int ippState, bool accepting,
                                     const QStringList& reasons) {
    PrinterHealth health;
    health.printer = std::move(printer);
    switch (ippState) {
        case 3:
            health.state = State::idle;
            break;
        case 4:
            health.state = State::processing;
            break;
        case 5:
            health.state = State::stopped;
            break;
        default:
            health.state = State::unknown;
            break;
    }
    health.acceptingJobs = accepting;
    for (const QString& reason : reasons) {
        const QString keyword = reason.trimmed();
        // Blank entries are dropped along with "none", so an empty list means no reason was given.
        if (!keyword.isEmpty() && keyword != QLatin1String("none")) health.reasons.append(keyword);
    }
    return health;
}
