#pragma once
// A printer's readiness as the printing system reports it: its state, whether it takes jobs, and
// the reasons it gives. Whether a job sent now would come out is decided here, once, for the
// screens, the check cycle and the tray alike.

#include <QString>
#include <QStringList>

struct PrinterHealth {
    enum class State { unknown, idle, processing, stopped };
    // What keeps the printer from printing, the first that applies in this order: an offline
    // printer needs no paper yet, and a stopped one is stopped whatever it accepts.
    enum class Problem { none, offline, paperOut, stopped, notAccepting };

    QString printer;  // the printer asked about
    State state = State::unknown;
    bool acceptingJobs = true;
    // Keywords as the printing system gives them ("media-empty-error", "paused"), without "none".
    QStringList reasons;

    // Unknown when the printing system could not be asked or does not tell: neither ready nor a
    // reason to warn.
    bool known() const { return state != State::unknown; }
    Problem problem() const;
    bool ready() const { return known() && problem() == Problem::none; }
    bool notReady() const { return known() && problem() != Problem::none; }
    // The reason with or without its severity suffix ("-error", "-warning", "-report").
    bool hasReason(const QString& keyword) const;

    // The queue and the device behind it, taken together: the worse state, jobs accepted only
    // when both accept them, the reasons of both.
    PrinterHealth mergedWith(const PrinterHealth& device) const;

    static PrinterHealth unknownFor(QString printer) {
        PrinterHealth health;
        health.printer = std::move(printer);
        return health;
    }
    // From IPP's printer-state (3 idle, 4 processing, 5 stopped), printer-is-accepting-jobs and
    // printer-state-reasons.
    static PrinterHealth fromIpp(QString printer, int ippState, bool accepting,
                                 const QStringList& reasons);

    bool operator==(const PrinterHealth&) const = default;
};
