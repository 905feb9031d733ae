/*
 * Builds the print settings form and ties its controls to cells in a shared scope, so that the
 * text fields, the printer list and the report type list show and change state that outlives the
 * form. User edits pass through _onChanged, which raises the modified flag; that flag switches the
 * undo and save buttons. Saving validates the text fields, copies the cells into one settings
 * value and hands it to the home controller without waiting, while undo reloads the cells through
 * discardFormEdits. A second flag, isResettingProvider, keeps that refill from counting as an
 * edit. Listeners on the cells redraw the buttons, the report type, the policy notes and the
 * texts.
 */
#include "features/home/presentation/printer_info_form.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "common_widgets/app_theme.h"
#include "common_widgets/custom_buttons.h"
#include "common_widgets/language_watch.h"
#include "common_widgets/language_widget.h"
#include "common_widgets/overlay_toast.h"
#include "core/async.h"
#include "core/time_source.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/field_checks.h"
#include "features/home/presentation/form_text_field.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/language_toggle.h"
#include "features/home/presentation/printer_drop_down.h"
#include "platform/app_services.h"
#include "platform/config.h"
#include "platform/localization.h"

using namespace std::chrono_literals;

namespace {

constexpr int kRowSpacing = 12;
constexpr int kAboveButtons = 4;
constexpr int kAboveLanguage = 10;
constexpr int kBelowLanguage = 30;
// The compact gaps: enough to tell the rows apart.
constexpr int kCompactRowSpacing = 4;
constexpr int kCompactAboveLanguage = 4;
constexpr int kCompactBelowLanguage = 6;
constexpr int kCompactInset = 4;
constexpr int kColumnSpacing = 16;
constexpr int kFieldHeight = 36;

// The hidden code that shows the log button comes with the installation's settings; without
// one, nothing typed into the form can reveal the button.
QString accessCode() {
    // An empty result means that there is no code, whether the settings are not loaded or the
    // entry is blank; _saveForm relies on this to skip its comparison.
    return Config::isLoaded() ? Config::value(QStringLiteral("LOG_ACCESS_CODE")) : QString();
}

// As tall as the form when there is room, so that the dialog around it needs no scrolling.
class FormScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // QScrollArea::setWidget installs the area as an event filter on its widget, so this override
    // sees the form's events without any installing here.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The form grows once the printer list has loaded or a field shows its message: the
        // layouts around must ask again how tall it wants to be, or it scrolls in a stale box.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        // The base class must still get the event: it resizes the widget inside the viewport when
        // the layout asks.
        return QScrollArea::eventFilter(watched, event);
    }

    // QScrollArea limits its own hint to a size derived from the font, too short for a long form.
    // Only the height is replaced here; the width stays the base's.
    QSize sizeHint() const override {
        QSize hint = QScrollArea::sizeHint();
        if (!widget()) return hint;
        int height = widget()->sizeHint().height() + 2 * frameWidth();
        // The limit leaves 160 pixels of the screen for what surrounds the form: with 1080
        // available, a form of 1200 asks for 920 and scrolls, while one of 700 keeps 700.
        if (const QScreen* shown = screen())
            height = std::min(height, shown->availableGeometry().height() - 160);
        hint.setHeight(height);
        return hint;
    }
};

QLabel* smallLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(theme::font(13));
    return label;
}

// The stretches at both ends centre the two widgets, and top alignment keeps them level when one
// grows a message or a note. The row has no parent yet: the caller must add it to a layout, which
// then owns it and gives the widgets their parent.
QHBoxLayout* pair(QWidget* left, QWidget* right) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnSpacing);
    row->addStretch();
    row->addWidget(left, 0, Qt::AlignTop);
    row->addWidget(right, 0, Qt::AlignTop);
    row->addStretch();
    return row;
}

}  // namespace

