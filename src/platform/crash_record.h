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

// A crash loop at every start leaves one record per start: a few say all there is to say.
constexpr qsizetype kMaxCrashRecordsSent = 10;  // per start, newest first
constexpr qsizetype kMaxCrashRecordsKept = 20;
constexpr qint64 kMaxCrashRecordAgeDays = 30;

// Sends the records in `folder` as fatal events, newest first, and removes each one once error
// tracking has answered its event with success: a start while offline, or one whose events are
// refused or held back, leaves them for the next start. Records older than the age limit, beyond
// the newest kMaxCrashRecordsKept, or unreadable are removed unsent, each with one console line.
// `now` is the system's clock, which the crashed process wrote its time by. Gives the ids of the
// events sent.
QStringList sendCrashRecords(SentryClient& client, const QString& folder,
                             const QDateTime& now = QDateTime::currentDateTimeUtc());
