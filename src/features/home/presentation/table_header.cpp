#include "features/home/presentation/table_header.h"

#include <QHBoxLayout>
#include <QLabel>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "features/home/application/timer_controller.h"
#include "features/home/presentation/progress_ring.h"
#include "platform/localization.h"
#include "state/scope.h"

namespace {
constexpr int kCarNumberWidth = 140;
constexpr int kRingGap = 6;
constexpr int kPrintedWidth = 80;
constexpr int kPrintedInset = 20;
}  // namespace

TableHeader::TableHeader(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _ring(new ProgressRing(this)) {
    setObjectName(QStringLiteral("TableHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 5);
    row->setSpacing(0);

    const auto label = [this](const char* key, const char* name) {
        auto* text = new QLabel(this);
        text->setObjectName(QString::fromLatin1(name));
        text->setFont(theme::font(15, QFont::Bold));
        text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::textColor())));
        _labels.append({text, key});
        return text;
    };

    auto* first = new QWidget(this);
    first->setFixedWidth(kCarNumberWidth);
    auto* firstRow = new QHBoxLayout(first);
    firstRow->setContentsMargins(0, 0, 0, 0);
    firstRow->setSpacing(kRingGap);
    _ring->setParent(first);
    firstRow->addWidget(_ring, 0, Qt::AlignVCenter);
    firstRow->addWidget(label("general.car_number", "headerCarNumber"), 1);
    row->addWidget(first);

    const std::pair<const char*, int> columns[] = {{"general.driver_name", 130},
                                                   {"general.duration", 120},
                                                   {"general.start", 120},
                                                   {"general.end", 120},
                                                   {"general.print", 60}};
    const char* names[] = {"headerDriverName", "headerDuration", "headerStart", "headerEnd",
                           "headerPrint"};
    for (int i = 0; i < 5; ++i) {
        QLabel* text = label(columns[i].first, names[i]);
        text->setFixedWidth(columns[i].second);
        row->addWidget(text);
    }

    auto* printed = label("general.printed", "headerPrinted");
    printed->setAlignment(Qt::AlignCenter);
    printed->setContentsMargins(kPrintedInset, 0, 0, 0);
    printed->setFixedWidth(kPrintedWidth);
    row->addWidget(printed);

    _retranslate();
    watchLanguage(scope, this, [this] { _retranslate(); });
}

void TableHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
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
