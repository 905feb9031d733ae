#pragma once
// The current user's persistent key-value settings. Reads answer from memory; a write is in
// memory at once and on disk when it returns. reload() takes in what another process wrote.

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <memory>
#include <optional>

namespace SettingsKey {
inline const QString personalToken = QStringLiteral("personal_token");
inline const QString name = QStringLiteral("name");
inline const QString isAuthenticated = QStringLiteral("is_authenticated");
inline const QString userInfoList = QStringLiteral("user_info_list");
inline const QString langCode = QStringLiteral("lang_code");
inline const QString languageBool = QStringLiteral("language_bool");
inline const QString startService = QStringLiteral("start_service_key");
inline const QString delay = QStringLiteral("delay_key");
inline const QString selectedPrinter = QStringLiteral("selected_printer_key");
inline const QString marginTop = QStringLiteral("printer_margin_top_key");
inline const QString marginBottom = QStringLiteral("printer_margin_bottom_key");
inline const QString marginLeft = QStringLiteral("printer_margin_left_key");
inline const QString marginRight = QStringLiteral("printer_margin_right_key");
inline const QString scale = QStringLiteral("scale_value");
inline const QString reportTypeIndex = QStringLiteral("report_type_index");
inline const QString locale = QStringLiteral("locale");
inline const QString desktopNotifications = QStringLiteral("desktop_notifications_key");
inline const QString startWithSession = QStringLiteral("start_with_session_key");
inline const QString trayHintShown = QStringLiteral("tray_hint_shown_key");
inline const QString windowGeometry = QStringLiteral("window_geometry_key");
// The pause of automatic printing: its end in ISO 8601, or "until resumed"; absent while none.
inline const QString printingPausedUntil = QStringLiteral("printing_paused_until_key");
// The ids of the reports the pause holds back, so that a restart still holds them.
inline const QString heldReportIds = QStringLiteral("held_report_ids_key");
}  // namespace SettingsKey

class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(std::unique_ptr<QSettings> settings, QObject* parent = nullptr);
    // The per-user store of this program, where QSettings keeps it on this system.
    static std::unique_ptr<SettingsStore> createDefault();
    // A store in a file of its own (tests, tools).
    static std::unique_ptr<SettingsStore> createAt(const QString& iniPath);

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<int> getInt(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    void setString(const QString& key, const QString& value);
    void setBool(const QString& key, bool value);
    void setInt(const QString& key, int value);
    void setStringList(const QString& key, const QStringList& value);

    bool contains(const QString& key) const;
    void remove(const QString& key);
    void clear();
    void reload();

    QString fileName() const { return _settings->fileName(); }
    // False when the last write could not be persisted; the values stay usable in memory. A
    // format error only says the file read back was unreadable: the write itself went through.
    bool isPersisting() const { return _settings->status() != QSettings::AccessError; }

private:
    void persist();
    std::unique_ptr<QSettings> _settings;
};
