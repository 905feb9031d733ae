/*
 * Keeps one list of entries for all printers in hand-over order; a ticket's turn comes when no
 * earlier entry names its printer, and each departure wakes the waiters to look again.
 */
#include "features/home/application/printer_turns.h"

#include <algorithm>

void PrinterTurns::Ticket::leave() {
    if (_left) return;
    _left = true;
    if (const std::shared_ptr<PrinterTurns> turns = _turns.lock()) turns->_leave(_serial);
}

std::shared_ptr<PrinterTurns::Ticket> PrinterTurns::handedOver(const QString& printer) {
    const quint64 serial = _next++;
    _entries.append(Entry{serial, printer});
    // The constructor is private, out of std::make_shared's reach.
    return std::shared_ptr<Ticket>(new Ticket(weak_from_this(), serial));
}

QCoro::Task<void> PrinterTurns::turnOf(std::shared_ptr<Ticket> ticket) {
    const std::shared_ptr<PrinterTurns> self = shared_from_this();
    // A departure on any printer ends the wait, hence the loop: with 1:A, 2:B, 3:A, ticket 3 wakes
    // when 2 leaves but waits on until 1 has left.
    while (!ticket->_left && _anyBefore(ticket->_serial))
        co_await qCoro(&_changed, &async::Latch::fired);
}

int PrinterTurns::waitingOn(const QString& printer) const {
    return int(std::count_if(_entries.cbegin(), _entries.cend(),
                             [&](const Entry& entry) { return entry.printer == printer; }));
}

void PrinterTurns::_leave(quint64 serial) {
    const auto found = std::find_if(_entries.cbegin(), _entries.cend(),
                                    [serial](const Entry& entry) { return entry.serial == serial; });
    if (found == _entries.cend()) return;
    _entries.erase(found);
    // Fired after the erase, so that a woken waiter no longer finds this entry ahead of it.
    Q_EMIT _changed.fired();
}

bool PrinterTurns::_anyBefore(quint64 serial) const {
    const auto own = std::find_if(_entries.cbegin(), _entries.cend(),
                                  [serial](const Entry& entry) { return entry.serial == serial; });
    if (own == _entries.cend()) return false;
    return std::any_of(_entries.cbegin(), own,
                       [&](const Entry& entry) { return entry.printer == own->printer; });
}
