// The home screen: its two faces, the report table with its texts, marks and print buttons, the
// poll ring in the header, and what the screen starts and stops.

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include "common_widgets/app_theme.h"
#include "common_widgets/language_widget.h"
#include "core/console.h"
#include "cups_fixture.h"
#include "features/home/application/timer_controller.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/language_toggle.h"
#include "features/home/presentation/progress_ring.h"
#include "features/home/presentation/report_row_delegate.h"
#include "features/home/presentation/report_table.h"
#include "features/home/presentation/report_table_layout.h"
#include "features/home/presentation/report_table_model.h"
#include "features/home/presentation/report_texts.h"
#include "features/home/presentation/table_header.h"
#include "listed_report.h"
#include "model_check.h"
#include "observed_printing.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "server/token_helper.h"
#include "shown_tooltip.h"
#include "test_app.h"

using namespace std::chrono_literals;
namespace rt = report_table;

namespace {

// The account that signInToPrint adds to the server and the token it stores in the app both use
// this value, so the app's requests carry a token the server knows.
const QString kToken = QStringLiteral("tok-home-page");

// Looks the key up in the language set at the moment of the call. Expected texts must therefore be
// built after a language switch, not kept from before it.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

// Builds a report whose fields all follow from its number, so a test can tell which report a row
// shows. Number 7 gives id r7, a start of 08:07, an end of 09:07 and 67 minutes. It sets no
// address, so such a report can be listed but not printed. Without a mark it counts as neither
// printed nor failed.
Report reportNumbered(int i, std::optional<bool> mark = std::nullopt) {
    Report report;
    report.id = QStringLiteral("r%1").arg(i);
    report.carNumber = QStringLiteral("品川 300 あ %1").arg(i);
    report.driverName = QStringLiteral("Driver %1").arg(i);
    // The minute is padded to two digits and wraps at 60, so the text keeps the server's fixed
    // width, which the cutting in startEndText relies on. Number 5 gives 08:05:00.
    report.start = QStringLiteral("2026-12-15 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
    report.end = QStringLiteral("2026-12-15 09:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
    report.duration = 60 + i;
    report.isPrinted = mark;
    return report;
}

QList<Report> reportsUpTo(int count) {
    QList<Report> reports;
    for (int i = 0; i < count; ++i) reports.append(reportNumbered(i));
    return reports;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    // Counting starts here, so paints from before the counter was made are left out. The counter
    // must not outlive the test's interest in the widget; when it goes, Qt drops the filter by
    // itself.
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget. Returning true would swallow the paint and
        // change the very thing being measured.
        return false;
    }
};

// The share of the cell's pixels in roughly this colour.
double shareOf(const QImage& image, const QRect& cell, const QColor& colour) {
    int hits = 0;
    // QRect's bottom and right are the last pixels inside it, hence the <= in both loops. With <
    // the last row and column would be missed while the division still counted them.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) < 40 &&
                std::abs(pixel.green() - colour.green()) < 40 &&
                std::abs(pixel.blue() - colour.blue()) < 40)
                ++hits;
        }
    return double(hits) / double(cell.width() * cell.height());
}

}  // namespace

