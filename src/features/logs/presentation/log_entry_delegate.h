#pragma once
// Draws one log entry as a card: the message in at most two lines, cut with an ellipsis, and
// under it "Level." with the level's name and the entry's local time.

#include <QFont>
#include <QStringList>
#include <QStyledItemDelegate>

class LogEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kMaxTitleLines = 2;
    // Outer spacing of the card within its row.
    static constexpr int kCardMarginX = 8;
    static constexpr int kCardMarginY = 4;

    // Where everything of one card goes, and the texts as they are drawn.
    struct Card {
        QRect card;
        QRect title;
        QRect subtitle;
        QRect time;
        QStringList titleLines;
        QString subtitleText;
        QString timeText;
    };

    explicit LogEntryDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // Every card is as high as a two-line message needs, so the list can take one height for
    // all rows instead of measuring 10000 of them.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A message quotes the server's text: its tooltip stays plain.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    Card layout(const QRect& row, const QModelIndex& index) const;

    QFont titleFont() const { return _titleFont; }
    QFont subtitleFont() const { return _subtitleFont; }

    // `text` wrapped to `width` in `font`, at most `maxLines` lines; when it needs more, the last
    // one ends with an ellipsis.
    static QStringList wrapAndElide(const QString& text, const QFont& font, int width,
                                    int maxLines);

private:
    int _rowHeight() const;

    QFont _titleFont;
    QFont _subtitleFont;
};
