/*
 * Paints the cells of a report row and turns a mouse click on the painted print button into
 * printRequested. paint() chooses by column between the button, the mark, an empty gap and elided
 * text. editorEvent() remembers the pressed cell in _pressed, and paint() reads it to draw that
 * button pushed in. Both take the button's place from buttonRect(), so the area that reacts is the
 * face that is drawn. What a mark shows comes from the model's MarkRole and WaitingRole; nothing
 * about a report is kept here.
 */
#include "features/home/presentation/report_row_delegate.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "common_widgets/app_theme.h"
#include "common_widgets/plain_text.h"
#include "features/home/application/print_delivery.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"

namespace rt = report_table;

namespace {

const QColor kCheckGreen(0x2e, 0x7d, 0x32);
const QColor kCrossRed(0xd3, 0x2f, 0x2f);
const QColor kWaitingGrey(0x75, 0x75, 0x75);
const QColor kDivider(0xe6, 0xe6, 0xe6);

void paintPrinterGlyph(QPainter* painter, const QRectF& box, const QColor& color) {
    painter->save();
    painter->setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    painter->drawRect(QRectF(x + w * 0.28, y + h * 0.08, w * 0.44, h * 0.26));  // paper in
    painter->drawRoundedRect(QRectF(x + w * 0.08, y + h * 0.34, w * 0.84, h * 0.38), 2, 2);
    // Filled, unlike the shapes before it: the sheet starts at 0.58 of the height, inside the body
    // that ends at 0.72, and has to cover the body's lower edge there. It must therefore be drawn
    // last.
    painter->setBrush(Qt::white);
    painter->drawRect(QRectF(x + w * 0.28, y + h * 0.58, w * 0.44, h * 0.34));  // paper out
    painter->restore();
}

}  // namespace

ReportRowDelegate::ReportRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// In a full cell of 60 × 44 this leaves 6 pixels at each side and 7 above and below. The focus
// ring reaches 4.5 pixels out (3.5 plus half its pen), so a larger button would push it into the
// divider or the next cell.
QRect ReportRowDelegate::buttonRect(const QRect& cell) {
    QRect button(0, 0, 48, 30);
    button.moveCenter(cell.center());
    return button;
}

// The width array is indexed without a bounds check, so the column must be one of the layout's.
// The car number is given its full 150 here, even while the table has narrowed that column.
QSize ReportRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {rt::kRowWidths[size_t(index.column())], rt::kRowHeight};
}

void ReportRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QRect cell = option.rect;
    // The view hands the same painter to one cell after another, and the helpers below leave their
    // pen and brush set.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (index.column()) {
        case rt::print:
            _paintButton(painter, cell, _pressed == index,
                         option.state.testFlag(QStyle::State_HasFocus));
            break;
        // The mark travels as a QVariant, not a bool, because an invalid one means that the
        // outcome is still open.
        case rt::printed:
            _paintMark(painter, cell, index.data(ReportTableModel::MarkRole),
                       index.data(ReportTableModel::WaitingRole).toInt());
            break;
        case rt::gap:
            break;
        // The text is measured from the right edge. QRect::right() is one less than left plus
        // width, hence the + 1: a cell at x = 0 and 150 wide starts its text at 149 + 1 - 125 =
        // 25, and one narrowed to 133 starts it at 8.
        default: {
            QRect text = cell;
            // The lead narrows with the window; the car number's own room does not.
            if (index.column() == rt::carNumber)
                text.setLeft(text.right() + 1 - rt::kCarNumberText);
            painter->setFont(theme::font(15));
            painter->setPen(theme::textColor());
            const QString value = index.data().toString();
            painter->drawText(
                text, Qt::AlignLeft | Qt::AlignVCenter,
                painter->fontMetrics().elidedText(value, Qt::ElideRight, text.width() - 4));
        }
    }
    // The last row gets no divider.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setPen(QPen(kDivider, 1));
        painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    }
    painter->restore();
}

