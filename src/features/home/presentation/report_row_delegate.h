#pragma once
// Draws the report rows: texts, the print button and the printed mark, with a thin divider
// under each row. The button is painted, not a widget, so 49 rows stay 49 painted lines.

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class ReportRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ReportRowDelegate(QObject* parent = nullptr);

    static QRect buttonRect(const QRect& cell);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The car number and driver name are the server's text: their tooltips stay plain.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    void printRequested(int row);

private:
    void _paintButton(QPainter* painter, const QRect& cell, bool pressed, bool focused) const;
    void _paintMark(QPainter* painter, const QRect& cell, const QVariant& mark, int waiting) const;
    // A row that waits in the agent: two bars while paused, a clock while the printer is not
    // ready.
    void _paintWaiting(QPainter* painter, const QRectF& box, int waiting) const;

    QPersistentModelIndex _pressed;
};
