#pragma once
// The settings dialog of the home bar: the printer settings form in dialog mode, whose save
// starts the service and whose close button closes the dialog.

#include <QWidget>

#include <QCoroTask>

#include "common_widgets/app_dialog.h"

class PrinterInfoForm;

namespace state {
class Scope;
}

class SettingsDialog : public AppDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(state::Scope& scope, QWidget* parent = nullptr);
    PrinterInfoForm* form() const { return _form; }

private:
    PrinterInfoForm* _form;
};

// Opens the dialog and completes once it is closed; closing with unsaved edits puts the saved
// settings back and shows the reset toast over `context`'s window.
QCoro::Task<void> showSettingsDialog(state::Scope& scope, QWidget* context);
