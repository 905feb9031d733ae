#pragma once
// The agent's promise, written as checks on what the simulated office saw: the pages that came
// out of its printers, the requests that left the PC, and what the agent's screens showed after
// every step. Each broken promise is told once per report, naming the report, the seed and the
// step at which it was seen.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "features/home/domain/report.h"

class SimInvariants {
public:
    // Every invariant by the name its messages carry.
    static QStringList names();

    // Where the run is, for the messages.
    std::function<QString()> where;

    // Facts, as they happen.
    void reportFinished(const QString& id, const QString& account, qint64 at, bool owed);
    // A press on a row that shows a mark asks for the report once more; one on a row without a
    // mark asks for the print the agent owes anyway.
    void rowPressed(const QString& id, bool showedMark);
    void jobHandedOver(int job, const QString& reportId, const QString& sessionAccount);
    void jobCompleted(int job, const QString& reportId);
    void requestSent(const QUrl& url, bool carriedToken, const QUrl& origin, bool sameOrigin);

    // After every step: what the agent shows.
    void checkScreens(const QString& sessionAccount, const QList<Report>& table,
                      const QList<Report>& missed);

    // At the end, for one account signed in after an hour of quiet.
    void checkNothingLost(const QString& account, const QList<Report>& missed,
                          const QDateTime& signedInAt, qint64 signedInAtMs);
    // Every report the printer completed: the last mark its row showed was not the cross. A row
    // no longer listed (49 newer ones came after it, or its session ended) shows what the ledger
    // holds for it whenever it is listed again: `heldPrinted` asks that for an account's report.
    void checkFinalMarks(
        const QSet<QString>& listed,
        const std::function<bool(const QString& account, const QString& id)>& heldPrinted);
    void checkLive(const QString& probe, bool printed, const QString& detail);

    // Reports some session of their account still owes (a print, an offer, or the check over a
    // page that came out after its session showed the cross): the accounts to visit at the end.
    QStringList accountsOwed() const;
    qint64 pagesOut() const { return _pagesOut; }
    int pagesOf(const QString& id) const { return _reports.value(id).pages; }

    const QMap<QString, int>& counts() const { return _counts; }
    const QStringList& messages() const { return _messages; }
    std::function<void(const QString&)> onViolation;
    // The step log: a row's mark as it changes on the screen.
    std::function<void(const QString&)> log;

private:
    struct Known {
        QString account;
        qint64 finishedAt = 0;
        bool owed = false;  // finished while its account was signed in and the agent ran
        int pages = 0;
        int presses = 0;  // on a row that showed a mark
        bool shownCross = false;
        // The mark its row showed the last time it was listed.
        std::optional<bool> lastShown;
    };
    void _violate(const QString& invariant, const QString& key, const QString& text);
    QString _describe(const QString& id) const;

    QHash<QString, Known> _reports;
    QHash<int, QString> _jobReports;
    QSet<QString> _told;
    QMap<QString, int> _counts;
    QStringList _messages;
    qint64 _pagesOut = 0;
};
