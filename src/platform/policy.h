#pragma once
// The administrator's policy as the agent holds it: for some settings a default (used where the
// user has stored nothing) or a locked value (used always), where each came from, and what of it
// could not be used. Each system keeps its policy its own way (platform/<system>/): files in the
// XDG configuration folders on Linux, the Policies key of the registry on Windows.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace policy_rules {
struct Reading;
}

namespace PolicyKey {
inline const QString printer = QStringLiteral("printer");
inline const QString marginTop = QStringLiteral("margin_top");
inline const QString marginBottom = QStringLiteral("margin_bottom");
inline const QString marginLeft = QStringLiteral("margin_left");
inline const QString marginRight = QStringLiteral("margin_right");
inline const QString scale = QStringLiteral("scale");
inline const QString delay = QStringLiteral("delay");
inline const QString reportType = QStringLiteral("report_type");
inline const QString language = QStringLiteral("language");
inline const QString desktopNotifications = QStringLiteral("desktop_notifications");
inline const QString startWithSession = QStringLiteral("start_with_session");
inline const QString missedReports = QStringLiteral("missed_reports");
}  // namespace PolicyKey

struct PolicyEntry {
    QString value;
    bool locked = false;
    QString source;  // file and line, or registry key
    bool operator==(const PolicyEntry&) const = default;
};

struct PolicyProblem {
    QString source;
    QString key;  // empty for a problem of the whole source
    QString text;
    QString reason;
    bool operator==(const PolicyProblem&) const = default;
    // One line for the console and the log: where, which key, what was wrong.
    QString describe() const;
};

// Whose a value in force is: the user's (or the built-in default), the administrator's default
// (the user stored none), or the administrator's lock.
enum class PolicyOrigin { user, byDefault, locked };

class Policy {
public:
    static Policy fromReading(const policy_rules::Reading& reading);

    std::optional<PolicyEntry> entry(const QString& key) const;
    bool locks(const QString& key) const;
    std::optional<QString> lockedValue(const QString& key) const;
    // A default the user's own stored value may override; none where the key is locked.
    std::optional<QString> defaultValue(const QString& key) const;
    // The value in force over what the user stored: the lock, else the stored value, else the
    // default; nothing when none of them is there (the built-in default then applies).
    std::optional<QString> effective(const QString& key,
                                     const std::optional<QString>& stored) const;
    PolicyOrigin origin(const QString& key, bool userStored) const;

    const QMap<QString, PolicyEntry>& entries() const { return _entries; }
    const QList<PolicyProblem>& problems() const { return _problems; }
    const QStringList& sources() const { return _sources; }
    const QStringList& searched() const { return _searched; }
    bool isEmpty() const { return _entries.isEmpty(); }

    // A printer the policy names that this PC does not have: its entry is taken out, so the
    // user's own printer serves, and the name is kept for the warning and so that no other
    // printer is guessed in its place.
    Policy withoutMissingPrinter() const;
    std::optional<QString> missingPrinter() const { return _missingPrinter; }

    // The log's account of it: the sources read and the keys in force, locked and default.
    QString summary() const;

    bool operator==(const Policy&) const = default;

private:
    QMap<QString, PolicyEntry> _entries;
    QList<PolicyProblem> _problems;
    QStringList _sources;
    QStringList _searched;
    std::optional<QString> _missingPrinter;
};

// Where the policy comes from on this system; tells when it may have changed.
class PolicySource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual Policy read() = 0;

Q_SIGNALS:
    // The policy may be different now: read it again.
    void changed();
};

// The system's own policy, as the program reads it.
std::unique_ptr<PolicySource> createPolicySource();
