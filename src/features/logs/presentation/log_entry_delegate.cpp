/*
 * Draws each log entry as a card: the message on top, and below it one line with the subtitle at
 * the left and the time at the right. layout turns a row's rectangle and the model's data into
 * rectangles and texts already cut to fit, and paint draws just those. sizeHint takes its height
 * from _rowHeight, which adds up the same margins, gaps and font heights that layout uses, so a
 * change to the vertical arrangement has to be made in both.
 */
#include "features/logs/presentation/log_entry_delegate.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/plain_text.h"
#include "features/logs/presentation/log_list_model.h"
#include "platform/log_store.h"

namespace {

// Inside the card, as a list row with three lines lays out its text.
constexpr int kPaddingX = 16;
constexpr int kPaddingY = 10;
constexpr int kLineGap = 4;
// The least space kept between the subtitle's area and the time.
constexpr int kTimeGap = 12;
constexpr qreal kRadius = 4;

QString timeText(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// Measuring and drawing both use these two fonts and not the view's option.font; text measured in
// one font and drawn in another would no longer fit its lines.
LogEntryDelegate::LogEntryDelegate(QObject* parent)
    : QStyledItemDelegate(parent), _titleFont(theme::font(16)), _subtitleFont(theme::font(14)) {}

// Breaks the text into at most `maxLines` lines, of which only the last can get an ellipsis. The
// layout finds where the lines break; the strings are then cut out of `flow` by those positions.
QStringList LogEntryDelegate::wrapAndElide(const QString& text, const QFont& font, int width,
                                           int maxLines) {
    if (width <= 0 || maxLines <= 0) return {};
    // Line feeds in a message (server answers, error details) still break the line, the way
    // the layout understands it.
    QString flow = text;
    flow.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(flow, font);
    QTextOption option;
    // A word wider than the line, such as a long path, is broken inside instead of running out of
    // the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLine> lines;
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // Each line needs its width before the next is created, because the next begins where this
        // one ends.
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();

    QStringList out;
    for (int i = 0; i < lines.size(); ++i) {
        const QTextLine& line = lines[i];
        const bool last = i == lines.size() - 1;
        // Text remains beyond this line: one that starts at 40 and is 45 long ends at 85, so a
        // text of 100 characters goes on.
        const bool moreFollows = line.textStart() + line.textLength() < flow.size();
        const int end = line.textStart() + line.textLength();
        // The separator is looked for both inside the line and just after it. With one line
        // allowed, "Failed", a line feed and "retry later" count as broken here and give
        // "Failed…", not "Failed retry…".
        const bool brokenHere =
            flow.mid(line.textStart(), line.textLength()).contains(QChar::LineSeparator) ||
            (end < flow.size() && flow.at(end) == QChar::LineSeparator);
        if (last && moreFollows && !brokenHere) {
            // A wrapped message runs on in this line until the ellipsis.
            QString rest = flow.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            // Later line feeds have become spaces and runs of spaces shrink to one, so the
            // remainder reads as a single line. If it then fits the width, elidedText adds no
            // ellipsis.
            out.append(QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width));
        } else if (last && moreFollows) {
            // The line ends at a line feed: its own text, with the ellipsis saying more follows.
            QString piece = flow.mid(line.textStart(), line.textLength());
            piece.remove(QChar::LineSeparator);
            piece = piece.trimmed();
            const QFontMetrics metrics(font);
            const QString ellipsis(QChar(0x2026));
            // elidedText would leave a piece that fits unchanged, so the ellipsis is added by hand
            // and characters go from the end until both fit. An empty piece leaves the ellipsis
            // alone.
            while (!piece.isEmpty() && metrics.horizontalAdvance(piece + ellipsis) > width)
                piece.chop(1);
            out.append(piece + ellipsis);
        } else {
            QString piece = flow.mid(line.textStart(), line.textLength());
            piece.remove(QChar::LineSeparator);
            // Trimming also drops the space at which the line was wrapped.
            out.append(piece.trimmed());
        }
    }
    return out;
}

// Counts the full kMaxTitleLines even for a short message, so the height depends on the fonts
// alone and is the same for each row.
int LogEntryDelegate::_rowHeight() const {
    const QFontMetrics title(_titleFont);
    const QFontMetrics subtitle(_subtitleFont);
    return 2 * kCardMarginY + 2 * kPaddingY + kMaxTitleLines * title.lineSpacing() + kLineGap +
           subtitle.lineSpacing();
}

QSize LogEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), _rowHeight()};
}

