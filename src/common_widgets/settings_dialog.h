#pragma once
// The settings dialog of the home bar. Its content, the printer settings form in dialog mode,
// comes from `settingsFormFactory`; until that is set the dialog shows an empty frame.

#include <QWidget>
#include <functional>

#include <QCoroTask>

#include "common_widgets/app_dialog.h"

namespace state {
class Scope;
}

// Filled in by the printer settings form: builds the form for the dialog (dialog mode, flat,
// 10 above, saving starts the service). The form closes the dialog through its window.
inline std::function<QWidget*(state::Scope&)> settingsFormFactory;

// The log screen the bar's log button pushes; a plain stand-in until the viewer exists.
inline std::function<QWidget*(state::Scope&)> logScreenFactory;

class SettingsDialog : public AppDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(state::Scope& scope, QWidget* parent = nullptr);
    QWidget* form() const { return _form; }

private:
    QWidget* _form;
};

// Opens the dialog and completes once it is closed; closing with unsaved edits shows the
// reset toast over `context`'s window.
QCoro::Task<void> showSettingsDialog(state::Scope& scope, QWidget* context);

// What the log button pushes: the factory's screen, or a stand-in named "LogScreen".
QWidget* buildLogScreen(state::Scope& scope);
