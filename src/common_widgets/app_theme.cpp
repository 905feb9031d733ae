#include "common_widgets/app_theme.h"

#include <QApplication>
#include <QFontDatabase>


namespace theme {

QColor primary() {
    return QColor::fromRgba(kPrimaryColor);
}
QColor danger() {
    return QColor(0xD3, 0x2F, 0x2F);
}

QColor focusRing() {
    return primary().darker(160);
}

QColor warning() {
    // Dark enough for white text.
    return QColor(0xb2, 0x5e, 0x02);
}
QColor toastSave() {
    return QColor(0x43, 0xA0, 0x47);
}
QColor toastReset() {
    return QColor(0x1E, 0x88, 0xE5);
}
QColor textColor() {
    return QColor(0x21, 0x21, 0x21);
}
QColor mutedText() {
    return QColor(0x75, 0x75, 0x75);
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont monospace(int pixelSize) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Japanese in a server's answer would otherwise fall back to a Chinese face.
    f.setFamilies(
        {f.family(), QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("MS Gothic")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixelSize);
    return f;
}

QString css(const QColor& color) {
    return color.name(QColor::HexRgb);
}

void applyApplicationFont() {
    static bool applied = false;
    if (applied) return;
    applied = true;
    QFont f = QApplication::font();
    // Noto CJK JP carries Latin too, so both languages share one face where it is installed;
    // the Windows faces follow for machines without it.
    f.setFamilies({QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Yu Gothic UI"),
                   QStringLiteral("Meiryo UI"), QStringLiteral("Segoe UI"),
                   QStringLiteral("DejaVu Sans")});
    f.setPixelSize(14);
    QApplication::setFont(f);
}

}  // namespace theme
