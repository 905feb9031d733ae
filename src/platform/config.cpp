/*
 * Reads KEY=value text into a hash and keeps it in one optional that the whole process shares.
 * load fetches the file and passes its bytes to loadFromText, which replaces the map as a whole.
 * While nothing is loaded get throws, and so does value, whose fallback covers only an absent key.
 */
#include "platform/config.h"

#include <QFile>

#include "platform/resources.h"
#include "core/failure.h"

namespace {
std::optional<QHash<QString, QString>>& storage() {
    static std::optional<QHash<QString, QString>> map;
    return map;
}
}  // namespace

QHash<QString, QString> Config::parse(const QByteArray& text) {
    QHash<QString, QString> map;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        // Drops a line without an equals sign (-1) or with nothing before it (0). Only the first
        // sign splits, so `A=b=c` gives the value `b=c`.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        QString value = line.mid(eq + 1).trimmed();
        // Takes off one matching pair: `"a b"` gives `a b`, while a lone quote, of size 1, stays.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // insert overwrites, so the last of several lines with the same key wins.
        map.insert(key, value);
    }
    return map;
}

void Config::load(const QString& path) {
    initVaroResources();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("FileNotFoundError: configuration file %1 not found").arg(path));
    loadFromText(file.readAll());
}

void Config::loadFromText(const QByteArray& text) {
    if (text.trimmed().isEmpty())
        throw Failure(QStringLiteral("EmptyEnvFileError: the configuration file is empty"));
    storage() = parse(text);
}

void Config::unload() { storage().reset(); }

bool Config::isLoaded() { return storage().has_value(); }

std::optional<QHash<QString, QString>> Config::loaded() { return storage(); }

void Config::restore(std::optional<QHash<QString, QString>> map) { storage() = std::move(map); }

std::optional<QString> Config::get(const QString& key) {
    if (!storage())
        throw Failure(QStringLiteral("NotInitializedError: the configuration is not loaded"));
    auto it = storage()->constFind(key);
    if (it == storage()->cend()) return std::nullopt;
    return *it;
}

QString Config::value(const QString& key, const QString& fallback) {
    return get(key).value_or(fallback);
}
