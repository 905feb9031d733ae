/*
 * Merges what is told about each report into one entry, kept in the order of first mention, and
 * can write the entries as SQL, carry them through JSON or lay them over rows read from the file.
 * Whatever is told about a report goes through _entry, which finds or makes its entry by way of
 * _index. writeTo applies the merge in SQL and the two overlays apply it in memory, so a change to
 * a rule in one concerns the others. Nothing leaves before clear, which the caller runs after a
 * successful writeTo; without it the next write would add the reprint counts a second time.
 */
#include "platform/ledger_pending.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <algorithm>
#include <iterator>

// The separator keeps pairs apart that would read the same when joined: company "1" with user "23"
// and company "12" with user "3".
QString ledgerAccountKey(const LedgerAccount& account) {
    return account.companyId + QChar(0x1F) + account.userId;
}

namespace {

QString entryKey(const LedgerAccount& account, const QString& reportId) {
    return ledgerAccountKey(account) + QChar(0x1F) + reportId;
}

}  // namespace

// Finds the report's entry or appends an empty one. The reference points into _order, so it holds
// until the next append there; use it before asking for another entry.
LedgerPending::Entry& LedgerPending::_entry(const LedgerAccount& account, const QString& reportId) {
    const QString key = entryKey(account, reportId);
    const auto found = _index.constFind(key);
    if (found != _index.constEnd()) return _order[*found];
    // The size before the append is the place the new entry will get: 0 for the first, 1 for the
    // second. The index keeps places rather than pointers, since a growing list may move its
    // entries.
    _index.insert(key, _order.size());
    _order.append(Entry{account, reportId, std::nullopt, std::nullopt, std::nullopt, false, 0});
    return _order.last();
}

// The first row told stands, so listing a report again neither changes its row nor turns a taken
// one back into a listed one.
void LedgerPending::listed(const LedgerAccount& account, const QList<LedgerRow>& rows) {
    for (const LedgerRow& row : rows) {
        Entry& entry = _entry(account, row.reportId);
        if (entry.row) continue;
        entry.row = row;
        // A LedgerRow counts as taken by default, so this has to be cleared for a listed one.
        entry.row->taken = false;
    }
}

void LedgerPending::taken(const LedgerAccount& account, const QList<LedgerRow>& rows) {
    for (const LedgerRow& row : rows) {
        Entry& entry = _entry(account, row.reportId);
        // The first taking stands, as on disk, unless it was given back since.
        if (entry.row && entry.row->taken && !entry.untaken) continue;
        // Left set, the flag would make writeTo give the row back right after inserting it. Taken,
        // given back and taken again thus ends as taken, with the last row told.
        entry.untaken = false;
        entry.row = row;
        entry.row->taken = true;
    }
}

// The last outcome told stands. The entry may have no row, when that was written earlier; writeTo
// then updates the one in the file.
void LedgerPending::outcome(const LedgerAccount& account, const QString& reportId,
                            LedgerOutcome outcome) {
    _entry(account, reportId).outcome = outcome;
}

void LedgerPending::job(const LedgerAccount& account, const QString& reportId,
                        const QString& printer, const QString& jobId) {
    _entry(account, reportId).job = std::pair(printer, jobId);
}

// Counts the prints since the last clear, not the total, which is known only to the file.
void LedgerPending::reprinted(const LedgerAccount& account, const QString& reportId) {
    ++_entry(account, reportId).reprints;
}

// Sets a flag instead of changing the entry's row, because the taking may already be on disk with
// no row here; writeTo then undoes it there.
void LedgerPending::untake(const LedgerAccount& account, const QString& reportId) {
    Entry& entry = _entry(account, reportId);
    // On disk an outcome keeps the row taken.
    if (entry.outcome && *entry.outcome != LedgerOutcome::pending) return;
    entry.untaken = true;
}

// The last start told wins, even when it is earlier than the one kept.
void LedgerPending::window(const LedgerAccount& account, const QDateTime& start) {
    for (auto& [holder, kept] : _windows) {
        if (holder != account) continue;
        kept = start;
        return;
    }
    _windows.append({account, start});
}

