#pragma once
// The agent's own print jobs on each printer, in the order they were handed over. A printer
// prints them in that order, so a job waiting behind others is not slow, only queued: its time
// limit runs from when its turn comes, when every job before it on the same printer has ended.
// One for the whole run, across sessions: a job of a session that ended may still be ahead.

#include <QList>
#include <QString>
#include <memory>

#include <QCoroTask>

#include "core/async.h"
#include "state/scope.h"

class PrinterTurns : public std::enable_shared_from_this<PrinterTurns> {
public:
    // A job's place in its printer's line, from its hand-over until it leaves: explicitly when
    // its end is known, or when the last holder lets go of it on whatever path.
    class Ticket {
    public:
        ~Ticket() { leave(); }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        void leave();

    private:
        friend class PrinterTurns;
        Ticket(std::weak_ptr<PrinterTurns> turns, quint64 serial)
            : _turns(std::move(turns)), _serial(serial) {}
        std::weak_ptr<PrinterTurns> _turns;
        quint64 _serial;
        bool _left = false;
    };

    // Make it with std::make_shared.
    PrinterTurns() = default;

    // Behind every job already handed over to `printer`.
    std::shared_ptr<Ticket> handedOver(const QString& printer);
    // Completes once no job before the ticket's is left on its printer.
    QCoro::Task<void> turnOf(std::shared_ptr<Ticket> ticket);
    // How many jobs of the agent's are in the printer's line.
    int waitingOn(const QString& printer) const;

private:
    void _leave(quint64 serial);
    bool _anyBefore(quint64 serial) const;

    struct Entry {
        quint64 serial;
        QString printer;
    };
    QList<Entry> _entries;
    quint64 _next = 1;
    async::Latch _changed;
};

// The one line of the run.
inline const state::StateProvider<std::shared_ptr<PrinterTurns>> printerTurnsProvider{
    "printerTurnsProvider", [](state::Ref&) { return std::make_shared<PrinterTurns>(); }};
