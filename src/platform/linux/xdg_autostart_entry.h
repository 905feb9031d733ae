#pragma once
// Start with the session on Linux: an XDG autostart entry in ~/.config/autostart.

#include "platform/autostart_entry.h"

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
