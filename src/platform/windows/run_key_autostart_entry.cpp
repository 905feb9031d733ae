/*
 * Switches the start at login by writing or removing one registry value. No state is kept here:
 * each question reads the registry again, so a change made elsewhere shows at once.
 */
#include "platform/windows/run_key_autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <string>

#include "core/log_categories.h"
#include "platform/windows/win32/run_value.h"

std::unique_ptr<AutostartEntry> createAutostartEntry() {
    return std::make_unique<RunKeyAutostartEntry>();
}

RunKeyAutostartEntry::RunKeyAutostartEntry(QString valueName, QString program, QObject* parent)
    : AutostartEntry(parent), _valueName(std::move(valueName)), _program(std::move(program)) {
    // The default is filled in before the separators are changed, so a given path and the
    // program's own both end up with backslashes.
    if (_program.isEmpty()) _program = QCoreApplication::applicationFilePath();
    _program = QDir::toNativeSeparators(_program);
}

QString RunKeyAutostartEntry::command() const {
    return QString::fromStdWString(win32::run_value::commandLine(
        _program.toStdWString(), startedAtLoginArgument().toStdWString()));
}

bool RunKeyAutostartEntry::isEnabled() const {
    // Only the presence of the value counts; a value that starts another program also reads as
    // enabled.
    return win32::run_value::read(_valueName.toStdWString()).has_value();
}

bool RunKeyAutostartEntry::setEnabled(bool enabled) {
    std::string error;
    const bool done = enabled
                          ? win32::run_value::write(_valueName.toStdWString(),
                                                    command().toStdWString(), &error)
                          : win32::run_value::remove(_valueName.toStdWString(), &error);
    if (!done)
        qCWarning(lcAgent).noquote() << "Cannot change the autostart entry" << _valueName << ":"
                                     << QString::fromStdString(error);
    return done;
}
