#pragma once
// Start with the session on Linux: an XDG autostart entry in ~/.config/autostart. A system-wide
// entry of the same name (/etc/xdg/autostart, as the Debian package installs it) starts the
// agent for every user; a user's own entry takes its place, as the XDG autostart rules have it,
// so switching off writes one that says Hidden=true and switching on again removes it.

#include <QStringList>
#include <optional>

#include "platform/autostart_entry.h"

class XdgAutostartEntry final : public AutostartEntry {
    Q_OBJECT
public:
    // `folder`: the autostart folder; empty means the user's ($XDG_CONFIG_HOME/autostart).
    // `program`: the executable the entry starts; empty means this one. `systemFolders`: the
    // system-wide autostart folders, most important first; by default those of
    // $XDG_CONFIG_DIRS for the user's own folder, and none for a folder handed in.
    explicit XdgAutostartEntry(QString folder = {}, QString program = {},
                               std::optional<QStringList> systemFolders = std::nullopt,
                               QObject* parent = nullptr);

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;
    QString path() const;
    // The system-wide entry in force, empty when there is none.
    QString systemPath() const;

    static QString fileName() { return QStringLiteral("varo-printer.desktop"); }

private:
    bool _write(bool hidden);

    QString _folder;
    QString _program;
    QStringList _systemFolders;
};