// Each test puts its starting state into the app's scope, calls showHomePage, and then works on
// the real widgets by mouse, keyboard or provider changes. Time is the app's own clock, moved by
// app->time, so a countdown of a minute takes no minute to test. Anything that replaces the app
// has to happen before the state is set and the page is shown, because both belong to that one
// app.
class TestHomePage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt then resolves its standard paths to test locations, so a run doesn't touch the settings
    // and data of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test and each data row, so no provider value or setting carries over
    // through the app. The cups member isn't rebuilt here; its call count runs on.
    void init() { app = std::make_unique<TestApp>(); }
    void cleanup() {
        // The screen goes before the app, since its widgets work with the app's scope. In the
        // other order they would be left with a scope that no longer exists.
        harness.reset();
        app.reset();
    }

    void durationReadsHoursThenMinutes_data() {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("rest");
        QTest::newRow("none") << qint64(0) << "0"
                              << "0";
        QTest::newRow("under an hour") << qint64(59) << "0"
                                       << "59";
        QTest::newRow("one hour") << qint64(60) << "1"
                                  << "0";
        QTest::newRow("two and a quarter") << qint64(135) << "2"
                                           << "15";
        QTest::newRow("a day less a minute") << qint64(1439) << "23"
                                             << "59";
        // Hours round down, not towards zero, so the minutes stay between 0 and 59: -1 minute is
        // -1 hour plus 59 minutes.
        QTest::newRow("negative stays within the hour") << qint64(-1) << "-1"
                                                        << "59";
    }
    void durationReadsHoursThenMinutes() {
        QFETCH(qint64, minutes);
        QFETCH(QString, hours);
        QFETCH(QString, rest);
        for (const QLocale& locale :
             {QLocale(QLocale::Japanese, QLocale::Japan), QLocale(QLocale::English)}) {
            // The language is set before either side of the comparison is built, so both the units
            // in the result and the ones from tr_ follow the locale of this pass.
            app->localization->init(locale);
            QCOMPARE(durationText(minutes),
                     hours + tr_("general.hour") + rest + tr_("general.minute"));
        }
    }

    void startAndEndDropYearAndSeconds_data() {
        QTest::addColumn<std::optional<QString>>("received");
        QTest::addColumn<QString>("shown");
        QTest::newRow("full") << std::optional<QString>(QStringLiteral("2024-03-15 08:30:00"))
                              << "03/15 08:30";
        // The cut goes by position and not by the separator: the first five characters fall away
        // whatever they are. Only a dash turns into a slash, so the dot stays in 03.15.
        QTest::newRow("no dash") << std::optional<QString>(QStringLiteral("2024.03.15 08:30:00"))
                                 << "03.15 08:30";
        QTest::newRow("date only")
            << std::optional<QString>(QStringLiteral("2024-03-15")) << "03/15";
        QTest::newRow("shorter than the year")
            << std::optional<QString>(QStringLiteral("2024")) << "";
        // A missing value gets a dash of its own, unlike one that is too short, which shows as
        // empty text.
        QTest::newRow("absent") << std::optional<QString>() << "—";
    }
    void startAndEndDropYearAndSeconds() {
        QFETCH(std::optional<QString>, received);
        QFETCH(QString, shown);
        QCOMPARE(startEndText(received), shown);
    }

    void setupFaceTurnsIntoTheTableAfterTheFirstSave() {
        app->services.printing = &cups;
        // A printer is chosen beforehand so that the save button is enabled and one press is
        // enough to leave the setup face.
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        showHomePage();
        QVERIFY(harness->find<QWidget>(QStringLiteral("setupFace")));
        QCOMPARE(harness->find<QLabel>(QStringLiteral("selectPrinterPrompt"))->text(),
                 tr_("general.select_printer"));
        QVERIFY(!harness->find<ReportTable>(QStringLiteral("reportTable")));

        auto* save = harness->find<QPushButton>(QStringLiteral("saveButton"));
        QVERIFY(save && save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);

        QTRY_VERIFY(table());
        QTRY_VERIFY(!harness->find<QWidget>(QStringLiteral("setupFace")));
        QVERIFY(app->scope->read(serviceStartedProvider));
        // The stored setting is checked as well as the provider, since the provider alone wouldn't
        // show that the choice was saved. A setting that was never written reads as false here and
        // fails the test.
        QVERIFY(app->settings->getBool(SettingsKey::startService).value_or(false));
        QTRY_VERIFY(app->scope->read(timerControllerProvider)->isRunning());
    }

    void emptyListWithTheServiceStartedShowsTheHeaderOnly() {
        app->scope->set(serviceStartedProvider, true);
        showHomePage();
        ReportTable* shown = table();
        QVERIFY(shown);
        QVERIFY(shown->header()->isVisible());
        QCOMPARE(shown->model()->rowCount(), 0);
        QCOMPARE(harness->find<QLabel>(QStringLiteral("headerCarNumber"))->text(),
                 tr_("general.car_number"));
        QCOMPARE(harness->find<QLabel>(QStringLiteral("headerPrinted"))->text(),
                 tr_("general.printed"));
    }

    void rowsShowTheListInOrder() {
        QList<Report> reports = reportsUpTo(3);
        // Each row gets one special case: row 0 a tick, row 1 no driver and a start too short to
        // cut, row 2 a cross. Row 1 also keeps no mark, so all three mark states appear in one
        // picture.
        reports[1].driverName.reset();
        reports[1].start = QStringLiteral("08:30");
        reports[2].isPrinted = false;
        reports[0].isPrinted = true;
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reports);
        showHomePage();
        ReportTableModel* model = table()->model();
        QCOMPARE(model->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(cell(row, rt::carNumber), *reports[row].carNumber);
            QCOMPARE(cell(row, rt::duration), durationText(reports[row].duration));
            QCOMPARE(cell(row, rt::end), startEndText(reports[row].end));
        }
        QCOMPARE(cell(0, rt::start), QStringLiteral("12/15 08:00"));
        QCOMPARE(cell(1, rt::driverName), QStringLiteral("—"));
        // The five characters of 08:30 are exactly what is cut off as the year, so nothing remains
        // to show.
        QCOMPARE(cell(1, rt::start), QString());

        // The marks as a user sees them: green check, red cross, nothing.
        QTableView* rows = table()->rows();
        const QImage shot = rows->viewport()->grab().toImage();
        const auto markCell = [&](int row) {
            // Two pixels are taken off each side, so the cell's border area can't add to the
            // colour count.
            return rows->visualRect(model->index(row, rt::printed)).adjusted(2, 2, -2, -2);
        };
        // Row 2 is the lowest row, so if its mark is inside the picture the marks above it are
        // too. Without this, shareOf could read pixels outside the image.
        QVERIFY(shot.rect().contains(markCell(2)));
        QCOMPARE(rows->columnViewportPosition(rt::printed), 710);
        QVERIFY(shareOf(shot, markCell(0), QColor(0x2e, 0x7d, 0x32)) > 0.02);
        // Exactly zero is a fair demand, because no pixel can match both colours: their red values
        // are 46 and 211, and a match allows less than 40 either way.
        QVERIFY(shareOf(shot, markCell(0), QColor(0xd3, 0x2f, 0x2f)) == 0);
        QVERIFY(shareOf(shot, markCell(2), QColor(0xd3, 0x2f, 0x2f)) > 0.02);
        // No mark is an invalid variant, not false; false is the red cross.
        QCOMPARE(model->index(1, rt::printed).data(ReportTableModel::MarkRole), QVariant());
    }

    // Car numbers and driver names are the server's text: a tooltip shows them as they are,
    // never as markup.
    void serverTextShowsPlainInTooltips_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        // The casts to int are needed because QTest checks that a value's type is the one its
        // column was declared with.
        QTest::newRow("driver name with markup")
            << int(rt::driverName) << QStringLiteral("<h1 style='color:red'>PRINTER BROKEN</h1>");
        QTest::newRow("car number with an ampersand and a tag")
            << int(rt::carNumber) << QStringLiteral("品川 300 & <b>1</b>");
        QTest::newRow("plain car number") << int(rt::carNumber) << QStringLiteral("品川 300 あ 1");
    }

    void serverTextShowsPlainInTooltips() {
        QFETCH(int, column);
        QFETCH(QString, text);
        QList<Report> reports = reportsUpTo(2);
        (column == rt::driverName ? reports[1].driverName : reports[1].carNumber) = text;
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reports);
        showHomePage();
        QTableView* rows = table()->rows();
        const QRect place = rows->visualRect(table()->model()->index(1, column));
        askForToolTip(rows->viewport(), place.center());
        // The tooltip must read exactly like the text put into row 1, with tags and ampersand as
        // received.
        QTRY_COMPARE(shownToolTip(), text);
    }

    void headerAndRowsLineUpAndFitTheWindow_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("english");
        // The counts are chosen around the vertical scroll bar: 3 rows fit every size here and 49
        // fit none. The check on the bar tests for 49, so a row with a third count would need that
        // check changed too.
        QTest::newRow("smallest, few rows") << QSize(800, 550) << 3 << false;
        QTest::newRow("smallest, scrolling") << QSize(800, 550) << 49 << false;
        QTest::newRow("smallest, scrolling, English") << QSize(800, 550) << 49 << true;
        QTest::newRow("laptop, few rows") << QSize(1280, 720) << 3 << false;
        QTest::newRow("laptop, scrolling") << QSize(1280, 720) << 49 << true;
        QTest::newRow("full hd, scrolling") << QSize(1920, 1080) << 49 << false;
    }
    void headerAndRowsLineUpAndFitTheWindow() {
        QFETCH(QSize, size);
        QFETCH(int, count);
        QFETCH(bool, english);
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reportsUpTo(count));
        showHomePage();
        harness->window->resize(size);
        ReportTable* shown = table();
        QTableView* rows = shown->rows();
        // The card gives up its margins on the layout's next pass.
        auto* scroller = harness->find<QScrollArea>(QStringLiteral("reportScroller"));
        QTRY_VERIFY(!scroller->horizontalScrollBar()->isVisible());
        QCOMPARE(rows->verticalScrollBar()->isVisible(), count == 49);

        // Column places are known in the viewport's coordinates and header labels in their own
        // parent's. Both are mapped to the table, the common ancestor, before they are compared;
        // otherwise the numbers would have different origins.
        const auto rowLeft = [&](int column) {
            return rows->viewport()
                ->mapTo(shown, QPoint(rows->columnViewportPosition(column), 0))
                .x();
        };
        const auto header = [&](const char* name) {
            return harness->find<QLabel>(QString::fromLatin1(name));
        };
        const auto headerLeft = [&](const char* name) {
            return header(name)->mapTo(shown, QPoint(0, 0)).x();
        };
        // Only headers that start flush with their column are listed. The printed header is
        // centred, so its check compares twice the left edge plus the width, which keeps half
        // pixels out: a label at 10 with width 41 and a column at 0 with width 61 both give 61.
        const std::pair<int, const char*> columns[] = {{rt::driverName, "headerDriverName"},
                                                       {rt::duration, "headerDuration"},
                                                       {rt::start, "headerStart"},
                                                       {rt::end, "headerEnd"},
                                                       {rt::print, "headerPrint"}};
        for (const auto& [column, name] : columns) QCOMPARE(headerLeft(name), rowLeft(column));
        // The printed header stands centred over the marks.
        QCOMPARE(headerLeft("headerPrinted") * 2 + header("headerPrinted")->width(),
                 rowLeft(rt::printed) * 2 + rows->columnWidth(rt::printed));
        // The car number's header starts with the ring, right of where the row's lead begins.
        QVERIFY(table()->header()->ring()->mapTo(shown, QPoint(0, 0)).x() > rowLeft(rt::carNumber));

        // Nothing scrolls sideways and no header text is cut, at the smallest window too.
        QVERIFY(!scroller->horizontalScrollBar()->isVisible());
        QVERIFY(shown->mapTo(harness->window.get(), QPoint(0, 0)).x() >= 0);
        // A label's size hint is the width its text needs, so a label narrower than that would cut
        // the text. The name is passed on so a failure says which header it was.
        for (const char* name : {"headerCarNumber", "headerDriverName", "headerDuration",
                                 "headerStart", "headerEnd", "headerPrint", "headerPrinted"})
            QVERIFY2(header(name)->width() >= header(name)->sizeHint().width(), name);
        app->localization->init(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    void printButtonsTakeTheKeyboard() {
        // Printing needs a working test queue. Where it isn't set up the test is skipped with the
        // reason, so such a machine doesn't report a failure.
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        ReportServer server;
        // This comes before any provider is set, because it replaces the app and its scope with
        // new ones.
        QVERIFY(signInToPrint(server));
        QList<Report> reports;
        for (int i = 0; i < 3; ++i)
            reports << listedReport(server, hourLongService(QStringLiteral("品川 300 あ %1").arg(i),
                                                            QStringLiteral("Driver")));
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reports);
        showHomePage();
        QTableView* rows = table()->rows();
        // Qt gives widgets keyboard focus only in the active window, so the focus checks below
        // would fail without this.
        harness->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(harness->window.get()));

        // Tab from the bar reaches the first row's print button, and the next Tab the next row's.
        harness->find<QPushButton>(QStringLiteral("settingsButton"))->setFocus();
        // Stops as soon as the rows have the focus, so the number of widgets in between isn't
        // fixed. The limit of ten keeps the test from looping forever if Tab never gets there.
        for (int press = 0; press < 10 && !rows->hasFocus(); ++press)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(rows->hasFocus());
        QCOMPARE(rows->currentIndex(), table()->model()->index(0, rt::print));
        QTest::keyClick(rows, Qt::Key_Tab);
        QCOMPARE(rows->currentIndex(), table()->model()->index(1, rt::print));

        // The button with the focus is drawn with a ring the others lack.
        const QImage shot = rows->viewport()->grab().toImage();
        // Measures a strip along the button's upper edge, from four pixels above it to its first
        // row. For a button from 100 to 129, 30 high, the bottom becomes 129 - 30 + 1 = 100, so
        // the strip covers 96 to 100. The button's own face hardly counts that way.
        const auto ring = [&](int row) {
            const QRect button = ReportRowDelegate::buttonRect(
                rows->visualRect(table()->model()->index(row, rt::print)));
            return shareOf(shot, button.adjusted(-4, -4, 4, -button.height() + 1),
                           theme::focusRing());
        };
        QVERIFY2(ring(1) > 0.1, qPrintable(QString::number(ring(1))));
        QCOMPARE(ring(0), 0.0);

        // Space and Enter press it: the same print as a click.
        const auto mark = [&] {
            return table()->model()->index(1, rt::printed).data(ReportTableModel::MarkRole);
        };
        // The count runs on from earlier tests, so only the difference from this point says
        // anything.
        const int before = cups.calls;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            QTest::keyClick(rows, key);
            // Read right after the key without waiting: the flag has to be on before the key press
            // returns. Each print is then brought to its end before the next key, or the second
            // press would meet a row still printing.
            QVERIFY(app->scope->read(isPrintingBoolProvider));
            QVERIFY(cups.finishPrinting(*app->scope, app->time,
                                        [&] { return !app->scope->read(isPrintingBoolProvider); }));
        }
        QCOMPARE(cups.calls, before + 2);
        QCOMPARE(mark(), QVariant(true));
        // Row 0 still has no mark, which shows that the keys pressed the focused row and not the
        // first one.
        QCOMPARE(table()->model()->index(0, rt::printed).data(ReportTableModel::MarkRole),
                 QVariant());

        // Past the last row the focus moves on.
        QTest::keyClick(rows, Qt::Key_Tab);
        // The focus was on row 1, so the first Tab reaches row 2, the last, and this one leaves
        // the table.
        QTest::keyClick(rows, Qt::Key_Tab);
        QVERIFY(!rows->hasFocus());
    }

    void aPrintThatFailsAtOnceLeavesNoPrintingBehind() {
        // No address to ask for its PDF: the print fails before it waits for anything.
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reportsUpTo(1));
        showHomePage();
        QTableView* rows = table()->rows();
        // The delegate draws the button, so there is no button widget to click. Its place is
        // worked out from the cell's rectangle, in viewport coordinates, and the click goes to the
        // viewport.
        const QRect button =
            ReportRowDelegate::buttonRect(rows->visualRect(table()->model()->index(0, rt::print)));
        // Made before the click, so that the error line is caught even if it is written during the
        // press.
        ConsoleCapture console;
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, button.center());
        QTRY_VERIFY(!console.lines().filter(QStringLiteral("PDF error!")).isEmpty());
        // The settings button works again.
        QTRY_VERIFY(!app->scope->read(isPrintingBoolProvider));
    }

    void marksAndButtonsHaveSpokenNames() {
        QList<Report> reports = reportsUpTo(3);
        reports[0].isPrinted = true;
        reports[1].isPrinted = false;
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reports);
        showHomePage();
        // What a screen reader reads in the mark and button cells, in the current language.
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table()->rows());
        QVERIFY(view && view->tableInterface());
        const auto spoken = [&](int row, int column) {
            QAccessibleInterface* cell = view->tableInterface()->cellAt(row, column);
            // A cell that isn't there gets a text of its own. An empty string would look the same
            // as the nameless unmarked cell, which is a correct result for row 2.
            return cell ? cell->text(QAccessible::Name) : QStringLiteral("<no cell>");
        };
        QCOMPARE(spoken(0, rt::printed), tr_("general.mark_printed"));
        QCOMPARE(spoken(1, rt::printed), tr_("general.mark_not_printed"));
        QCOMPARE(spoken(2, rt::printed), QString());
        QCOMPARE(spoken(0, rt::print), tr_("general.print_again"));
        languageToggle(*app->scope, 1);
        // The switch may take a moment to reach the view, so the first text is waited for; the
        // ones after it are read directly.
        QTRY_COMPARE(spoken(0, rt::printed), QStringLiteral("printed"));
        QCOMPARE(spoken(1, rt::printed), QStringLiteral("not printed"));
        QCOMPARE(spoken(1, rt::print), QStringLiteral("print again"));
    }

    void aChangedMarkOrANewReportTouchesOnlyItsRows() {
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reportsUpTo(49));
        showHomePage();
        ReportTableModel* model = table()->model();
        // The spies are made after the page is shown, so the filling of the table at the start
        // isn't counted.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);

        // The new report has the same id as the one in row 7 and differs only in its mark. The
        // signal's first two arguments are the corners of the changed area, and both must be in
        // row 7.
        app->scope->set(
            reportListProvider,
            ReportList::replaceById(app->scope->read(reportListProvider), reportNumbered(7, true)));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 7);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 7);

        // Two more: the oldest two make room, the rest stay as they are.
        const QList<Report> next = ReportList::appendBatch(
            app->scope->read(reportListProvider), {reportNumbered(49), reportNumbered(50)});
        app->scope->set(reportListProvider, next);
        // A reset would also end with the right rows, but it would make the view forget its
        // current row and selection. One removal and one insertion show that the two reports go
        // and come together.
        QCOMPARE(reset.count(), 0);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model->rowCount(), 49);
        QCOMPARE(cell(0, rt::carNumber), *reportNumbered(2).carNumber);
        QCOMPARE(cell(48, rt::carNumber), *reportNumbered(50).carNumber);
        QCOMPARE(model->index(5, rt::printed).data(ReportTableModel::MarkRole), QVariant(true));

        // Logging out empties the list: the table follows.
        app->scope->reset(reportListProvider);
        QCOMPARE(model->rowCount(), 0);
    }

    void progressTickRepaintsTheRingNotTheRows() {
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reportsUpTo(49));
        showHomePage();
        ProgressRing* ring = table()->header()->ring();
        QCOMPARE(ring->phase(), ProgressRing::Phase::waiting);

        // The start check two seconds in sets the countdown going.
        app->time.advance(2s);
        QTRY_VERIFY(app->scope->read(timerControllerProvider)->isRunning());
        // The counters start only once the countdown runs, so the paints for the page's first
        // showing and the change of phase before this point stay out.
        PaintCounter ringPaints(ring);
        PaintCounter rowPaints(table()->rows()->viewport());
        // Events are processed after each 16 ms step, because Qt merges repaint requests that pile
        // up. Doing it once at the end would give a single paint however often the ring asked for
        // one.
        for (int i = 0; i < 60; ++i) {
            app->time.advance(16ms);
            QApplication::processEvents();
        }
        QCOMPARE(ring->phase(), ProgressRing::Phase::value);
        // 60 steps of 16 ms are 0.96 seconds, which is 0.016 of a 60-second interval.
        QVERIFY(ring->value() > 0.0 && ring->value() < 0.05);
        QTRY_VERIFY(ringPaints.paints > 0);
        // Only when the drawn arc moves: about once a second, not 60 times.
        QVERIFY2(ringPaints.paints <= 3, qPrintable(QString::number(ringPaints.paints)));
        QCOMPARE(rowPaints.paints, 0);

        // 60 ticks of 16 ms, then half the interval.
        app->time.advance(30s);
        QTRY_VERIFY2(std::abs(ring->value() - 30.96 / 60.0) < 0.005,
                     qPrintable(QString::number(ring->value())));
    }

    void nothingTicksForAHiddenWindow() {
        app->scope->set(serviceStartedProvider, true);
        showHomePage();
        QVERIFY(app->scope->watcherCount(&checkServerTimerProgressProvider) > 0);
        // The total depends on whatever else the app keeps running, so the test compares with this
        // number: one timer less while hidden, and the same number when shown again, not one more.
        const int timersShown = app->time.activeTimerCount();

        harness->window->hide();
        QApplication::processEvents();
        QCOMPARE(app->scope->watcherCount(&checkServerTimerProgressProvider), 0);
        QCOMPARE(app->time.activeTimerCount(), timersShown - 1);

        harness->window->show();
        QApplication::processEvents();
        QVERIFY(app->scope->watcherCount(&checkServerTimerProgressProvider) > 0);
        QCOMPARE(app->time.activeTimerCount(), timersShown);
    }

    void everyBuildWritesOneServiceLine() {
        ConsoleCapture console;
        showHomePage();
        const auto serviceLines = [&] {
            return console.lines().filter(QStringLiteral("service started? ==> "));
        };
        // The whole list is compared, so a second build would fail the test just as a missing one
        // would.
        QCOMPARE(serviceLines(), QStringList{QStringLiteral("service started? ==> false")});
        console.clear();
        app->scope->set(serviceStartedProvider, true);
        QCOMPARE(serviceLines(), QStringList{QStringLiteral("service started? ==> true")});
        console.clear();
        // A new list builds the page again although the service state is unchanged, hence another
        // line with true.
        app->scope->set(reportListProvider, reportsUpTo(2));
        QCOMPARE(serviceLines(), QStringList{QStringLiteral("service started? ==> true")});
    }

    void languageSwitchTranslatesHeadersAndDurations() {
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, reportsUpTo(1));
        showHomePage();
        // The label is kept across the switch, so the same label has to change its text in place.
        auto* header = harness->find<QLabel>(QStringLiteral("headerDuration"));
        const QString japanese = header->text();
        const QString japaneseDuration = cell(0, rt::duration);

        languageToggle(*app->scope, 1);
        QTRY_VERIFY(header->text() != japanese);
        QCOMPARE(header->text(), QStringLiteral("Duration"));
        // Report 0 lasts 60 minutes. The expected text is built after the switch, so it is in the
        // new language; the next check makes sure it really differs from the old one.
        QCOMPARE(cell(0, rt::duration), durationText(60));
        QVERIFY(cell(0, rt::duration) != japaneseDuration);
        QCOMPARE(table()->model()->rowCount(), 1);
    }

    void aTapOutsideTheFieldsEndsEditing() {
        app->services.printing = &cups;
        showHomePage();
        auto* top = harness->find<QLineEdit>(QStringLiteral("topMarginField"));
        QVERIFY(top);
        harness->window->activateWindow();
        top->setFocus();
        QTRY_VERIFY(top->hasFocus());
        // A label doesn't take the focus when clicked, so the field loses it only if the page
        // itself ends the editing.
        QTest::mouseClick(harness->find<QLabel>(QStringLiteral("selectPrinterPrompt")),
                          Qt::LeftButton);
        QVERIFY(!top->hasFocus());
    }

    void startCheckRunsTheCountdownWhichStopsWithTheScreen() {
        app->scope->set(serviceStartedProvider, true);
        showHomePage();
        // Holding the shared pointer lets the test ask the timer for its state after the screen is
        // gone.
        const std::shared_ptr<TimerController> timer = app->scope->read(timerControllerProvider);
        QVERIFY(!timer->isRunning());
        // 1999 ms and then 1 ms more pin the start check to two seconds exactly: one millisecond
        // earlier the countdown must still be off.
        app->time.advance(1999ms);
        QVERIFY(!timer->isRunning());
        app->time.advance(1ms);
        QTRY_VERIFY(timer->isRunning());

        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QTRY_VERIFY(!harness->find<HomePage>(QStringLiteral("HomePage")));
        QTRY_VERIFY(!timer->isRunning());
    }

    void printButtonPrintsACrossedReportAgain() {
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        ReportServer server;
        QVERIFY(signInToPrint(server));

        Report crossed = listedReport(
            server, hourLongService(QStringLiteral("品川 300 あ 12"), QStringLiteral("Driver")));
        crossed.isPrinted = false;
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, QList<Report>{crossed});
        showHomePage();

        const int before = cups.calls;
        QTableView* rows = table()->rows();
        const QRect button =
            ReportRowDelegate::buttonRect(rows->visualRect(table()->model()->index(0, rt::print)));
        // A click outside the visible part would hit nothing, and the test would then fail for the
        // wrong reason.
        QVERIFY(rows->viewport()->rect().contains(button));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(app->scope->read(isPrintingBoolProvider));

        const auto mark = [&] {
            return table()->model()->index(0, rt::printed).data(ReportTableModel::MarkRole);
        };
        cups.finishPrinting(*app->scope, app->time, [&] { return mark() == QVariant(true); });
        QCOMPARE(mark(), QVariant(true));
        QCOMPARE(cups.calls, before + 1);
        // The mark and the flag needn't change at the same moment, so the flag is waited for
        // separately.
        QTRY_VERIFY(!app->scope->read(isPrintingBoolProvider));
        const QImage shot = rows->viewport()->grab().toImage();
        const QRect markCell =
            rows->visualRect(table()->model()->index(0, rt::printed)).adjusted(2, 2, -2, -2);
        QVERIFY(shareOf(shot, markCell, QColor(0x2e, 0x7d, 0x32)) > 0.02);

        // The button stays usable while the row is printed.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, button.center());
        QVERIFY(app->scope->read(isPrintingBoolProvider));
        cups.finishPrinting(*app->scope, app->time,
                            [&] { return !app->scope->read(isPrintingBoolProvider); });
        QCOMPARE(cups.calls, before + 2);
    }

    // Whatever ends a row's print, the printing flag ends off, so the settings stay reachable.
    void failedRowPressLeavesThePrintingFlagOff_data() {
        // Two causes of failure, one at a time: the first row has an address and a scale that
        // isn't accepted, the second a usable scale and no address.
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("withAddress");
        QTest::newRow("unsaved scale 75.5") << "75.5" << true;
        QTest::newRow("report without an address") << "100" << false;
    }
    void failedRowPressLeavesThePrintingFlagOff() {
        QFETCH(QString, scale);
        QFETCH(bool, withAddress);
        ReportServer server;
        QVERIFY(server.listen());
        // The old app is destroyed before the new one is built. With the assignment alone, both
        // would exist for a moment.
        app.reset();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        app->services.printing = &cups;
        Report crossed = listedReport(
            server, hourLongService(QStringLiteral("品川 300 あ 12"), QStringLiteral("Driver")));
        if (!withAddress) crossed.url.reset();
        crossed.isPrinted = false;
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, QList<Report>{crossed});
        // The text is only typed into the field's controller and not saved, so the print has to
        // deal with it as it stands there.
        app->scope->read(scaleControllerProvider)->setText(scale);
        showHomePage();

        const int before = cups.calls;
        QTableView* rows = table()->rows();
        const QRect button =
            ReportRowDelegate::buttonRect(rows->visualRect(table()->model()->index(0, rt::print)));
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, button.center());
        QTRY_VERIFY(!app->scope->read(isPrintingBoolProvider));
        // The check above would also pass if the flag hadn't come on yet. After 50 ms it is read
        // again to catch one that comes on late and stays.
        QTest::qWait(50);
        QVERIFY(!app->scope->read(isPrintingBoolProvider));
        QCOMPARE(cups.calls, before);
    }

    // A double click prints the row once; another row may be pressed meanwhile.
    void doublePressOnARowPrintsItOnce() {
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        ReportServer server;
        QVERIFY(signInToPrint(server));
        QList<Report> listed;
        for (int i = 0; i < 2; ++i) {
            Report report = listedReport(
                server, hourLongService(QStringLiteral("品川 300 あ 1%1").arg(i),
                                        QStringLiteral("Driver %1").arg(i),
                                        QDateTime(QDate(2026, 12, 15), QTime(8, i))));
            report.isPrinted = false;
            listed << report;
        }
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, listed);
        showHomePage();

        const int before = cups.calls;
        QTableView* rows = table()->rows();
        const auto buttonOf = [&](int row) {
            return ReportRowDelegate::buttonRect(
                rows->visualRect(table()->model()->index(row, rt::print)));
        };
        // Row 0 gets a double click and one more click while its print is under way, and row 1 a
        // single click. Expected are two prints in all, so repeated presses are dropped per row
        // and not for the whole table.
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, buttonOf(0).center());
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, buttonOf(0).center());
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, buttonOf(1).center());
        const auto mark = [&](int row) {
            return table()->model()->index(row, rt::printed).data(ReportTableModel::MarkRole);
        };
        // Waits for both marks and for the flag, since the first row's mark alone would leave the
        // second print unfinished.
        cups.finishPrinting(*app->scope, app->time, [&] {
            return mark(0) == QVariant(true) && mark(1) == QVariant(true) &&
                   !app->scope->read(isPrintingBoolProvider);
        });
        QCOMPARE(mark(0), QVariant(true));
        QCOMPARE(mark(1), QVariant(true));
        QCOMPARE(cups.calls, before + 2);
        // The fetched PDFs are counted too: two requests show that the dropped presses didn't even
        // load the document again.
        int pdfs = 0;
        for (const RecordedRequest& request : server.requests())
            if (request.path.startsWith(QLatin1String("/reports/"))) ++pdfs;
        QCOMPARE(pdfs, 2);

        // Once its print is over, the row can be printed again.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, buttonOf(0).center());
        cups.finishPrinting(*app->scope, app->time,
                            [&] { return !app->scope->read(isPrintingBoolProvider); });
        QCOMPARE(cups.calls, before + 3);
    }

