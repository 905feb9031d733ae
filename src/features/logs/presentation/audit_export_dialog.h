#pragma once
// The export of the print history a manager asks for: a day or a range of days of the signed-in
// account's ledger, saved as a CSV where the user chooses through a file dialog.

#include <QDate>
#include <QFileDialog>
#include <QPointer>

#include <QCoroTask>

#include "common_widgets/app_dialog.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QRadioButton;
namespace state {
class Scope;
}

class AuditExportDialog : public AppDialog {
    Q_OBJECT
public:
    explicit AuditExportDialog(state::Scope& scope, QWidget* parent = nullptr);

    // The days chosen now, first to last; one day when a single day is chosen.
    QDate firstDay() const;
    QDate lastDay() const;
    // Writes the chosen days to `path`; true once the file is there. What it came to is shown
    // under the dates.
    QCoro::Task<bool> saveTo(QString path);
    // The file dialog the export button opened, while it is open.
    QFileDialog* fileDialog() const { return _fileDialog; }

Q_SIGNALS:
    // After each try to save, with the file and whether it was written.
    void saved(const QString& path, bool written);

private:
    void _retranslate();
    void _chooseFile();

    state::Scope& _scope;
    QRadioButton* _oneDay;
    QRadioButton* _range;
    QLabel* _fromLabel;
    QLabel* _toLabel;
    QDateEdit* _from;
    QDateEdit* _to;
    QLabel* _status;
    QPushButton* _export;
    QPushButton* _close;
    QPointer<QFileDialog> _fileDialog;
};

// Opens the export over the application's window; what the log screen's button and the tray
// call. Nothing is shown while the window is not built.
void showAuditExportDialog(state::Scope& scope);
