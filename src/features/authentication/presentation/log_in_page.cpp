/*
 * Builds the login screen and takes a press of its button to the login controller. The three
 * fields mirror text cells in both directions, so the press handler reads the cells and not the
 * widgets. A press passes the guard against repeats, the emptiness check and the connectivity
 * check in that order, then starts the login as a task that holds its controller. From there the
 * controller's operation state, which the page listens to, decides whether the button shows its
 * label or the pulsing indicator.
 */
#include "features/authentication/presentation/log_in_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/app_version_widget.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/no_internet_dialog.h"
#include "common_widgets/print_app_bar.h"
#include "common_widgets/pulsing_indicator.h"
#include "core/async.h"
#include "features/authentication/auth_providers.h"
#include "features/authentication/presentation/log_in_controller.h"
#include "features/home/presentation/language_toggle.h"
#include "platform/app_services.h"
#include "platform/localization.h"
#include "state/scope.h"

// One labelled, outlined text field bound to the editable text of its cell, with the message
// of its check underneath.
class LogInField : public QWidget {
public:
    // `name` becomes the object name of the edit and, with a suffix, of its message: "companyForm"
    // gives "companyFormError". `labelKey` is kept as a key, not as text, so that retranslate()
    // can look it up again after a language change.
    LogInField(const char* name, QString labelKey, state::EditableTextPtr text, QWidget* parent)
        : QWidget(parent), _labelKey(std::move(labelKey)), _text(std::move(text)) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);

        _label = new QLabel(this);
        _label->setFont(theme::font(13, QFont::Medium));
        _label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::mutedText())));
        column->addWidget(_label);

        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFont(theme::font(16));
        edit->setMinimumHeight(44);
        // The padding makes up for the thicker focus border: 1 + 12 and 2 + 11 both come to 13
        // pixels, so the text does not shift sideways when the field gains focus.
        edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #bdbdbd; border-radius: "
                                           "4px; padding: 0 12px; background: white; }"
                                           "QLineEdit:focus { border: 2px solid %1; "
                                           "padding: 0 11px; }")
                                .arg(theme::css(theme::primary())));
        edit->setText(_text->text());
        // textEdited fires for the user's typing but not for setText(), so a value that arrives
        // from the cell is not sent back to it.
        QObject::connect(edit, &QLineEdit::textEdited, _text.get(), &state::EditableText::setText);
        QObject::connect(_text.get(), &state::EditableText::textChanged, edit,
                         [this](const QString& value) {
                             // Setting an equal text would still move the cursor to the end. When
                             // the user types "b" into the middle of "ac", the cell's "abc"
                             // matches what the edit already shows, and the cursor stays behind
                             // the "b".
                             if (edit->text() != value) edit->setText(value);
                         });
        column->addWidget(edit);

        _error = new QLabel(this);
        _error->setObjectName(QString::fromLatin1(name) + QStringLiteral("Error"));
        _error->setFont(theme::font(12));
        _error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::danger())));
        _error->hide();
        column->addWidget(_error);
        retranslate();
    }

    // Only emptiness fails: blanks are a value like any other.
    bool check() {
        const bool valid = !_text->text().isEmpty();
        // Visibility has to be set before retranslate(), which fills in the message only when the
        // label is not hidden.
        _error->setVisible(!valid);
        retranslate();
        return valid;
    }

    void retranslate() {
        _label->setText(translate(_labelKey));
        // isVisibleTo() asks whether the label would show if this field did, so the answer is
        // right even while the page itself is not on screen yet.
        if (_error->isVisibleTo(this)) _error->setText(translate(QStringLiteral("error.required")));
    }

    QLineEdit* edit;

private:
    QString _labelKey;
    state::EditableTextPtr _text;
    QLabel* _label;
    QLabel* _error;
};

