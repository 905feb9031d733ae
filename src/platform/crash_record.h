#pragma once
// A crash record left by the crash handler, read back at the next start and sent as a fatal
// event.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "platform/loaded_images.h"
#include "platform/sentry_client.h"

struct CrashRecord {
    QString mechanism;  // "signalhandler" or "terminate"
    std::optional<int> signal;
    qint64 threadId = 0;
    QDateTime time;
    QString type;            // the escaping exception's type, as the compiler names it
    QString value;           // its text
    QList<quintptr> frames;  // innermost first
    QList<LoadedImage> images;

    // Nothing when the bytes are not a record.
    static std::optional<CrashRecord> parse(const QByteArray& bytes);
    SentryException toException() const;
};

// Sends every record in `folder` once, as a fatal event, and removes it; a record that cannot
// be read is removed with one console line. Gives the ids of the events sent.
QStringList sendCrashRecords(SentryClient& client, const QString& folder);
