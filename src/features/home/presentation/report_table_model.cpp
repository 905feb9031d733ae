/*
 * Keeps a copy of the report list and offers it as a flat table, one row per report. A new list
 * goes through showReports(), which turns it into removals at the front, changed marks and rows
 * added at the end, so the view keeps its place. Why a report waits is not stored: data() asks the
 * scope for it on each call, and the two held providers only make the printed column announce
 * itself again. Texts are also built on request, which is why retranslate() needs no new data.
 */
#include "features/home/presentation/report_table_model.h"

#include "features/home/application/print_delivery.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_texts.h"
#include "platform/localization.h"
#include "state/scope.h"

namespace rt = report_table;

namespace {

// isPrinted is not compared: a row whose mark changed still counts as the same row, and
// showReports() updates it in place.
bool sameReport(const Report& a, const Report& b) {
    return a.id == b.id && a.url == b.url && a.start == b.start && a.end == b.end &&
           a.driverName == b.driverName && a.carNumber == b.carNumber && a.duration == b.duration;
}

// How many leading rows of `shown` the list dropped, when `next` keeps the rest of them, in
// order, at its start; nothing when the lists are not related that way.
std::optional<qsizetype> droppedFromFront(const QList<Report>& shown, const QList<Report>& next) {
    // The smallest drop wins. With A B C shown and B C D next, 0 fails on A against B, and 1
    // matches B C. Dropping every row leaves nothing to compare and so matches, which makes an
    // unrelated list a removal of all rows.
    for (qsizetype dropped = 0; dropped <= shown.size(); ++dropped) {
        const qsizetype kept = shown.size() - dropped;
        // Keeps the comparison below from reading past the end of a shorter list.
        if (kept > next.size()) continue;
        bool matches = true;
        for (qsizetype i = 0; i < kept && matches; ++i)
            matches = sameReport(shown[dropped + i], next[i]);
        if (matches) return dropped;
    }
    return std::nullopt;
}

}  // namespace

ReportTableModel::ReportTableModel(state::Scope& scope, QObject* parent)
    : QAbstractTableModel(parent), _scope(scope) {
    // Set without row signals, as no view can be attached during construction.
    _reports = scope.read(reportListProvider);
    scope.listen(reportListProvider, this,
                 [this, &scope] { showReports(scope.read(reportListProvider)); });
    scope.listen(heldReportsProvider, this, [this] { _waitingChanged(); });
    scope.listen(heldForPrinterProvider, this, [this] { _waitingChanged(); });
}

void ReportTableModel::_waitingChanged() {
    if (_reports.isEmpty()) return;
    // The providers do not tell which report changed, so the whole column is announced. On an
    // empty list the last row would be -1, hence the check above.
    Q_EMIT dataChanged(index(0, rt::printed), index(int(_reports.size()) - 1, rt::printed),
                       {WaitingRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
}

int ReportTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_reports.size());
}

int ReportTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rt::kColumnCount;
}

QVariant ReportTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _reports.size()) return {};
    const Report& report = _reports.at(index.row());
    // Three states: true, false, and an invalid variant while the outcome is open. This role and
    // the next answer for any column.
    if (role == MarkRole) return report.isPrinted ? QVariant(*report.isPrinted) : QVariant();
    if (role == WaitingRole) return int(print_delivery::waitingOf(_scope, report));
    // What a screen reader says where the check, the cross or the printer icon is drawn.
    if (role == Qt::AccessibleTextRole && index.column() == rt::printed)
        return report.isPrinted
                   ? translate(*report.isPrinted ? QStringLiteral("general.mark_printed")
                                                 : QStringLiteral("general.mark_not_printed"))
                   : print_delivery::waitingText(print_delivery::waitingOf(_scope, report));
    // Only an open mark has a tooltip; a decided one falls through to the empty default below.
    if (role == Qt::ToolTipRole && index.column() == rt::printed && !report.isPrinted)
        return print_delivery::waitingText(print_delivery::waitingOf(_scope, report));
    if (role == Qt::AccessibleTextRole && index.column() == rt::print)
        return translate(QStringLiteral("general.print_again"));
    // Tooltips share the display texts from here on, so a text cut short in its cell can be read
    // in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
        case rt::carNumber:
            return fieldText(report.carNumber);
        case rt::driverName:
            return fieldText(report.driverName);
        case rt::duration:
            return durationText(report.duration);
        case rt::start:
            return startEndText(report.start);
        case rt::end:
            return startEndText(report.end);
        case rt::print:
            return role == Qt::ToolTipRole ? translate(QStringLiteral("general.print"))
                                           : QVariant();
        default:
            return {};
    }
}

// The order matters: once the front rows are gone, row i here is row i of the new list, and the
// new list is at least as long. From A B C to B C D E, row 0 is removed, the marks of B and C are
// compared, and rows 2 to 3 are inserted.
void ReportTableModel::showReports(const QList<Report>& reports) {
    const std::optional<qsizetype> dropped = droppedFromFront(_reports, reports);
    if (!dropped) {
        beginResetModel();
        _reports = reports;
        endResetModel();
        return;
    }
    if (*dropped > 0) {
        beginRemoveRows({}, 0, int(*dropped) - 1);
        _reports.remove(0, *dropped);
        endRemoveRows();
    }
    for (qsizetype row = 0; row < _reports.size(); ++row) {
        if (_reports[row].isPrinted == reports[row].isPrinted) continue;
        _reports[row] = reports[row];
        const QModelIndex mark = index(int(row), rt::printed);
        Q_EMIT dataChanged(mark, mark, {MarkRole});
    }
    if (reports.size() > _reports.size()) {
        // Both ends are inclusive, and the signal must come before the list grows.
        beginInsertRows({}, int(_reports.size()), int(reports.size()) - 1);
        _reports.append(reports.mid(_reports.size()));
        endInsertRows();
    }
}

void ReportTableModel::retranslate() {
    if (_reports.isEmpty()) return;
    // No roles are named, which tells the view that all of them may have changed, tooltips and
    // accessible texts included.
    Q_EMIT dataChanged(index(0, rt::duration), index(int(_reports.size()) - 1, rt::printed));
}
