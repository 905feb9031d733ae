#include "platform/linux/xdg_autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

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

}  // namespace

std::unique_ptr<AutostartEntry> createAutostartEntry() {
    return std::make_unique<XdgAutostartEntry>();
}

XdgAutostartEntry::XdgAutostartEntry(QString folder, QString program, QObject* parent)
    : AutostartEntry(parent), _folder(std::move(folder)), _program(std::move(program)) {
    if (_folder.isEmpty())
        _folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/autostart");
    if (_program.isEmpty()) _program = QCoreApplication::applicationFilePath();
}

QString XdgAutostartEntry::path() const {
    return _folder + QStringLiteral("/varo-printer.desktop");
}

bool XdgAutostartEntry::isEnabled() const { return QFile::exists(path()); }

bool XdgAutostartEntry::setEnabled(bool enabled) {
    if (!enabled) {
        if (!QFile::exists(path())) return true;
        const bool removed = QFile::remove(path());
        if (!removed) qCWarning(lcAgent) << "Cannot remove the autostart entry" << path();
        return removed;
    }
    if (!QDir().mkpath(_folder)) {
        qCWarning(lcAgent) << "Cannot make the autostart folder" << _folder;
        return false;
    }
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=VARO Printer\n"
                             "Exec=%1 %2\n"
                             "Icon=varo-printer\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(_program), startedAtLoginArgument());
    file.write(text.toUtf8());
    const bool written = file.commit();
    if (!written) qCWarning(lcAgent) << "Cannot write the autostart entry" << path();
    return written;
}
