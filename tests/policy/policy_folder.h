#pragma once
// A system configuration folder of the test's own, named by XDG_CONFIG_DIRS while it lives, as
// the policy reader finds the administrator's file; `write` puts a policy file in it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/linux/xdg_policy_file.h"

class PolicyFolder {
public:
    // `after`: another folder of the test's, less important, listed after this one.
    explicit PolicyFolder(const QString& after = {}) {
        qputenv("XDG_CONFIG_DIRS",
                (_dir.path() + (after.isEmpty() ? QString() : u':' + after)).toLocal8Bit());
    }
    ~PolicyFolder() { qunsetenv("XDG_CONFIG_DIRS"); }
    PolicyFolder(const PolicyFolder&) = delete;
    PolicyFolder& operator=(const PolicyFolder&) = delete;

    QString path() const { return _dir.path(); }
    QString policyPath() const { return pathIn(_dir.path()); }
    static QString pathIn(const QString& folder) {
        return folder + u'/' + XdgPolicyFile::relativePath();
    }

    // False when the file could not be written whole.
    bool write(const QByteArray& text) const { return writeIn(_dir.path(), text); }
    static bool writeIn(const QString& folder, const QByteArray& text) {
        const QString path = pathIn(folder);
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(text) == text.size();
    }

private:
    QTemporaryDir _dir;
};