// The parameters are taken by value because they must last across the suspension. The reload can
// outlive the form or the scope, hence the two QPointers, tested again after it; the shared
// pointer keeps the controller alive meanwhile.
QCoro::Task<void> discardFormEdits(QPointer<QWidget> toastOver, QPointer<state::Scope> scope,
                                   std::shared_ptr<HomePageController> controller) {
    // Raised before the reload starts, since each refilled field may call _onChanged, which looks
    // at this flag.
    scope->set(isResettingProvider, true);
    try {
        co_await controller->getUserInfo();
    } catch (...) {
        // A failed reload must not leave every later edit untracked.
        if (scope) scope->set(isResettingProvider, false);
        // Passing the error on skips the toast and leaves formModifiedProvider as it was, so undo
        // can be tried again.
        throw;
    }
    if (!scope) co_return;
    // The saved settings hold no report type of their own to reload: show the one in force.
    scope->set(selectedReportTypeIndexProvider, scope->read(savedReportTypeIndexProvider));
    if (toastOver)
        showOverlaySnackbar(toastOver, translate(QStringLiteral("general.toast_reset")),
                            ToastAction::reset);
    scope->set(formModifiedProvider, false);
    state::Scope* resetting = scope;
    // The flag stays up for 100 ms more, so that change signals arriving late from the refill
    // still find it set in _onChanged.
    resetting->services().time->singleShot(
        100ms, resetting, [resetting] { resetting->set(isResettingProvider, false); });
}

// The form keeps a plain reference to the scope, so the scope must outlive it. build() has to run
// before the listeners are set and the first state is drawn, because those use the widgets it
// creates.
PrinterInfoForm::PrinterInfoForm(state::Scope& scope, std::function<void()> afterSave,
                                 bool showCard, QMargins inset, bool isInline, QWidget* parent)
    : QWidget(parent), _scope(scope), _afterSave(std::move(afterSave)), _isInline(isInline) {
    setObjectName(QStringLiteral("PrinterInfoForm"));
    // What the report type list shows is what the next save stores.
    scope.set(selectedReportTypeIndexProvider, scope.read(savedReportTypeIndexProvider));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new FormScrollArea(this);
    scroll->setObjectName(QStringLiteral("printerInfoScroll"));
    // The width is fixed and the sideways bar is off, so whatever is put into the form has to fit
    // into kWidth; anything wider would be cut off.
    scroll->setFixedWidth(kWidth);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Both the area and its viewport, below, are left unpainted, so that what lies behind shows
    // through at the card's rounded corners.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setWidget(build(showCard, inset));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 0, Qt::AlignHCenter);

    scope.listen(formModifiedProvider, this, [this] {
        _showButtons();
        // A save may have made a value the user's own, or given it back to the default.
        _showPolicy();
    });
    scope.listen(policyProvider, this, [this] { _showPolicy(); });
    // The printer is stored as soon as it is chosen and the language goes through languageToggle.
    // Neither waits for the save button, so their notes are also redrawn from their own cells.
    scope.listen(selectedPrinterUrlProvider, this, [this] { _showPolicy(); });
    scope.listen(languageBoolListProvider, this, [this] { _showPolicy(); });
    scope.listen(selectedReportTypeIndexProvider, this, [this] { _showReportType(); });
    watchLanguage(scope, this, [this] { _retranslate(); });
    // These calls draw the first state by hand; _retranslate comes last and fills in every text,
    // ending with the policy notes.
    _showButtons();
    _showReportType();
    _retranslate();
}

