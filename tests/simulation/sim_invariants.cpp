/*
 * Keeps a record for each report of what happened to it in a simulated run and holds that record
 * against six named rules. Events such as a finished report, a pressed row or a completed job
 * update the records, and some are judged on the spot. The screen check compares the visible rows
 * with the records and also notes which marks were shown. The checks for lost reports and final
 * marks rely on those notes, so the events and screens must be fed in before them. Every breach
 * goes through one place that tells it once.
 */
#include "sim_invariants.h"

#include <algorithm>

namespace {

const QString kOnce = QStringLiteral("printed-once");
const QString kNotLost = QStringLiteral("never-silently-absent");
const QString kApart = QStringLiteral("accounts-apart");
const QString kToken = QStringLiteral("token-to-origin");
const QString kLive = QStringLiteral("live-after-faults");
const QString kMarks = QStringLiteral("marks-tell-the-paper");

}  // namespace

QStringList SimInvariants::names() { return {kOnce, kNotLost, kApart, kToken, kLive, kMarks}; }

// The same breach is met again at each look at the screens, so invariant plus key is told and
// counted only the first time. Suffixes in the keys keep different breaches of one rule apart: for
// a report r1, "r1/job" and "r1/row" are two violations of accounts-apart.
void SimInvariants::_violate(const QString& invariant, const QString& key, const QString& text) {
    if (_told.contains(invariant + key)) return;
    _told.insert(invariant + key);
    ++_counts[invariant];
    const QString message =
        QStringLiteral("VIOLATION [%1] %2: %3").arg(invariant, where ? where() : QString(), text);
    _messages.append(message);
    if (onViolation) onViolation(message);
}

QString SimInvariants::_describe(const QString& id) const {
    const auto found = _reports.constFind(id);
    if (found == _reports.cend()) return QStringLiteral("report %1").arg(id);
    return QStringLiteral("report %1 of %2").arg(id, found->account);
}

void SimInvariants::reportFinished(const QString& id, const QString& account, qint64 at,
                                   bool owed) {
    // Creates the record or updates the one already there; presses, pages and marks noted earlier
    // are kept.
    Known& known = _reports[id];
    known.account = account;
    known.finishedAt = at;
    known.owed = owed;
}

void SimInvariants::rowPressed(const QString& id, bool showedMark) {
    // Only a press on a row that showed a mark entitles the report to another page; other presses
    // leave the allowance in jobCompleted() as it was.
    if (showedMark) ++_reports[id].presses;
}

void SimInvariants::jobHandedOver(int job, const QString& reportId,
                                  const QString& sessionAccount) {
    _jobReports.insert(job, reportId);
    // value() yields an empty account for an unknown report without adding a record; with no owner
    // to compare, nothing is judged.
    const QString account = _reports.value(reportId).account;
    if (account.isEmpty() || account == sessionAccount) return;
    _violate(kApart, reportId + QStringLiteral("/job"),
             QStringLiteral("%1 was handed to the printer (job %2) %3")
                 .arg(_describe(reportId))
                 .arg(job)
                 .arg(sessionAccount.isEmpty()
                          ? QStringLiteral("with nobody signed in")
                          : QStringLiteral("in the session of ") + sessionAccount));
}

void SimInvariants::jobCompleted(int job, const QString& reportId) {
    Q_UNUSED(job);
    if (reportId.isEmpty()) return;
    Known& known = _reports[reportId];
    ++known.pages;
    ++_pagesOut;
    // One page is free and each counted press allows one more. With no press the second page
    // breaks the rule (2 > 1); with one press two pages are fine and the third breaks it (3 > 2).
    if (known.pages > 1 + known.presses)
        _violate(kOnce, reportId,
                 QStringLiteral("%1 came out of the printer %2 times; its row was pressed %3 times "
                                "once it showed a mark")
                     .arg(_describe(reportId))
                     .arg(known.pages)
                     .arg(known.presses));
}

void SimInvariants::requestSent(const QUrl& url, bool carriedToken, const QUrl& origin,
                                bool sameOrigin) {
    if (!carriedToken || sameOrigin) return;
    // The host is the key, so several requests that leak to the same host count as one violation.
    _violate(kToken, url.host(),
             QStringLiteral("the token went to %1 (%2), outside %3")
                 .arg(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString(),
                      url.path(), origin.toString()));
}