namespace {

QJsonArray accountJson(const LedgerAccount& account) {
    return QJsonArray{account.companyId, account.userId};
}

// A value that is not such a pair gives empty ids instead of an error.
LedgerAccount accountOf(const QJsonValue& value) {
    const QJsonArray pair = value.toArray();
    return LedgerAccount{pair.at(0).toString(), pair.at(1).toString()};
}

// -1 stands for an invalid time, which timeOf turns back into one.
qint64 msecs(const QDateTime& time) { return time.isValid() ? time.toMSecsSinceEpoch() : -1; }

// Each negative number reads as invalid, so a time before 1970 does not survive the round trip.
QDateTime timeOf(const QJsonValue& value) {
    const qint64 ms = value.toInteger(-1);
    return ms < 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms);
}

}  // namespace

QByteArray LedgerPending::toJson() const {
    QJsonArray entries;
    // Row, outcome and job are left out when unset, so that addJson can tell "not told" from a
    // value. The row's own reprints travel apart from the entry's, which are still to be added to
    // the file.
    for (const Entry& entry : _order) {
        QJsonObject item{{QStringLiteral("a"), accountJson(entry.account)},
                         {QStringLiteral("id"), entry.reportId},
                         {QStringLiteral("untaken"), entry.untaken},
                         {QStringLiteral("reprints"), entry.reprints}};
        if (entry.row) {
            item.insert(QStringLiteral("row"),
                        QJsonObject{{QStringLiteral("fields"), entry.row->fields},
                                    {QStringLiteral("at"), msecs(entry.row->takenAt)},
                                    {QStringLiteral("outcome"), int(entry.row->outcome)},
                                    {QStringLiteral("taken"), entry.row->taken},
                                    {QStringLiteral("printer"), entry.row->printer},
                                    {QStringLiteral("job"), entry.row->jobId},
                                    {QStringLiteral("reprints"), entry.row->reprints}});
        }
        // Outcomes are stored as their numbers (failed as 2), so renumbering LedgerOutcome would
        // change the meaning of a journal already written.
        if (entry.outcome) item.insert(QStringLiteral("outcome"), int(*entry.outcome));
        if (entry.job)
            item.insert(QStringLiteral("job"), QJsonArray{entry.job->first, entry.job->second});
        entries.append(item);
    }
    QJsonArray windows;
    for (const auto& [account, start] : _windows)
        windows.append(QJsonArray{accountJson(account), msecs(start)});
    return QJsonDocument(QJsonObject{{QStringLiteral("entries"), entries},
                                     {QStringLiteral("windows"), windows}})
        .toJson(QJsonDocument::Compact);
}

// Bytes that are no JSON object are refused before anything is changed. Past that check nothing
// fails: an entry without an id is skipped and missing values take their defaults. The content is
// merged into what is already held.
bool LedgerPending::addJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
    const QJsonObject top = document.object();
    // In the order it was told, as if told again: what this run adds comes after it.
    for (const QJsonValue& value : top.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject item = value.toObject();
        const LedgerAccount account = accountOf(item.value(QStringLiteral("a")));
        const QString id = item.value(QStringLiteral("id")).toString();
        if (id.isEmpty()) continue;
        Entry& entry = _entry(account, id);
        if (const QJsonValue row = item.value(QStringLiteral("row")); row.isObject()) {
            const QJsonObject r = row.toObject();
            LedgerRow kept{id, r.value(QStringLiteral("fields")).toObject(),
                           timeOf(r.value(QStringLiteral("at")))};
            kept.outcome = LedgerOutcome(r.value(QStringLiteral("outcome")).toInt());
            // A row without this key counts as taken, the default of LedgerRow.
            kept.taken = r.value(QStringLiteral("taken")).toBool(true);
            kept.printer = r.value(QStringLiteral("printer")).toString();
            kept.jobId = r.value(QStringLiteral("job")).toString();
            kept.reprints = r.value(QStringLiteral("reprints")).toInt();
            entry.row = kept;
        }
        if (item.contains(QStringLiteral("outcome")))
            entry.outcome = LedgerOutcome(item.value(QStringLiteral("outcome")).toInt());
        // A missing job reads as an empty array, fails the size check and leaves the entry's job
        // as it was.
        if (const QJsonArray job = item.value(QStringLiteral("job")).toArray(); job.size() == 2)
            entry.job = std::pair(job.at(0).toString(), job.at(1).toString());
        entry.untaken = item.value(QStringLiteral("untaken")).toBool();
        // Added, not set: reading the same JSON twice would turn 2 reprints into 4.
        entry.reprints += item.value(QStringLiteral("reprints")).toInt();
    }
    for (const QJsonValue& value : top.value(QStringLiteral("windows")).toArray()) {
        const QJsonArray pair = value.toArray();
        window(accountOf(pair.at(0)), timeOf(pair.at(1)));
    }
    return true;
}

