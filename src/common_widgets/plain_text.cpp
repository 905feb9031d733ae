#include "common_widgets/plain_text.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QToolTip>

QString plainToolTip(const QString& text) {
    // Qt decides by the same guess: what it would not take for markup is shown as it is.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

QString plainMenuText(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool showPlainToolTip(QHelpEvent* event, QAbstractItemView* view,
                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!event || !view || event->type() != QEvent::ToolTip) return false;
    const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    QToolTip::showText(event->globalPos(), plainToolTip(text), view->viewport(), option.rect);
    event->setAccepted(!text.isEmpty());
    return true;
}
