#pragma once
// Whether the agent starts with the user's desktop session. Each system keeps the switch its own
// way (platform/<system>/): an XDG autostart entry on Linux, the Run key on Windows.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class AutostartEntry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isEnabled() const = 0;
    // False when the system refused the change; the entry is then as it was.
    virtual bool setEnabled(bool enabled) = 0;

    // What the session passes to an agent it started, so that it starts hidden in the tray.
    static QString startedAtLoginArgument() { return QStringLiteral("--started-at-login"); }
    static bool startedAtLogin(const QStringList& arguments) {
        return arguments.contains(startedAtLoginArgument());
    }
};

// The user's own entry for this program, as the program uses it.
std::unique_ptr<AutostartEntry> createAutostartEntry();
