/*
 * Turns the text records of crashed processes into fatal events and manages their files. A record
 * is parsed line by line, converted to an exception and handed to the client. The folder pass
 * first prunes by readability, age and count, then sends the newest and ties each file to its
 * event's id. Answers arrive through the client's signals, possibly after the pass has returned,
 * so the table of waiting files is shared with the signal handlers.
 */
#include "platform/crash_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>
#include <algorithm>
#include <memory>

#include "core/log_categories.h"
#include "platform/stack_trace.h"

namespace {

// Checked against the file's size before reading, so a larger file is never loaded; it is dropped
// as unreadable.
constexpr qint64 kMaxRecordBytes = 256 * 1024;

struct FatalSignal {
    int number;
    const char* name;
    const char* text;
};

// The numbers follow Linux, where SIGBUS is 7.
constexpr FatalSignal kFatalSignals[] = {{4, "SIGILL", "Illegal instruction"},
                                         {6, "SIGABRT", "Aborted"},
                                         {7, "SIGBUS", "Bus error"},
                                         {8, "SIGFPE", "Floating-point exception"},
                                         {11, "SIGSEGV", "Segmentation fault"}};

// A number outside the table still gives a usable title: 31 becomes "Signal" with "Fatal signal".
FatalSignal fatalSignal(int number) {
    for (const FatalSignal& known : kFatalSignals)
        if (known.number == number) return known;
    return {number, "Signal", "Fatal signal"};
}

// The flag tells a real zero from a failed conversion, which also yields 0.
std::optional<quint64> hexNumber(const QByteArray& text) {
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

}  // namespace

// Each line is a key, one space and the rest, so a value may itself contain spaces. Unknown keys
// are skipped, a repeated single value overwrites the earlier one, and frames and images add up in
// file order. Blank lines and "end" are passed over wherever they stand.
std::optional<CrashRecord> CrashRecord::parse(const QByteArray& bytes) {
    const QList<QByteArray> lines = bytes.split('\n');
    if (lines.isEmpty() || lines.first() != "varo-crash 1") return std::nullopt;
    CrashRecord record;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty() || line == "end") continue;
        const qsizetype space = line.indexOf(' ');
        if (space <= 0) return std::nullopt;
        const QByteArray key = line.left(space);
        const QByteArray rest = line.mid(space + 1);
        bool ok = true;
        if (key == "mechanism") {
            record.mechanism = QString::fromLatin1(rest);
        } else if (key == "signal") {
            record.signal = rest.toInt(&ok);
        } else if (key == "thread") {
            record.threadId = rest.toLongLong(&ok);
        } else if (key == "time") {
            record.time = QDateTime::fromSecsSinceEpoch(rest.toLongLong(&ok), Qt::UTC);
        } else if (key == "type") {
            record.type = readableTypeName(rest);
        } else if (key == "value") {
            record.value = QString::fromUtf8(rest);
        } else if (key == "frame") {
            const std::optional<quint64> address = hexNumber(rest);
            ok = address.has_value();
            if (ok) record.frames.append(quintptr(*address));
        } else if (key == "image") {
            // "image <address> <size> <program> <build id or -> <path>"
            const QList<QByteArray> fields = rest.split(' ');
            ok = fields.size() >= 5;
            if (!ok) break;
            LoadedImage image;
            const std::optional<quint64> address = hexNumber(fields[0]);
            const std::optional<quint64> size = hexNumber(fields[1]);
            ok = address && size;
            if (!ok) break;
            image.address = quintptr(*address);
            image.size = *size;
            image.isProgram = fields[2] == "1";
            if (fields[3] != "-") image.buildId = QByteArray::fromHex(fields[3]);
            // The path is cut from the whole line because it may contain spaces, which is also why
            // more than five fields are accepted. In "7f00 1000 0 - /opt/my app" the offset is 4 +
            // 4 + 1 + 1 plus four spaces, 14, where the path begins.
            image.codeFile = QString::fromUtf8(rest.mid(fields[0].size() + fields[1].size() +
                                                        fields[2].size() + fields[3].size() + 4));
            record.images.append(image);
        }
        // Reached with a signal, thread, time or frame that is not a number: the whole record is
        // refused.
        if (!ok) return std::nullopt;
    }
    // A signal record needs its number, a terminate record does not, and another mechanism is
    // refused. The time is required too, since pruning and sorting depend on it.
    const bool known = record.mechanism == QLatin1String("signalhandler")
                           ? record.signal.has_value()
                           : record.mechanism == QLatin1String("terminate");
    if (!known || !record.time.isValid()) return std::nullopt;
    return record;
}

