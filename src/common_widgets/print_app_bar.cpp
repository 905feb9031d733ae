/*
 * Builds the top bar in one of two forms, fixed at construction: with showActions false it carries
 * the language switch, otherwise the pause, logger, settings and log-out buttons. Listeners on the
 * providers re-read the current value and adjust the visibility of the animation and the logger
 * button and the colour of the settings button. Presses leave the bar as signals for its owner; a
 * settings press is dropped while printing, and a log-out press goes through a confirmation dialog
 * first.
 */
#include "common_widgets/print_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "common_widgets/app_dialog.h"
#include "common_widgets/app_theme.h"
#include "common_widgets/custom_buttons.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/language_widget.h"
#include "common_widgets/printing_animation.h"
#include "features/home/home_page_providers.h"
#include "features/logs/data/log_provider.h"
#include "platform/app_services.h"
#include "platform/localization.h"

namespace {

constexpr int kButtonHeight = 35;

// Derives the hover and pressed shades from the one background colour, so a caller that changes
// the colour, as _showPrinting does, gets matching shades without further work.
QString raisedButtonStyle(const QColor& background) {
    return QStringLiteral(
               "QPushButton { background-color: %1; color: white; border: none; "
               "border-radius: 6px; padding: 0 18px; }"
               "QPushButton:hover { background-color: %2; }"
               "QPushButton:pressed { background-color: %3; }"
               "QPushButton:focus { border: 2px solid %4; }")
        .arg(theme::css(background), theme::css(background.lighter(110)),
             theme::css(background.darker(115)), theme::css(theme::focusRing()));
}

// The button comes back without a text or a connection. _retranslate fills in the texts of the
// logger, settings and log-out buttons, while the pause button gets none in this class.
QPushButton* barButton(const char* name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedHeight(kButtonHeight);
    button->setFont(theme::font(15, QFont::Bold));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(raisedButtonStyle(theme::primary()));
    return button;
}

}  // namespace

