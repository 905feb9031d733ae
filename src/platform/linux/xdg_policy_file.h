#pragma once
// The policy on Linux: "VARO/VARO Printer.policy" in each system configuration folder of
// $XDG_CONFIG_DIRS (/etc/xdg when unset), the first folder the most important, as the XDG
// base directory rules order them. The user's own configuration folder is not searched: a
// policy is the administrator's. The files and their folders are watched, so an edit, a new
// file or a removed one is seen at once.

#include <QFileSystemWatcher>
#include <QStringList>

#include "platform/policy.h"

class XdgPolicyFile final : public PolicySource {
    Q_OBJECT
public:
    // `folders`: the configuration folders, most important first; empty means $XDG_CONFIG_DIRS.
    explicit XdgPolicyFile(QStringList folders = {}, QObject* parent = nullptr);

    static QString relativePath() { return QStringLiteral("VARO/VARO Printer.policy"); }
    // The policy files looked for, most important first.
    QStringList paths() const;

    Policy read() override;

private:
    void _watch();

    QStringList _folders;
    QFileSystemWatcher _watcher;
};
