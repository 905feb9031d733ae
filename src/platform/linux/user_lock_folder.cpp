#include "platform/linux/user_lock_folder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QFile>

#include "core/console.h"
#include "platform/user_lock_folder.h"

namespace {

// A folder of the user's alone: no other user could have placed or may enter it.
bool isPrivateFolderOf(const QByteArray& path, uid_t uid) {
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QString systemdRuntimeFolder(uid_t uid) {
    return QStringLiteral("/run/user/%1").arg(uid);
}

// Not the TMPDIR of the environment: every start must name the same folder.
QString temporaryFolder(uid_t uid) {
    return QStringLiteral("/tmp/varo-printer-%1").arg(uid);
}

}  // namespace

QString userLockFolderOf(uid_t uid) {
    const QString runtime = systemdRuntimeFolder(uid);
    return isPrivateFolderOf(QFile::encodeName(runtime), uid) ? runtime : temporaryFolder(uid);
}

QString userLockFolder() {
    const uid_t uid = getuid();
    const QString folder = userLockFolderOf(uid);
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
    // Taken by somebody else (another user's folder of that name, or a link): not ours to use.
    if (!isPrivateFolderOf(path, uid)) {
        consoleLine(QStringLiteral("The folder %1 is not the user's own: the one-agent lock "
                                   "stays in the session's runtime folder")
                        .arg(folder));
        return {};
    }
    return folder;
}

QString instanceServerName(const QString& lockFolder) {
    // Inside the lock's folder, which only its user may enter.
    return lockFolder + QStringLiteral("/varo-printer.socket");
}