PrintAppBar::PrintAppBar(state::Scope& scope, bool showActions, QWidget* parent)
    : QWidget(parent), _scope(scope), _showActions(showActions) {
    setObjectName(QStringLiteral("PrintAppBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A QWidget subclass paints a style sheet background only with this attribute set. The
    // selector below goes by the object name, which keeps the background and the border off the
    // child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#PrintAppBar { background-color: white; "
                       "border-bottom: 1px solid #e6e6e6; }"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    _title->setFont(theme::font(30));
    _title->setTextFormat(Qt::RichText);
    // Two runs: the brand in bold blue, the product in the body colour.
    _title->setText(QStringLiteral("<span style=\"font-weight:700; color:%1;\">VARO </span>"
                                   "<span style=\"color:%2;\">Printer</span>")
                        .arg(theme::css(theme::primary()), theme::css(theme::textColor())));
    row->addWidget(_title, 0, Qt::AlignVCenter);

    _animation = new PrintingAnimation(scope.services().time, this);
    row->addSpacing(8);
    row->addWidget(_animation, 0, Qt::AlignVCenter);
    // The stretch takes up the room the animation gives back when it hides, so the widgets on the
    // right keep their place.
    row->addStretch(1);

    // Members of the form that is not built stay null. Code that touches them has to check
    // _showActions first or be reachable only from the form that has them.
    if (!_showActions) {
        _language = new LanguageWidget(scope, this);
        connect(_language, &LanguageWidget::languageChosen, this, &PrintAppBar::languageChosen);
        row->addWidget(_language, 0, Qt::AlignVCenter);
    } else {
        _pauseButton = barButton("pauseButton", this);
        row->addWidget(_pauseButton, 0, Qt::AlignVCenter);
        row->addSpacing(10);

        _loggerButton = barButton("loggerButton", this);
        connect(_loggerButton, &QPushButton::clicked, this, &PrintAppBar::_onLoggerPressed);
        // While the logger button is hidden, the gaps of 10 on both sides of it remain, so pause
        // and settings then stand 20 apart.
        row->addWidget(_loggerButton, 0, Qt::AlignVCenter);
        row->addSpacing(10);

        _settingsButton = barButton("settingsButton", this);
        connect(_settingsButton, &QPushButton::clicked, this, &PrintAppBar::_onSettingsPressed);
        row->addWidget(_settingsButton, 0, Qt::AlignVCenter);
        row->addSpacing(20);

        _logOutButton = barButton("logOutButton", this);
        connect(_logOutButton, &QPushButton::clicked, this, &PrintAppBar::showDialogFunction);
        row->addWidget(_logOutButton, 0, Qt::AlignVCenter);

        // Registered only in this branch, because both handlers use their buttons without a null
        // check.
        scope.listen(showLoggerButtonProvider, this, [this] { _showLoggerButton(); });
        scope.listen(isPrintingBoolProvider, this, [this] { _showPrinting(); });
        // The log store is opened with the bar, so the first entry never waits for it.
        scope.listen(logProvider, this, [] {});
        // The listeners are there for later changes; these direct calls set the first state from
        // the current values, once the buttons exist.
        _showLoggerButton();
        _showPrinting();
    }

    // The animation belongs to both forms of the bar, so this stands outside the branch.
    scope.listen(showAnimationProvider, this, [this] { _showAnimation(); });
    _showAnimation();
    watchLanguage(scope, this, [this] { _retranslate(); });
    // Gives the buttons their first texts. Later calls come through watchLanguage, possibly twice
    // for one switch since it follows both flags and locale, which does no harm because the texts
    // are simply set again.
    _retranslate();
}

void PrintAppBar::_retranslate() {
    // watchLanguage is set up for both forms, but in the login form the three buttons below are
    // null.
    if (!_showActions) return;
    _loggerButton->setText(translate(QStringLiteral("logger")));
    _settingsButton->setText(translate(QStringLiteral("general.settings.button")));
    _logOutButton->setText(translate(QStringLiteral("auth.confirm.log_out_title")));
}

void PrintAppBar::_showAnimation() {
    _animation->setVisible(_scope.read(showAnimationProvider));
}

void PrintAppBar::_showLoggerButton() {
    _loggerButton->setVisible(_scope.read(showLoggerButtonProvider));
}

void PrintAppBar::_showPrinting() {
    const bool printing = _scope.read(isPrintingBoolProvider);
    // Grey is only a look: the button stays enabled and still sends its clicks, which
    // _onSettingsPressed ignores while printing. The whole style sheet is replaced, so hover and
    // pressed turn grey too.
    _settingsButton->setStyleSheet(
        raisedButtonStyle(printing ? QColor(0x9E, 0x9E, 0x9E) : theme::primary()));
}

void PrintAppBar::_onLoggerPressed() {
    Q_EMIT logsRequested();
}

void PrintAppBar::_onSettingsPressed() {
    // Settings must not change under a report that is printing.
    if (_scope.read(isPrintingBoolProvider)) return;
    Q_EMIT settingsRequested();
}

// Builds a new dialog for each press, so its texts are in the language of that moment. Answering
// no closes the dialog without a signal from the bar; answering yes emits logOutConfirmed and
// leaves the logout itself to the bar's owner.
void PrintAppBar::showDialogFunction() {
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("logoutConfirmDialog"));
    dialog->setMinimumWidth(320);
    dialog->setTitle(translate(QStringLiteral("general.logout_confirm_message")),
                     theme::font(15, QFont::Light));

    auto* no = new QPushButton(translate(QStringLiteral("general.no")), dialog);
    no->setObjectName(QStringLiteral("logoutNoButton"));
    no->setFont(theme::font(15, QFont::Bold));
    outLineButtonStyle().applyTo(no);
    connect(no, &QPushButton::clicked, dialog, [dialog] {
        // The answer goes back as the dialog's result, as declining always has; nobody reads it.
        dialog->setProperty("result", translate(QStringLiteral("general.no")));
        dialog->reject();
    });
    dialog->addButton(no);

    auto* yes = new QPushButton(translate(QStringLiteral("general.yes")), dialog);
    yes->setObjectName(QStringLiteral("logoutYesButton"));
    yes->setFont(theme::font(15, QFont::Bold));
    standOutButtonStyle().applyTo(yes);
    // The logout's navigation removes the dialog along with the home screen.
    connect(yes, &QPushButton::clicked, this, &PrintAppBar::logOutConfirmed);
    dialog->addButton(yes);
    showOverNavigator(dialog);
}
