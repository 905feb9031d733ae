#include "common_widgets/overlay_toast.h"

#include <QDialog>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/ui_clock.h"
#include "core/time_source.h"

namespace {
constexpr int kBottomGap = 20;
constexpr double kSideShare = 0.3;
constexpr int kRadius = 8;
}  // namespace

QColor OverlayToast::colorOf(ToastAction action) {
    return action == ToastAction::save ? theme::toastSave() : theme::toastReset();
}

OverlayToast::OverlayToast(QWidget* window, const QString& message, ToastAction action)
    : QWidget(window), _action(action) {
    setObjectName(QStringLiteral("overlayToast"));
    // A note, not a control: clicks go to whatever lies below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 12);
    _label = new QLabel(message, this);
    _label->setObjectName(QStringLiteral("overlayToastMessage"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    _label->setFont(theme::font(16));
    _label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(_label);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);

    window->installEventFilter(this);
    _place();
    show();
    raise();
}

QString OverlayToast::message() const {
    return _label->text();
}

void OverlayToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background());
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

bool OverlayToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) _place();
    return QWidget::eventFilter(watched, event);
}

void OverlayToast::_place() {
    QWidget* window = parentWidget();
    if (!window) return;
    const int left = int(kSideShare * window->width());
    const int width = window->width() - 2 * left;
    const int height =
        layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry(left, window->height() - kBottomGap - height, width, height);
}

QWidget* OverlayToast::mainWindowOf(QWidget* context) {
    // A dialog is small and its buttons sit where the toast would: the note belongs to the
    // window the dialog stands over.
    QWidget* window = context->window();
    while (qobject_cast<QDialog*>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

void showOverlaySnackbar(QWidget* context, const QString& message, ToastAction action) {
    if (!context) return;
    auto* toast = new OverlayToast(OverlayToast::mainWindowOf(context), message, action);
    // Each toast keeps its own two seconds, whatever came after it.
    uiClock().singleShot(OverlayToast::kLifetime, toast, [toast] {
        // Hidden while its shadow still exists, so the window repaints the shadow's area too:
        // deleting it outright drops the shadow first and leaves its outline on the screen.
        toast->hide();
        delete toast;
    });
}
