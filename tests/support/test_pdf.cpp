/*
 * Draws the test pages into a byte array in memory. Resolution and layout are set before the
 * painter starts, and the drawing then uses the page rectangle in points.
 */
#include "test_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

QByteArray markedPdf(bool landscape, const QString& text, int pages) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Leaving this scope ends the painter and then the writer, so the PDF is complete in the
        // buffer before the bytes are returned.
        QPdfWriter writer(&buffer);
        // In points, so that the marks sit where the page's own coordinates say.
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                         landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF(), QPageLayout::Point));
        const QRect page = writer.pageLayout().fullRectPoints();
        QPainter painter(&writer);
        QFont font = painter.font();
        font.setPointSize(24);
        painter.setFont(font);
        const QSize block(page.width() / 3, page.height() / 4);
        for (int n = 1; n <= pages; ++n) {
            if (n > 1) writer.newPage();
            // Upright A4 is 595 by 842 points, so the block is 198 by 210 and starts at x = 30 on
            // page 1 and at 595 - 198 - 30 = 367 on page 2.
            const int left = n % 2 == 1 ? 30 : page.width() - block.width() - 30;
            painter.fillRect(QRect(QPoint(left, 30), block), Qt::black);
            painter.drawText(QPointF(60, page.height() / 2),
                             text + QStringLiteral(" page %1").arg(n));
        }
    }
    return bytes;
}
