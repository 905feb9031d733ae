// The log screen behind the bar's log button: the entries of a real reprint in order, the cards,
// the level filter and the search, clear-all now and after a restart, back, and logging out.

#include <QAbstractItemModel>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "csv_probe.h"
#include "cups_fixture.h"
#include "features/home/domain/report.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/logs/data/log_provider.h"
#include "features/logs/presentation/audit_export_dialog.h"
#include "features/logs/presentation/log_entry_delegate.h"
#include "features/logs/presentation/log_filter_model.h"
#include "features/logs/presentation/log_list_model.h"
#include "features/logs/presentation/log_screen.h"
#include "features/logs/presentation/log_viewer.h"
#include "listed_report.h"
#include "model_check.h"
#include "observed_printing.h"
#include "platform/log_store.h"
#include "platform/printing_backend.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "server/token_helper.h"
#include "shown_tooltip.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

// The same value is registered with the server in initTestCase and saved through TokenHelper
// before a reprint, so both sides must keep using this one constant.
const QString kToken = QStringLiteral("tok-log-screen");
// One character, U+2026, not three dots; the cut tests look for exactly this at the end of a
// title.
const QChar kEllipsis(0x2026);

// Looks the key up in whatever language is current, so the expected text moves with the app's.
// Tests about the language itself spell their texts out instead. The trailing underscore matters:
// inside the class a plain tr would find QObject::tr first.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

}  // namespace

