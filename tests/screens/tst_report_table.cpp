// The report table as a user scrolls it: the newest report, the last row, stays in view as new
// rows arrive, unless the user scrolled up to read an older one.

#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include "features/home/domain/report.h"
#include "features/home/presentation/report_table.h"
#include "test_app.h"

namespace {

QList<Report> reports(int first, int count) {
    QList<Report> list;
    for (int i = first; i < first + count; ++i) {
        Report report;
        report.id = QString::number(i);
        report.carNumber = QStringLiteral("品川 300 あ %1").arg(i);
        list.append(report);
    }
    return list;
}

}  // namespace

class TestReportTable : public QObject {
    Q_OBJECT

    std::unique_ptr<TestApp> app;
    std::unique_ptr<ReportTable> table;

    QScrollBar* scrollBar() const { return table->rows()->verticalScrollBar(); }
    bool atEnd() const { return scrollBar()->value() == scrollBar()->maximum(); }
    // Rows arrive as a fetch appends them.
    void arrive(int first, int count) {
        app->scope->set(reportListProvider,
                        ReportList::appendBatch(app->scope->read(reportListProvider),
                                                reports(first, count)));
        QApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() {
        app = std::make_unique<TestApp>();
        table = std::make_unique<ReportTable>(*app->scope);
        table->resize(960, 420);
        table->show();
        QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    }
    void cleanup() {
        table.reset();
        app.reset();
    }

    void newestRowStaysInViewUntilTheUserScrollsUp() {
        arrive(1, 20);
        QTRY_VERIFY(scrollBar()->maximum() > 0);
        QTRY_VERIFY(atEnd());
        arrive(21, 3);
        QTRY_VERIFY(atEnd());
        // Scrolled up to read an older report: the place is kept.
        scrollBar()->setValue(scrollBar()->maximum() / 2);
        const int place = scrollBar()->value();
        arrive(24, 3);
        QTest::qWait(20);
        QCOMPARE(scrollBar()->value(), place);
        // Back at the end, it follows again.
        scrollBar()->setValue(scrollBar()->maximum());
        arrive(27, 3);
        QTRY_VERIFY(atEnd());
    }
};

QTEST_MAIN(TestReportTable)
#include "tst_report_table.moc"
