#pragma once
// The printer settings form: four margins, scale, delay, printer, report type and language. It
// edits the shared cells directly and saves them through the home controller; the home screen
// embeds it before the service starts and the settings dialog shows it afterwards.
//
// Controls by objectName: topMarginField, bottomMarginField, leftMarginField, rightMarginField,
// scaleField, delayField (each with <name>Label and <name>Error beside it), printerLabel with
// printerLoading, printerError or printerDropDown, reportTypeLabel, reportTypeDropDown,
// undoButton, saveButton, languageWidget, closeButton (dialog only). The administrator's notes:
// <field>Note, printerNote, reportTypeNote, languageNote.

#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "state/cell.h"

class FormTextField;
class HomePageController;
class PrinterDropDown;
class QComboBox;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
namespace state {
class Scope;
}

class PrinterInfoForm : public QWidget {
    Q_OBJECT
public:
    // The fields validated together on save are this form's own, so each form instance stands
    // for one fresh set of fields.
    PrinterInfoForm(state::Scope& scope, std::function<void()> afterSave, bool showCard,
                    QMargins inset, bool isInline, QWidget* parent = nullptr);

    static constexpr int kWidth = 440;

    // Narrower gaps between the rows, for a window too short for the usual ones; the fields
    // and texts keep their sizes.
    void setCompact(bool compact);

    // A row of the owner's right under the language switch, scrolling with the form: the
    // settings dialog's desktop switches.
    void addRowBelowLanguage(QLayout* row);

private:
    QWidget* build(bool showCard, QMargins inset);
    FormTextField* input(const QString& name, const QString& labelKey, const QString& unit,
                         state::EditableTextPtr text);
    FormTextField* scaleInput();
    FormTextField* inputDelayValue();
    QWidget* dropDownButton();
    QWidget* reportTypeDropDown();

    void _onChanged();
    void _onPrinterChosen(const QString& printer);
    void _onReportTypeChosen(int index);
    void _undo();
    void _saveForm();
    void _showReportType();
    void _showButtons();
    // Which values the administrator set: a note under each, and the locked ones disabled.
    void _showPolicy();
    void _retranslate();

    state::Scope& _scope;
    std::function<void()> _afterSave;
    const bool _isInline;
    QList<FormTextField*> _fields;
    QList<std::pair<FormTextField*, QString>> _policyKeys;  // each text field's policy key
    PrinterDropDown* _printers = nullptr;
    QLabel* _reportTypeLabel = nullptr;
    QComboBox* _reportTypes = nullptr;
    QLabel* _reportTypeNote = nullptr;
    QLabel* _languageNote = nullptr;
    QPushButton* _undoButton = nullptr;
    QPushButton* _saveButton = nullptr;
    QPushButton* _closeButton = nullptr;
    QVBoxLayout* _column = nullptr;
    QMargins _inset;
    QSpacerItem* _aboveButtons = nullptr;
    QSpacerItem* _aboveLanguage = nullptr;
    QSpacerItem* _belowLanguage = nullptr;
    QWidget* _language = nullptr;
};

// Puts the saved settings back into the form's cells, as the undo button does, and then says so
// with the reset toast over `toastOver`'s window; the refill is not counted as an edit.
QCoro::Task<void> discardFormEdits(QPointer<QWidget> toastOver, QPointer<state::Scope> scope,
                                   std::shared_ptr<HomePageController> controller);
