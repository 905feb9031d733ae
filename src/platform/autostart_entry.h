#pragma once
// Whether the agent starts with the user's desktop session. On Linux this is an XDG autostart
// entry in ~/.config/autostart; the Windows port keeps the same switch in its Run key.

#include <QObject>
#include <QString>
#include <QStringList>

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

class XdgAutostartEntry final : public AutostartEntry {
    Q_OBJECT
public:
    // `folder`: the autostart folder; empty means the user's ($XDG_CONFIG_HOME/autostart).
    // `program`: the executable the entry starts; empty means this one.
    explicit XdgAutostartEntry(QString folder = {}, QString program = {},
                               QObject* parent = nullptr);

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;
    QString path() const;

private:
    QString _folder;
    QString _program;
};
