/*
 * Holds the outcome of a policy reading in Qt types and answers which value counts for a key. Data
 * enters through fromReading, which converts and checks nothing, since the rules have already
 * accepted or refused each value. Questions about one key go through entry, and its locked flag
 * alone separates a lock from a default. The methods that answer are const; withoutMissingPrinter
 * returns a changed copy, so the policy as read stays intact.
 */
#include "platform/policy.h"

#include "platform/policy_rules.h"

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QString PolicyProblem::describe() const {
    // The texts go into one arg call, which replaces all places in a single pass: a "%1" inside a
    // policy's own text is printed as it stands.
    if (key.isEmpty()) return QStringLiteral("Policy %1: %2 ignored: %3").arg(source, text, reason);
    return QStringLiteral("Policy %1: %2 = \"%3\" ignored: %4").arg(source, key, text, reason);
}

Policy Policy::fromReading(const policy_rules::Reading& reading) {
    Policy policy;
    for (const auto& [key, entry] : reading.entries)
        policy._entries.insert(
            fromUtf8(key), PolicyEntry{fromUtf8(entry.value), entry.locked, fromUtf8(entry.where)});
    for (const policy_rules::Problem& problem : reading.problems)
        policy._problems.append(PolicyProblem{fromUtf8(problem.where), fromUtf8(problem.key),
                                              fromUtf8(problem.text), fromUtf8(problem.reason)});
    for (const std::string& source : reading.sources) policy._sources.append(fromUtf8(source));
    for (const std::string& place : reading.searched) policy._searched.append(fromUtf8(place));
    return policy;
}

std::optional<PolicyEntry> Policy::entry(const QString& key) const {
    const auto found = _entries.constFind(key);
    if (found == _entries.cend()) return std::nullopt;
    return *found;
}

bool Policy::locks(const QString& key) const {
    const std::optional<PolicyEntry> found = entry(key);
    return found && found->locked;
}

// For one key at most one of lockedValue and defaultValue answers; both are empty where the policy
// has no entry.
std::optional<QString> Policy::lockedValue(const QString& key) const {
    const std::optional<PolicyEntry> found = entry(key);
    if (!found || !found->locked) return std::nullopt;
    return found->value;
}

std::optional<QString> Policy::defaultValue(const QString& key) const {
    const std::optional<PolicyEntry> found = entry(key);
    if (!found || found->locked) return std::nullopt;
    return found->value;
}

std::optional<QString> Policy::effective(const QString& key,
                                         const std::optional<QString>& stored) const {
    // With an unlocked entry of 80 and a stored 90 the result is 90; if the entry is locked it is
    // 80. A stored empty string still counts as stored.
    const std::optional<PolicyEntry> found = entry(key);
    if (found && found->locked) return found->value;
    if (stored) return stored;
    if (found) return found->value;
    return std::nullopt;
}

// userStored matters only for an unlocked entry: a lock outranks it, and without an entry the
// answer is user even if nothing was stored.
PolicyOrigin Policy::origin(const QString& key, bool userStored) const {
    const std::optional<PolicyEntry> found = entry(key);
    if (!found) return PolicyOrigin::user;
    if (found->locked) return PolicyOrigin::locked;
    return userStored ? PolicyOrigin::user : PolicyOrigin::byDefault;
}

// Looks for no printer itself: the caller must already know that the named one is absent.
// Afterwards locks and origin treat the printer as a key without policy, even if it was locked.
Policy Policy::withoutMissingPrinter() const {
    Policy adjusted = *this;
    if (const std::optional<PolicyEntry> printer = entry(PolicyKey::printer)) {
        adjusted._missingPrinter = printer->value;
        adjusted._entries.remove(PolicyKey::printer);
    }
    return adjusted;
}

QString Policy::summary() const {
    if (_sources.isEmpty())
        return QStringLiteral("No policy: nothing at %1").arg(_searched.join(QStringLiteral(", ")));
    QStringList locked;
    QStringList defaults;
    // QMap iterates in key order, so both lists come out sorted and equal policies give equal log
    // lines.
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        (it->locked ? locked : defaults).append(it.key() + QStringLiteral(" = ") + it->value);
    const auto listed = [](const QStringList& keys) {
        return keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "));
    };
    QString text = QStringLiteral("Policy read from %1; locked: %2; defaults: %3")
                       .arg(_sources.join(QStringLiteral(", ")), listed(locked), listed(defaults));
    if (_missingPrinter)
        text += QStringLiteral("; its printer \"%1\" is not on this PC").arg(*_missingPrinter);
    return text;
}
