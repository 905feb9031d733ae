/*
 * Creates folders and files with permissions for the user alone and narrows those already there.
 * makeFolder works in two passes: it creates what is missing from the top down, then climbs from
 * the folder upwards for as long as isAgentFolder agrees. prepareDatabase creates the main file if
 * needed and passes it and its companions to restrict.
 */
#include "platform/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr QFileDevice::Permissions kFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                             QFileDevice::WriteUser | QFileDevice::ExeUser;
constexpr QFileDevice::Permissions kFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser;

QString cleaned(const QString& path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

// The folders that are the agent's alone, wherever it finds them: its data folder (the log, the
// ledger, the crash records) and its organization's settings folder.
bool isAgentFolder(const QString& folder) {
    const QString organization = QCoreApplication::organizationName();
    QStringList own{QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)};
    // Without a name the added paths would be the shared settings and data folders themselves, and
    // makeFolder would narrow those.
    if (!organization.isEmpty()) {
        own << QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
                   organization
            << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' +
                   organization;
    }
    for (const QString& root : std::as_const(own)) {
        // cleaned would turn an empty root into the current directory.
        if (root.isEmpty()) continue;
        const QString base = cleaned(root);
        // The slash keeps siblings out: /x/app-old is not under /x/app.
        if (folder == base || folder.startsWith(base + u'/')) return true;
    }
    return false;
}

}  // namespace

bool private_files::makeFolder(const QString& folder) {
    const QString path = cleaned(folder);
    QStringList missing;
    for (QString at = path; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString up = QFileInfo(at).path();
        // The root is its own parent; without this the climb would not end.
        if (up == at) break;
        at = up;
    }
    // Each made private before anything is put into it.
    for (const QString& made : std::as_const(missing)) {
        // A failed mkdir does no harm when something else made the folder in the meantime.
        if (!QDir().mkdir(made) && !QFileInfo(made).isDir()) return false;
        QFile::setPermissions(made, kFolder);
    }
    if (!QFileInfo(path).isDir()) return false;
    for (QString at = path; isAgentFolder(at); at = QFileInfo(at).path()) {
        QFile::setPermissions(at, kFolder);
        if (QFileInfo(at).path() == at) break;
    }
    return true;
}

void private_files::restrict(const QString& file) {
    // A folder given kFile would lose the execute bit needed to enter it.
    if (QFileInfo(file).isFile()) QFile::setPermissions(file, kFile);
}

void private_files::prepareDatabase(const QString& path) {
    if (!QFileInfo::exists(path)) {
        // NewOnly refuses a file that appeared since the check, so its content is not truncated.
        QFile made(path);
        // Empty is a database SQLite takes as new.
        if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) made.close();
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        restrict(path + QLatin1String(suffix));
}
