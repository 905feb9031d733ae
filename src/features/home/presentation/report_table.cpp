#include "features/home/presentation/report_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "common_widgets/language_watch.h"
#include "core/async.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/report_row_delegate.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"
#include "features/home/presentation/table_header.h"
#include "state/scope.h"

namespace rt = report_table;

namespace {

constexpr int kCardMargin = 20;
// What the card keeps from the window's edges when the window is too narrow for the margin.
constexpr int kMinCardMargin = 4;

// A scroll bar as thin as the room the header keeps for it.
const QString kThinScrollBar = QStringLiteral(
    "QScrollBar:vertical { width: %1px; background: transparent; margin: 0; border: none; }"
    "QScrollBar::handle:vertical { background: #c4c4c4; border-radius: %2px; min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

// As tall as its rows and no taller, so a short list leaves the card's space below it empty.
// Its keyboard stops are the print buttons: Tab goes from one row's button to the next, Space or
// Enter presses the one that holds the focus.
class ReportRowsView : public QTableView {
public:
    using QTableView::QTableView;
    std::function<void(int row)> onPrint;

    QSize sizeHint() const override {
        const int rowsHeight = model() ? model()->rowCount() * rt::kRowHeight : 0;
        return {QTableView::sizeHint().width(), rowsHeight + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override { return {QTableView::minimumSizeHint().width(), 0}; }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers) override {
        const int count = model() ? model()->rowCount() : 0;
        if (count == 0) return {};
        const QModelIndex current = currentIndex();
        int row = current.isValid() ? current.row() : -1;
        switch (action) {
            case MoveNext:
            case MoveDown:
                ++row;
                break;
            case MovePrevious:
            case MoveUp:
                row = current.isValid() ? row - 1 : count - 1;
                break;
            case MoveHome:
            case MovePageUp:
                row = 0;
                break;
            case MoveEnd:
            case MovePageDown:
                row = count - 1;
                break;
            default:
                row = std::max(row, 0);
        }
        // Past either end the focus leaves the table.
        if (row < 0 || row >= count) return {};
        return model()->index(row, rt::print);
    }

    void focusInEvent(QFocusEvent* event) override {
        if (model() && model()->rowCount() > 0) {
            const int row = event->reason() == Qt::BacktabFocusReason ? model()->rowCount() - 1 : 0;
            if (!currentIndex().isValid() || event->reason() == Qt::TabFocusReason ||
                event->reason() == Qt::BacktabFocusReason)
                setCurrentIndex(model()->index(row, rt::print));
        }
        QTableView::focusInEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const QModelIndex current = currentIndex();
        const bool press = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                           event->key() == Qt::Key_Enter;
        if (press && current.isValid() && onPrint) {
            onPrint(current.row());
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

}  // namespace

ReportTable::ReportTable(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _model(new ReportTableModel(scope, this)) {
    setObjectName(QStringLiteral("reportTable"));

    auto* outer = _outer = new QVBoxLayout(this);
    outer->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);

    auto* card = _card = new QWidget(this);
    card->setObjectName(QStringLiteral("reportCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#reportCard { background: white; border-radius: 10px; }"));
    outer->addWidget(card);

    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(0, 20, 0, 20);
    // The rows fit the smallest window (see resizeEvent); a window narrower still, which the
    // agent does not allow itself, scrolls the card sideways rather than cutting a column.
    auto* scroller = new QScrollArea(card);
    scroller->setObjectName(QStringLiteral("reportScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller->setStyleSheet(QStringLiteral("QScrollArea, #reportContent { background: white; }"));
    cardLayout->addWidget(scroller);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("reportContent"));
    auto* centred = new QHBoxLayout(content);
    centred->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(content);
    column->setMaximumWidth(rt::kWidth);
    centred->addStretch(1);
    centred->addWidget(column, 100);
    centred->addStretch(1);
    scroller->setWidget(content);

    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    _header = new TableHeader(scope, column);
    stack->addWidget(_header, 0, Qt::AlignHCenter);

    auto* rowsView = new ReportRowsView(column);
    rowsView->onPrint = [this](int row) {
        _print(row);
    };
    _rows = rowsView;
    _rows->setObjectName(QStringLiteral("reportRows"));
    _rows->setModel(_model);
    auto* delegate = new ReportRowDelegate(_rows);
    _rows->setItemDelegate(delegate);
    _rows->horizontalHeader()->hide();
    _rows->verticalHeader()->hide();
    _rows->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _rows->verticalHeader()->setDefaultSectionSize(rt::kRowHeight);
    // The gap column is narrower than the style's smallest section.
    _rows->horizontalHeader()->setMinimumSectionSize(0);
    for (int c = 0; c < rt::kColumnCount; ++c) _rows->setColumnWidth(c, rt::kRowWidths[size_t(c)]);
    _rows->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _rows->setShowGrid(false);
    _rows->setFrameShape(QFrame::NoFrame);
    _rows->verticalScrollBar()->setStyleSheet(
        kThinScrollBar.arg(rt::kScrollBarWidth).arg(rt::kScrollBarWidth / 2));
    _column = column;
    _fitColumns(rt::kCarNumberLead);
    _rows->setSelectionMode(QAbstractItemView::NoSelection);
    _rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _rows->setFocusPolicy(Qt::StrongFocus);
    _rows->setTabKeyNavigation(true);
    _rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _rows->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    stack->addSpacing(5);
    stack->addWidget(_rows, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    // The newest report is the last row: a table at its end (or never scrolled) stays there as
    // rows arrive; one scrolled up keeps its place.
    QScrollBar* vertical = _rows->verticalScrollBar();
    connect(vertical, &QScrollBar::valueChanged, this,
            [this, vertical](int value) { _followEnd = value >= vertical->maximum(); });
    connect(vertical, &QScrollBar::rangeChanged, this, [this, vertical](int, int maximum) {
        if (_followEnd) vertical->setValue(maximum);
    });
    connect(delegate, &ReportRowDelegate::printRequested, this, &ReportTable::_print);
    connect(_model, &QAbstractItemModel::rowsInserted, _rows, [this] { _rows->updateGeometry(); });
    connect(_model, &QAbstractItemModel::rowsRemoved, _rows, [this] { _rows->updateGeometry(); });
    connect(_model, &QAbstractItemModel::modelReset, _rows, [this] { _rows->updateGeometry(); });
    watchLanguage(scope, this, [this] { _model->retranslate(); });
}

void ReportTable::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At the smallest window the card's margins and the car number's lead give way, down to
    // their least, before the rows would have to scroll sideways; the texts keep their room.
    const int natural = rt::kRowsWidth + rt::kScrollBarWidth;
    const int margin = std::clamp((width() - natural) / 2, kMinCardMargin, kCardMargin);
    const int shortBy = natural + 2 * margin - width();
    const int lead = std::clamp(rt::kCarNumberLead - std::max(shortBy, 0), rt::kMinCarNumberLead,
                                rt::kCarNumberLead);
    _outer->setContentsMargins(margin, kCardMargin, margin, kCardMargin);
    _fitColumns(lead);
}

void ReportTable::_fitColumns(int carNumberLead) {
    _rows->setColumnWidth(rt::carNumber, carNumberLead + rt::kCarNumberText);
    const int width = rt::kRowsWidth - rt::kCarNumberLead + carNumberLead;
    // The scroll bar's room is kept whether it shows or not, and the header keeps the same.
    _rows->setFixedWidth(width + rt::kScrollBarWidth);
    _header->fitToRows(carNumberLead);
    _column->setMinimumWidth(_rows->width());
}

void ReportTable::paintEvent(QPaintEvent*) {
    // The card's soft shadow, painted here: a graphics effect would repaint the whole card, rows
    // and all, for every tick of the ring in its header.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(_card->geometry()).translated(0, 2);
    for (int spread = 8; spread >= 1; --spread) {
        painter.setBrush(QColor(0, 0, 0, 5));
        painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 10 + spread,
                                10 + spread);
    }
}

void ReportTable::_print(int row) {
    if (row < 0 || row >= _model->rowCount()) return;
    // Not awaited: the row's mark shows how it went.
    async::spawnHeld(
        _scope.read(homePageControllerProvider),
        [report = _model->report(row)](HomePageController& controller) {
            return controller.printReport(report);
        },
        "printing a report again");
}
