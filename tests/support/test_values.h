/*
 * Turns values into one-line text for QTest's failure messages. Each `toString` specialization
 * builds a QString, with shared helpers spelling out the optional fields, and passes it through
 * `copied`, since QTest wants a plain char array. A specialization must be visible before the
 * first comparison that uses its type, so include this header ahead of such comparisons.
 */
#pragma once
// How the agent's own values print when a comparison of them fails: without these, a failed
// QCOMPARE of two mark lists says only "<null>" where the marks differ.

#include <QByteArray>
#include <QString>
#include <QTest>
#include <optional>

#include "features/home/domain/report.h"
#include "platform/log_store.h"
#include "platform/printer_health.h"

namespace test_values {

inline QString markText(const std::optional<bool>& mark) {
    if (!mark) return QStringLiteral("no mark");
    return *mark ? QStringLiteral("printed") : QStringLiteral("not printed");
}

// The quotes keep an empty string, shown as "", apart from a missing one.
inline QString optionalText(const std::optional<QString>& text) {
    return text ? u'"' + *text + u'"' : QStringLiteral("absent");
}

// The UTF-8 temporary dies with this statement, so the text is duplicated; the caller owns the
// array and frees it with delete[].
inline char* copied(const QString& text) {
    return qstrdup(text.toUtf8().constData());
}

}  // namespace test_values

namespace QTest {

template <>
inline char* toString(const std::optional<bool>& mark) {
    return test_values::copied(test_values::markText(mark));
}

template <>
inline char* toString(const Report& report) {
    using namespace test_values;
    return copied(QStringLiteral("Report(id %1, car %2, driver %3, end %4, %5 min, %6)")
                      .arg(optionalText(report.id), optionalText(report.carNumber),
                           optionalText(report.driverName), optionalText(report.end))
                      .arg(report.duration)
                      .arg(markText(report.isPrinted)));
}

template <>
inline char* toString(const PrinterHealth& health) {
    // Indexed by the state's numeric value, so names must follow the enum's order: 3 gives
    // "stopped", and 4 would read past the end.
    static const char* const states[] = {"unknown", "idle", "processing", "stopped"};
    return test_values::copied(
        QStringLiteral("PrinterHealth(%1: %2, %3, reasons [%4])")
            .arg(health.printer, QString::fromLatin1(states[int(health.state)]),
                 health.acceptingJobs ? QStringLiteral("accepting jobs")
                                      : QStringLiteral("not accepting jobs"),
                 health.reasons.join(QStringLiteral(", "))));
}

template <>
inline char* toString(const LogEntry& entry) {
    // Time, level and message are filled in by one call, so a message containing "%2" is printed
    // unchanged.
    return test_values::copied(QStringLiteral("LogEntry(#%1 %2 %3: %4)")
                                   .arg(entry.id)
                                   .arg(entry.time.toString(Qt::ISODateWithMs),
                                        logLevelName(entry.level), entry.message));
}

}  // namespace QTest
