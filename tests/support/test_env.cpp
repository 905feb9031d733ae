/*
 * Keeps the configuration as an ordered list of pairs and renders it on demand. The constructor
 * fills in its values through set, the named setters go through set as well, and writeTo passes
 * the rendered text to writeFile. The setters return the object, so a test can chain its changes.
 */
#include "test_env.h"

#include <QDir>
#include <QFile>

TestEnv::TestEnv() {
    set(QStringLiteral("BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    set(QStringLiteral("SENTRY_DSN"), QString());
    set(QStringLiteral("APP_ENV"), QStringLiteral("test"));
    set(QStringLiteral("DO_PRINTING"), QStringLiteral("true"));
    set(QStringLiteral("SERVICE_HOST"), QStringLiteral("localhost"));
    set(QStringLiteral("PUBLIC_HOST"), QStringLiteral("localhost"));
    set(QStringLiteral("LOG_ACCESS_CODE"), QStringLiteral("tulip"));
}

TestEnv& TestEnv::set(const QString& key, const QString& value) {
    // A known key changes in place and keeps its line; one removed and then set again goes to the
    // end.
    for (auto& [name, current] : _keys) {
        if (name == key) {
            current = value;
            return *this;
        }
    }
    _keys.append({key, value});
    return *this;
}

TestEnv& TestEnv::remove(const QString& key) {
    _keys.removeIf([&key](const QPair<QString, QString>& entry) { return entry.first == key; });
    return *this;
}

TestEnv& TestEnv::baseUrl(const QString& url) {
    return set(QStringLiteral("BASE_URL"), url);
}

TestEnv& TestEnv::doPrinting(bool on) {
    return set(QStringLiteral("DO_PRINTING"),
               on ? QStringLiteral("true") : QStringLiteral("false"));
}

QByteArray TestEnv::text() const {
    QByteArray text;
    for (const auto& [key, value] : _keys) text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    return text;
}

QString TestEnv::writeTo(const QString& folder) const {
    return writeFile(folder, text());
}

QString TestEnv::writeFile(const QString& folder, const QByteArray& content) {
    QFile file(QDir(folder).filePath(QStringLiteral(".env")));
    // A short write counts as a failure too, and truncation drops whatever the file held before.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size())
        return {};
    return file.fileName();
}
