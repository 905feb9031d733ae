/*
 * Turns the theme's colours into style sheet text and puts it on buttons. A ShapeStyle supplies
 * the border declarations, the two button styles embed them in full rules, and applyTo sets the
 * result on a widget. The styles are function statics, so the colours are read once, at first use.
 */
#include "common_widgets/custom_buttons.h"

#include <QPushButton>

#include "common_widgets/app_theme.h"
#include "platform/localization.h"

QString ShapeStyle::styleSheet() const {
    // Radius 8, width 1 and #9e9e9e give "border: 1px solid #9e9e9e; border-radius: 8px;", ready
    // to drop into a rule.
    return QStringLiteral("border: %1px solid %2; border-radius: %3px;")
        .arg(borderWidth)
        .arg(theme::css(borderColor))
        .arg(radius);
}

void ButtonStyle::applyTo(QAbstractButton* button) const {
    button->setMinimumSize(minimumSize);
    button->setStyleSheet(styleSheet);
    button->setCursor(Qt::PointingHandCursor);
}

const ShapeStyle& roundedRectangleShaped() {
    static const ShapeStyle shape{8, 1, QColor(0x9E, 0x9E, 0x9E)};
    return shape;
}

const ButtonStyle& standOutButtonStyle() {
    static const ButtonStyle style{
        QSize(100, 50),
        QStringLiteral("QPushButton { background-color: %1; color: white; %2 padding: 10px 15px; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:pressed { background-color: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(theme::css(theme::primary()), roundedRectangleShaped().styleSheet(),
                 theme::css(theme::primary().lighter(110)),
                 theme::css(theme::primary().darker(120)), theme::css(theme::focusRing()))};
    return style;
}

const ButtonStyle& outLineButtonStyle() {
    // A copy, so that the blue border does not leak into the grey shape the other style shares.
    ShapeStyle shape = roundedRectangleShaped();
    shape.borderColor = theme::primary();
    static const ButtonStyle style{
        standOutButtonStyle().minimumSize,
        QStringLiteral("QPushButton { background-color: white; color: %1; %2 padding: 10px 15px; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:pressed { background-color: %4; }"
                       "QPushButton:focus { border: 2px solid %5; }")
            .arg(theme::css(theme::primary()), shape.styleSheet(), QStringLiteral("#f0f9fd"),
                 QStringLiteral("#d9f0fa"), theme::css(theme::focusRing()))};
    return style;
}

QPushButton* CustomButtons::confirm(std::function<void()> onPressed, std::optional<QString> label,
                                    QWidget* parent) {
    auto* button =
        new QPushButton(label.value_or(translate(QStringLiteral("general.confirm"))), parent);
    // A caller that needs another object name sets it afterwards, as the error details dialog
    // does.
    button->setObjectName(QStringLiteral("confirmButton"));
    button->setFont(theme::font(20, QFont::Bold));
    standOutButtonStyle().applyTo(button);
    // An empty function is left unconnected, because calling it would throw. With the button as
    // context, the connection ends when the button is destroyed.
    if (onPressed) QObject::connect(button, &QPushButton::clicked, button, std::move(onPressed));
    return button;
}
