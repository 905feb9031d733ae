// The screens at the smallest and a large window size: every text and control lies inside the
// window with the room it needs. With VARO_SCREENSHOTS_DIR set it also writes the pictures of
// the README (scripts/screenshots runs it under Xvfb).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include "common_widgets/error_details_dialog.h"
#include "common_widgets/snackbar_host.h"
#include "common_widgets/status_text.h"
#include "features/authentication/auth_providers.h"
#include "features/authentication/presentation/loading_splash.h"
#include "features/home/application/print_delivery.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/domain/report.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page.h"
#include "features/logs/data/log_provider.h"
#include "platform/printing_service.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

// Two queues, as an office might have them; the pictures need no printing system. With
// `troubled`, four, in the states CUPS reports for a disabled queue, a printer out of paper and
// one switched off.
class OfficePrinters final : public PrintingService {
public:
    // Read on each call, so a test sets it before it builds the page that asks for the printers.
    // The one OfficePrinters object serves all tests of the class, so printerStates puts it back
    // to false; otherwise later tests would list four printers instead of two.
    bool troubled = false;

    // Answers without suspending, in the order of names(). printerStates relies on that order when
    // it checks the combo box items by index. The second field stays empty, and the item texts
    // there begin with the id.
    QCoro::Task<QList<PrinterInfo>> listPrinters() override {
        QList<PrinterInfo> printers;
        for (const QString& id : names()) printers.append({id, QString(), stateOf(id)});
        co_return printers;
    }
    // Reports failure for every job, whatever it is given, so no picture depends on a document
    // having been printed.
    QCoro::Task<bool> printPdf(QString, QByteArray, QString, PageFormat) override {
        co_return false;
    }
    // Uses the same stateOf() as the list, so a printer's own status and its mark in the list
    // cannot disagree.
    QCoro::Task<PrinterHealth> printerHealth(QString printerId) override {
        co_return stateOf(printerId);
    }

private:
    QStringList names() const {
        if (!troubled)
            return {QStringLiteral("Office_Laser"), QStringLiteral("VARO_Virtual_Printer")};
        return {QStringLiteral("Office_Laser"), QStringLiteral("Front_Desk_Inkjet"),
                QStringLiteral("Warehouse_Label"), QStringLiteral("VARO_Virtual_Printer")};
    }
    // Without `troubled` every id gets an unknown state. With it, the reason matters as well as
    // the number: Warehouse_Label and the virtual printer both report 3, yet printerStates expects
    // an offline mark on the first, which has a reason, and a bare name for the second, which has
    // none.
    PrinterHealth stateOf(const QString& id) const {
        if (!troubled) return PrinterHealth::unknownFor(id);
        if (id == QLatin1String("Office_Laser"))
            return PrinterHealth::fromIpp(id, 5, true, {QStringLiteral("paused")});
        if (id == QLatin1String("Front_Desk_Inkjet"))
            return PrinterHealth::fromIpp(id, 4, true, {QStringLiteral("media-empty-error")});
        if (id == QLatin1String("Warehouse_Label"))
            return PrinterHealth::fromIpp(id, 3, true, {QStringLiteral("offline-report")});
        return PrinterHealth::fromIpp(id, 3, true, {});
    }
};

