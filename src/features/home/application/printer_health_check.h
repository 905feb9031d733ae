#pragma once
// Asks the printing service how the chosen printer is and keeps the answer in
// `printerHealthProvider`, and words that answer for the screens, the alert bar and the tray.

#include <QObject>
#include <QPointer>
#include <memory>

#include <QCoroTask>

#include "platform/printer_health.h"
#include "state/scope.h"

class PrinterHealthCheck : public QObject, public std::enable_shared_from_this<PrinterHealthCheck> {
    Q_OBJECT
public:
    explicit PrinterHealthCheck(state::Scope& scope);

    // The chosen printer's health now. Only the newest question's answer reaches the cell, and
    // only while that printer is still the chosen one. A printing service that cannot be asked
    // gives unknown.
    QCoro::Task<PrinterHealth> refresh();
    // A refresh that nobody waits for.
    void refreshLater();
    // Another printer was chosen: the old one's answer goes at once, and the new one is asked.
    // The screen that shows the health calls it; this object belongs to the scope and so
    // watches no cell itself.
    void choiceChanged();

    // "offline", "paper out", ...: empty for a ready or unknown printer.
    static QString problemWord(const PrinterHealth& health);
    // The drop-down's mark after a printer's name: " (stopped)"; empty when nothing is wrong.
    static QString listMark(const PrinterHealth& health);
    // The bottom row's line, "Printer: ready"; empty while unknown.
    static QString statusLine(const PrinterHealth& health);
    // The warning before a batch goes to a printer that will hold it.
    static QString notReadyWarning(const PrinterHealth& health);

private:
    QPointer<state::Scope> _scope;
    quint64 _asked = 0;
};

extern const state::Provider<PrinterHealthCheck> printerHealthCheckProvider;
