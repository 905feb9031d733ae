#include "platform/linux/xdg_autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <optional>

#include "core/log_categories.h"

namespace {

// The Exec key quotes an argument that holds a space or one of its reserved characters.
QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool plain = !argument.isEmpty();
    for (QChar c : argument) plain = plain && !reserved.contains(c);
    if (plain) return argument;
    QString quoted = argument;
    for (const char* c : {"\\", "\"", "`", "$"})
        quoted.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
    // Inside a desktop file's value a backslash is itself escaped once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return u'"' + quoted + u'"';
}

// What the XDG rules read from an entry: Hidden=true, or GNOME's own switch set off, keeps the
// program from starting.
bool entryHidden(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) inEntry = line == "[Desktop Entry]";
        if (!inEntry) continue;
        const auto value = [&line](const QByteArray& key) -> std::optional<QByteArray> {
            const qsizetype equals = line.indexOf('=');
            if (equals < 0 || line.left(equals).trimmed() != key) return std::nullopt;
            return line.mid(equals + 1).trimmed();
        };
        if (value("Hidden") == QByteArray("true")) return true;
        if (value("X-GNOME-Autostart-enabled") == QByteArray("false")) return true;
    }
    return false;
}

QStringList systemAutostartFolders() {
    QStringList folders;
    for (const QString& folder :
         qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':', Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders.append(QDir::cleanPath(folder) + QStringLiteral("/autostart"));
    if (folders.isEmpty()) folders.append(QStringLiteral("/etc/xdg/autostart"));
    return folders;
}

}  // namespace

std::unique_ptr<AutostartEntry> createAutostartEntry() {
    return std::make_unique<XdgAutostartEntry>();
}

XdgAutostartEntry::XdgAutostartEntry(QString folder, QString program,
                                     std::optional<QStringList> systemFolders, QObject* parent)
    : AutostartEntry(parent), _folder(std::move(folder)), _program(std::move(program)) {
    if (systemFolders)
        _systemFolders = *systemFolders;
    else if (_folder.isEmpty())
        _systemFolders = systemAutostartFolders();
    if (_folder.isEmpty())
        _folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/autostart");
    if (_program.isEmpty()) _program = QCoreApplication::applicationFilePath();
}

QString XdgAutostartEntry::path() const {
    return _folder + u'/' + fileName();
}

QString XdgAutostartEntry::systemPath() const {
    for (const QString& folder : _systemFolders) {
        const QString candidate = folder + u'/' + fileName();
        if (QFile::exists(candidate)) return candidate;
    }
    return {};
}

bool XdgAutostartEntry::isEnabled() const {
    // The user's own entry, where there is one, stands for the system's.
    if (QFile::exists(path())) return !entryHidden(path());
    const QString system = systemPath();
    return !system.isEmpty() && !entryHidden(system);
}

bool XdgAutostartEntry::setEnabled(bool enabled) {
    const QString system = systemPath();
    const bool systemStarts = !system.isEmpty() && !entryHidden(system);
    // On: the system's entry starts the agent once the user's is out of its way. Off with a
    // system entry: the user's entry must say so, since a missing one lets the system's start.
    if (enabled == systemStarts) {
        if (!QFile::exists(path())) return true;
        const bool removed = QFile::remove(path());
        if (!removed) qCWarning(lcAgent) << "Cannot remove the autostart entry" << path();
        return removed;
    }
    return _write(!enabled);
}

bool XdgAutostartEntry::_write(bool hidden) {
    if (!QDir().mkpath(_folder)) {
        qCWarning(lcAgent) << "Cannot make the autostart folder" << _folder;
        return false;
    }
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly)) return false;
    QString text = QStringLiteral(
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=VARO Printer\n"
                       "Exec=%1 %2\n"
                       "Icon=varo-printer\n"
                       "Terminal=false\n")
                       .arg(execArgument(_program), startedAtLoginArgument());
    text += hidden ? QStringLiteral("Hidden=true\nX-GNOME-Autostart-enabled=false\n")
                   : QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    file.write(text.toUtf8());
    const bool written = file.commit();
    if (!written) qCWarning(lcAgent) << "Cannot write the autostart entry" << path();
    return written;
}
