#pragma once
// The rows of the report table: one per report of the list, in list order. A new list is
// compared with the shown one so that a changed mark or an appended report touches only its
// own rows.

#include <QAbstractTableModel>
#include <QList>

#include "features/home/domain/report.h"

namespace state {
class Scope;
}

class ReportTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The printed mark of a row: absent (invalid QVariant), true or false.
    static constexpr int MarkRole = Qt::UserRole + 1;
    // Why a row without a mark waits in the agent: an int of print_delivery::Waiting.
    static constexpr int WaitingRole = Qt::UserRole + 2;

    explicit ReportTableModel(state::Scope& scope, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const Report& report(int row) const { return _reports.at(row); }

    // Shows `reports`, changing only the rows that differ from what is shown.
    void showReports(const QList<Report>& reports);
    // The duration texts carry translated units.
    void retranslate();

private:
    void _waitingChanged();

    state::Scope& _scope;
    QList<Report> _reports;
};