QWidget* PrinterInfoForm::build(bool showCard, QMargins inset) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("printerInfoCard"));
    // The selector names the card alone, so its background and rounding do not spread to the
    // widgets inside it.
    card->setStyleSheet(showCard ? QStringLiteral("#printerInfoCard { background: white; "
                                                  "border-radius: 12px; }")
                                 : QStringLiteral("#printerInfoCard { background: white; }"));
    if (showCard) {
        auto* shadow = new QGraphicsDropShadowEffect(card);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 50));
        card->setGraphicsEffect(shadow);
    }
    auto* column = _column = new QVBoxLayout(card);
    // Kept in full because setCompact shrinks the layout's margins and needs the originals to go
    // back.
    _inset = inset;
    column->setContentsMargins(inset);
    column->setSpacing(kRowSpacing);
    // addSpacing returns nothing, so the item it made is fetched from the end of the column. This
    // must be called straight after addSpacing: after any other item, spacerItem() would give null
    // and setCompact would crash on it.
    const auto lastSpacer = [column] {
        return column->itemAt(column->count() - 1)->spacerItem();
    };

    const QString mm = QStringLiteral("(mm)");
    // Notes which policy key rules a field and hands the field back, so that the call can wrap the
    // field's creation; _showPolicy later walks this list.
    const auto governed = [this](FormTextField* field, const QString& policyKey) {
        _policyKeys.append({field, policyKey});
        return field;
    };
    // C++ leaves open which of the two arguments is built first, so _fields and _policyKeys may
    // hold a row's fields in either order. Loops over them must not depend on left coming before
    // right.
    column->addLayout(
        pair(governed(input(QStringLiteral("topMarginField"), QStringLiteral("general.top"), mm,
                            _scope.read(topMarginControllerProvider)),
                      PolicyKey::marginTop),
             governed(input(QStringLiteral("bottomMarginField"), QStringLiteral("general.bottom"),
                            mm, _scope.read(bottomMarginControllerProvider)),
                      PolicyKey::marginBottom)));
    column->addLayout(
        pair(governed(input(QStringLiteral("leftMarginField"), QStringLiteral("general.left"), mm,
                            _scope.read(leftMarginControllerProvider)),
                      PolicyKey::marginLeft),
             governed(input(QStringLiteral("rightMarginField"), QStringLiteral("general.right"), mm,
                            _scope.read(rightMarginControllerProvider)),
                      PolicyKey::marginRight)));
    column->addLayout(pair(governed(scaleInput(), PolicyKey::scale),
                           governed(inputDelayValue(), PolicyKey::delay)));
    column->addLayout(pair(dropDownButton(), reportTypeDropDown()));

    // Both buttons start without text; _retranslate supplies it. They share the fields' width and
    // so line up with the two columns above.
    _undoButton = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QString());
    _undoButton->setObjectName(QStringLiteral("undoButton"));
    outLineButtonStyle().applyTo(_undoButton);
    _undoButton->setFixedWidth(FormTextField::kWidth);
    connect(_undoButton, &QPushButton::clicked, this, [this] { _undo(); });
    _saveButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QString());
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    standOutButtonStyle().applyTo(_saveButton);
    _saveButton->setFixedWidth(FormTextField::kWidth);
    connect(_saveButton, &QPushButton::clicked, this, [this] { _saveForm(); });
    for (QPushButton* button : {_undoButton, _saveButton}) {
        button->setFont(theme::font(15, QFont::Bold));
        // The shared looks have no disabled face; here the user must see when there is
        // nothing to undo or save.
        button->setStyleSheet(button->styleSheet() +
                              QStringLiteral("QPushButton:disabled { background-color: #eeeeee; "
                                             "color: #9e9e9e; border-color: #d6d6d6; }"));
    }
    column->addSpacing(kAboveButtons);
    _aboveButtons = lastSpacer();
    column->addLayout(pair(_undoButton, _saveButton));

    column->addSpacing(kAboveLanguage);
    _aboveLanguage = lastSpacer();
    auto* language = new LanguageWidget(_scope);
    _language = language;
    // A language choice does not pass through _onChanged, so this connection does not itself mark
    // the form as modified.
    connect(language, &LanguageWidget::languageChosen, this,
            [scope = &_scope](int index) { languageToggle(*scope, index); });
    column->addWidget(language);
    _languageNote = policyNoteLabel(QStringLiteral("languageNote"), card);
    _languageNote->setAlignment(Qt::AlignHCenter);
    column->addWidget(_languageNote);
    column->addSpacing(kBelowLanguage);
    _belowLanguage = lastSpacer();

    // Only a form in a dialog has something to close. Elsewhere _closeButton stays null, which
    // _retranslate checks for.
    if (!_isInline) {
        _closeButton = new QPushButton;
        _closeButton->setObjectName(QStringLiteral("closeButton"));
        outLineButtonStyle().applyTo(_closeButton);
        _closeButton->setFont(theme::font(15, QFont::Bold));
        _closeButton->setMinimumWidth(FormTextField::kWidth);
        connect(_closeButton, &QPushButton::clicked, this, [this] {
            // Rejecting closes the dialog without saving, and nothing here puts the edited cells
            // back. In a window that is not a QDialog the click does nothing.
            if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->reject();
        });
        column->addWidget(_closeButton, 0, Qt::AlignHCenter);
    }
    column->addStretch();
    return card;
}