void ReportRowDelegate::_paintButton(QPainter* painter, const QRect& cell, bool pressed,
                                     bool focused) const {
    const QRectF button = buttonRect(cell);
    if (focused) {
        // The keyboard's place, plain to see beside the other rows' buttons.
        painter->setPen(QPen(theme::focusRing(), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(button.adjusted(-3.5, -3.5, 3.5, 3.5), 8, 8);
    }
    // A raised button: a soft shadow under a filled, rounded face.
    painter->setPen(Qt::NoPen);
    // The face stays where it is when pressed; only the shadow shrinks from 1.5 to 0.5 pixels and
    // the colour darkens. The shadow goes first so that the face covers all but its lower rim.
    painter->setBrush(QColor(0, 0, 0, 40));
    painter->drawRoundedRect(button.translated(0, pressed ? 0.5 : 1.5), 6, 6);
    painter->setBrush(pressed ? theme::primary().darker(115) : theme::primary());
    painter->drawRoundedRect(button, 6, 6);
    QRectF glyph(0, 0, 18, 18);
    glyph.moveCenter(button.center());
    paintPrinterGlyph(painter, glyph, Qt::white);
}

void ReportRowDelegate::_paintMark(QPainter* painter, const QRect& cell,
                                   const QVariant& mark, int waiting) const {
    QRectF box(0, 0, 20, 20);
    box.moveCenter(QRectF(cell).center());
    if (!mark.isValid()) {
        _paintWaiting(painter, box, waiting);
        return;
    }
    painter->setBrush(Qt::NoBrush);
    if (mark.toBool()) {
        painter->setPen(QPen(kCheckGreen, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // With the box at 0, 0 the stroke runs from (2, 11) down to (8, 17) and up to (18, 4),
        // which leaves room for the 3 pixel pen inside the 20 × 20 box.
        QPainterPath check;
        check.moveTo(box.left() + 2, box.center().y() + 1);
        check.lineTo(box.left() + 8, box.bottom() - 3);
        check.lineTo(box.right() - 2, box.top() + 4);
        painter->drawPath(check);
    } else {
        painter->setPen(QPen(kCrossRed, 3, Qt::SolidLine, Qt::RoundCap));
        const QRectF inner = box.adjusted(3, 3, -3, -3);
        painter->drawLine(inner.topLeft(), inner.bottomRight());
        painter->drawLine(inner.topRight(), inner.bottomLeft());
    }
}

// The int is the enum value that the model sent through WaitingRole, cast back unchecked, so both
// sides must use the same enum.
void ReportRowDelegate::_paintWaiting(QPainter* painter, const QRectF& box, int waiting) const {
    switch (print_delivery::Waiting(waiting)) {
    case print_delivery::Waiting::paused:
        painter->setPen(Qt::NoPen);
        painter->setBrush(kWaitingGrey);
        // In the 20 pixel box the bars cover 4 to 8 and 12 to 16, so the gap is as wide as a bar.
        painter->drawRoundedRect(QRectF(box.left() + 4, box.top() + 3, 4, 14), 1, 1);
        painter->drawRoundedRect(QRectF(box.right() - 8, box.top() + 3, 4, 14), 1, 1);
        break;
    case print_delivery::Waiting::printer: {
        const QRectF face = box.adjusted(2, 2, -2, -2);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(theme::warning(), 2.5, Qt::SolidLine, Qt::RoundCap));
        painter->drawEllipse(face);
        painter->drawLine(face.center(), face.center() + QPointF(0, -5));
        painter->drawLine(face.center(), face.center() + QPointF(4, 0));
        break;
    }
    case print_delivery::Waiting::no:
        break;
    }
}

bool ReportRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (index.column() != rt::print) return false;
    // Works only with the view as this delegate's parent, as ReportTable creates it; with another
    // parent it does nothing.
    const auto repaint = [&] {
        if (auto* view = qobject_cast<QAbstractItemView*>(parent()))
            view->viewport()->update(option.rect);
    };
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends the second press of a quick pair as a double click instead of a press. Without
        // this case that second click would find no pressed button on release and print nothing.
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton ||
                !buttonRect(option.rect).contains(mouse->position().toPoint()))
                return false;
            // A persistent index follows its row: if the model drops two rows from the front
            // meanwhile, a press on row 5 is remembered as row 3. If the row itself goes, the
            // index turns invalid and the release prints nothing.
            _pressed = index;
            repaint();
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Has to be read before _pressed is cleared on the next line.
            const bool wasPressed = _pressed == index;
            _pressed = QPersistentModelIndex();
            repaint();
            if (wasPressed && buttonRect(option.rect).contains(mouse->position().toPoint())) {
                Q_EMIT printRequested(index.row());
                return true;
            }
            // A press that slid off the button is still consumed, but asks for no print.
            return wasPressed;
        }
        default:
            return false;
    }
}

bool ReportRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The base class would let Qt treat markup in the text as rich text, so it gets only the
    // events that the plain version turns down.
    return showPlainToolTip(event, view, option, index) ||
           QStyledItemDelegate::helpEvent(event, view, option, index);
}