LogInPage::LogInPage(state::Scope& scope, QWidget* parent) : QWidget(parent), _scope(scope) {
    theme::applyApplicationFont();
    setObjectName(QStringLiteral("LogInPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    // Watching the field cells is what keeps them, and what they hold, alive with the page.
    scope.listen(companyControllerProvider, this, [] {});
    scope.listen(usernameControllerProvider, this, [] {});
    scope.listen(passwordControllerProvider, this, [] {});
    scope.listen(logInControllerProvider, this, [this] { _showOperationState(); });

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    auto* bar = new PrintAppBar(scope, false, this);
    connect(bar, &PrintAppBar::languageChosen, this,
            [&scope](int index) { languageToggle(scope, index); });
    page->addWidget(bar);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("logInForm"));
    form->setFixedWidth(kFormWidth);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(0);
    _company = new LogInField("companyForm", QStringLiteral("general.company_id"),
                              scope.read(companyControllerProvider), form);
    _userName = new LogInField("userNameForm", QStringLiteral("general.user_id"),
                               scope.read(usernameControllerProvider), form);
    _password = new LogInField("passwordForm", QStringLiteral("general.password"),
                               scope.read(passwordControllerProvider), form);
    _password->edit->setEchoMode(QLineEdit::Password);
    // The CJK face draws the mask as a full-width disc; a Latin face's bullet reads lighter.
    QFont mask = _password->edit->font();
    // The sheet set on the edit names no font, so this one takes effect; the second family serves
    // where the first is not installed.
    mask.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Segoe UI")});
    _password->edit->setFont(mask);
    // setStyleSheet() replaces the whole sheet, so the mask rule is appended to the existing one
    // to keep the border and padding. Character 8226 is the bullet, U+2022.
    _password->edit->setStyleSheet(
        _password->edit->styleSheet() +
        QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    fields->addWidget(_company);
    fields->addWidget(_userName);
    fields->addWidget(_password);

    _logInButton = new QPushButton(form);
    _logInButton->setObjectName(QStringLiteral("logInButton"));
    // The edits are 350 - 8 - 8 = 334 pixels wide inside the form, so a button of 335 lines up
    // with them to within a pixel.
    _logInButton->setFixedSize(kButtonWidth, 62);
    _logInButton->setCursor(Qt::PointingHandCursor);
    _logInButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: none; border-radius: 8px; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:pressed { background-color: %3; }"
                       "QPushButton:focus { border: 3px solid %4; }")
            .arg(theme::css(theme::primary()), theme::css(theme::primary().lighter(110)),
                 theme::css(theme::primary().darker(115)),
                 theme::css(theme::focusRing())));
    // Label and indicator share this layout. A hidden widget takes no room in it, so whichever of
    // the two is visible sits in the middle of the button.
    auto* inside = new QHBoxLayout(_logInButton);
    inside->setContentsMargins(0, 0, 0, 0);
    _buttonLabel = new QLabel(_logInButton);
    _buttonLabel->setObjectName(QStringLiteral("logInButtonLabel"));
    _buttonLabel->setFont(theme::font(30, QFont::Bold));
    _buttonLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    _buttonLabel->setContentsMargins(8, 8, 8, 8);
    // The label covers part of the button; without this attribute it would be the target of clicks
    // on the text.
    _buttonLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(_buttonLabel, 0, Qt::AlignCenter);
    _buttonIndicator = new PulsingIndicator(scope.services().time, Qt::white, 25, _logInButton);
    _buttonIndicator->setObjectName(QStringLiteral("logInButtonIndicator"));
    inside->addWidget(_buttonIndicator, 0, Qt::AlignCenter);
    connect(_logInButton, &QPushButton::clicked, this,
            [this] { async::spawn(_onLogInPressed(), "login button"); });
    // Enter in a field is a press of the button, whatever it would do to a click.
    for (LogInField* field : {_company, _userName, _password})
        connect(field->edit, &QLineEdit::returnPressed, _logInButton, &QPushButton::click);
    fields->addSpacing(8);
    fields->addWidget(_logInButton, 0, Qt::AlignHCenter);

    // The form has a fixed width and the stretches share what is left over, which keeps it
    // centred. With its margins the row needs at least 40 + 350 + 40 = 430 pixels.
    auto* centre = new QHBoxLayout;
    centre->setContentsMargins(40, 0, 40, 0);
    centre->addStretch();
    centre->addWidget(form);
    centre->addStretch();
    page->addStretch(1);
    page->addLayout(centre);
    page->addStretch(1);

    auto* version = new AppVersionWidget(scope, this);
    version->setContentsMargins(0, 8, 0, 12);
    page->addWidget(version);

    watchLanguage(scope, this, [this] { _retranslate(); });
    _retranslate();
    // The listener reacts to changes, so the present state is applied once by hand. Without this
    // the label and the indicator would both be showing at first.
    _showOperationState();
}

void LogInPage::_retranslate() {
    _company->retranslate();
    _userName->retranslate();
    _password->retranslate();
    _buttonLabel->setText(translate(QStringLiteral("auth.login.button")));
    // The text is drawn by a label inside the button; a screen reader asks the button.
    _logInButton->setAccessibleName(_buttonLabel->text());
}

void LogInPage::_showOperationState() {
    // Idle and failed look the same here: anything but loading brings the label back.
    const bool loading = _scope.read(logInControllerProvider)->operationState().isLoading();
    _buttonLabel->setVisible(!loading);
    _buttonIndicator->setVisible(loading);
}

bool LogInPage::_validate() {
    // Every field is checked, so each empty one shows its message at once.
    const bool company = _company->check();
    const bool userName = _userName->check();
    const bool password = _password->check();
    // The results are stored first because && stops at the first false: with the calls written in
    // this line, an empty company would leave the other two fields unchecked.
    return company && userName && password;
}

QCoro::Task<void> LogInPage::_onLogInPressed() {
    // The page can be destroyed during the wait below. This pointer then turns null, and the local
    // scope reference lets the later steps work without reading a member of the page.
    QPointer<LogInPage> self(this);
    state::Scope& scope = _scope;
    // Presses count from the first one until its exchange ends: the connectivity check waits,
    // and a press meanwhile would send a second login.
    if (_pressTaken || scope.read(logInControllerProvider)->operationState().isLoading()) co_return;
    if (!_validate()) co_return;
    // Set after validation, so a press with an empty field leaves the flag clear. Nothing waits
    // between the guard and this line, so two presses cannot both get past the guard.
    _pressTaken = true;
    const bool online = co_await checkInternetWithDialog(*scope.services().reachability);
    // The user may have left the screen while the check ran; its fields went with it.
    if (!self) co_return;
    if (!online) {
        // No login follows, so the flag is released here; otherwise the button would ignore
        // presses for as long as the page lives.
        _pressTaken = false;
        co_return;
    }
    // The texts are copied out of the cells after the wait and captured by value below, so later
    // typing does not change the login under way.
    const QString companyId = scope.read(companyControllerProvider)->text();
    const QString userId = scope.read(usernameControllerProvider)->text();
    const QString password = scope.read(passwordControllerProvider)->text();
    // This is set before the server has answered, so it holds the user id that was tried, whether
    // or not the login succeeds.
    scope.set(usernameProvider, std::optional<QString>(userId));
    // The controller may be let go by its cell mid-way (the page goes on success). From its
    // start the controller's loading state keeps presses away.
    async::spawnHeld(
        scope.read(logInControllerProvider),
        [companyId, userId, password](LogInController& controller) {
            return controller.logIn(companyId, userId, password);
        },
        "logging in");
    // The page is checked again because a login that finishes without a real wait may already have
    // navigated away from it.
    if (self) self->_pressTaken = false;
}
