#pragma once
// The agent's configuration as the tests give it: the keys of a test run, each one changeable,
// as the text the configuration reads or as the .env file the agent reads when it starts.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class TestEnv {
public:
    // The server on a closed loopback port, no error tracking, printing on, both reachability
    // hosts on loopback, and the log viewer's access code "tulip".
    TestEnv();

    // The key's value, added at the end when the key is new.
    TestEnv& set(const QString& key, const QString& value);
    TestEnv& remove(const QString& key);
    TestEnv& baseUrl(const QString& url);
    TestEnv& baseUrl(const QUrl& url) { return baseUrl(url.toString()); }
    TestEnv& doPrinting(bool on);

    // "KEY=value" lines, in the order the keys were first set.
    QByteArray text() const;
    // Wherever a test hands over configuration text.
    operator QByteArray() const { return text(); }

    // Writes `.env` into the folder: its path, or empty when it could not be written.
    QString writeTo(const QString& folder) const;
    // Any bytes as the folder's `.env`, for files the reader has to cope with.
    static QString writeFile(const QString& folder, const QByteArray& content);

private:
    QList<QPair<QString, QString>> _keys;
};