// Each test starts from a new app and harness on the home route, while the server and the printing
// stand for the whole run. Entries go in through a Logger on the store that logProvider gives, the
// screen is opened by clicking its button, and results are read back from the list's own model, so
// they are what is left after the level filter and the search.
class TestLogScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. The server has to listen here because init() reads its
    // base URL for every app it builds. The account is the one loggingOutAndInKeepsTheEntries
    // types into the login form. Test mode moves the QStandardPaths locations away from the user's
    // real files.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"), kToken);
    }

    // Runs before each test function and also before each data row, so no row sees the entries
    // another one logged.
    void init() {
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        // The backend is put in place before the harness is built, so the screens made from the
        // scope meet this one from the start.
        app->services.printing = &cups;
        harness = std::make_unique<ScreenHarness>(*app->scope);
        // Leaves /home as the only route, which is why the log screen later sits directly above it
        // and back has somewhere to go.
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QApplication::processEvents();
    }
    // The harness was built on a reference to the app's scope, so it must go first; the other way
    // round its widgets would outlive what they refer to.
    void cleanup() {
        harness.reset();
        app.reset();
    }

    void aReprintShowsItsEntriesInOrder() {
        // A printing set-up that is not there fails the test with the reason as its message; it is
        // not skipped.
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        const Report report = listOneReport();

        // Opened first, so the rows arrive while the screen is on show.
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        // Also proves that saving the token, choosing the printer and listing the report log
        // nothing, so the six rows counted below all come from the reprint.
        QCOMPARE(rows()->rowCount(), 0);

        // The controller is held for as long as the reprint runs, as the row's print button does.
        const std::shared_ptr<HomePageController> controller =
            app->scope->read(homePageControllerProvider);
        // The task need not be finished when runTask returns. The lambda reports its done flag to
        // finishPrinting, and failure is read only after that, when it has its final value.
        const auto reprint = runTask(controller->printReport(report), controller);
        QVERIFY(cups.finishPrinting(*app->scope, app->time, [&reprint] { return reprint->done; }));
        QVERIFY2(!reprint->failure, qPrintable(reprint->failure.value_or(QString())));
        // Compared as an optional, so a mark that was never set fails just as a false one does.
        QCOMPARE(app->scope->read(reportListProvider).first().isPrinted, std::optional<bool>(true));

        const QStringList messages = column(LogListModel::MessageRole);
        // Checks the number of rows and their levels in one go: six times the same text matches
        // only six info entries.
        QCOMPARE(column(LogListModel::SubtitleRole), QStringList(6, QStringLiteral("Level.info")));
        // A failed QCOMPARE leaves the function, so this guards the fixed indexes 0 to 5 used
        // below.
        QCOMPARE(messages.size(), 6);
        // Before the PDF request, the request, around the animation, the job's end, the mark.
        QVERIFY2(messages[0].startsWith(QLatin1String("Printing ")) &&
                     messages[0].endsWith(QLatin1String(" again")),
                 qPrintable(messages[0]));
        // The address is built from the report's own id, so a request for another report would
        // fail here.
        QVERIFY2(messages[1].startsWith(QStringLiteral("Requesting the PDF: GET ") +
                                        server.reportUrl(*report.id).toString()),
                 qPrintable(messages[1]));
        QVERIFY2(messages[2].contains(QLatin1String(" received")), qPrintable(messages[2]));
        QVERIFY2(messages[3].startsWith(QLatin1String("Sending ")), qPrintable(messages[3]));
        QVERIFY2(messages[4].endsWith(QLatin1String("ended: completed")), qPrintable(messages[4]));
        QVERIFY2(messages[5].endsWith(QLatin1String("again ended: printed")),
                 qPrintable(messages[5]));

        // What the cards draw: the whole short message and the level under it.
        for (int row = 0; row < 6; ++row) {
            const LogEntryDelegate::Card card = cardAt(row);
            QCOMPARE(card.subtitleText, QStringLiteral("Level.info"));
            // Wrapping may drop the space at a line break, so spaces are taken out of both sides:
            // "Printing a" and "again" compare as "Printingaagain". An ellipsis would remain as an
            // extra character, so this also proves that none of the six messages is cut.
            QCOMPARE(card.titleLines.join(QLatin1Char(' ')).remove(QLatin1Char(' ')),
                     QString(messages[row]).remove(QLatin1Char(' ')));
        }
        QVERIFY(screen->viewer()->list()->isVisible());
    }

    // A row printed twice by hand, then the day exported from the log screen's bar through the
    // file dialog: its line counts both prints and names the printer.
    void theExportOfTheDayCountsPrintsByHand() {
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
        app->settings->setStringList(SettingsKey::userInfoList, {"c1", "u1"});
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(kToken));
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        const Report report = listOneReport();
        const std::shared_ptr<HomePageController> controller =
            app->scope->read(homePageControllerProvider);
        // The second press starts only after the first print has ended, which makes two complete
        // prints of one report; column 6 of the export must say 2.
        for (int press = 0; press < 2; ++press) {
            const auto reprint = runTask(controller->printReport(report), controller);
            QVERIFY(
                cups.finishPrinting(*app->scope, app->time, [&reprint] { return reprint->done; }));
            QVERIFY2(!reprint->failure, qPrintable(reprint->failure.value_or(QString())));
        }

        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        auto* button = screen->findChild<QToolButton*>(QStringLiteral("exportHistoryButton"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), tr_("audit.open"));
        QTest::mouseClick(button, Qt::LeftButton);
        AuditExportDialog* dialog = nullptr;
        // QTRY_VERIFY evaluates this again and again until it holds. The isEmpty() check comes
        // first because last() must not be called on an empty list, and the assignment inside the
        // condition leaves the dialog in the variable for the lines after it.
        QTRY_VERIFY(
            !harness->navigator->dialogs().isEmpty() &&
            (dialog = qobject_cast<AuditExportDialog*>(harness->navigator->dialogs().last())));
        QCOMPARE(dialog->windowTitle(), tr_("audit.title"));
        // Today is taken from the app's test clock, not from the system's. Both ends of the range
        // start on that day, so the prints just made fall inside it without touching the dates.
        QCOMPARE(dialog->firstDay(), app->time.now().date());
        QCOMPARE(dialog->lastDay(), dialog->firstDay());

        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("auditExport"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        // The pointer is tested before isVisible() because there may be no file dialog yet right
        // after the click.
        QTRY_VERIFY(dialog->fileDialog() && dialog->fileDialog()->isVisible());
        // Created before the file dialog is accepted, since a spy records only what is emitted
        // after it was made.
        QSignalSpy saved(dialog, &AuditExportDialog::saved);
        const QString path = app->dir.filePath(QStringLiteral("history.csv"));
        dialog->fileDialog()->selectFile(path);
        // As its save button does; QFileDialog keeps its own accept() protected.
        static_cast<QDialog*>(dialog->fileDialog())->accept();
        QTRY_COMPARE(saved.size(), 1);
        // first() is the argument list of the one emission, and its second argument must be true.
        QCOMPARE(saved.first().at(1).toBool(), true);

        const CsvReadBack back = readCsvWithPython(path);
        QVERIFY2(back.ok, qPrintable(back.problem));
        QVERIFY(back.byteOrderMark);
        // Two prints of the same report still give one line for it: row 0 is passed over and row 1
        // holds the report, with the count in a column of its own.
        QCOMPARE(back.rows.size(), qsizetype(2));
        const QStringList line = back.rows.at(1);
        QCOMPARE(line.size(), qsizetype(8));
        // Car and driver are the ones listOneReport() puts in, and 60 goes with its hour-long
        // service.
        QCOMPARE(line.at(1), QStringLiteral("品川 300 あ 12"));
        QCOMPARE(line.at(2), QStringLiteral("Driver 1"));
        QCOMPARE(line.at(3), QStringLiteral("60"));
        QCOMPARE(line.at(5), tr_("audit.printed"));
        QCOMPARE(line.at(6), QStringLiteral("2"));
        QCOMPARE(line.at(7), cupsSetup.testPrinter());
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("auditStatus"));
        QVERIFY(status->isVisible());
        QVERIFY2(status->text().contains(QDir::toNativeSeparators(path)),
                 qPrintable(status->text()));
    }

    // Each row gives a message and its level, then the number of title lines expected and whether
    // the last of them ends in an ellipsis. Where the break falls depends on font and width, so
    // the last line is spelled out only for texts whose breaks are certain.
    void cardsCutTheMessageAfterTwoLines_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("lastLine");  // empty: not checked
        const QString sentence =
            QStringLiteral("The printer did not answer in time and the job stays queued. ");
        QTest::newRow("short info")
            << "Printing report 12 again" << false << 1 << false << "Printing report 12 again";
        QTest::newRow("short error")
            << "Requesting the PDF failed: 500" << true << 1 << false << QString();
        // Eight times 61 characters make 488, far more than two lines of a card hold, so the cut
        // has to come in the middle of the text.
        QTest::newRow("long words") << sentence.repeated(8) << true << 2 << true << QString();
        // There is no space to break at, so the word itself has to be split, or the first line
        // would run past the card's title area.
        QTest::newRow("one word without spaces")
            << QString(600, QLatin1Char('x')) << false << 2 << true << QString();
        // The second line would fit as it stands but still gets the ellipsis, because two more
        // lines follow it.
        QTest::newRow("many short lines") << "line one\nline two\nline three\nline four" << true
                                          << 2 << true << QStringLiteral("line two") + kEllipsis;
        // The limit itself: both lines are used and nothing is left over, so no ellipsis may
        // appear.
        QTest::newRow("exactly two lines")
            << "first line\nsecond line" << false << 2 << false << "second line";
        // The line break uses up the first line after two words, which leaves only the second for
        // 366 characters.
        QTest::newRow("short line, then a long one")
            << QStringLiteral("Printing failed:\n") + sentence.repeated(6) << true << 2 << true
            << QString();
    }
    // The message is logged before the screen opens, so it must come from the entries already in
    // the store. It is the only one, which makes row 0 the card to look at.
    void cardsCutTheMessageAfterTwoLines() {
        QFETCH(QString, message);
        QFETCH(bool, error);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        QFETCH(QString, lastLine);
        const Logger logger(app->scope->read(logProvider).get());
        error ? logger.error(message) : logger.info(message);
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);

        const QModelIndex index = rows()->index(0, 0);
        const QRect row = screen->viewer()->list()->visualRect(index);
        const LogEntryDelegate::Card card = cardAt(0);
        QCOMPARE(card.subtitleText,
                 error ? QStringLiteral("Level.error") : QStringLiteral("Level.info"));
        QCOMPARE(card.titleLines.size(), lines);
        QCOMPARE(card.titleLines.last().endsWith(kEllipsis), cut);
        if (!lastLine.isEmpty()) QCOMPARE(card.titleLines.last(), lastLine);
        // Widths are measured with the delegate's own title font; with another font the check that
        // each line fits would mean nothing.
        const QFontMetrics metrics(screen->viewer()->delegate()->titleFont());
        for (const QString& line : card.titleLines)
            QVERIFY2(metrics.horizontalAdvance(line) <= card.title.width(), qPrintable(line));
        // Spacing around the card, and room for exactly two lines of title in every row.
        QCOMPARE(card.card, row.adjusted(8, 4, -8, -4));
        // The title area is two lines high even for a one-line message, so the card's layout does
        // not depend on the length of its text.
        QCOMPARE(card.title.height(), 2 * metrics.lineSpacing());
        // QRect::bottom() is top plus height minus one: a title from 0 with height 40 ends at 39,
        // so a subtitle from 40 on does not overlap it. The same holds for right() below.
        QVERIFY(card.subtitle.top() > card.title.bottom());
        QVERIFY(card.card.contains(card.subtitle) && card.card.contains(card.time));
        QVERIFY(!card.timeText.isEmpty());
        QVERIFY(card.time.left() > card.subtitle.right());
        // The entry's time is turned into local time before it is formatted, and the card must
        // show the same to the second.
        QCOMPARE(card.timeText, rows()
                                    ->data(index, LogListModel::TimeRole)
                                    .toDateTime()
                                    .toLocalTime()
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }

    // An entry quotes the server's texts: the whole message one hover away, as it is.
    void messageTooltipIsPlainText() {
        // Qt renders a tooltip as rich text when it looks like markup, and the h1 tag here does.
        // Unless the text is escaped or marked as plain, the tag would turn into a heading and
        // vanish from what is shown.
        const QString message = QStringLiteral(
            "Report r1 for car 品川 300 & 1 of <h1 style='color:red'>PRINTER BROKEN</h1> printed");
        const Logger logger(app->scope->read(logProvider).get());
        logger.info(message);
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        QListView* list = screen->viewer()->list();
        // visualRect() is in viewport coordinates, so the question goes to the viewport and not to
        // the list itself.
        askForToolTip(list->viewport(), list->visualRect(rows()->index(0, 0)).center());
        QTRY_COMPARE(shownToolTip(), message);
    }

    // Level and search text are changed step by step on one open screen, so each check also
    // depends on what the earlier steps left chosen. The entries mix "Beta" and "BETA" across both
    // levels to tell the two filters apart.
    void levelFilterAndSearchNarrowTheRows() {
        const Logger logger(app->scope->read(logProvider).get());
        logger.info(QStringLiteral("alpha one"));
        logger.error(QStringLiteral("Beta two"));
        logger.info(QStringLiteral("gamma BETA"));
        logger.error(QStringLiteral("delta"));
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        auto* level = screen->findChild<QComboBox*>(QStringLiteral("logLevelFilter"));
        auto* search = screen->findChild<QLineEdit*>(QStringLiteral("logSearchField"));
        QCOMPARE(level->itemText(0), tr_("log_viewer.level.all"));
        QCOMPARE(search->placeholderText(), tr_("log_viewer.search"));
        const QStringList all = {"alpha one", "Beta two", "gamma BETA", "delta"};
        QCOMPARE(column(LogListModel::MessageRole), all);

        // The down key on a closed combo box moves one item on: from all at 0 to info at 1, and
        // with the next press to error at 2.
        QTest::keyClick(level, Qt::Key_Down);
        QCOMPARE(level->currentText(), tr_("log_viewer.level.info"));
        QCOMPARE(column(LogListModel::MessageRole), QStringList({"alpha one", "gamma BETA"}));
        QTest::keyClick(level, Qt::Key_Down);
        QCOMPARE(level->currentText(), tr_("log_viewer.level.error"));
        QCOMPARE(column(LogListModel::MessageRole), QStringList({"Beta two", "delta"}));

        // The level is still error, so only "Beta two" is left: "gamma BETA" matches the text
        // without regard to case but is an info entry.
        QTest::keyClicks(search, QStringLiteral("bEtA"));
        QCOMPARE(column(LogListModel::MessageRole), QStringList{"Beta two"});
        // A new entry shows up only when it matches what is chosen.
        logger.info(QStringLiteral("beta as info"));
        // Both new entries contain the search text; only this one also has the chosen level.
        logger.error(QStringLiteral("another beta error"));
        QCOMPARE(column(LogListModel::MessageRole),
                 QStringList({"Beta two", "another beta error"}));

        // Home goes back to the first item, all levels, while the search text stays. Four of the
        // six entries contain it, and they keep the order in which they were logged.
        QTest::keyClick(level, Qt::Key_Home);
        QCOMPARE(column(LogListModel::MessageRole),
                 QStringList({"Beta two", "gamma BETA", "beta as info", "another beta error"}));
        // Select all and backspace empty the field as a user would; an empty search hides nothing,
        // so all six entries are back.
        QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(search, Qt::Key_Backspace);
        QCOMPARE(column(LogListModel::MessageRole),
                 all + QStringList({"beta as info", "another beta error"}));

        QTest::keyClicks(search, QStringLiteral("nothing like this"));
        QCOMPARE(rows()->rowCount(), 0);
    }

    void filterTextsFollowTheLanguage() {
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        auto* search = screen->findChild<QLineEdit*>(QStringLiteral("logSearchField"));
        auto* level = screen->findChild<QComboBox*>(QStringLiteral("logLevelFilter"));
        // A new app starts in Japanese, so the first text is given literally and the change to
        // English below is a real one.
        QCOMPARE(search->placeholderText(), QStringLiteral("メッセージを検索"));
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QTRY_COMPARE(search->placeholderText(), QStringLiteral("Search messages"));
        // Read without a wait of its own, so the level names must have changed by the time the
        // search field's text has.
        QCOMPARE(level->itemText(2), QStringLiteral("Error"));
        // The titles are the same in every language.
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("logScreenTitle"))->text(),
                 QStringLiteral("My Logs"));
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("logViewerTitle"))->text(),
                 QStringLiteral("Logs"));
    }

    void clearAllEmptiesTheViewerNowAndAfterARestart() {
        const std::shared_ptr<LogStore> store = app->scope->read(logProvider);
        const Logger logger(store.get());
        for (int i = 0; i < 3; ++i) logger.info(QStringLiteral("entry %1").arg(i));
        // The count after a restart is read from the file, so the entries have to be written out
        // first; without the flush it could come out lower than 3.
        await(store->flush());
        QCOMPARE(restartedRowCount(store->databasePath()), 3);

        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        QCOMPARE(rows()->rowCount(), 3);
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("clearLogsButton")),
                          Qt::LeftButton);
        // At once: no confirmation and no waiting for the disk.
        QVERIFY(harness->navigator->dialogs().isEmpty());
        QCOMPARE(rows()->rowCount(), 0);
        // The store is asked as well as the view, so rows that were merely hidden would not pass.
        QVERIFY(store->entries().isEmpty());

        // The clearing has to reach the file too, or the entries would be back at the next start.
        await(store->flush());
        QCOMPARE(restartedRowCount(store->databasePath()), 0);
        // The open screen and the store go on working after a clear: the next entry becomes row 0.
        logger.error(QStringLiteral("after the clear"));
        QCOMPARE(column(LogListModel::MessageRole), QStringList{"after the clear"});
    }

    void selectedEntriesAreCopiedWithTimeAndLevel() {
        const std::shared_ptr<LogStore> store = app->scope->read(logProvider);
        const Logger logger(store.get());
        logger.info(QStringLiteral("first"));
        logger.error(QStringLiteral("second went wrong"));
        logger.info(QStringLiteral("third"));
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        QListView* list = viewer()->list();
        QCOMPARE(rows()->rowCount(), 3);
        // A widget has keyboard focus only in an active window, so without this the hasFocus()
        // check and Ctrl+C would depend on the desktop.
        harness->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(harness->window.get()));

        // A click picks one entry, a Ctrl-click adds another; Ctrl+C copies both, oldest first.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(rows()->index(2, 0)).center());
        // Row 2 was picked first and row 1 second, so copying in the order of the clicks would put
        // "third" on top and fail.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualRect(rows()->index(1, 0)).center());
        QVERIFY(list->hasFocus());
        // Emptied first, so that text left from before cannot pass for the copy.
        QApplication::clipboard()->clear();
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const QString time = rows()
                                 ->index(1, 0)
                                 .data(LogListModel::TimeRole)
                                 .toDateTime()
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // A copied line is the time, the level in lower case and the message, with a space between
        // them.
        QCOMPARE(lines[0], time + QStringLiteral(" error second went wrong"));
        QVERIFY(lines[1].endsWith(QStringLiteral(" info third")));

        // The context menu offers the same copy, named in the current language.
        QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
        // With this policy Qt builds the context menu from the widget's own actions, so one action
        // means one menu item.
        QCOMPARE(list->actions().size(), 1);
        QAction* copy = list->actions().first();
        QCOMPARE(copy->text(), tr_("general.copy"));
        QApplication::clipboard()->clear();
        // Triggered directly, without opening the menu; the two rows are still selected, so the
        // same two lines must come out.
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text().split(QLatin1Char('\n')), lines);
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QTRY_COMPARE(copy->text(), QStringLiteral("Copy"));
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    // The button clears without asking back, so its tooltip is where the user learns how far it
    // goes. The accessible name must say the same and follow the language with it.
    void clearAllSaysItDeletesEveryEntry() {
        LogScreen* screen = openLogScreen();
        QVERIFY(screen);
        auto* clear = screen->findChild<QToolButton*>(QStringLiteral("clearLogsButton"));
        QCOMPARE(clear->toolTip(), QStringLiteral("すべてのログを削除します"));
        QCOMPARE(clear->accessibleName(), clear->toolTip());
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QTRY_COMPARE(clear->toolTip(), QStringLiteral("Delete every log entry"));
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    void theOldestRowsGoWithTheStoresRetention() {
        const std::shared_ptr<LogStore> store = app->scope->read(logProvider);
        const Logger logger(store.get());
        // Fills the store exactly to its limit, with entries 0 to kRetention - 1, so the very next
        // one has to push out the oldest.
        for (int i = 0; i < LogStore::kRetention; ++i)
            logger.info(QStringLiteral("entry %1").arg(i));
        QVERIFY(openLogScreen());
        // Both spies start after the screen is open, so the first loading of the rows is not
        // counted.
        QSignalSpy removed(rows(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(rows(), &QAbstractItemModel::modelReset);
        // Five more entries, numbered from kRetention to kRetention + 4, push out 0 to 4. The row
        // count stays the same and row 0 becomes "entry 5".
        for (int i = 0; i < 5; ++i)
            logger.info(QStringLiteral("entry %1").arg(LogStore::kRetention + i));
        QCOMPARE(rows()->rowCount(), LogStore::kRetention);
        QCOMPARE(rows()->index(0, 0).data(LogListModel::MessageRole).toString(),
                 QStringLiteral("entry 5"));
        QCOMPARE(
            rows()->index(LogStore::kRetention - 1, 0).data(LogListModel::MessageRole).toString(),
            QStringLiteral("entry %1").arg(LogStore::kRetention + 4));
        // Row by row, never the whole list again.
        QCOMPARE(removed.size(), 5);
        // A model reset would make the view forget its selection and current row each time an
        // entry arrives at the limit.
        QCOMPARE(reset.size(), 0);
        // The newest entry is in view, as the reader was at the end.
        QListView* list = viewer()->list();
        // Waits because the view may scroll only once events are handled; part of the row in the
        // viewport is enough.
        QTRY_VERIFY(list->viewport()->rect().intersects(
            list->visualRect(rows()->index(LogStore::kRetention - 1, 0))));
    }

    void backReturnsToTheHomeScreen() {
        QVERIFY(openLogScreen());
        QCOMPARE(harness->navigator->routeNames(),
                 QStringList({QStringLiteral("/home"), QStringLiteral("/logs")}));
        QTest::mouseClick(harness->find<QToolButton>(QStringLiteral("logScreenBack")),
                          Qt::LeftButton);
        QCOMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        QCOMPARE(harness->navigator->currentScreen()->objectName(), QStringLiteral("HomePage"));
        // The route is gone at once, but the widget may be deleted a little later, so its end is
        // waited for.
        QTRY_VERIFY(!harness->find<LogScreen>(QStringLiteral("LogScreen")));
    }

    void loggingOutAndInKeepsTheEntries() {
        const std::shared_ptr<LogStore> store = app->scope->read(logProvider);
        Logger(store.get()).error(QStringLiteral("kept across the session"));
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logOutButton")),
                          Qt::LeftButton);
        QTest::mouseClick(
            harness->topDialog()->findChild<QPushButton*>(QStringLiteral("logoutYesButton")),
            Qt::LeftButton);
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/login")});

        // The form must exist before typing starts, since the lines below use what find() returns
        // without checking it.
        QTRY_VERIFY(harness->find<QLineEdit>(QStringLiteral("companyForm")));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("companyForm")),
                         QStringLiteral("c1"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("userNameForm")),
                         QStringLiteral("u1"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("passwordForm")),
                         QStringLiteral("pw"));
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});

        // Compares the pointers, so it has to be the very same store and not a new one that read
        // the file again.
        QCOMPARE(app->scope->read(logProvider), store);
        QVERIFY(openLogScreen());
        // Exactly one row, so logging out and in must not add entries of their own either.
        QCOMPARE(column(LogListModel::MessageRole), QStringList{"kept across the session"});
        QCOMPARE(column(LogListModel::SubtitleRole), QStringList{"Level.error"});
    }

