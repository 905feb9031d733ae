#pragma once
// The card of received reports: the header with the poll ring, then one row per report with
// its print button and printed mark.

#include <QWidget>

class QTableView;
class QVBoxLayout;
class ReportTableModel;
class TableHeader;
namespace state {
class Scope;
}

class ReportTable : public QWidget {
    Q_OBJECT
public:
    explicit ReportTable(state::Scope& scope, QWidget* parent = nullptr);

    QTableView* rows() const { return _rows; }
    ReportTableModel* model() const { return _model; }
    TableHeader* header() const { return _header; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _print(int row);
    void _fitColumns(int carNumberLead);

    state::Scope& _scope;
    ReportTableModel* _model;
    TableHeader* _header;
    QTableView* _rows;
    QWidget* _card;
    QWidget* _column = nullptr;
    QVBoxLayout* _outer = nullptr;
    bool _followEnd = true;  // at the end, or never scrolled: the newest row stays in view
};
