/*
 * Wraps a QSettings object in typed getters and setters. A getter returns nothing for a missing
 * key, and the bool and int getters go through the stored text, so text they cannot parse counts
 * as missing too. Each change is made in QSettings first and then passes through persist(), which
 * writes it out, restricts the file again and logs a refused write.
 */
#include "platform/settings_store.h"

#include <QDebug>
#include <QFileInfo>

#include "core/log_categories.h"
#include "platform/private_files.h"

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent), _settings(std::move(settings)) {
    // Before the first write, which would make the folder open to everyone.
    private_files::makeFolder(QFileInfo(_settings->fileName()).absolutePath());
    // Covers a file from an earlier run, since a run that only reads never reaches persist().
    private_files::restrict(_settings->fileName());
    // A corrupt file reads as empty: the agent starts from the defaults and keeps working.
    if (_settings->status() != QSettings::NoError)
        qCWarning(lcSettings).noquote() << "Settings file unusable, starting from defaults:"
                             << _settings->fileName();
}

std::unique_ptr<SettingsStore> SettingsStore::createDefault() {
    return std::make_unique<SettingsStore>(std::make_unique<QSettings>(
        QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VARO"),
        QStringLiteral("VARO Printer")));
}

std::unique_ptr<SettingsStore> SettingsStore::createAt(const QString& iniPath) {
    return std::make_unique<SettingsStore>(
        std::make_unique<QSettings>(iniPath, QSettings::IniFormat));
}

std::optional<QString> SettingsStore::getString(const QString& key) const {
    const QVariant v = _settings->value(key);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

std::optional<bool> SettingsStore::getBool(const QString& key) const {
    const QVariant v = _settings->value(key);
    if (!v.isValid()) return std::nullopt;
    // A value read from an INI file is text, while one set in this run is still a bool; both end
    // up as "true" or "false" here. "TRUE" is accepted too, but "1" gives nothing.
    const QString text = v.toString().toLower();
    if (text == u"true") return true;
    if (text == u"false") return false;
    return std::nullopt;
}

std::optional<int> SettingsStore::getInt(const QString& key) const {
    const QVariant v = _settings->value(key);
    if (!v.isValid()) return std::nullopt;
    bool ok = false;
    // "12" gives 12; "12.5", an empty text or a number too large for int, such as "3000000000",
    // clears ok.
    const int n = v.toString().toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::optional<QStringList> SettingsStore::getStringList(const QString& key) const {
    const QVariant v = _settings->value(key);
    if (!v.isValid()) return std::nullopt;
    // INI files keep a one-entry list as a plain text.
    return v.toStringList();
}

void SettingsStore::setString(const QString& key, const QString& value) {
    _settings->setValue(key, value);
    persist();
}

void SettingsStore::setBool(const QString& key, bool value) {
    _settings->setValue(key, value);
    persist();
}

void SettingsStore::setInt(const QString& key, int value) {
    _settings->setValue(key, value);
    persist();
}

void SettingsStore::setStringList(const QString& key, const QStringList& value) {
    _settings->setValue(key, value);
    persist();
}

bool SettingsStore::contains(const QString& key) const { return _settings->contains(key); }

void SettingsStore::remove(const QString& key) {
    // QSettings also removes the keys below this one, and an empty key removes them all.
    _settings->remove(key);
    persist();
}

void SettingsStore::clear() {
    _settings->clear();
    persist();
}

void SettingsStore::reload() { _settings->sync(); }

void SettingsStore::persist() {
    // Left alone, QSettings would write later, and a crash before then would lose the change. This
    // also takes in what other processes wrote.
    _settings->sync();
    // Each write puts a new file in place of the old one.
    private_files::restrict(_settings->fileName());
    if (_settings->status() == QSettings::AccessError)
        qCWarning(lcSettings).noquote() << "Settings could not be written to" << _settings->fileName();
}