LogEntryDelegate::Card LogEntryDelegate::layout(const QRect& row, const QModelIndex& index) const {
    Card c;
    c.card = row.adjusted(kCardMarginX, kCardMarginY, -kCardMarginX, -kCardMarginY);
    const QRect content = c.card.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    const QFontMetrics title(_titleFont);
    const QFontMetrics subtitle(_subtitleFont);

    c.titleLines = wrapAndElide(index.data(LogListModel::MessageRole).toString(), _titleFont,
                                content.width(), kMaxTitleLines);
    // Keeps the room of all the title lines whether or not they are used, which puts the second
    // line at the same height in each card.
    c.title =
        QRect(content.left(), content.top(), content.width(), kMaxTitleLines * title.lineSpacing());

    // QRect::bottom() is the last row of pixels inside, hence the 1: a title at 20 with height 40
    // has its bottom at 59, and the subtitle starts at 64.
    const int subtitleTop = c.title.bottom() + 1 + kLineGap;
    c.timeText = timeText(index.data(LogListModel::TimeRole).toDateTime());
    // The time is measured first and the subtitle gets what is left: of 300 pixels, a time of 120
    // and the gap of 12 leave 168. In a very narrow card the subtitle's width stops at zero.
    const int timeWidth = std::min(subtitle.horizontalAdvance(c.timeText), content.width());
    c.time = QRect(content.right() + 1 - timeWidth, subtitleTop, timeWidth, subtitle.lineSpacing());
    c.subtitle = QRect(content.left(), subtitleTop,
                       std::max(0, content.width() - timeWidth - kTimeGap), subtitle.lineSpacing());
    c.subtitleText = subtitle.elidedText(index.data(LogListModel::SubtitleRole).toString(),
                                         Qt::ElideRight, c.subtitle.width());
    return c;
}

void LogEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const Card c = layout(option.rect, index);
    const bool error = index.data(LogListModel::LevelRole).toInt() == int(LogLevel::error);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A soft edge below the card, like a raised card has.
    QPainterPath shadow;
    // Filled before the card and one pixel lower, so that only its lower edge stays visible.
    shadow.addRoundedRect(QRectF(c.card).translated(0, 1), kRadius, kRadius);
    painter->fillPath(shadow, QColor(0, 0, 0, 40));
    QPainterPath card;
    card.addRoundedRect(QRectF(c.card), kRadius, kRadius);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool selected = option.state & QStyle::State_Selected;
    // Selection wins over hovering when a row has both.
    painter->fillPath(card, selected  ? QColor(0xD6, 0xEC, 0xFA)
                            : hovered ? QColor(0xF5, 0xF9, 0xFC)
                                      : QColor(Qt::white));
    if (selected) painter->strokePath(card, QPen(theme::primary(), 1.5));
    if (error) {
        // A stripe on the left edge finds errors in a long list at a glance.
        painter->setClipPath(card);
        // The clip rounds the stripe's left corners like the card's; it is switched off before the
        // texts are drawn.
        painter->fillRect(QRect(c.card.left(), c.card.top(), 4, c.card.height()), theme::danger());
        painter->setClipping(false);
    }

    painter->setFont(_titleFont);
    painter->setPen(theme::textColor());
    const int lineHeight = QFontMetrics(_titleFont).lineSpacing();
    for (int i = 0; i < c.titleLines.size(); ++i) {
        const QRect line(c.title.left(), c.title.top() + i * lineHeight, c.title.width(),
                         lineHeight);
        // The lines were cut to this width in layout, so nothing is shortened here.
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, c.titleLines[i]);
    }

    painter->setFont(_subtitleFont);
    painter->setPen(error ? theme::danger() : theme::mutedText());
    painter->drawText(c.subtitle, Qt::AlignLeft | Qt::AlignVCenter, c.subtitleText);
    painter->setPen(theme::mutedText());
    painter->drawText(c.time, Qt::AlignRight | Qt::AlignVCenter, c.timeText);
    painter->restore();
}

bool LogEntryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    // The base class handles the event only when showPlainToolTip returns false.
    return showPlainToolTip(event, view, option, index) ||
           QStyledItemDelegate::helpEvent(event, view, option, index);
}
