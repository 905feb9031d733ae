#include "features/home/presentation/report_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include "common_widgets/language_watch.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/report_row_delegate.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"
#include "features/home/presentation/table_header.h"
#include "state/scope.h"
#include "core/async.h"

namespace rt = report_table;

namespace {

// As tall as its rows and no taller, so a short list leaves the card's space below it empty.
class ReportRowsView : public QTableView {
public:
    using QTableView::QTableView;

    QSize sizeHint() const override {
        const int rowsHeight = model() ? model()->rowCount() * rt::kRowHeight : 0;
        return {QTableView::sizeHint().width(), rowsHeight + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override { return {QTableView::minimumSizeHint().width(), 0}; }
};

}  // namespace

ReportTable::ReportTable(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _model(new ReportTableModel(scope, this)) {
    setObjectName(QStringLiteral("reportTable"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);

    auto* card = _card = new QWidget(this);
    card->setObjectName(QStringLiteral("reportCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#reportCard { background: white; border-radius: 10px; }"));
    outer->addWidget(card);

    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(0, 20, 0, 20);
    // The rows are wider than the card at the smallest window: there the card scrolls sideways
    // rather than forcing the window wider.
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

    _rows = new ReportRowsView(column);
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
    int width = 0;
    for (int c = 0; c < rt::kColumnCount; ++c) {
        _rows->setColumnWidth(c, rt::kRowWidths[size_t(c)]);
        width += rt::kRowWidths[size_t(c)];
    }
    _rows->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _rows->setShowGrid(false);
    _rows->setFrameShape(QFrame::NoFrame);
    _rows->setFixedWidth(width + _rows->verticalScrollBar()->sizeHint().width());
    column->setMinimumWidth(_rows->width());
    _rows->setSelectionMode(QAbstractItemView::NoSelection);
    _rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _rows->setFocusPolicy(Qt::NoFocus);
    _rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _rows->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    stack->addSpacing(5);
    stack->addWidget(_rows, 0, Qt::AlignHCenter);
    stack->addStretch(1);

    connect(delegate, &ReportRowDelegate::printRequested, this, &ReportTable::_print);
    connect(_model, &QAbstractItemModel::rowsInserted, _rows, [this] { _rows->updateGeometry(); });
    connect(_model, &QAbstractItemModel::rowsRemoved, _rows, [this] { _rows->updateGeometry(); });
    connect(_model, &QAbstractItemModel::modelReset, _rows, [this] { _rows->updateGeometry(); });
    watchLanguage(scope, this, [this] { _model->retranslate(); });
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