private:
    // Through the bar, as a user who knows the access code gets there.
    LogScreen* openLogScreen() {
        // The button shows only with this set. The result is null when the button is absent or
        // hidden, or when the click leads to another screen, so callers check it before using it.
        app->scope->set(showLoggerButtonProvider, true);
        auto* button = harness->find<QPushButton>(QStringLiteral("loggerButton"));
        if (!button || !button->isVisible()) return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        auto* screen = qobject_cast<LogScreen*>(harness->navigator->currentScreen());
        if (screen) checkModel(screen->viewer()->list()->model());
        QApplication::processEvents();
        return screen;
    }

    // Looked up afresh on each call, so it stays right when a screen is replaced. It is null while
    // no log screen exists, and rows(), column() and cardAt() use it unchecked, so they may be
    // called only after openLogScreen() has succeeded. The same model reaches checkModel many
    // times over, which it has to tolerate.
    LogViewer* viewer() const {
        auto* found = harness->find<LogViewer>(QStringLiteral("logViewer"));
        if (found) checkModel(found->list()->model());
        return found;
    }
    // The rows as the list shows them, after the filter.
    QAbstractItemModel* rows() const { return viewer()->list()->model(); }

    // One text per visible row, from top to bottom; with no rows the list is empty.
    QStringList column(int role) const {
        QStringList out;
        for (int row = 0; row < rows()->rowCount(); ++row)
            out.append(rows()->index(row, 0).data(role).toString());
        return out;
    }

    // Asks the delegate for the card's parts within the rectangle the list gives this row, without
    // painting anything. The row must exist, as an invalid index has an empty rectangle.
    LogEntryDelegate::Card cardAt(int row) const {
        const QModelIndex index = rows()->index(row, 0);
        return viewer()->delegate()->layout(viewer()->list()->visualRect(index), index);
    }

    // What a viewer over a fresh store on the same file shows, as at the next start.
    static int restartedRowCount(const QString& path) {
        // This second store has its own memory and shares only the path, so it sees what has been
        // written to the file and nothing the first one still holds back.
        LogViewer restarted(std::make_shared<LogStore>(path));
        checkModel(restarted.list()->model());
        return restarted.list()->model()->rowCount();
    }

    // Makes the report on the server and then sets it as the whole list in the scope, so that
    // first() in the reprint test is this report and its PDF can be requested.
    Report listOneReport() {
        const Report report = listedReport(
            server, hourLongService(QStringLiteral("品川 300 あ 12"), QStringLiteral("Driver 1")));
        app->scope->set(reportListProvider, QList<Report>{report});
        return report;
    }

    CupsFixture cupsSetup;
    ObservedPrinting cups;  // before the scopes, so that it outlives every one
    ReportServer server;
    // Made anew by init() for each test. The server is declared above and so outlives the app that
    // talks to it.
    std::unique_ptr<TestApp> app;
    // Declared last, so it is destroyed first even when cleanup() has not run, in the same order
    // as there.
    std::unique_ptr<ScreenHarness> harness;
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLogScreen)
#include "tst_log_screen.moc"
