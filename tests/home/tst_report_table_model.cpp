// The report table's model: what each change of the report list tells the views, under Qt's own
// model tester, and what each cell shows.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"
#include "model_check.h"
#include "test_app.h"

namespace rt = report_table;

namespace {

// Car number and driver name are built from the id, so report("1") carries "品川 300 あ 1" and
// "Driver 1", which cellsShowTheReport expects. The times are the same for every report and agree
// with the duration: 08:05 to 09:35 is 90 minutes.
Report report(const QString& id, std::optional<bool> mark = std::nullopt) {
    QJsonObject json{{QStringLiteral("id"), id},
                     {QStringLiteral("car_number"), QStringLiteral("品川 300 あ ") + id},
                     {QStringLiteral("driver_name"), QStringLiteral("Driver ") + id},
                     {QStringLiteral("start"), QStringLiteral("2026-12-15 08:05:00")},
                     {QStringLiteral("end"), QStringLiteral("2026-12-15 09:35:00")},
                     {QStringLiteral("duration"), 90}};
    return Report::fromJson(json).copyWith(mark);
}

// Ids are consecutive numbers: reports(4, 2) yields "4" and "5" and so continues reports(1, 3)
// without a repeat.
QList<Report> reports(int first, int count) {
    QList<Report> list;
    for (int i = first; i < first + count; ++i) list.append(report(QString::number(i)));
    return list;
}

// Reads the reports back through the model in row order. The id is dereferenced unchecked, so each
// report in these tests must have one.
QStringList shownIds(const ReportTableModel& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.append(*model.report(row).id);
    return ids;
}

// Keeps three states apart: printed, not printed, and no mark at all. An invalid QVariant would
// turn into false through toBool(), so it is tested first.
std::optional<bool> shownMark(const ReportTableModel& model, int row) {
    const QVariant mark = model.index(row, rt::printed).data(ReportTableModel::MarkRole);
    return mark.isValid() ? std::optional<bool>(mark.toBool()) : std::nullopt;
}

QStringList ids(const QList<Report>& list) {
    QStringList result;
    for (const Report& r : list) result.append(*r.id);
    return result;
}

}  // namespace

class TestReportTableModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each change of the list reaches the views as the smallest change that says it: a reset
    // would lose the user's place and selection in a table that changes every minute.
    void listChangesTouchOnlyTheirRows_data() {
        QTest::addColumn<QList<Report>>("before");
        QTest::addColumn<QList<Report>>("after");
        QTest::addColumn<int>("removed");  // from the front
        QTest::addColumn<int>("inserted");  // at the end
        QTest::addColumn<int>("marksChanged");

        const QList<Report> three = reports(1, 3);
        // The + binds tighter than <<, so the joined list is a single cell of the row.
        QTest::newRow("batch appended") << three << three + reports(4, 2) << 0 << 2 << 0;
        QList<Report> marked = three;
        // Changes the copy only; `three` stays unmarked for the rows below.
        marked[1] = marked[1].copyWith(false);
        QTest::newRow("one mark") << three << marked << 0 << 0 << 1;
        // The list keeps the newest 49: a batch pushes the oldest out.
        const QList<Report> full = reports(1, 49);
        // 49 reports and 2 new ones make 51, so "1" and "2" leave at the front while "50" and "51"
        // join at the end.
        QTest::newRow("oldest trimmed")
            << full << ReportList::appendBatch(full, reports(50, 2)) << 2 << 2 << 0;
        QTest::newRow("logout empties") << three << QList<Report>{} << 3 << 0 << 0;
        // The lists share no id, so all three old rows go and both new ones come, still without a
        // reset.
        QTest::newRow("another account's list") << three << reports(7, 2) << 3 << 2 << 0;
        QTest::newRow("same list again") << three << three << 0 << 0 << 0;
    }
    void listChangesTouchOnlyTheirRows() {
        QFETCH(QList<Report>, before);
        QFETCH(QList<Report>, after);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(int, marksChanged);
        TestApp app;
        app.scope->set(reportListProvider, before);
        ReportTableModel model(*app.scope);
        checkModel(&model);
        // The spies start after the model has taken in `before`, so they count only what the next
        // set() causes.
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        app.scope->set(reportListProvider, after);

        QCOMPARE(shownIds(model), ids(after));
        QCOMPARE(resets.size(), 0);
        int removedRows = 0;
        // rowsRemoved carries parent, first and last row, both ends included: rows 0 to 1 count as
        // 1 - 0 + 1 = 2. The rows may go in one signal or several, but each must start at row 0.
        for (const QList<QVariant>& signal : removals) {
            QCOMPARE(signal.at(1).toInt(), 0);
            removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        }
        QCOMPARE(removedRows, removed);
        int insertedRows = 0;
        // Only the total is counted here; a row put in the wrong place already fails the
        // comparison of ids above.
        for (const QList<QVariant>& signal : insertions)
            insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
        QCOMPARE(insertedRows, inserted);
        // This counts signals, not cells. The loop below holds each signal to one cell, so
        // together they prove one signal per changed mark.
        QCOMPARE(changes.size(), marksChanged);
        for (const QList<QVariant>& signal : changes) {
            const auto first = signal.at(0).value<QModelIndex>();
            const auto last = signal.at(1).value<QModelIndex>();
            QCOMPARE(first, last);
            QCOMPARE(first.column(), int(rt::printed));
            // In Qt an empty role list means that every role may have changed, so the signal has
            // to name the mark's role alone.
            QCOMPARE(signal.at(2).value<QList<int>>(), QList<int>{ReportTableModel::MarkRole});
        }
        // Checks all rows and not just the changed one, so marks must also stay with their reports
        // when rows above them are removed.
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(shownMark(model, row), after[row].isPrinted);
    }

    // What a row shows and what a screen reader says of its marks.
    void cellsShowTheReport_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("car") << int(rt::carNumber) << int(Qt::DisplayRole)
                             << QVariant(QStringLiteral("品川 300 あ 1"));
        QTest::newRow("driver") << int(rt::driverName) << int(Qt::DisplayRole)
                                << QVariant(QStringLiteral("Driver 1"));
        // The stored "2026-12-15 08:05:00" is shown without its year and seconds.
        QTest::newRow("start") << int(rt::start) << int(Qt::DisplayRole)
                               << QVariant(QStringLiteral("12/15 08:05"));
        // A mark of false must arrive as a valid value, distinct from the invalid QVariant of a
        // report without a mark.
        QTest::newRow("mark") << int(rt::printed) << int(ReportTableModel::MarkRole)
                              << QVariant(false);
        QTest::newRow("gap shows nothing") << int(rt::gap) << int(Qt::DisplayRole) << QVariant();
        QTest::newRow("no edit role") << int(rt::carNumber) << int(Qt::EditRole) << QVariant();
    }
    void cellsShowTheReport() {
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        TestApp app;
        app.scope->set(reportListProvider, QList<Report>{report(QStringLiteral("1"), false)});
        ReportTableModel model(*app.scope);
        checkModel(&model);
        QCOMPARE(model.index(0, column).data(role), expected);
        // Row 1 lies past the only report, so there must be no data for it in any of the tested
        // columns and roles.
        QCOMPARE(model.index(1, column).data(role), QVariant());
    }
};

QTEST_GUILESS_MAIN(TestReportTableModel)
#include "tst_report_table_model.moc"