// _index holds places in _order, so neither may be cleared without the other.
void LedgerPending::clear() {
    _index.clear();
    _order.clear();
    _windows.clear();
}

// Each account once, including one that has a window but no entry.
QList<LedgerAccount> LedgerPending::accounts() const {
    QList<LedgerAccount> accounts;
    const auto add = [&](const LedgerAccount& account) {
        if (!accounts.contains(account)) accounts.append(account);
    };
    for (const Entry& entry : _order) add(entry.account);
    for (const auto& [account, start] : _windows) add(account);
    return accounts;
}

// A report given back still counts, since untake leaves its row marked as taken.
int LedgerPending::takenCount() const {
    return int(std::count_if(_order.cbegin(), _order.cend(),
                             [](const Entry& entry) { return entry.row && entry.row->taken; }));
}

// For each entry the row goes first, because the updates after it need a row to match; an update
// that matches none succeeds without effect. The object itself is not changed, so after a failure
// the same call can be made again.
bool LedgerPending::writeTo(QSqlDatabase& db, QSqlError& error) const {
    if (isEmpty()) return true;
    // Statements rather than QSqlDatabase's transaction calls, which drop SQLite's code: a full
    // disk is told apart by it.
    QSqlQuery control(db);
    // No transaction was begun here, so there is nothing to roll back.
    if (!control.exec(QStringLiteral("BEGIN"))) {
        error = control.lastError();
        return false;
    }
    // A taken row takes over a listed one of the same report; anything else already there
    // stays as it is. A stamp never goes back before the newest one: a PC clock set back a month
    // for an hour would otherwise date those rows past the retention, and the next prune would
    // forget that they were printed.
    QSqlQuery taken(db);
    // excluded.at is the stamp after MAX: with 5000 as the newest in the file, a row told at 3000
    // is stored at 5000. The fields of a listed row stay as they were stored.
    taken.prepare(QStringLiteral(
        "INSERT INTO reports (company, user, id, fields, at, outcome, taken) "
        "VALUES (?, ?, ?, ?, MAX(?, COALESCE((SELECT MAX(at) FROM reports), 0)), ?, 1) "
        "ON CONFLICT (company, user, id) DO UPDATE "
        "SET at = excluded.at, outcome = excluded.outcome, taken = 1 WHERE taken = 0"));
    QSqlQuery listed(db);
    listed.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO reports (company, user, id, fields, at, outcome, taken) "
        "VALUES (?, ?, ?, ?, MAX(?, COALESCE((SELECT MAX(at) FROM reports), 0)), ?, 0)"));
    QSqlQuery outcome(db);
    outcome.prepare(
        QStringLiteral("UPDATE reports SET outcome = ? WHERE company = ? AND user = ? AND id = ?"));
    QSqlQuery untake(db);
    // outcome = 0 is pending. The file is asked as well, since an outcome written before the last
    // clear is no longer known here.
    untake.prepare(
        QStringLiteral("UPDATE reports SET taken = 0 WHERE company = ? AND user = ? "
                       "AND id = ? AND outcome = 0"));
    // A printer without a job (Qt's print support names none) comes as a null text, which the
    // columns do not take; one refused statement would hold back everything written with it.
    QSqlQuery job(db);
    job.prepare(
        QStringLiteral("UPDATE reports SET printer = COALESCE(?, ''), job = COALESCE(?, '') "
                       "WHERE company = ? AND user = ? AND id = ?"));
    QSqlQuery reprints(db);
    // Added to the stored count: 2 in the file and 1 waiting make 3.
    reprints.prepare(
        QStringLiteral("UPDATE reports SET reprints = reprints + ? WHERE company = ? "
                       "AND user = ? AND id = ?"));
    QSqlQuery window(db);
    window.prepare(
        QStringLiteral("INSERT OR REPLACE INTO windows (company, user, start) VALUES (?, ?, ?)"));

    // The first failure ends the writing, so `error` keeps its cause.
    const auto run = [&](QSqlQuery& query) {
        if (query.exec()) return true;
        error = query.lastError();
        return false;
    };
    bool ok = true;
    for (const Entry& entry : _order) {
        if (ok && entry.row) {
            // Both statements take the same six values in the same order, so one set of binds
            // serves either. The row's printer, job and reprints are not among them; those are
            // written from the entry's own fields below.
            QSqlQuery& insert = entry.row->taken ? taken : listed;
            insert.bindValue(0, entry.account.companyId);
            insert.bindValue(1, entry.account.userId);
            insert.bindValue(2, entry.reportId);
            insert.bindValue(3, QJsonDocument(entry.row->fields).toJson(QJsonDocument::Compact));
            insert.bindValue(4, entry.row->takenAt.toMSecsSinceEpoch());
            insert.bindValue(5, int(entry.row->outcome));
            ok = run(insert);
        }
        // After the insert, so that a report taken and given back before one write ends as listed.
        if (ok && entry.untaken) {
            untake.bindValue(0, entry.account.companyId);
            untake.bindValue(1, entry.account.userId);
            untake.bindValue(2, entry.reportId);
            ok = run(untake);
        }
        if (ok && entry.outcome) {
            outcome.bindValue(0, int(*entry.outcome));
            outcome.bindValue(1, entry.account.companyId);
            outcome.bindValue(2, entry.account.userId);
            outcome.bindValue(3, entry.reportId);
            ok = run(outcome);
        }
        if (ok && entry.job) {
            job.bindValue(0, entry.job->first);
            job.bindValue(1, entry.job->second);
            job.bindValue(2, entry.account.companyId);
            job.bindValue(3, entry.account.userId);
            job.bindValue(4, entry.reportId);
            ok = run(job);
        }
        if (ok && entry.reprints > 0) {
            reprints.bindValue(0, entry.reprints);
            reprints.bindValue(1, entry.account.companyId);
            reprints.bindValue(2, entry.account.userId);
            reprints.bindValue(3, entry.reportId);
            ok = run(reprints);
        }
        if (!ok) break;
    }
    for (const auto& [account, start] : _windows) {
        if (!ok) break;
        window.bindValue(0, account.companyId);
        window.bindValue(1, account.userId);
        window.bindValue(2, start.toMSecsSinceEpoch());
        ok = run(window);
    }
    if (ok && !control.exec(QStringLiteral("COMMIT"))) {
        error = control.lastError();
        ok = false;
    }
    // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
    // then be refused. The rollback's own result is ignored: SQLite may have rolled back by
    // itself, and `error` must keep the first cause.
    if (!ok) control.exec(QStringLiteral("ROLLBACK"));
    return ok;
}

