/*
 * Gathers policy entries from one file per system configuration folder and decides them into a
 * single Policy. The constructor settles the folder list, and paths(), read() and _watch() all
 * work from it. A change on disk only emits changed(); parsing waits for the next read(), which
 * also renews the watches, so reading after each signal keeps later changes visible.
 */
#include "platform/linux/xdg_policy_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/policy_rules.h"

std::unique_ptr<PolicySource> createPolicySource() {
    return std::make_unique<XdgPolicyFile>();
}

namespace {

// As QStandardPaths reads it: colon-separated, empty entries skipped, /etc/xdg when unset.
QStringList configFolders() {
    QStringList folders;
    const QString variable = qEnvironmentVariable("XDG_CONFIG_DIRS");
    // Relative entries are dropped and trailing slashes cleaned: "/opt/xdg/::conf" leaves just
    // "/opt/xdg".
    for (const QString& folder : variable.split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder)) folders.append(QDir::cleanPath(folder));
    if (folders.isEmpty()) folders.append(QStringLiteral("/etc/xdg"));
    return folders;
}

}  // namespace

XdgPolicyFile::XdgPolicyFile(QStringList folders, QObject* parent)
    : PolicySource(parent), _folders(std::move(folders)) {
    if (_folders.isEmpty()) _folders = configFolders();
    connect(&_watcher, &QFileSystemWatcher::fileChanged, this, [this] { Q_EMIT changed(); });
    connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Q_EMIT changed(); });
    _watch();
}

QStringList XdgPolicyFile::paths() const {
    QStringList found;
    for (const QString& folder : _folders) found.append(folder + u'/' + relativePath());
    return found;
}

Policy XdgPolicyFile::read() {
    // An editor that saves by replacing the file leaves the watch on the old one.
    _watch();
    policy_rules::Reading reading;
    std::vector<policy_rules::RawEntry> raw;
    for (const QString& path : paths()) {
        reading.searched.push_back(path.toStdString());
        // A folder without the file is normal: its path counts as searched, but is neither a
        // source nor a problem.
        if (!QFileInfo::exists(path)) continue;
        QFile file(path);
        if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
            reading.problems.push_back(
                {path.toStdString(),
                 {},
                 "the whole file",
                 "cannot be read (" + file.errorString().toStdString() + ")"});
            continue;
        }
        const QByteArray text = file.readAll();
        reading.sources.push_back(path.toStdString());
        const std::vector<policy_rules::RawEntry> lines =
            policy_rules::parseFile(std::string_view(text.constData(), size_t(text.size())),
                                    path.toStdString(), reading.problems);
        // Appending keeps the entries in folder order, most important first, which is how
        // decideInto receives them.
        raw.insert(raw.end(), lines.begin(), lines.end());
    }
    policy_rules::decideInto(raw, reading);
    return Policy::fromReading(reading);
}

void XdgPolicyFile::_watch() {
    // The file where it is, else its folder (for the file to come), else the folder above.
    QStringList wanted;
    for (const QString& path : paths()) {
        const QFileInfo file(path);
        if (file.exists()) wanted.append(path);
        const QString folder = file.absolutePath();
        // With /etc/xdg/VARO missing, /etc/xdg is watched instead, so creating VARO raises
        // changed() and the next read() can watch VARO itself.
        if (QFileInfo::exists(folder))
            wanted.append(folder);
        else if (QFileInfo::exists(QFileInfo(folder).absolutePath()))
            wanted.append(QFileInfo(folder).absolutePath());
    }
    QStringList watched = _watcher.files() + _watcher.directories();
    QStringList missing;
    for (const QString& path : std::as_const(wanted))
        if (!watched.contains(path)) missing.append(path);
    // Qt warns when handed an empty list, the usual case once everything is watched.
    if (!missing.isEmpty()) _watcher.addPaths(missing);
}
