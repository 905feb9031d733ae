/*
 * Paints a report onto a single A4 page and returns the PDF as bytes. The type picks the
 * orientation, the title and the block under the table: a timeline for digitacho, a stamp box for
 * anything else. Positions are computed in device dots through mm(), and the painter's scale is
 * applied on top, so the page size is divided by that scale before anything is placed. An empty
 * result means that the margins could not be met.
 */
#include "report_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace {

// Dots per inch, shared by the writer and mm(). If the two differed, every length on the page
// would come out wrong.
constexpr int kResolution = 300;

// 25.4 mm are one inch, so mm(25.4) is 300 dots and mm(10) about 118.
double mm(double millimetres) {
    return millimetres * kResolution / 25.4;
}

QFont fontOf(double points, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Hours are not wrapped at a day, and minutes are padded: 125 gives "2:05 (125 min)".
QString durationText(qint64 minutes) {
    return QStringLiteral("%1:%2 (%3 min)")
        .arg(minutes / 60)
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(minutes);
}

QString timeText(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A tachograph-like strip: the trip as a bar on the hours it spans.
void drawTimeline(QPainter& painter, const QRectF& area, const ServerReport& report) {
    // Rounds down to the full hour: 08:20:15 loses 1215 seconds and becomes 08:00:00.
    const QDateTime from =
        report.start.addSecs(-report.start.time().minute() * 60 - report.start.time().second());
    // Goes on to the next full hour: 10:05:30 gains 3600 - 330 seconds and becomes 11:00:00. An
    // end at exactly 10:00:00 also moves to 11:00:00.
    const QDateTime to =
        report.end.addSecs(3600 - report.end.time().minute() * 60 - report.end.time().second());
    // At least one hour, so that xOf never divides by zero or a negative span when a report ends
    // before it starts.
    const double span = qMax<qint64>(from.secsTo(to), 3600);
    // Linear over the strip: on an axis from 08:00 to 11:00, 08:20 lies 1200 / 10800, or a ninth,
    // of the width from the left.
    const auto xOf = [&](const QDateTime& t) {
        return area.left() + area.width() * from.secsTo(t) / span;
    };

    painter.setPen(QPen(Qt::black, mm(0.3)));
    painter.drawRect(area);
    painter.setFont(fontOf(8));
    // `to` itself gets no tick, as the frame's right edge already marks it.
    for (QDateTime hour = from; hour < to; hour = hour.addSecs(3600)) {
        const double x = xOf(hour);
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() - mm(3)));
        painter.drawText(QPointF(x + mm(0.8), area.bottom() - mm(1)),
                         hour.toString(QStringLiteral("HH:mm")));
    }
    // The bar ends at 60% of the height, which keeps it clear of the ticks and hour labels along
    // the bottom.
    const QRectF trip(QPointF(xOf(report.start), area.top() + area.height() * 0.25),
                      QPointF(xOf(report.end), area.top() + area.height() * 0.6));
    painter.fillRect(trip, QColor(0x00, 0x97, 0xE0));
}

}  // namespace

QByteArray renderReportPdf(const ServerReport& report, const ReportPdfOptions& options) {
    const bool digitacho = options.type == QLatin1String("digitacho");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer and painter live in an inner block so that both are gone before `bytes` is
        // returned. The painter is destroyed first, which finishes the document while the writer
        // still exists.
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setCreator(QStringLiteral("VARO report server"));
        writer.setTitle(QStringLiteral("Report %1").arg(report.id));
        const QPageLayout layout(
            QPageSize(QPageSize::A4), digitacho ? QPageLayout::Landscape : QPageLayout::Portrait,
            QMarginsF(options.left, options.top, options.right, options.bottom),
            QPageLayout::Millimeter);
        // Has to be settled before the painter starts on the page. The caller takes the empty
        // array as "no room".
        if (!writer.setPageLayout(layout) || writer.width() <= 0 || writer.height() <= 0) {
            return {};
        }

        QPainter painter(&writer);
        painter.scale(options.scale, options.scale);
        // The painter multiplies by the scale, so the size is divided by it here: at scale 2 the
        // page is half as many units wide, and the frame still fills the printable area. Lengths
        // from mm() do grow, so a 6 mm inset prints as 12 mm.
        const QRectF page(0, 0, writer.width() / options.scale, writer.height() / options.scale);

        // The frame shows where the margins put the printable area.
        painter.setPen(QPen(Qt::darkGray, mm(0.2)));
        // Moves the frame in by half its pen width, so the whole stroke stays on the printable
        // area.
        painter.drawRect(page.adjusted(mm(0.1), mm(0.1), -mm(0.1), -mm(0.1)));

        const double inset = mm(6);
        // y is the running top edge of the next block; each block adds its own height after
        // drawing.
        double y = inset;
        painter.setPen(Qt::black);
        painter.setFont(fontOf(18, true));
        painter.drawText(QPointF(inset, y + mm(7)),
                         digitacho ? QStringLiteral("運行記録 (デジタコ) / Service record")
                                   : QStringLiteral("運行報告書 / Service report"));
        painter.setFont(fontOf(9));
        painter.drawText(QPointF(page.width() - inset - mm(40), y + mm(7)),
                         QStringLiteral("type: %1").arg(options.type));
        y += mm(14);

        const QList<QPair<QString, QString>> rows = {
            {QStringLiteral("車両番号 Car number"), report.carNumber},
            {QStringLiteral("運転者 Driver"), report.driverName},
            {QStringLiteral("開始 Start"), timeText(report.start)},
            {QStringLiteral("終了 End"), timeText(report.end)},
            {QStringLiteral("運行時間 Duration"), durationText(report.duration)},
            {QStringLiteral("ID"), report.id},
        };
        const double rowHeight = mm(10);
        const double valueX = inset + mm(55);
        painter.setPen(QPen(Qt::black, mm(0.2)));
        for (const auto& [label, value] : rows) {
            painter.setFont(fontOf(10));
            painter.drawText(QPointF(inset, y + mm(7)), label);
            painter.setFont(fontOf(13, true));
            painter.drawText(QPointF(valueX, y + mm(7)), value);
            painter.drawLine(QPointF(inset, y + rowHeight),
                             QPointF(page.width() - inset, y + rowHeight));
            y += rowHeight;
        }
        y += mm(8);

        if (digitacho) {
            drawTimeline(painter, QRectF(inset, y, page.width() - 2 * inset, mm(25)), report);
        } else {
            const QRectF stamp(page.width() - inset - mm(30), y, mm(30), mm(30));
            painter.drawRect(stamp);
            painter.setFont(fontOf(9));
            painter.drawText(stamp.adjusted(0, mm(1), 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                             QStringLiteral("確認印"));
        }
    }
    return bytes;
}