void LedgerPending::overlay(const LedgerAccount& account, QList<LedgerRow>& rows,
                            const QDateTime& from, const QDateTime& to) const {
    for (const Entry& entry : _order) {
        if (entry.account != account) continue;
        auto row = std::find_if(rows.begin(), rows.end(), [&](const LedgerRow& kept) {
            return kept.reportId == entry.reportId;
        });
        if (row == rows.end()) {
            // The span is half open: from 1000 to 2000 takes a row at 1000 and leaves one at 2000.
            // An entry without a row has nothing to show its changes on, so it is passed over.
            if (!entry.row || entry.row->takenAt < from || entry.row->takenAt >= to) continue;
            rows.append(*entry.row);
            // The append may have moved the list, so the iterator is taken anew.
            row = std::prev(rows.end());
        } else if (entry.row && entry.row->taken && !row->taken) {
            row->taken = true;
            row->takenAt = entry.row->takenAt;
        }
        if (entry.outcome) row->outcome = *entry.outcome;
        // Checked once the entry's outcome is laid on, because a known outcome keeps the row
        // taken.
        if (entry.untaken && row->outcome == LedgerOutcome::pending) row->taken = false;
        if (entry.job) std::tie(row->printer, row->jobId) = *entry.job;
        row->reprints += entry.reprints;
    }
}

