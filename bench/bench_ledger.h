#pragma once
// A month of the report ledger as the agent leaves it on an office PC, written through the
// program's own store: a report a cycle, listed, taken, then its outcome, and the window start
// each time. The benches that start the agent "the next morning" begin from it.

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <cstdio>
#include <optional>

#include "bench_rig.h"
#include "platform/ledger_store.h"

namespace bench {

inline const LedgerAccount kLedgerAccount{QStringLiteral("1001"), QStringLiteral("bench")};

// The report as the server lists it: the fields and formats of its list answer.
inline QJsonObject serverFields(int n, const QDateTime& end, const QString& baseUrl) {
    const auto serverTime = [](const QDateTime& t) {
        return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString id = QStringLiteral("%1").arg(0x5e0000 + n, 12, 16, QLatin1Char('0'));
    return QJsonObject{
        {QStringLiteral("url"), baseUrl + QStringLiteral("/reports/%1.pdf").arg(id)},
        {QStringLiteral("start"), serverTime(end.addSecs(-45 * 60))},
        {QStringLiteral("end"), serverTime(end)},
        {QStringLiteral("duration"), 45},
        {QStringLiteral("driver_name"), QStringLiteral("運転手 %1").arg(n % 50)},
        {QStringLiteral("car_number"), QStringLiteral("品川 300 あ %1").arg(1000 + n % 9000)},
        {QStringLiteral("id"), id},
    };
}

// Writes `rows` reports of the bench's account into a new ledger at `path`, spread over the
// 29.9 days before `now`, the newest two minutes old, so that a start right after finds every
// row within the retention. About 1 in 97 failed, 1 in 89 printed late. Gives the ledger's size
// on disk, or nothing (with the reason on stderr) when a write failed.
inline std::optional<qint64> writeLedgerMonth(const QString& path, int rows, const QString& baseUrl,
                                              const QDateTime& now) {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    constexpr qint64 kSpan = qint64(29.9 * 24 * 60 * 60);
    int failed = 0;
    {
        LedgerStore ledger(path);
        for (int n = 0; n < rows; ++n) {
            const QDateTime takenAt =
                now.addSecs(-120 - kSpan * (rows - 1 - n) / std::max(1, rows - 1));
            LedgerRow listed;
            listed.fields = serverFields(n, takenAt.addSecs(-60), baseUrl);
            listed.reportId = listed.fields.value(QStringLiteral("id")).toString();
            listed.takenAt = takenAt;
            listed.taken = false;
            ledger.listed(kLedgerAccount, {listed});
            LedgerRow taken = listed;
            taken.taken = true;
            if (!runToEnd(ledger.taken(kLedgerAccount, {taken}))) ++failed;
            const LedgerOutcome outcome = n % 97 == 0   ? LedgerOutcome::failed
                                          : n % 89 == 0 ? LedgerOutcome::printedLate
                                                        : LedgerOutcome::printed;
            ledger.setOutcome(kLedgerAccount, listed.reportId, outcome);
            ledger.setWindowStart(kLedgerAccount, takenAt.addSecs(-90));
        }
        runToEnd(ledger.flush());
    }
    if (failed) {
        std::fprintf(stderr, "%d of %d ledger writes failed\n", failed, rows);
        return std::nullopt;
    }
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

}  // namespace bench
