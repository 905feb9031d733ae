#pragma once
// The packaged ".env": read once at start into one process-wide map from key to text.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

class Config {
public:
    // Throws Failure when the file is missing or empty; the map is left unloaded then.
    static void load(const QString& path = QStringLiteral(":/.env"));
    static void loadFromText(const QByteArray& text);
    static void unload();
    static bool isLoaded();

    // The loaded map as a whole (nullopt: nothing loaded), so that a run of the agent can put
    // back what was loaded before it started.
    static std::optional<QHash<QString, QString>> loaded();
    static void restore(std::optional<QHash<QString, QString>> map);

    // Throws Failure when nothing is loaded yet; an absent key gives nullopt.
    static std::optional<QString> get(const QString& key);
    static QString value(const QString& key, const QString& fallback = {});

    static QHash<QString, QString> parse(const QByteArray& text);
};
