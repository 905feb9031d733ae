#pragma once
// Shows the long diagnostic text of a failed login and lets the user copy it for support.

#include <QCoroTask>
#include <QString>

#include "common_widgets/app_dialog.h"

class QPushButton;
class QTextEdit;

class ErrorDetailsDialog : public AppDialog {
    Q_OBJECT
public:
    explicit ErrorDetailsDialog(QString details, QWidget* parent = nullptr);

    const QString& details() const { return _details; }
    bool copied() const { return _copied; }

    static constexpr int kBoxWidth = 600;
    static constexpr int kBoxMaxHeight = 350;

private:
    void _copyToClipboard();
    void _showCopyState();

    QString _details;
    bool _copied = false;
    QTextEdit* _text;
    QPushButton* _copyButton;
};

// Completes once the dialog has been closed (at once when there is no navigator).
QCoro::Task<void> showErrorDetailsDialog(QString details);