// Goes through the entries once and brings newest, ids and waiting up to date together, then trims
// newest and sets the window.
void LedgerPending::overlay(const LedgerAccount& account, LedgerSnapshot& snapshot,
                            int newest) const {
    const auto find = [](QList<LedgerRow>& rows, const QString& id) -> LedgerRow* {
        for (LedgerRow& row : rows)
            if (row.reportId == id) return &row;
        return nullptr;
    };
    for (const Entry& entry : _order) {
        if (entry.account != account) continue;
        // Read before the entry adds its own id below, since the waiting list still has to know
        // whether the file had the report.
        const bool onDisk = snapshot.ids.contains(entry.reportId);
        // Null also for a report on disk that is older than the newest rows loaded; then just the
        // waiting list may change.
        LedgerRow* row = find(snapshot.newest, entry.reportId);
        // A row already on disk keeps its place among the others, as an update leaves it.
        if (!row && entry.row && !onDisk) {
            snapshot.newest.append(*entry.row);
            row = &snapshot.newest.last();
        }
        if (row) {
            if (entry.row && entry.row->taken && !row->taken) {
                row->taken = true;
                row->takenAt = entry.row->takenAt;
                // Taking over a listed row replaces its stored outcome too; one told since is set
                // next.
                row->outcome = LedgerOutcome::pending;
            }
            if (entry.outcome) row->outcome = *entry.outcome;
            if (entry.job) std::tie(row->printer, row->jobId) = *entry.job;
            row->reprints += entry.reprints;
        }
        // A report the file already has keeps the time read from there.
        if (entry.row && !onDisk) snapshot.ids.insert(entry.reportId, entry.row->takenAt);

        if (row && entry.untaken && row->outcome == LedgerOutcome::pending) row->taken = false;

        // Points into another list than `row`, so changing the waiting list leaves `row` valid.
        LedgerRow* waiting = find(snapshot.waiting, entry.reportId);
        if (entry.untaken) {
            // Waits again, as it would once written; known only from a row the snapshot holds.
            if (!waiting && row && !row->taken) snapshot.waiting.append(*row);
            continue;
        }
        const bool nowTaken = entry.row && entry.row->taken;
        // Taken or given an outcome, a report no longer waits for the user.
        if (waiting && (nowTaken || entry.outcome)) {
            snapshot.waiting.removeIf(
                [&](const LedgerRow& kept) { return kept.reportId == entry.reportId; });
        } else if (!waiting && !onDisk && entry.row && !nowTaken && !entry.outcome) {
            // Reached just for reports the file lacks: one that is on disk but not in the waiting
            // list was already taken or has an outcome there.
            snapshot.waiting.append(*entry.row);
        }
    }
    // Oldest first, so the surplus goes from the front: with 203 rows and a limit of 200 the first
    // 3 go. Done after the loop, so that each entry could still find its row; the waiting list is
    // not cut.
    if (snapshot.newest.size() > newest)
        snapshot.newest.remove(0, snapshot.newest.size() - std::max(0, newest));
    // A start still to be written replaces the one read from the file.
    for (const auto& [holder, start] : _windows)
        if (holder == account) snapshot.windowStart = start;
}
