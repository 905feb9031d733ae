/*
 * Shows the log as a searchable list of cards: the list model mirrors the store, the filter model
 * narrows it, and the view draws the filter's rows through the delegate. The level box and the
 * search field act on the filter alone, so the entries themselves are untouched. Selected rows can
 * be copied as plain text. The view starts at the newest entry and follows new ones for as long as
 * the reader stays at the bottom.
 */
#include "features/logs/presentation/log_viewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "common_widgets/app_theme.h"
#include "features/logs/presentation/log_entry_delegate.h"
#include "features/logs/presentation/log_filter_model.h"
#include "features/logs/presentation/log_list_model.h"
#include "platform/localization.h"
#include "platform/log_store.h"

namespace {
// Item data of the level filter: no level, or the LogLevel as an int.
constexpr int kAllLevels = -1;
}  // namespace

LogViewer::LogViewer(std::shared_ptr<LogStore> store, QWidget* parent)
    : QWidget(parent),
      _model(new LogListModel(std::move(store), this)),
      _filter(new LogFilterModel(this)),
      _delegate(new LogEntryDelegate(this)) {
    setObjectName(QStringLiteral("logViewer"));
    _filter->setSourceModel(_model);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 8);
    header->setSpacing(12);
    _title = new QLabel(QStringLiteral("Logs"), this);
    _title->setObjectName(QStringLiteral("logViewerTitle"));
    _title->setFont(theme::font(20, QFont::Medium));
    header->addWidget(_title);
    header->addStretch(1);

    _level = new QComboBox(this);
    _level->setObjectName(QStringLiteral("logLevelFilter"));
    // The items start without text and are named by retranslate(), which addresses them by
    // position, so their order here and there must match.
    _level->addItem(QString(), kAllLevels);
    _level->addItem(QString(), int(LogLevel::info));
    _level->addItem(QString(), int(LogLevel::error));
    _level->setMinimumWidth(140);
    // Connected after the items are added, because the first one added already changes the current
    // index. The filter starts with no level, which is what item 0 stands for.
    connect(_level, &QComboBox::currentIndexChanged, this, &LogViewer::_applyLevel);
    header->addWidget(_level);

    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("logSearchField"));
    _search->setClearButtonEnabled(true);
    _search->setMinimumWidth(240);
    connect(_search, &QLineEdit::textChanged, _filter, &LogFilterModel::setSearch);
    header->addWidget(_search);
    layout->addLayout(header);

    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("logList"));
    _list->setModel(_filter);
    _list->setItemDelegate(_delegate);
    // One height for every card: laying out 10000 rows then costs nothing per row.
    _list->setUniformItemSizes(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Entries are picked and copied to hand them to support.
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The copy shortcut needs the focus to be in the list, which this lets a click or the Tab key
    // give it.
    _list->setFocusPolicy(Qt::StrongFocus);
    _copy = new QAction(_list);
    _copy->setObjectName(QStringLiteral("copyLogEntries"));
    _copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the list, so the search field keeps its own copy key.
    _copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(_copy, &QAction::triggered, this, &LogViewer::copySelected);
    _list->addAction(_copy);
    // Offers the list's actions, here the copy action, as the right-click menu.
    _list->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Hover events let the card under the mouse light up.
    _list->viewport()->setAttribute(Qt::WA_Hover);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setStyleSheet(QStringLiteral("QListView { background-color: #f2f2f2; }"));
    layout->addWidget(_list, 1);

    // A reader at the newest entry keeps seeing the newest; one who scrolled up stays put.
    connect(_filter, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { _followTail = _atBottom(); });
    // The position is noted before the rows go in, because the scroll range may grow with them and
    // the old bottom would no longer count as one. The view was connected to the filter in
    // setModel() and so handles the insertion before this scrolls. Rows that return when the
    // filter is loosened pass through here too.
    connect(_filter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (_followTail) _list->scrollToBottom();
    });

    retranslate();
}

QString LogViewer::selectedText() const {
    QModelIndexList picked = _list->selectionModel()->selectedRows();
    // The selection model gives rows in the order of the selection, not of the list; sorting by
    // row puts the oldest first, as shown.
    std::sort(picked.begin(), picked.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& index : std::as_const(picked)) {
        const QDateTime time = index.data(LogListModel::TimeRole).toDateTime();
        const auto level = LogLevel(index.data(LogListModel::LevelRole).toInt());
        // Each entry becomes time, level name and message, separated by spaces. The message is
        // taken whole, not as cut on the card, so one with line feeds covers several lines.
        lines << time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') +
                     logLevelName(level) + QLatin1Char(' ') +
                     index.data(LogListModel::MessageRole).toString();
    }
    return lines.join(QLatin1Char('\n'));
}

void LogViewer::copySelected() {
    const QString text = selectedText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void LogViewer::retranslate() {
    _copy->setText(translate(QStringLiteral("general.copy")));
    // Changing an item's text leaves the current index alone, so the chosen level stays in force.
    _level->setItemText(0, translate(QStringLiteral("log_viewer.level.all")));
    _level->setItemText(1, translate(QStringLiteral("log_viewer.level.info")));
    _level->setItemText(2, translate(QStringLiteral("log_viewer.level.error")));
    _search->setPlaceholderText(translate(QStringLiteral("log_viewer.search")));
}

void LogViewer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The newest entries are the ones somebody opening the log wants first.
    if (!_shownOnce) {
        // Done on the first show only; a viewer that is hidden and shown again keeps its scroll
        // position.
        _shownOnce = true;
        _list->scrollToBottom();
    }
}

void LogViewer::_applyLevel() {
    // The item data decides, not the position: -1 becomes no level at all, and other values are
    // cast back to the LogLevel they were stored from.
    const int level = _level->currentData().toInt();
    _filter->setLevel(level == kAllLevels ? std::nullopt
                                          : std::optional<LogLevel>(LogLevel(level)));
}

bool LogViewer::_atBottom() const {
    const QScrollBar* bar = _list->verticalScrollBar();
    // When all cards fit, value and maximum are both 0, so a short list counts as being at the
    // bottom and starts following once it outgrows the view.
    return bar->value() >= bar->maximum();
}
