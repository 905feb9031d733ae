#pragma once
// The small coloured note that floats above the bottom of a window for two seconds after the
// print settings were saved or their edits discarded.

#include <QColor>
#include <QString>
#include <QWidget>
#include <chrono>

class QLabel;

enum class ToastAction { save, reset };

class OverlayToast : public QWidget {
    Q_OBJECT
public:
    OverlayToast(QWidget* window, const QString& message, ToastAction action);

    static constexpr std::chrono::seconds kLifetime{2};
    static QColor colorOf(ToastAction action);
    // The window a toast raised from `context` floats over: the main window, also from a dialog.
    static QWidget* mainWindowOf(QWidget* context);

    ToastAction action() const { return _action; }
    QColor background() const { return colorOf(_action); }
    QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    ToastAction _action;
    QLabel* _label;
};

// Floats `message` over the main window that holds `context`; it removes itself 2 seconds later.
void showOverlaySnackbar(QWidget* context, const QString& message, ToastAction action);