QList<Report> morningReports() {
    const char* cars[] = {"品川 300 あ 12-34", "練馬 500 さ 88-01", "足立 100 た 45-67",
                          "横浜 300 な 3-21",  "多摩 800 は 19-19", "川崎 400 ま 70-02"};
    const char* drivers[] = {"佐藤 健", "鈴木 一郎", "高橋 美咲", "田中 誠", "伊藤 翔", "渡辺 愛"};
    // All three values of the optional occur. The two without a value come last on purpose: tests
    // take morningReports().mid(4), which is r4 and r5, as the reports that wait for a printer,
    // and those must not carry a printed mark.
    const std::optional<bool> marks[] = {true, true, false, true, std::nullopt, std::nullopt};
    QList<Report> reports;
    // The bound is the length of all three arrays above. A seventh report needs an entry in each
    // of them, and one placed before r4 would change what mid(4) selects.
    for (int i = 0; i < 6; ++i) {
        Report report;
        report.id = QStringLiteral("r%1").arg(i);
        report.carNumber = QString::fromUtf8(cars[i]);
        report.driverName = QString::fromUtf8(drivers[i]);
        // Start times rise from row to row and stay valid because the minutes wrap at 60. For i =
        // 3 this gives 7 + 1 = 8 hours and 51 minutes, 08:51; for i = 5 it gives 9 hours and 85 %
        // 60 = 25 minutes, 09:25.
        const QTime start(7 + i / 2, (i * 17) % 60);
        report.start = QStringLiteral("2026-12-15 ") + start.toString(QStringLiteral("HH:mm:ss"));
        // Minutes, hence the factor 60 for addSecs() below. The last report starts at 09:25 and
        // lasts 35 + 5 * 22 = 145 minutes, so it ends at 11:50. QTime wraps at midnight, so much
        // longer trips would end before they start under the fixed date.
        report.duration = 35 + i * 22;
        report.end = QStringLiteral("2026-12-15 ") +
                     start.addSecs(report.duration * 60).toString(QStringLiteral("HH:mm:ss"));
        report.isPrinted = marks[i];
        reports.append(report);
    }
    return reports;
}

// What a user would miss: a visible text or control outside the window or squeezed below the
// room it asks for.
QStringList clippedIn(QWidget* window) {
    // One line for each misplaced widget; an empty list means that everything fits. Callers join
    // the lines into the failure message, so a failed run names each widget with its place and the
    // size it needs.
    QStringList problems;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Hidden widgets have no place to check. A dialog is found as a child of its parent window
        // but is a window of its own, so its contents are skipped here and checked by a call with
        // the dialog itself.
        if (!widget->isVisible() || widget->window() != window) continue;
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
            !qobject_cast<QLineEdit*>(widget))
            continue;
        // The position is taken relative to the whole window, not to the direct parent, so a label
        // deep in nested layouts is compared with the same rectangle as one at the top.
        const QRect onWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        // A widget without a minimum hint returns an invalid size of -1 by -1, which no real size
        // falls below, so only its position is checked then.
        const QSize needed = widget->minimumSizeHint();
        // Touching the edge is allowed, crossing it is not: a button at x 700 and 120 wide would
        // reach 820 and be reported in a window of 800. A visible widget of size 0x0 is reported
        // too, since contains() is false for a null rectangle.
        if (!window->rect().contains(onWindow) || widget->width() < needed.width() ||
            widget->height() < needed.height())
            problems << QStringLiteral("%1 %2 at %3,%4 %5x%6 needs %7x%8")
                            .arg(QString::fromLatin1(widget->metaObject()->className()),
                                 widget->objectName())
                            .arg(onWindow.x())
                            .arg(onWindow.y())
                            .arg(onWindow.width())
                            .arg(onWindow.height())
                            .arg(needed.width())
                            .arg(needed.height());
    }
    return problems;
}

}  // namespace

