#pragma once
// What a user reads in the tooltip Qt shows now: the text of its label, as rendered when Qt takes
// it for rich text. Empty when no tooltip is shown.

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

inline QString shownToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (!label || label->objectName() != QLatin1String("qtooltip_label") || !label->isVisible())
            continue;
        const bool rich =
            label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (!rich) return label->text();
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText().trimmed();
    }
    return {};
}

// Asks `viewport` for the tooltip at `point`, as a resting mouse does.
inline void askForToolTip(QWidget* viewport, const QPoint& point) {
    QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
    QApplication::sendEvent(viewport, &event);
}