// Needs the column that build() made, and the column takes ownership of the row. On the first call
// the switch is item 7, so the gap becomes item 8 and the row item 9, pushing the language note
// down to 10. A second row would land above the first.
void PrinterInfoForm::addRowBelowLanguage(QLayout* row) {
    const int at = _column->indexOf(_language) + 1;
    _column->insertSpacing(at, kAboveLanguage);
    _column->insertLayout(at + 1, row);
}

// The field edits the shared text cell it is given, which is how a refill from the controller
// reaches the screen. Being in _fields is what gets it validated on save and translated again.
FormTextField* PrinterInfoForm::input(const QString& name, const QString& labelKey,
                                      const QString& unit, state::EditableTextPtr text) {
    auto* field = new FormTextField(name, labelKey, unit, std::move(text),
                                    field_checks::marginCheck, [this] { _onChanged(); });
    _fields << field;
    return field;
}

FormTextField* PrinterInfoForm::scaleInput() {
    auto* field = new FormTextField(QStringLiteral("scaleField"), QStringLiteral("general.scale"),
                                    QStringLiteral("(%)"), _scope.read(scaleControllerProvider),
                                    field_checks::scaleCheck, [this] { _onChanged(); });
    _fields << field;
    return field;
}

FormTextField* PrinterInfoForm::inputDelayValue() {
    auto* field = new FormTextField(QStringLiteral("delayField"), QStringLiteral("general.delay"),
                                    QString(), _scope.read(delayControllerProvider),
                                    field_checks::delayCheck, [this] { _onChanged(); });
    _fields << field;
    return field;
}

// The printer list is not in _fields: saving does not validate it, and _retranslate and
// _showPolicy address it separately.
QWidget* PrinterInfoForm::dropDownButton() {
    _printers =
        new PrinterDropDown(_scope, [this](const QString& printer) { _onPrinterChosen(printer); });
    return _printers;
}