// Qt Test runs init() and cleanup() around each data row, so every row gets a new app and a new
// harness, while the server, the printers and the output folder are shared by the whole run. A
// test that changes something shared has to put it back.
class TestScreenshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // The server has to listen before init() asks it for its base URL, which every TestApp is
        // built with.
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("C-1001"), QStringLiteral("tanaka"), QStringLiteral("pw"),
                          QStringLiteral("token-1"));
        // An unset and an empty variable both give an empty string, and save() then does nothing.
        // The layout checks run either way.
        outDir = qEnvironmentVariable("VARO_SCREENSHOTS_DIR");
        if (!outDir.isEmpty()) QDir().mkpath(outDir);
    }

    void init() {
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        // The adjacent literals are joined by the compiler, so both macros have to expand to
        // string literals.
        app->scope->set(appVersionProvider, QStringLiteral(VARO_VERSION "." VARO_BUILD_NUMBER));
    }
    void cleanup() {
        // The harness was built on the app's scope, so it has to go before the app that owns that
        // scope.
        harness.reset();
        app.reset();
    }

    void firstScreen_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(800, 550);
        QTest::newRow("full hd") << QSize(1920, 1080);
    }
    void firstScreen() {
        QFETCH(QSize, size);
        // Shows the splash on its own through a builder function. Tests that pass no builder go
        // through the navigator's named routes instead.
        harness = std::make_unique<ScreenHarness>(
            *app->scope, [](state::Scope& s) { return new LoadingSplash(s); });
        show(size);
        // Early in the pulse: one circle swelling around the other.
        app->time.advance(150ms);
        // The second call only builds the failure message. qPrintable() points into a temporary
        // that lives until the end of the statement, so the pointer must not be kept in a variable
        // for later use.
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        // Both rows would write the same file name, so only the smallest size makes the picture.
        if (size.width() == 800) save(QStringLiteral("first-screen"));
    }

    void logInScreen_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("english");
        QTest::newRow("ja smallest") << QSize(800, 550) << false;
        QTest::newRow("en smallest") << QSize(800, 550) << true;
        QTest::newRow("ja full hd") << QSize(1920, 1080) << false;
        QTest::newRow("en full hd") << QSize(1920, 1080) << true;
    }
    void logInScreen() {
        QFETCH(QSize, size);
        QFETCH(bool, english);
        openLogIn(size);
        // Here the language is switched with the button on the page, as a user would do it, and
        // not set before the page is built as in the home screen tests. The wait ends once the
        // log-in label has been translated, so the checks below measure the English texts.
        if (english) {
            QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("languageEnglishButton")),
                              Qt::LeftButton);
            QTRY_COMPARE(harness->find<QLabel>(QStringLiteral("logInButtonLabel"))->text(),
                         QStringLiteral("Log in"));
        }
        // The messages under the fields take room too.
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        // Nothing has been typed yet, so the click above leaves the password field with a message
        // instead of logging in.
        QTRY_VERIFY(harness->find<QLabel>(QStringLiteral("passwordFormError"))->isVisible());
        QApplication::processEvents();  // the layout makes room for them on its next pass
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        const auto* form = harness->find<QWidget>(QStringLiteral("logInForm"));
        // The width is the same at every window size, and the centring check below counts on it.
        // In a window of 800 the form starts at x 225, and 225 * 2 + 350 = 800. Doubling x avoids
        // halving an odd remainder; the allowance of 2 is one pixel of offset.
        QCOMPARE(form->width(), 350);
        // Centred across the window.
        QVERIFY(qAbs(form->mapTo(window(), QPoint(0, 0)).x() * 2 + 350 - size.width()) <= 2);
        if (size.width() == 800) {
            // The picture is taken of the page opened anew and filled in, not of the one that
            // shows the messages. The language chosen above still applies, so the file name
            // follows the row.
            harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
            QTRY_VERIFY(harness->find<QLineEdit>(QStringLiteral("companyForm")));
            fillIn();
            save(english ? QStringLiteral("login-en") : QStringLiteral("login-ja"));
        }
    }

    void alertBarAndDetails() {
        // The override answers the log-in request with a plain text error, whatever the account,
        // so the same bar and the same details appear on each run.
        ServerOverride failure;
        failure.status = 500;
        failure.contentType = "text/plain";
        failure.body = "Internal Server Error: the report database is not answering";
        server.setOverride(QStringLiteral("/auth/login"), failure);
        openLogIn(QSize(800, 550));
        fillIn();
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->bar());
        // The bar alone is not enough to go on: the button has to show its label again before the
        // layout is checked and the picture taken.
        QTRY_VERIFY(harness->find<QLabel>(QStringLiteral("logInButtonLabel"))->isVisible());
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        save(QStringLiteral("alert-bar"));

        QTest::mouseClick(harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction")),
                          Qt::LeftButton);
        // There is no wait here, so the click has to open the dialog before it returns. The cast
        // gives null both for no dialog and for one of another type, and the next check catches
        // either.
        auto* dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog());
        QVERIFY(dialog);
        QVERIFY(dialog->details().contains(QStringLiteral("Status code: 500")));
        QVERIFY2(clippedIn(dialog).isEmpty(), qPrintable(clippedIn(dialog).join(u'\n')));
        // The dialog must be no wider than the smallest window. Its height is left free, because
        // save() widens the picture to take in a taller one.
        QVERIFY(dialog->width() <= 800);
        save(QStringLiteral("error-details"), dialog);
        // The server outlives this test, so the failing answer is withdrawn for the tests that
        // follow.
        server.clearOverrides();
    }

    void applicationBar_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(800, 550);
        QTest::newRow("full hd") << QSize(1920, 1080);
    }
    void applicationBar() {
        QFETCH(QSize, size);
        // Both switches are set before the harness exists, so the bar is built with the logger
        // button and the animation and is measured at its fullest.
        app->scope->set(showLoggerButtonProvider, true);
        app->scope->set(showAnimationProvider, true);
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        show(size);
        // Moves the test's own clock, not the real one, so the animation stands at the same point
        // in every run.
        app->time.advance(1200ms);
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        auto* bar = harness->find<QWidget>(QStringLiteral("PrintAppBar"));
        // Apart from the layout itself, this makes the crop below valid: the bar starts at the
        // window's corner, so its geometry also fits the picture's coordinates.
        QCOMPARE(bar->geometry(), QRect(0, 0, size.width(), 80));
        if (size.width() == 800) save(QStringLiteral("app-bar"), nullptr, bar->geometry());
    }

    void homeScreen_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QSize>("size");
        // Eight rows, with names such as "table en 800x550". The values have to be streamed in the
        // order of the columns above, started, english, size, whatever the order in the name.
        for (const QSize size : {kSmallest, kHomeSize})
            for (const bool started : {false, true})
                for (const bool english : {false, true})
                    QTest::addRow("%s %s %dx%d", started ? "table" : "setup", english ? "en" : "ja",
                                  size.width(), size.height())
                        << started << english << size;
    }
    void homeScreen() {
        QFETCH(bool, started);
        QFETCH(bool, english);
        QFETCH(QSize, size);
        // The service is only borrowed through a plain pointer. It is set before the page is
        // built, so the page's first request for printers already reaches the fake one.
        app->services.printing = &printers;
        // Set before any widget exists, so the page is built with English texts and needs no later
        // switch.
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(selectedPrinterUrlProvider, QStringLiteral("VARO_Virtual_Printer"));
        app->scope->set(serviceStartedProvider, started);
        app->scope->set(reportListProvider, started ? morningReports() : QList<Report>{});
        harness = std::make_unique<ScreenHarness>(*app->scope,
                                                  [](state::Scope& s) { return new HomePage(s); });
        show(size);
        app->time.advance(2s);       // the start check sets the countdown going
        app->time.advance(23500ms);  // and the ring fills part of the way
        // Which face shows follows serviceStartedProvider. find() is repeated until it returns a
        // widget, so the page may take a few event loop rounds to get there.
        QTRY_VERIFY(harness->find<QWidget>(started ? QStringLiteral("tableFace")
                                                   : QStringLiteral("setupFace")));
        QApplication::processEvents();
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        // Nothing scrolls: neither the setup form nor the table sideways.
        for (QAbstractScrollArea* area : window()->findChildren<QAbstractScrollArea*>()) {
            if (!area->isVisible()) continue;
            QVERIFY2(!area->horizontalScrollBar()->isVisible(), qPrintable(area->objectName()));
            // Only the setup form has to fit in height as well. The table may scroll downwards as
            // reports are added.
            if (area->objectName() == QLatin1String("printerInfoScroll")) {
                QVERIFY(!area->verticalScrollBar()->isVisible());
            }
        }
        const QString language = english ? QStringLiteral("en") : QStringLiteral("ja");
        // Every row gets a file of its own, for example home-table-en-800x550 for the smallest
        // size and home-table-en for the larger one.
        save((started ? QStringLiteral("home-table-") : QStringLiteral("home-setup-")) + language +
             suffixFor(size));
        app->services.printing = nullptr;
        harness.reset();
    }

    void printerStates_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("ja") << false;
        QTest::newRow("en") << true;
    }
    void printerStates() {
        QFETCH(bool, english);
        printers.troubled = true;
        app->services.printing = &printers;
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(selectedPrinterUrlProvider, QStringLiteral("Office_Laser"));
        harness = std::make_unique<ScreenHarness>(*app->scope,
                                                  [](state::Scope& s) { return new HomePage(s); });
        show(kSmallest);
        // The expected text comes from the same function as the page's, so it follows the row's
        // language. It is built without a reason while the fake printer reports "paused", so the
        // line has to depend on the stopped state alone.
        const QString stopped = PrinterHealthCheck::statusLine(
            PrinterHealth::fromIpp(QStringLiteral("Office_Laser"), 5, true, {}));
        QTRY_COMPARE(harness->find<StatusText>(QStringLiteral("printerStatus"))->text(), stopped);
        auto* list = harness->find<QComboBox>(QStringLiteral("printerDropDown"));
        // The list fills after the page is shown, so the count is awaited before items are read by
        // index. The null test comes first, as the combo box may not have been found.
        QTRY_VERIFY(list && list->count() == 4);
        QCOMPARE(list->itemText(1),
                 QStringLiteral("Front_Desk_Inkjet") +
                     translate(QStringLiteral("general.printer_mark.paper_out")));
        QCOMPARE(list->itemText(2), QStringLiteral("Warehouse_Label") +
                                        translate(QStringLiteral("general.printer_mark.offline")));
        QCOMPARE(list->itemText(3), QStringLiteral("VARO_Virtual_Printer"));
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        // The popup is a window of its own, so its exposure is awaited separately. save() copies
        // the screen and not the widget, which is why the open list appears in the picture without
        // being passed in.
        list->showPopup();
        QVERIFY(QTest::qWaitForWindowExposed(list->view()->window()));
        save(english ? QStringLiteral("printer-states-en") : QStringLiteral("printer-states-ja"));
        list->hidePopup();

        // The bar a check cycle raises when its batch waits for the stopped printer, and the
        // rows that wait.
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, morningReports());
        // These are r4 and r5, the two reports without a printed mark. They must also be in the
        // list above, since the table shows that list and this one only tells which of its rows
        // wait.
        app->scope->set(heldReportsProvider, morningReports().mid(4));
        app->scope->set(heldForPrinterProvider, std::optional<QString>(QStringLiteral("Office_Laser")));
        QTRY_VERIFY(harness->find<QWidget>(QStringLiteral("tableFace")));
        // The bar is raised directly, without running a check cycle, so the picture does not
        // depend on the timing of one.
        showSnackbar(SnackbarInfo{PrinterHealthCheck::notReadyWarning(PrinterHealth::fromIpp(
                                      QStringLiteral("Office_Laser"), 5, true, {})),
                                  SnackbarType::warning, std::nullopt});
        QTRY_VERIFY(harness->bar());
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        save(english ? QStringLiteral("printer-not-ready-en")
                     : QStringLiteral("printer-not-ready-ja"));
        app->services.printing = nullptr;
        // The printers object is shared with the tests that follow, unlike the app, which is
        // rebuilt for each row.
        printers.troubled = false;
        app->scope->reset(heldReportsProvider);
        app->scope->reset(heldForPrinterProvider);
        harness.reset();
    }

    // Automatic printing paused until tomorrow morning: the bar's button and the bottom row say
    // until when, and the rows that came since wait.
    void pausedHome_data() { languagesAndSizes(); }
    void pausedHome() {
        QFETCH(bool, english);
        QFETCH(QSize, size);
        app->services.printing = &printers;
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(selectedPrinterUrlProvider, QStringLiteral("VARO_Virtual_Printer"));
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, morningReports());
        app->scope->set(heldReportsProvider, morningReports().mid(4));
        app->scope->set(printingPausedProvider,
                        std::optional<PrintingPause>(PrintingPause{print_delivery::pauseEnd(
                            print_delivery::PauseLength::untilTomorrowMorning, app->time.now())}));
        harness = std::make_unique<ScreenHarness>(*app->scope,
                                                  [](state::Scope& s) { return new HomePage(s); });
        show(size);
        app->time.advance(2s);
        QTRY_VERIFY(harness->find<QWidget>(QStringLiteral("tableFace")));
        // The text is worked out once, from the pause set above, and the bottom row and the button
        // are both compared with it, so the two places cannot show different end times.
        const QString paused = print_delivery::pausedText(*app->scope);
        QTRY_COMPARE(harness->find<StatusText>(QStringLiteral("pauseStatus"))->text(), paused);
        QCOMPARE(harness->find<QPushButton>(QStringLiteral("pauseButton"))->text(), paused);
        QApplication::processEvents();
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        save(QStringLiteral("paused-") + (english ? QStringLiteral("en") : QStringLiteral("ja")) +
             suffixFor(size));
        app->scope->reset(printingPausedProvider);
        app->scope->reset(heldReportsProvider);
        app->services.printing = nullptr;
        harness.reset();
    }

    void settingsDialog_data() { languagesAndSizes(); }
    void settingsDialog() {
        QFETCH(bool, english);
        QFETCH(QSize, size);
        app->services.printing = &printers;
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(selectedPrinterUrlProvider, QStringLiteral("VARO_Virtual_Printer"));
        // The settings button reloads the saved settings, the running service among them.
        app->settings->setBool(SettingsKey::startService, true);
        // The running state is set here and in the saved settings above. With only this one, the
        // reload by the settings button would take the page back to its setup face, and the wait
        // for reportTable below would fail.
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(reportListProvider, morningReports());
        harness = std::make_unique<ScreenHarness>(*app->scope,
                                                  [](state::Scope& s) { return new HomePage(s); });
        show(size);
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("settingsButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->topDialog());
        QDialog* dialog = harness->topDialog();
        // The dialog can be open before its contents are, so the drop-down is awaited before
        // anything in it is measured.
        QTRY_VERIFY(dialog->findChild<QWidget*>(QStringLiteral("printerDropDown")));
        QTRY_VERIFY(harness->find<QWidget>(QStringLiteral("reportTable")));
        QVERIFY2(clippedIn(dialog).isEmpty(), qPrintable(clippedIn(dialog).join(u'\n')));
        save((english ? QStringLiteral("settings-en") : QStringLiteral("settings-ja")) +
                 suffixFor(size),
             dialog);
        dialog->close();
        app->services.printing = nullptr;
        harness.reset();
    }

    void logScreen_data() { languagesAndSizes(); }
    void logScreen() {
        QFETCH(bool, english);
        QFETCH(QSize, size);
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        const std::shared_ptr<LogStore> logs = app->scope->read(logProvider);
        // Drops what building the app may have logged, so the entries below are not mixed with
        // earlier ones.
        logs->clear();
        // The logger gets a plain pointer; the shared pointer above keeps the store alive while
        // entries are written. They go in before the log screen opens, and the long error at the
        // end tries how it copes with text wider than a row.
        Logger log(logs.get());
        log.info(QStringLiteral("Printing report r1 (品川 300 あ 12-34): requesting its PDF"));
        log.info(QStringLiteral("Requesting the PDF of report r1"));
        log.info(
            QStringLiteral("PDF of report r1 received (48 213 bytes), sending it to "
                           "VARO_Virtual_Printer"));
        log.info(QStringLiteral("Print job for report r1 ended"));
        log.error(
            QStringLiteral("Print job for report r2 did not complete on "
                           "VARO_Virtual_Printer: the printer stopped the job "
                           "(paper jam reported by the device)"));
        app->scope->set(showLoggerButtonProvider, true);
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        show(size);
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("loggerButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->find<QWidget>(QStringLiteral("LogScreen")));
        QApplication::processEvents();
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        save((english ? QStringLiteral("logs-en") : QStringLiteral("logs-ja")) + suffixFor(size));
    }

    // The export of the print history, opened from the log screen's bar, over the dimmed window.
    void auditExportDialog_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("ja") << false;
        QTest::newRow("en") << true;
    }
    void auditExportDialog() {
        QFETCH(bool, english);
        if (english) app->localization->init(QLocale(QLocale::English, QLocale::UnitedStates));
        app->scope->set(showLoggerButtonProvider, true);
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        show(kHomeSize);
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("loggerButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->find<QWidget>(QStringLiteral("LogScreen")));
        // Looked up by the common button base class, so the test does not care which kind of
        // button the bar uses.
        QTest::mouseClick(harness->find<QAbstractButton>(QStringLiteral("exportHistoryButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->topDialog());
        QDialog* dialog = harness->topDialog();
        // The range, so that both dates show.
        QTest::mouseClick(dialog->findChild<QAbstractButton*>(QStringLiteral("auditRange")),
                          Qt::LeftButton);
        // Showing the date fields changes the layout, which is settled only when pending events
        // have run. Measuring before that would use the old sizes.
        QApplication::processEvents();
        QVERIFY2(clippedIn(dialog).isEmpty(), qPrintable(clippedIn(dialog).join(u'\n')));
        save(english ? QStringLiteral("export-en") : QStringLiteral("export-ja"), dialog);
        dialog->close();
        harness.reset();
    }

private:
    // The first-start size, and a common laptop's.
    static constexpr QSize kSmallest{800, 550};
    static constexpr QSize kHomeSize{1280, 720};

    // The pictures at the laptop size keep their names; those at the first-start size say so.
    static QString suffixFor(QSize size) {
        // For example "-800x550" for kSmallest and an empty string for any other size. A third
        // size would therefore overwrite the pictures of kHomeSize unless it gets a suffix too.
        return size == kSmallest ? QStringLiteral("-800x550") : QString();
    }

    // Shared by the tests that fetch `english` and `size`; the names and types here have to match
    // their QFETCH lines. It makes four rows, from "ja 800x550" to "en 1280x720".
    static void languagesAndSizes() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QSize>("size");
        for (const QSize size : {kSmallest, kHomeSize})
            for (const bool english : {false, true})
                QTest::addRow("%s %dx%d", english ? "en" : "ja", size.width(), size.height())
                    << english << size;
    }

    // Valid only once a test has created its harness; the harness keeps ownership.
    QWidget* window() const { return harness->window.get(); }

    // Call it after the harness is made and before anything is measured. The fixed corner keeps
    // the window on the screen area that save() copies, and the last event round lets the layout
    // settle at the new size.
    void show(QSize size) {
        window()->resize(size);
        window()->move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QApplication::processEvents();
    }

    void openLogIn(QSize size) {
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        show(size);
    }

    // Needs an open log-in page with empty fields, since the keys are added to whatever a field
    // already holds. The password need not match the account: the only test that submits these
    // values has the server's answer overridden.
    void fillIn() {
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("companyForm")),
                         QStringLiteral("C-1001"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("userNameForm")),
                         QStringLiteral("tanaka"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("passwordForm")),
                         QStringLiteral("secret"));
    }

    // The window as the user sees it, with `dialog` over it when given: the screen itself,
    // where the display server has put the dialog and the window has dimmed behind it.
    void save(const QString& name, QWidget* dialog = nullptr, QRect part = {}) {
        // Without an output folder this also skips the waiting below, so ordinary test runs stay
        // quick.
        if (outDir.isEmpty()) return;
        if (dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // Centred over a short window it would start above the screen, where a window
            // manager never puts it; Xvfb has none.
            if (dialog->y() < 0) dialog->move(dialog->x(), 0);
        }
        QApplication::processEvents();
        QTest::qWait(100);  // the display server draws what it was sent
        // A dialog taller than the smallest window reaches past it: the picture shows it whole.
        const QRect shown =
            dialog ? window()->geometry().united(dialog->geometry()) : window()->geometry();
        // Window id 0 means the whole screen, so the rectangle is in screen coordinates, and
        // anything lying over the window at that place is in the picture too.
        QImage picture = window()
                             ->screen()
                             ->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                             .toImage();
        // A platform that cannot copy the screen gives a null image, which is caught here before
        // cropping and saving.
        QVERIFY(!picture.isNull());
        // The default rectangle is invalid and keeps the whole picture. A given one counts from
        // the picture's own corner, which is the window's corner when no dialog is passed.
        if (part.isValid()) picture = picture.copy(part);
        // The format follows from the .png ending, and an existing file of that name is replaced.
        QVERIFY(picture.save(QDir(outDir).filePath(name + QStringLiteral(".png"))));
    }

    ReportServer server;
    OfficePrinters printers;  // outlives every screen that lists it
    QString outDir;
    std::unique_ptr<TestApp> app;
    // Declared after the app and the server so that it is destroyed before them, the same order
    // that cleanup() keeps.
    std::unique_ptr<ScreenHarness> harness;
};

// Creates the QApplication that widgets need and runs the private slots. The include after it is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
