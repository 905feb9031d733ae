#pragma once
// The shared button looks and the confirm button every dialog of the agent ends with.

#include <QColor>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QAbstractButton;
class QPushButton;
class QWidget;

// The outline of buttons and cards: corner radius and border.
struct ShapeStyle {
    int radius = 8;
    int borderWidth = 1;
    QColor borderColor;
    QString styleSheet() const;  // the border declarations, for a rule's body
};

struct ButtonStyle {
    QSize minimumSize;
    QString styleSheet;
    void applyTo(QAbstractButton* button) const;
};

// Made at first use and shared by every user for the rest of the run.
const ShapeStyle& roundedRectangleShaped();
const ButtonStyle& standOutButtonStyle();
const ButtonStyle& outLineButtonStyle();

class CustomButtons {
public:
    // A raised button labelled `label`, or "general.confirm" translated now when none is given.
    static QPushButton* confirm(std::function<void()> onPressed,
                                std::optional<QString> label = std::nullopt,
                                QWidget* parent = nullptr);
};
