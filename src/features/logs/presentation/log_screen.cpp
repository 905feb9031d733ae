/*
 * Builds the log page in its constructor: a coloured bar with its buttons on top and a viewer
 * filling the rest. The page and the viewer share the store read from the scope, and the clear
 * button acts on that store rather than on the viewer. The bar's icons are painted by small
 * helpers over one canvas setup. Translated texts are set once while building and again from the
 * language watch.
 */
#include "features/logs/presentation/log_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_watch.h"
#include "features/logs/data/log_provider.h"
#include "features/logs/presentation/audit_export_dialog.h"
#include "features/logs/presentation/log_viewer.h"
#include "platform/localization.h"
#include "platform/log_store.h"
#include "routing/navigator.h"
#include "state/scope.h"

namespace {

constexpr int kBarHeight = 56;
constexpr int kIconSize = 24;

// The two bar icons, drawn rather than shipped: the toolkit has no clear-all icon of its own.
QIcon barIcon(const std::function<void(QPainter&)>& draw) {
    // 48 by 48 real pixels at ratio 2 make a canvas of 24 by 24 units, the range the drawing
    // functions below use. The ratio has to be set before the painter opens, or the shapes would
    // fill only a quarter of the pixmap.
    QPixmap pixmap(kIconSize * 2, kIconSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Square caps add half the pen's width, one unit, at each end: a line from 8 to 21 covers 7 to
    // 22.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    draw(painter);
    return QIcon(pixmap);
}

QIcon backIcon() {
    return barIcon([](QPainter& p) {
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF{QPointF(12, 4), QPointF(4, 12), QPointF(12, 20)});
    });
}

// Three staggered bars, as the usual "clear all" sign.
QIcon clearAllIcon() {
    return barIcon([](QPainter& p) {
        p.drawLine(QPointF(8, 7), QPointF(21, 7));
        p.drawLine(QPointF(6, 12), QPointF(19, 12));
        p.drawLine(QPointF(4, 17), QPointF(17, 17));
    });
}

// An arrow down into a tray: the history saved to a file.
QIcon exportIcon() {
    return barIcon([](QPainter& p) {
        p.drawLine(QPointF(12, 3), QPointF(12, 15));
        p.drawPolyline(QPolygonF{QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)});
        p.drawPolyline(QPolygonF{QPointF(4, 15), QPointF(4, 20), QPointF(20, 20), QPointF(20, 15)});
    });
}

QToolButton* barButton(const QString& name, const QIcon& icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    // With the 20px radius below, the 40px square gives a round hover spot; the 56px bar leaves
    // 8px above and below it.
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                       "QToolButton:hover { background-color: rgba(255, 255, 255, 40); }"
                       "QToolButton:pressed { background-color: rgba(255, 255, 255, 80); }"));
    return button;
}

}  // namespace

LogScreen::LogScreen(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _store(scope.read(logProvider)) {
    setObjectName(QStringLiteral("LogScreen"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("logScreenBar"));
    bar->setFixedHeight(kBarHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the bar's object name, since a bare background colour would also reach
    // the buttons and the title inside.
    bar->setStyleSheet(QStringLiteral("#logScreenBar { background-color: %1; }")
                           .arg(theme::css(theme::primary())));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);

    auto* back = barButton(QStringLiteral("logScreenBack"), backIcon(), bar);
    connect(back, &QToolButton::clicked, this, [] {
        if (Navigator* navigator = globalContext()) navigator->pop();
    });
    row->addWidget(back);

    auto* title = new QLabel(QStringLiteral("My Logs"), bar);
    title->setObjectName(QStringLiteral("logScreenTitle"));
    title->setFont(theme::font(20, QFont::Medium));
    title->setStyleSheet(QStringLiteral("color: white;"));
    row->addWidget(title, 1);

    auto* exportHistory = barButton(QStringLiteral("exportHistoryButton"), exportIcon(), bar);
    // The scope is held by reference, so it has to live as long as this button can be clicked.
    connect(exportHistory, &QToolButton::clicked, this, [&scope] { showAuditExportDialog(scope); });
    row->addWidget(exportHistory);

    auto* clear = barButton(QStringLiteral("clearLogsButton"), clearAllIcon(), bar);
    // The store tells every open viewer, this one included, that it is now empty.
    connect(clear, &QToolButton::clicked, this, [this] { _store->clear(); });
    row->addWidget(clear);
    // It asks nothing before it deletes: the tooltip has to say so.
    const auto describeClear = [clear, exportHistory] {
        // Both pointers are captured by value, because the language watch runs this lambda after
        // the constructor has returned.
        clear->setToolTip(translate(QStringLiteral("log_viewer.clear_all")));
        clear->setAccessibleName(clear->toolTip());
        exportHistory->setToolTip(translate(QStringLiteral("audit.open")));
        exportHistory->setAccessibleName(exportHistory->toolTip());
    };
    describeClear();
    layout->addWidget(bar);

    _viewer = new LogViewer(_store, this);
    layout->addWidget(_viewer, 1);

    // Comes last because the callback uses _viewer, which holds no value until the viewer is made.
    // The bar's title is a fixed text and is left out.
    watchLanguage(scope, this, [this, describeClear] {
        _viewer->retranslate();
        describeClear();
    });
}
