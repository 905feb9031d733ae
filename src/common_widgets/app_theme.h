#pragma once
// The look every screen shares: the agent's colours and fonts, and the one place that makes
// Japanese text come out in a Japanese face rather than whatever CJK font the system finds.

#include <QColor>
#include <QFont>
#include <QString>

// The brand blue.
inline constexpr QRgb kPrimaryColor = 0xFF0097E0;

namespace theme {

QColor primary();     // the brand blue, 0xFF0097E0
QColor danger();      // alert bars
QColor warning();     // alert bars about something the user can put right
QColor focusRing();   // the outline of the control that holds the keyboard
QColor toastSave();   // green
QColor toastReset();  // blue
QColor textColor();   // body text on white
QColor mutedText();   // secondary text and borders

// The application font at `pixelSize`, so every view keeps the same family list.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospace(int pixelSize);

// "#0097e0", for style sheets.
QString css(const QColor& color);

// Puts a Japanese face on the application font; calling it again changes nothing.
void applyApplicationFont();

}  // namespace theme