SentryException CrashRecord::toException() const {
    SentryException exception;
    exception.level = QStringLiteral("fatal");
    exception.mechanism = mechanism;
    exception.handled = false;
    exception.signal = signal;
    exception.threadId = threadId;
    exception.timestamp = time;
    exception.images = images;
    if (signal) {
        const FatalSignal known = fatalSignal(*signal);
        exception.type = QString::fromLatin1(known.name);
        exception.value = QString::fromLatin1(known.text);
    } else {
        exception.type = type.isEmpty() ? QStringLiteral("std::terminate") : type;
        exception.value = value.isEmpty() ? QStringLiteral("std::terminate was called") : value;
    }
    // The addresses belong to the process that crashed: they are sent as they are, for the
    // server to resolve against the images of that process.
    QList<StackFrame> oldestFirst;
    // The record lists the innermost frame first and the trace wants it last, so A, B, C becomes
    // C, B, A.
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) oldestFirst.append({{}, {}, *it});
    exception.trace = StackTrace(oldestFirst);
    return exception;
}

QStringList sendCrashRecords(SentryClient& client, const QString& folder, const QDateTime& now) {
    QStringList sent;
    // Returns before the folder is touched, so a disabled client costs no record.
    if (!client.isEnabled()) return sent;
    const QDir dir(folder);
    struct Found {
        QString path;
        CrashRecord record;
    };
    QList<Found> found;
    for (const QString& name : dir.entryList({QStringLiteral("crash-*.txt")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        std::optional<CrashRecord> record;
        if (file.size() <= kMaxRecordBytes && file.open(QIODevice::ReadOnly))
            record = CrashRecord::parse(file.readAll());
        file.close();
        if (!record) {
            qCWarning(lcSentry).noquote() << "Dropped an unreadable crash record:" << name;
            file.remove();
        } else if (record->time.daysTo(now) > kMaxCrashRecordAgeDays) {
            // Days are compared whole: 30 is kept, 31 is not, and a record dated after `now`
            // counts negative and stays.
            qCWarning(lcSentry).noquote()
                << "Dropped a crash record older than" << kMaxCrashRecordAgeDays << "days:" << name;
            file.remove();
        } else {
            found.append({file.fileName(), *record});
        }
    }
    // The two loops below rely on newest first: of 25 records, positions 20 to 24 are deleted, 0
    // to 9 are sent, and 10 to 19 stay for a later start. The sending limit must not exceed the
    // keeping limit, or deleted files would be sent.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.record.time > b.record.time; });
    for (qsizetype i = kMaxCrashRecordsKept; i < found.size(); ++i) {
        qCWarning(lcSentry).noquote()
            << "Dropped a crash record beyond the newest" << kMaxCrashRecordsKept << ":"
            << QFileInfo(found[i].path).fileName();
        QFile::remove(found[i].path);
    }

    // Each record goes when its own event has been taken; whatever else happens to the event
    // (dropped, refused, never answered), the record waits for the next start.
    struct Pending {
        QHash<QString, QString> records;  // by event id
        QSet<QString> settledEarly;       // dropped inside capture, before its id was known
        QList<QMetaObject::Connection> connections;
    };
    const auto pending = std::make_shared<Pending>();
    const auto settle = [pending](const QString& id, bool taken) {
        const auto it = pending->records.constFind(id);
        if (it == pending->records.cend()) {
            // An id not in the table may be one whose capture call is still running, so it is
            // noted for the check after capture.
            pending->settledEarly.insert(id);
            return;
        }
        if (taken) QFile::remove(*it);
        pending->records.erase(it);
        // Nothing waits any more: disconnecting also releases the shared table that the handlers
        // hold.
        if (pending->records.isEmpty())
            for (const QMetaObject::Connection& c : std::as_const(pending->connections))
                QObject::disconnect(c);
    };
    // Connected before the first capture, so that a signal sent from inside it is not missed. The
    // client is also the context object, so the handlers end with it.
    pending->connections << QObject::connect(&client, &SentryClient::envelopeSent, &client,
                                             [settle](const QString& id, int status) {
                                                 // Only a 2xx status lets the file go; a 429, for
                                                 // example, keeps it.
                                                 settle(id, status >= 200 && status < 300);
                                             })
                         << QObject::connect(&client, &SentryClient::envelopeDropped, &client,
                                             [settle](const QString& id) { settle(id, false); });
    for (qsizetype i = 0; i < std::min(found.size(), kMaxCrashRecordsSent); ++i) {
        const std::optional<QString> id = client.capture(found[i].record.toException());
        if (!id) continue;
        sent.append(*id);
        if (!pending->settledEarly.contains(*id)) pending->records.insert(*id, found[i].path);
    }
    // With no file waiting, no later signal would reach the cleanup in settle, so the handlers are
    // removed here.
    if (pending->records.isEmpty())
        for (const QMetaObject::Connection& c : std::as_const(pending->connections))
            QObject::disconnect(c);
    return sent;
}
