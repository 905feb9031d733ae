#include "features/logs/data/audit_export.h"

#include "core/csv_writer.h"
#include "features/home/data/report_ledger.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "platform/settings_store.h"

namespace {

// Rows are recorded when they are taken or listed, which may be a day or more after their report
// finished (the start reaches back a day, a delay waits): the ledger is read this much wider.
constexpr int kRecordedWithinDays = 2;

QString timeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QDate audit_export::dayOf(const LedgerRow& row) {
    const QString end = row.fields.value(QLatin1String("end")).toString();
    const QDate finished = QDate::fromString(end.left(10), QStringLiteral("yyyy-MM-dd"));
    return finished.isValid() ? finished : row.takenAt.toLocalTime().date();
}

QString audit_export::outcomeText(const LedgerRow& row) {
    switch (row.outcome) {
        case LedgerOutcome::printed:
            return translate(QStringLiteral("audit.printed"));
        case LedgerOutcome::printedLate:
            return translate(QStringLiteral("audit.printed_late"));
        case LedgerOutcome::failed:
            return translate(QStringLiteral("audit.not_printed"));
        case LedgerOutcome::pending:
            break;
    }
    // Taken and never ended: the agent stopped while it printed; the next start calls it failed.
    return translate(row.taken ? QStringLiteral("audit.not_printed")
                               : QStringLiteral("audit.not_taken"));
}

QByteArray audit_export::csv(const QList<LedgerRow>& rows, QDate first, QDate last) {
    CsvWriter writer;
    writer.addRow(
        {translate(QStringLiteral("audit.finished_at")),
         translate(QStringLiteral("general.car_number")),
         translate(QStringLiteral("general.driver_name")),
         translate(QStringLiteral("audit.duration")), translate(QStringLiteral("audit.taken_at")),
         translate(QStringLiteral("audit.outcome")), translate(QStringLiteral("audit.reprints")),
         translate(QStringLiteral("general.printer"))});
    for (const LedgerRow& row : rows) {
        const QDate day = dayOf(row);
        if (day < first || day > last) continue;
        const QJsonObject& fields = row.fields;
        // Read field by field: a row whose fields do not make a report still has its place here.
        const QJsonValue duration = fields.value(QLatin1String("duration"));
        writer.addRow({fields.value(QLatin1String("end")).toString(),
                       fields.value(QLatin1String("car_number")).toString(),
                       fields.value(QLatin1String("driver_name")).toString(),
                       duration.isDouble() ? QString::number(duration.toInteger()) : QString(),
                       row.taken ? timeText(row.takenAt) : QString(), outcomeText(row),
                       QString::number(row.reprints), row.printer});
    }
    return writer.bytes();
}

QCoro::Task<QByteArray> audit_export::read(state::Scope& scope, QDate first, QDate last) {
    const SettingsStore* settings = scope.services().settings;
    const std::optional<LedgerAccount> account =
        settings ? signedInAccount(*settings) : std::nullopt;
    QList<LedgerRow> rows;
    if (account) {
        const std::shared_ptr<LedgerStore> ledger = scope.read(ledgerProvider);
        const QDateTime from = first.addDays(-kRecordedWithinDays).startOfDay();
        const QDateTime to = last.addDays(1 + kRecordedWithinDays).startOfDay();
        rows = co_await ledger->history(*account, from, to);
    }
    co_return csv(rows, first, last);
}