private:
    // A fresh application signed in to `server`, printing on the test queue.
    bool signInToPrint(ReportServer& server) {
        if (!server.listen()) return false;
        server.addAccount(QStringLiteral("company"), QStringLiteral("user"),
                          QStringLiteral("secret"), kToken);
        app.reset();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        app->services.printing = &cups;
        // Waits until the token is stored, so the page that follows starts out signed in.
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        return true;
    }

    // Builds the page from the scope as it is now, so state for the first build must be set
    // earlier. The size is fixed because pixel positions depend on it, such as the 710 checked for
    // the printed column.
    void showHomePage() {
        harness = std::make_unique<ScreenHarness>(
            *app->scope, [](state::Scope& scope) { return new HomePage(scope); });
        harness->window->resize(1100, 760);
        table();  // its model is checked from here on, when the screen starts with the table
        QApplication::processEvents();
    }
    // Returns null while the setup face is shown, so use the result directly only once the service
    // is started. Looking the table up anew each time also has the model of a rebuilt table
    // checked.
    ReportTable* table() const {
        auto* found = harness->find<ReportTable>(QStringLiteral("reportTable"));
        if (found) checkModel(found->model());
        return found;
    }
    // Gives the display text. A cell without data reads as an empty string, not as an error.
    QString cell(int row, int column) const {
        return table()->model()->index(row, column).data().toString();
    }

    // Before the app: the screens and their printer listing go first.
    CupsFixture cupsSetup;
    // The app's services hold a plain pointer to this, so it is declared before the app and
    // outlives it.
    ObservedPrinting cups;
    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

// The test class has Q_OBJECT and sits in a .cpp file, so the moc output has to be included after
// it for its slots to be found and linked.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