void SimInvariants::checkScreens(const QString& sessionAccount, const QList<Report>& table,
                                 const QList<Report>& missed) {
    for (const Report& row : table) {
        const QString id = row.id.value_or(QString());
        const auto found = _reports.find(id);
        // Rows whose report was never recorded, or that carry no id on record, cannot be judged
        // and are passed over.
        if (found == _reports.end()) continue;
        if (found->account != sessionAccount)
            _violate(kApart, id + QStringLiteral("/row"),
                     QStringLiteral("%1 is listed %2")
                         .arg(_describe(id),
                              sessionAccount.isEmpty()
                                  ? QStringLiteral("with nobody signed in")
                                  : QStringLiteral("in the session of ") + sessionAccount));
        // isPrinted has three states: empty for no mark, true for the check, false for the cross.
        // Comparing with an optional holding false keeps an empty one from passing as a cross.
        // shownCross stays set once the cross was seen, while lastShown follows the latest look.
        if (row.isPrinted == std::optional<bool>(false)) found->shownCross = true;
        // Compared before lastShown is overwritten below, so the log gets a line only when the
        // mark changes.
        if (log && found->lastShown != row.isPrinted)
            log(QStringLiteral("screen: the row of %1 shows %2")
                    .arg(id, !row.isPrinted   ? QStringLiteral("no mark")
                             : *row.isPrinted ? QStringLiteral("the check")
                                              : QStringLiteral("the cross")));
        found->lastShown = row.isPrinted;
        if (row.isPrinted == std::optional<bool>(true) && found->pages == 0)
            _violate(kMarks, id + QStringLiteral("/check"),
                     QStringLiteral("%1 shows the printed mark, but no job of it completed")
                         .arg(_describe(id)));
    }
    for (const Report& row : missed) {
        const QString id = row.id.value_or(QString());
        const auto found = _reports.constFind(id);
        if (found != _reports.cend() && found->account != sessionAccount)
            _violate(kApart, id + QStringLiteral("/missed"),
                     QStringLiteral("%1 is offered to print in the session of %2")
                         .arg(_describe(id), sessionAccount));
    }
}

void SimInvariants::checkNothingLost(const QString& account, const QList<Report>& missed,
                                     const QDateTime& signedInAt, qint64 signedInAtMs) {
    QSet<QString> offered;
    for (const Report& row : missed) offered.insert(row.id.value_or(QString()));
    QStringList ids = _reports.keys();
    // Sorting makes the violations come out in the same order on each replay, whatever order the
    // container yields.
    std::sort(ids.begin(), ids.end());
    for (const QString& id : std::as_const(ids)) {
        const Known& known = _reports[id];
        if (known.account != account || !known.owed) continue;
        // Any one of these accounts for the report: paper came out, the cross was shown at some
        // time, or it is offered to print now.
        if (known.pages > 0 || known.shownCross || offered.contains(id)) continue;
        // The agent reaches back a day at most after a start (a deliberate bound); an account
        // first signed in again later than that is not asked for older reports.
        if (signedInAtMs - known.finishedAt > 24LL * 3600 * 1000) continue;
        Q_UNUSED(signedInAt);
        _violate(kNotLost, id,
                 QStringLiteral("%1 finished while its account was signed in and the agent ran, "
                                "and by the end it was neither printed, nor shown with the failed "
                                "mark, nor offered to print")
                     .arg(_describe(id)));
    }
}

void SimInvariants::checkFinalMarks(
    const QSet<QString>& listed,
    const std::function<bool(const QString& account, const QString& id)>& heldPrinted) {
    QStringList ids = _reports.keys();
    std::sort(ids.begin(), ids.end());
    for (const QString& id : std::as_const(ids)) {
        const Known& known = _reports[id];
        // Only a report that has paper and whose latest mark was the cross is of interest; a cross
        // later replaced by the check passes.
        if (known.lastShown != std::optional<bool>(false) || known.pages == 0) continue;
        // A row no longer listed cannot show a corrected mark, so it is enough that heldPrinted
        // confirms the report as printed. A listed row gets no such excuse, and neither does any
        // row when no heldPrinted was given, since calling an empty std::function would throw.
        if (!listed.contains(id) && heldPrinted && heldPrinted(known.account, id)) continue;
        _violate(kMarks, id + QStringLiteral("/cross"),
                 QStringLiteral("%1 came out of the printer, yet the last mark its row showed "
                                "was the failed mark")
                     .arg(_describe(id)));
    }
}

void SimInvariants::checkLive(const QString& probe, bool printed, const QString& detail) {
    if (printed) return;
    _violate(kLive, probe,
             QStringLiteral("after the last fault healed, %1 did not print in time: %2")
                 .arg(_describe(probe), detail));
}

// Names the accounts that still need a session before the final checks can be fair to them. The
// set folds several reports of one account into one entry, and sorting keeps the order repeatable.
QStringList SimInvariants::accountsOwed() const {
    QSet<QString> accounts;
    for (const Known& known : _reports) {
        // Close to the test in checkNothingLost(), but without the offered rows and the one-day
        // limit, so an account can be named here though none of its reports would count as lost.
        if (known.owed && known.pages == 0 && !known.shownCross) accounts.insert(known.account);
        // Its paper came out after its session showed the cross: only a later session of the
        // account can show the check.
        if (known.pages > 0 && known.lastShown == std::optional<bool>(false))
            accounts.insert(known.account);
    }
    QStringList sorted = accounts.values();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}