QWidget* PrinterInfoForm::reportTypeDropDown() {
    auto* box = new QWidget;
    box->setFixedWidth(FormTextField::kWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _reportTypeLabel = smallLabel("reportTypeLabel", box);
    column->addWidget(_reportTypeLabel);
    _reportTypes = new QComboBox(box);
    _reportTypes->setObjectName(QStringLiteral("reportTypeDropDown"));
    _reportTypes->setFixedHeight(kFieldHeight);
    _reportTypes->setFont(theme::font(14));
    const QStringList keys = _scope.read(listReportTypeProvider);
    // Entries get their position as data and an empty text that _retranslate fills, so the stored
    // index does not depend on the language.
    for (int i = 0; i < keys.size(); ++i) _reportTypes->addItem(QString(), i);
    // activated fires only for the user's own picks, not for setCurrentIndex, so _showReportType
    // can move the list without being taken for an edit.
    connect(_reportTypes, &QComboBox::activated, this,
            [this](int index) { _onReportTypeChosen(_reportTypes->itemData(index).toInt()); });
    column->addWidget(_reportTypes);
    _reportTypeNote = policyNoteLabel(QStringLiteral("reportTypeNote"), box);
    column->addWidget(_reportTypeNote);
    column->addStretch();
    return box;
}

void PrinterInfoForm::setCompact(bool compact) {
    // The column's spacing doubles as the record of the current mode: 4 means compact, 12 the
    // usual gaps. A repeated call with the same mode therefore costs no new layout.
    if (_column->spacing() == (compact ? kCompactRowSpacing : kRowSpacing)) return;
    _column->setSpacing(compact ? kCompactRowSpacing : kRowSpacing);
    _aboveButtons->changeSize(0, compact ? 0 : kAboveButtons);
    _aboveLanguage->changeSize(0, compact ? kCompactAboveLanguage : kAboveLanguage);
    _belowLanguage->changeSize(0, compact ? kCompactBelowLanguage : kBelowLanguage);
    QMargins inset = _inset;
    if (compact) {
        // The smaller value wins, so compact mode never widens a margin: a top inset of 24 becomes
        // 4, one of 2 stays 2. The sides are left alone.
        inset.setTop(std::min(inset.top(), kCompactInset));
        inset.setBottom(std::min(inset.bottom(), kCompactInset));
    }
    _column->setContentsMargins(inset);
    // changeSize on a spacer has no effect until its layout is invalidated.
    _column->invalidate();
    updateGeometry();
}

void PrinterInfoForm::_onChanged() {
    // An undo refills every field; that is not an edit.
    if (!_scope.read(isResettingProvider)) _scope.set(formModifiedProvider, true);
}

void PrinterInfoForm::_onPrinterChosen(const QString& printer) {
    _scope.set(selectedPrinterUrlProvider, printer);
    // Kept at once and on its own: the other fields wait for the save button.
    async::spawnHeld(
        _scope.read(homePageControllerProvider),
        [printer](HomePageController& controller) { return controller.savePrinterUrl(printer); },
        "storing the chosen printer");
    // The printer is already on its way to the store, yet the form still counts as modified, which
    // enables undo and save.
    _onChanged();
}

void PrinterInfoForm::_onReportTypeChosen(int index) {
    // activated also fires when the user picks the entry already shown; that must not mark the
    // form as modified.
    if (index == _scope.read(selectedReportTypeIndexProvider)) return;
    _scope.set(selectedReportTypeIndexProvider, index);
    _onChanged();
}

void PrinterInfoForm::_undo() {
    async::spawn(discardFormEdits(this, &_scope, _scope.read(homePageControllerProvider)),
                 "undoing the print settings");
}

void PrinterInfoForm::_saveForm() {
    const state::EditableTextPtr top = _scope.read(topMarginControllerProvider);
    const QString code = accessCode();
    // The empty test matters: without a code, an emptied top margin would equal it. This runs
    // before validation because the code need not be a valid margin; the margin in force then
    // replaces it, so the save can go on. The log button is revealed even if another field fails
    // below.
    if (!code.isEmpty() && top->text() == code) {
        _scope.set(showLoggerButtonProvider, true);
        top->clear();
        top->setText(_scope.read(homePageRepositoryProvider)->settingsInForce().top);
    }

    bool valid = true;
    // validate() stands on the left of && so that it runs for every field and each bad one shows
    // its message; the other way round, the loop would stop checking after the first failure.
    for (FormTextField* field : std::as_const(_fields)) valid = field->validate() && valid;
    if (!valid) return;

    // One copy of the cells is taken here, so edits made while the store is still writing do not
    // change what is saved.
    const PrintSettings settings = printSettingsIn(_scope, selectedReportTypeIndexProvider);
    // Updated at once, because discardFormEdits and the next form's constructor take the report
    // type from this cell.
    _scope.set(savedReportTypeIndexProvider, settings.reportTypeIndex);
    _scope.set(savedDelayProvider, settings.delay);
    // The store's answer is not waited for: a failing write is the store's to report.
    async::spawnHeld(
        _scope.read(homePageControllerProvider),
        [settings](HomePageController& controller) {
            return controller.savePrintingParameters(settings);
        },
        "saving the print settings");
    showOverlaySnackbar(this, translate(QStringLiteral("general.toast_saved")), ToastAction::save);
    _scope.set(formModifiedProvider, false);
    // The action may take this form off the screen; nothing of it is touched afterwards.
    const std::function<void()> afterSave = _afterSave;
    // The local copy keeps the callable alive even if the call destroys the form and _afterSave
    // with it. An empty function is allowed and skipped.
    if (afterSave) afterSave();
}

void PrinterInfoForm::_showReportType() {
    // The entry is found by its data; an index without an entry gives -1, which leaves the list
    // showing no choice.
    const int index = _reportTypes->findData(_scope.read(selectedReportTypeIndexProvider));
    _reportTypes->setCurrentIndex(index);
}

void PrinterInfoForm::_showButtons() {
    const bool modified = _scope.read(formModifiedProvider);
    _undoButton->setEnabled(modified);
    // An embedded form can be saved unchanged, since its afterSave action would otherwise be out
    // of reach for a user who has nothing to edit.
    _saveButton->setEnabled(modified || _isInline);
}

// Each value falls into one of three cases: locked gives a note and a disabled control, byDefault
// a note with the control still usable, and user neither. Origins are asked from the repository on
// every call, so calling this again is harmless.
void PrinterInfoForm::_showPolicy() {
    const std::shared_ptr<HomePageRepository> repository = _scope.read(homePageRepositoryProvider);
    const auto noteOf = [](PolicyOrigin origin) {
        switch (origin) {
            case PolicyOrigin::locked:
                return QStringLiteral("general.policy.locked");
            case PolicyOrigin::byDefault:
                return QStringLiteral("general.policy.default");
            case PolicyOrigin::user:
                break;
        }
        return QString();
    };
    const auto show = [&noteOf](QLabel* note, QWidget* control, PolicyOrigin origin) {
        control->setEnabled(origin != PolicyOrigin::locked);
        const QString key = noteOf(origin);
        note->setText(key.isEmpty() ? QString() : translate(key));
        note->setVisible(!key.isEmpty());
    };
    // The fields and the printer list are given the note's key, while the labels handled below get
    // text that is already translated.
    for (const auto& [field, key] : std::as_const(_policyKeys)) {
        const PolicyOrigin origin = repository->originOf(key);
        field->setPolicyNote(noteOf(origin), origin == PolicyOrigin::locked);
    }
    const PolicyOrigin printer = repository->originOf(PolicyKey::printer);
    _printers->setPolicyNote(noteOf(printer), printer == PolicyOrigin::locked);
    show(_reportTypeNote, _reportTypes, repository->originOf(PolicyKey::reportType));
    // The switch itself follows the lock on its own, on the login screen too.
    const PolicyOrigin language = repository->originOf(PolicyKey::language);
    const QString languageKey = noteOf(language);
    _languageNote->setText(languageKey.isEmpty() ? QString() : translate(languageKey));
    _languageNote->setVisible(!languageKey.isEmpty());
}

void PrinterInfoForm::_retranslate() {
    for (FormTextField* field : std::as_const(_fields)) field->retranslate();
    _printers->retranslate();
    _reportTypeLabel->setText(translate(QStringLiteral("general.report.type")));
    // Entry i was added for key i, so position alone pairs them; only the texts change and the
    // current choice stays.
    const QStringList keys = _scope.read(listReportTypeProvider);
    for (int i = 0; i < _reportTypes->count(); ++i)
        _reportTypes->setItemText(i, translate(keys.value(i)));
    _undoButton->setText(translate(QStringLiteral("general.undo")));
    _saveButton->setText(translate(QStringLiteral("general.save")));
    if (_closeButton) _closeButton->setText(translate(QStringLiteral("general.close")));
    // The notes hold translated text too, so they have to be redrawn after a change of language.
    _showPolicy();
}
