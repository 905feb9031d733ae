/*
 * Lays out a row of translated labels at the report table's column widths, with the progress ring
 * sharing the first cell. The labels are kept together with their translation keys, so a language
 * change only rewrites texts and leaves the layout alone. The ring is fed from the timer progress
 * provider, which is listened to only between a show and the next hide; each new watch starts by
 * reading the current value.
 */
#include "features/home/presentation/table_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <tuple>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/progress_ring.h"
#include "features/home/presentation/report_table_layout.h"
#include "platform/localization.h"
#include "state/scope.h"

namespace rt = report_table;

namespace {
constexpr int kRingGap = 6;
}  // namespace

TableHeader::TableHeader(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _ring(new ProgressRing(this)) {
    setObjectName(QStringLiteral("TableHeader"));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);

    // Keeps the key as a bare pointer in _labels, so it must outlive the header, as string
    // literals do. The text stays empty until _retranslate() runs.
    const auto label = [this](const char* key, const char* name) {
        auto* text = new QLabel(this);
        text->setObjectName(QString::fromLatin1(name));
        text->setFont(theme::font(15, QFont::Bold));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::textColor())));
        _labels.append({text, key});
        return text;
    };

    auto* first = _first = new QWidget(this);
    auto* firstRow = new QHBoxLayout(first);
    firstRow->setContentsMargins(0, 0, 0, 0);
    firstRow->setSpacing(kRingGap);
    // The ring is made in the initializer list, before this cell exists, so it starts as the
    // header's child and moves here.
    _ring->setParent(first);
    firstRow->addWidget(_ring, 0, Qt::AlignVCenter);
    firstRow->addWidget(label("general.car_number", "headerCarNumber"), 1);
    row->addWidget(first);

    const std::tuple<const char*, const char*, rt::Column> columns[] = {
        {"general.driver_name", "headerDriverName", rt::driverName},
        {"general.duration", "headerDuration", rt::duration},
        {"general.start", "headerStart", rt::start},
        {"general.end", "headerEnd", rt::end},
        {"general.print", "headerPrint", rt::print}};
    for (const auto& [key, name, column] : columns) {
        QLabel* text = label(key, name);
        text->setFixedWidth(rt::kRowWidths[column]);
        row->addWidget(text);
    }
    row->addSpacing(rt::kRowWidths[rt::gap]);

    // Over the marks, centred as they are; the whole column, so that the longer of the two
    // languages' words is not cut.
    auto* printed = label("general.printed", "headerPrinted");
    printed->setAlignment(Qt::AlignCenter);
    printed->setFixedWidth(rt::kRowWidths[rt::printed]);
    row->addWidget(printed);

    // Needs both _first and the row layout in place, since it changes the two.
    fitToRows(rt::kCarNumberLead);

    _retranslate();
    watchLanguage(scope, this, [this] { _retranslate(); });
}

void TableHeader::fitToRows(int carNumberLead) {
    // The cell begins kHeaderIndent in from the left, so the indent is taken off its width: its
    // right edge then lies at carNumberLead + kCarNumberText.
    _first->setFixedWidth(carNumberLead + rt::kCarNumberText - rt::kHeaderIndent);
    layout()->setContentsMargins(rt::kHeaderIndent, 0, rt::kScrollBarWidth, 5);
    // kRowsWidth already includes the default lead, which is swapped for the given one. Passing
    // kCarNumberLead itself gives kRowsWidth + kScrollBarWidth.
    setFixedWidth(carNumberLead + rt::kRowsWidth - rt::kCarNumberLead + rt::kScrollBarWidth);
}

void TableHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without this, a second show before a hide would overwrite the pointer and leave two
    // listeners running.
    if (_progressWatch) return;
    _progressWatch = new QObject(this);
    _scope.listen(checkServerTimerProgressProvider, _progressWatch, [this] { _showProgress(); });
    _showProgress();
}

void TableHeader::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    delete _progressWatch;
    _progressWatch = nullptr;
}

void TableHeader::_showProgress() {
    const state::AsyncValue<double> progress = _scope.read(checkServerTimerProgressProvider);
    // The error is tested first, so it wins over a value held at the same time.
    if (progress.hasError())
        _ring->setError();
    else if (progress.hasValue())
        _ring->setValue(progress.value());
    else
        _ring->setWaiting();
}

void TableHeader::_retranslate() {
    for (const auto& [text, key] : _labels) text->setText(translate(QString::fromLatin1(key)));
}
