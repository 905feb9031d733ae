/*
 * Lays out the home screen as a bar, a body that takes the spare height and a centred status row,
 * and swaps that body between the printer setup form and the report table. The constructor starts
 * the state object and then listens to three providers, whose changes run build(). That reads
 * serviceStartedProvider and replaces the body only when the other face is due. Saving the setup
 * form merely calls initTimer() on the state object, so the table appears once the provider itself
 * changes. Window height plays a part on the setup face alone, where it picks the gaps.
 */
#include "features/home/presentation/home_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/app_version_widget.h"
#include "common_widgets/delay_text_widget.h"
#include "common_widgets/print_app_bar.h"
#include "common_widgets/snackbar_host.h"
#include "common_widgets/user_name_widget.h"
#include "core/console.h"
#include "features/home/domain/report.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_bar_actions.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/printer_info_form.h"
#include "features/home/presentation/pause_status_text.h"
#include "features/home/presentation/printer_status_chip.h"
#include "features/home/presentation/report_table.h"
#include "platform/localization.h"
#include "state/scope.h"

namespace {
constexpr int kPromptGap = 20;
constexpr int kCompactPromptGap = 8;
// Below this height the setup face's usual gaps would make the form scroll.
constexpr int kRoomyHeight = 680;
}  // namespace

HomePage::HomePage(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope), _state(new HomePageState(scope, this)) {
    setObjectName(QStringLiteral("HomePage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#HomePage { background-color: #f5f6f8; }"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* bar = new PrintAppBar(scope, true, this);
    connectHomeBar(bar, scope);
    page->addWidget(bar);

    _bodySlot = new QVBoxLayout;
    _bodySlot->setContentsMargins(0, 0, 0, 0);
    page->addLayout(_bodySlot, 1);

    auto* status = new QHBoxLayout;
    status->setContentsMargins(0, 6, 0, 8);
    status->addStretch(1);
    status->addWidget(new AppVersionWidget(scope, this));
    status->addSpacing(35);
    status->addWidget(new DelayTextWidget(scope, this));
    status->addWidget(new UserNameWidget(scope, this));
    status->addWidget(new PrinterStatusChip(scope, this));
    status->addWidget(new PauseStatusText(scope, this));
    status->addStretch(1);
    page->addLayout(status);

    // Connected before the two calls below, because didChangeDependencies() can emit notify at
    // once, for a history that is already unsaved, and that message would otherwise be lost.
    connect(_state, &HomePageState::notify, this,
            [](const SnackbarInfo& info) { showSnackbar(info); });
    _state->initState();
    _state->didChangeDependencies();

    const auto rebuild = [this] {
        build();
    };
    scope.listen(serviceStartedProvider, this, rebuild);
    // A new report or language flag does not change the face by itself, so for these two build()
    // logs, translates the prompt again and returns early.
    scope.listen(reportListProvider, this, rebuild);
    scope.listen(languageBoolListProvider, this, rebuild);
    build();
}

// Runs while the child state object still exists: QWidget's destructor deletes it afterwards, and
// its own destructor then finds itself disposed and does not repeat the work.
HomePage::~HomePage() {
    _state->dispose();
}

void HomePage::build() {
    const bool started = _scope.read(serviceStartedProvider);
    consoleLine(lcUi(), QStringLiteral("service started? ==> ") +
                            (started ? QStringLiteral("true") : QStringLiteral("false")));
    if (_prompt) _prompt->setText(translate(QStringLiteral("general.select_printer")));
    // _bodyFace is empty until the first build and an empty optional equals neither true nor
    // false, so the first call goes on to create a body.
    if (_bodyFace == started && _body) return;

    // The old face may be the form whose save is running right now: it goes once that returns.
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    // Both belong to the old face. The gap is a plain pointer into that face's layout and would
    // dangle once the widget is deleted; homePageBody() sets the two again only for the setup
    // face.
    _setupForm = nullptr;
    _promptGap = nullptr;
    _bodyFace = started;
    _body = homePageBody(started);
    _bodySlot->addWidget(_body);
    // A new face does not wait for a resize event, so its gaps are chosen here for the present
    // height.
    _fitSetupFace();
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fitSetupFace();
}

void HomePage::_fitSetupFace() {
    if (!_setupForm || !_promptGap) return;
    // Decided by the window's height alone, so that the change of gaps cannot feed back into
    // the decision.
    const bool compact = height() < kRoomyHeight;
    _setupForm->setCompact(compact);
    // A height of 679 gives a gap of 8 and 680 gives 20. changeSize() does not tell the layout, so
    // without the invalidate() below the old gap could stay.
    _promptGap->changeSize(0, compact ? kCompactPromptGap : kPromptGap);
    _body->layout()->invalidate();
}

QWidget* HomePage::homePageBody(bool serviceStarted) {
    auto* body = new QWidget(this);
    body->setObjectName(serviceStarted ? QStringLiteral("tableFace") : QStringLiteral("setupFace"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (serviceStarted) {
        column->addWidget(reportTable(), 1);
        return body;
    }
    column->addStretch(1);
    _prompt = new QLabel(translate(QStringLiteral("general.select_printer")), body);
    _prompt->setObjectName(QStringLiteral("selectPrinterPrompt"));
    _prompt->setFont(theme::font(18, QFont::Medium));
    _prompt->setAlignment(Qt::AlignCenter);
    column->addWidget(_prompt);
    column->addSpacing(kPromptGap);
    // addSpacing() returns nothing, so the spacer just appended is fetched as the last item. The
    // layout owns it.
    _promptGap = column->itemAt(column->count() - 1)->spacerItem();
    column->addWidget(setupForm(), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return body;
}

QWidget* HomePage::reportTable() {
    return new ReportTable(_scope);
}

QWidget* HomePage::setupForm() {
    // A fresh form each time the setup face appears; saving it starts the service.
    return _setupForm = new PrinterInfoForm(
               _scope,
               [state = QPointer<HomePageState>(_state)] {
                   // The form holds the state object weakly, so a save that ends after the object
                   // is gone starts no timer.
                   if (state) state->initTimer();
               },
               true, QMargins(0, 10, 0, 10), true);
}

void HomePage::mousePressEvent(QMouseEvent* event) {
    // Only a line edit inside this page loses the focus; a focused combo box or a field in another
    // window keeps it.
    if (QWidget* focused = QApplication::focusWidget();
        focused && isAncestorOf(focused) && qobject_cast<QLineEdit*>(focused))
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}
