#pragma once
// The stand-in report server's answers, given from memory: login, the report list of one
// account and its PDFs, in the wire forms of tools/report-server, with a clock of its own that
// stamps each report's end and its answers' Date, and the faults the simulation switches on
// (a spell of 5xx, a list that never answers, a redirect to another host, slow PDFs, one record
// that cannot be read, a token it no longer takes).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "sim_random.h"

struct SimAccount {
    QString company;
    QString user;
    QString password;
    QString token;
    QString key() const { return company + QLatin1Char('/') + user; }
};

struct SimReport {
    QString id;
    QString account;  // SimAccount::key()
    QDateTime start;  // on the server's clock, to the second
    QDateTime end;
    qint64 duration = 0;
    QString carNumber;
    QString driverName;
    qint64 finishedAt = 0;  // true time, ms since the simulation began
    // Its car number goes out as a JSON number: one record the agent cannot read.
    bool poison = false;
    // Its PDF is kept on another origin, named in its "url".
    std::optional<QUrl> foreignUrl;
};

struct SimRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

struct SimAnswer {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 latencyMs = 1;
    bool hang = false;     // accepted and never answered
    bool refused = false;  // no server there: the connection fails
    // For the step log: what kind of answer this was.
    QString note;
};

class SimServer {
public:
    // What the world switches on and off.
    struct Faults {
        int listStatus = 0;  // a 5xx for every report list while set
        int pdfStatus = 0;   // a 5xx for every PDF while set
        bool listHang = false;
        std::optional<QUrl> listRedirect;  // the origin the report list moved to
        qint64 pdfDelayMs = 0;
    };

    SimServer(QUrl origin, std::function<QDateTime()> serverClock, SimRandom random);

    const QUrl& origin() const { return _origin; }
    QDateTime serverNow() const { return _clock(); }

    void addAccount(const SimAccount& account);
    const SimAccount* account(const QString& key) const;
    // The account's token is no longer taken; the next login gives a new one.
    void revokeToken(const QString& key);

    void addReport(const SimReport& report);
    const QMap<QString, SimReport>& reports() const { return _reports; }
    const SimReport* report(const QString& id) const;

    // `mirrored`: asked at the origin the list was redirected to, which serves the same.
    SimAnswer answer(const SimRequest& request, bool mirrored = false);

    // The PDF served for a report, naming it; and back from the bytes to the report's id.
    static QByteArray pdfOf(const SimReport& report, const QString& type);
    static std::optional<QString> reportIdOfPdf(const QByteArray& pdf);

    Faults faults;

private:
    SimAnswer _logIn(const SimRequest& request);
    SimAnswer _latestServices(const SimRequest& request) const;
    SimAnswer _pdf(const SimRequest& request, const QString& id) const;
    const SimAccount* _bearer(const SimRequest& request) const;
    SimAnswer _json(int status, const QByteArray& body, qint64 latency, QString note) const;

    QUrl _origin;
    std::function<QDateTime()> _clock;
    SimRandom _random;
    QMap<QString, SimAccount> _accounts;
    QMap<QString, SimReport> _reports;
    int _tokenSerial = 0;
};
