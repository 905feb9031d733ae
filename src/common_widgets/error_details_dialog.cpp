/*
 * Shows a long text in a scrolling, selectable box with copy and close buttons, and lets a
 * coroutine wait until the dialog is gone. The constructor measures the text in a separate
 * document to fix the box height before anything is shown. Copying sets a flag from which
 * _showCopyState redraws the button. showErrorDetailsDialog ties both ends of the dialog's life to
 * one latch and resumes when it fires.
 */
#include "common_widgets/error_details_dialog.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <QCoroSignal>

#include "common_widgets/app_theme.h"
#include "common_widgets/custom_buttons.h"
#include "platform/localization.h"
#include "core/async.h"

namespace {

// Padding on each side of the text box; the width and height sums below count it twice.
constexpr int kInset = 12;

// Drawn rather than taken from the platform theme, which has no copy or check icon on Windows.
QIcon drawnIcon(bool check) {
    // A 48 by 48 pixel image with ratio 2 is painted in 24 by 24 coordinates, so the icon stays
    // sharp on dense screens.
    const qreal ratio = 2.0;
    QPixmap pixmap(QSize(24, 24) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme::primary(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    if (check) {
        QPainterPath mark;
        mark.moveTo(4.5, 12.5);
        mark.lineTo(9.5, 17.5);
        mark.lineTo(19.5, 6.5);
        painter.drawPath(mark);
    } else {
        // The front sheet is only an outline and would not hide a full sheet behind it, so the
        // back one is drawn as just its left and top edges.
        painter.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 2, 2);
        QPainterPath back;
        back.moveTo(5.5, 15.5);
        back.lineTo(5.5, 5.5);
        back.quadTo(5.5, 4.5, 6.5, 4.5);
        back.lineTo(14.5, 4.5);
        painter.drawPath(back);
    }
    return QIcon(pixmap);
}

}  // namespace

ErrorDetailsDialog::ErrorDetailsDialog(QString details, QWidget* parent)
    : AppDialog(parent), _details(std::move(details)) {
    setObjectName(QStringLiteral("errorDetailsDialog"));
    setTitle(translate(QStringLiteral("error.details_title")));

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("errorDetailsBox"));
    box->setStyleSheet(
        QStringLiteral("#errorDetailsBox { background-color: #f5f5f5; "
                       "border: 1px solid #e0e0e0; border-radius: 8px; }"));
    box->setFixedWidth(kBoxWidth);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(kInset, kInset, kInset, kInset);

    _text = new QTextEdit(box);
    _text->setObjectName(QStringLiteral("errorDetailsText"));
    _text->setReadOnly(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Focus only once clicked: opening with a blinking caret in a read-only text looks editable.
    _text->setFocusPolicy(Qt::ClickFocus);
    _text->setFrameShape(QFrame::NoFrame);
    _text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: #212121; }"));
    _text->setFont(theme::monospace(13));
    _text->setLineWrapMode(QTextEdit::WidgetWidth);
    _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Zero here and in the measuring document, so that both lay the text out alike.
    _text->document()->setDocumentMargin(0);
    _text->setPlainText(_details);
    boxLayout->addWidget(_text);

    // Short details keep the box small; long ones stop at the limit and scroll inside it.
    QTextDocument measure;
    measure.setDocumentMargin(0);
    measure.setDefaultFont(_text->font());
    measure.setPlainText(_details);
    // Takes off the padding, the 1px border on each side and the scroll bar: with a 16px bar, 600
    // - 24 - 2 - 16 = 558. Room for the bar is reserved even when none appears, so the text never
    // wraps into more lines than were measured.
    measure.setTextWidth(kBoxWidth - 2 * kInset - 2 -
                         _text->verticalScrollBar()->sizeHint().width());
    const int textHeight = int(std::ceil(measure.size().height())) + 4;
    // Text 100px high gives 104 with the spare 4, then 104 + 24 + 2 = 130. From 320px of text on,
    // the box stays at 350 and scrolls.
    box->setFixedHeight(std::min(kBoxMaxHeight, textHeight + 2 * kInset + 2));
    setBody(box);

    _copyButton = new QPushButton(this);
    _copyButton->setObjectName(QStringLiteral("copyButton"));
    _copyButton->setFont(theme::font(20, QFont::Bold));
    _copyButton->setIconSize(QSize(24, 24));
    outLineButtonStyle().applyTo(_copyButton);
    connect(_copyButton, &QPushButton::clicked, this, &ErrorDetailsDialog::_copyToClipboard);
    addButton(_copyButton);

    auto* close = CustomButtons::confirm([this] { reject(); },
                                         translate(QStringLiteral("general.close")), this);
    // Replaces the "confirmButton" name that CustomButtons::confirm gives.
    close->setObjectName(QStringLiteral("closeButton"));
    addButton(close);
    _showCopyState();
}

void ErrorDetailsDialog::_copyToClipboard() {
    // Qt hands the text to the system before setText returns: nothing is left to wait for.
    QGuiApplication::clipboard()->setText(_details, QClipboard::Clipboard);
    // The text is copied either way; only a dialog still on screen changes its button. Nothing
    // sets the flag back, so "copied" stays until the dialog closes.
    if (!isVisible()) return;
    _copied = true;
    _showCopyState();
}

void ErrorDetailsDialog::_showCopyState() {
    _copyButton->setIcon(drawnIcon(_copied));
    _copyButton->setText(
        translate(_copied ? QStringLiteral("general.copied") : QStringLiteral("general.copy")));
    _copyButton->setProperty("copied", _copied);
}

QCoro::Task<void> showErrorDetailsDialog(QString details) {
    auto* dialog = new ErrorDetailsDialog(std::move(details));
    async::Latch closed;
    QObject::connect(dialog, &QDialog::finished, &closed, &async::Latch::fired);
    // Covers a dialog destroyed without finishing, which would otherwise leave the caller waiting
    // forever.
    QObject::connect(dialog, &QObject::destroyed, &closed, &async::Latch::fired);
    // On false the dialog has already been deleted and must not be touched.
    if (!showOverNavigator(dialog)) co_return;
    co_await qCoro(&closed, &async::Latch::fired);
}
