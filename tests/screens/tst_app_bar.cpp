// The application bar on the home and login screens: its buttons, dialogs, animation and the
// status views beside it.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "common_widgets/language_widget.h"
#include "common_widgets/overlay_toast.h"
#include "common_widgets/printing_animation.h"
#include "features/authentication/auth_providers.h"
#include "features/home/application/report_printer.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/printer_info_form.h"
#include "features/home/presentation/settings_dialog.h"
#include "listed_report.h"
#include "platform/printing_service.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "server/token_helper.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {
// Expected texts come from the translation table instead of fixed wording, so they follow the
// language in force when the line runs.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

// Takes every job and says it printed.
class AnsweringPrinter final : public PrintingService {
public:
    // Neither coroutine waits for anything, so a print job costs no time on top of what the code
    // under test spends itself.
    QCoro::Task<QList<PrinterInfo>> listPrinters() override { co_return QList<PrinterInfo>{}; }
    QCoro::Task<bool> printPdf(QString, QByteArray, QString, PageFormat) override {
        co_return true;
    }
};

// Replaces the text as a user would: Ctrl+A selects the old content and the first key overwrites
// it. Key events make QLineEdit emit textEdited, which setText() does not, so a form can tell this
// from a value loaded by the program. The field must exist; null is not checked.
void retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// The toasts on show, wherever they float.
QList<OverlayToast*> visibleToasts(QWidget* window) {
    // The search goes through the whole tree under the window, dialogs parented there included,
    // and leaves out toasts that exist but are hidden.
    QList<OverlayToast*> shown;
    for (OverlayToast* toast : window->findChildren<OverlayToast*>())
        if (toast->isVisible()) shown << toast;
    return shown;
}
}  // namespace

// Qt Test runs init() and cleanup() around each test function, and again for each data row, so a
// test starts at "/home" on a new scope and may leave cells changed. Tests mostly write a cell or
// click a bar button, then look at widgets, dialogs and cells. QTRY_ macros are used where the
// result may need the event loop; a plain check straight after a change demands that it has
// already taken effect.
class TestAppBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt's test mode sends the standard paths to separate test folders, away from the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        app = std::make_unique<TestApp>();
        harness = std::make_unique<ScreenHarness>(*app->scope);
        // The harness was given no factory and starts on an empty widget, so the home page is
        // pushed here in its place.
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QApplication::processEvents();
    }
    // The harness goes first because its widgets refer to the scope that the app owns.
    void cleanup() {
        harness.reset();
        app.reset();
    }

    void homeBarShowsButtonsAndNoLanguageSwitch() {
        QVERIFY(!harness->find<LanguageWidget>(QStringLiteral("languageWidget")));
        QCOMPARE(button("settingsButton")->text(), tr_("general.settings.button"));
        QCOMPARE(button("logOutButton")->text(), tr_("auth.confirm.log_out_title"));
        // On the home screen the logger button exists but is hidden; on the login screen below it
        // must not exist at all, so the two checks differ.
        QVERIFY(!button("loggerButton")->isVisible());
        QCOMPARE(harness->find<PrintAppBar>(QStringLiteral("PrintAppBar"))->height(), 80);

        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QTRY_VERIFY(harness->find<LanguageWidget>(QStringLiteral("languageWidget")));
        // Polled because findChild still finds the home page's buttons for as long as the replaced
        // page exists. Once one of them is gone the page is too, so the next two checks need no
        // waiting.
        QTRY_VERIFY(!button("settingsButton"));
        QVERIFY(!button("logOutButton"));
        QVERIFY(!button("loggerButton"));
        auto* language = harness->find<LanguageWidget>(QStringLiteral("languageWidget"));
        QVERIFY(language->button(0)->width() >= 100 && language->button(0)->height() >= 35);
    }

    void settingsAreIgnoredWhilePrinting() {
        // The stored margin and the one in the field differ on purpose: 3 appearing in place of 12
        // would show that the click had reloaded the form.
        app->settings->setString(SettingsKey::marginTop, QStringLiteral("3"));
        app->scope->read(topMarginControllerProvider)->setText(QStringLiteral("12"));
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(formModifiedProvider, true);
        app->scope->set(isPrintingBoolProvider, true);

        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QSignalSpy routes(harness->navigator, &Navigator::routesChanged);
        // wait() returns false when 200 ms pass without the signal, which is the passing case
        // here.
        QVERIFY(!routes.wait(200));
        QVERIFY(harness->navigator->dialogs().isEmpty());
        QCOMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("12"));
        QVERIFY(app->scope->read(formModifiedProvider));

        // The same click with printing over is the counter-check: it opens the dialog, loads 3
        // over the 12 and clears the modified flag.
        app->scope->set(isPrintingBoolProvider, false);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QVERIFY(qobject_cast<SettingsDialog*>(harness->topDialog()));
        QTRY_COMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("3"));
        QVERIFY(!app->scope->read(formModifiedProvider));
    }

    void closingTheSettingsWithUnsavedEditsShowsTheResetToast_data() {
        // Both rows close the dialog in the same way; they differ only in whether the form counts
        // as modified at that moment.
        QTest::addColumn<bool>("edited");
        QTest::newRow("edited") << true;
        QTest::newRow("untouched") << false;
    }
    void closingTheSettingsWithUnsavedEditsShowsTheResetToast() {
        QFETCH(bool, edited);
        app->scope->set(serviceStartedProvider, true);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        // Both rows start from an unmodified form. The edited one then sets the flag directly,
        // without typing.
        QTRY_VERIFY(!app->scope->read(formModifiedProvider));
        if (edited) app->scope->set(formModifiedProvider, true);
        // reject() is what Escape calls on a QDialog, so this is closing without a button.
        dialog->reject();
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
        QApplication::processEvents();
        if (edited) QTRY_VERIFY(!app->scope->read(formModifiedProvider));
        const QList<OverlayToast*> toasts = harness->window->findChildren<OverlayToast*>();
        // Counts hidden toasts as well, so the untouched row shows that none was even created.
        QCOMPARE(toasts.size(), edited ? 1 : 0);
        if (edited) {
            QCOMPARE(toasts[0]->message(), tr_("general.toast_reset"));
            QCOMPARE(toasts[0]->action(), ToastAction::reset);
        }
    }

    void closingWithUnsavedEditsPutsTheSavedSettingsBack() {
        ReportServer server;
        QVERIFY(server.listen());
        const QString token = QStringLiteral("tok-app-bar");
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"), token);
        // This test needs an app that talks to its own server. The harness from init() must go
        // before the app is replaced, or its widgets would be left with a deleted scope.
        harness.reset();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        AnsweringPrinter printing;
        app->services.printing = &printing;
        await(TokenHelper(app->settings.get(), app->secrets.get()).save(token));
        // The saved values, 80 and 3, differ from the ones typed later, 95 and 7, so a field tells
        // by its content whether it was restored.
        app->settings->setString(SettingsKey::scale, QStringLiteral("80"));
        app->settings->setString(SettingsKey::delay, QStringLiteral("3"));
        app->settings->setBool(SettingsKey::startService, true);
        app->scope->set(selectedPrinterUrlProvider, QStringLiteral("office"));
        app->scope->set(serviceStartedProvider, true);
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QApplication::processEvents();

        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QTRY_COMPARE(app->scope->read(scaleControllerProvider)->text(), QStringLiteral("80"));
        retype(dialog->findChild<QLineEdit*>(QStringLiteral("scaleField")), QStringLiteral("95"));
        retype(dialog->findChild<QLineEdit*>(QStringLiteral("delayField")), QStringLiteral("7"));
        // Nothing in this test sets the flag itself, so this shows that typing in the fields did.
        QVERIFY(app->scope->read(formModifiedProvider));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());

        // What the toast says is what happened.
        QTRY_COMPARE(app->scope->read(scaleControllerProvider)->text(), QStringLiteral("80"));
        QCOMPARE(app->scope->read(delayControllerProvider)->text(), QStringLiteral("3"));
        // The delay is held twice: in the field's controller and in savedDelayProvider, the cell
        // the status view shows. Both must say 3, or the bar would show a delay that was given up.
        QCOMPARE(app->scope->read(savedDelayProvider), QStringLiteral("3"));
        QTRY_VERIFY(!app->scope->read(formModifiedProvider));
        const QList<OverlayToast*> toasts = visibleToasts(harness->window.get());
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0]->message(), tr_("general.toast_reset"));

        // The next batch prints with the saved scale.
        const Report report = listedReport(
            server, hourLongService(QStringLiteral("品川 300 あ 1"), QStringLiteral("Driver")));
        app->scope->set(reportListProvider, QList<Report>{report});
        QTimer clock;
        // Moves the app's virtual time on by 250 ms for every tick of 2 real ms, about 125 times
        // as fast as the wall clock. A wait of three minutes on app->time takes 720 ticks, or
        // roughly a second and a half. Without the timer, anything waiting on that clock would not
        // wake up, and await() below would not return.
        clock.callOnTimeout([this] { app->time.advance(250ms); });
        clock.start(2);
        await(std::make_shared<ReportPrinter>(state::Ref(app->scope.get(), nullptr))
                  ->printReports({report}));
        clock.stop();
        QStringList queries;
        // The server records other requests too, so only those for a report are kept. Exactly one
        // is expected for the one report in the batch.
        for (const RecordedRequest& request : server.requests())
            if (request.path.startsWith(QLatin1String("/reports/")))
                queries << request.url.query(QUrl::FullyEncoded);
        QCOMPARE(queries.size(), 1);
        // The field holds a percentage and the query a factor: 80 becomes 0.8, while the discarded
        // 95 would have given 0.95. The closing ampersand keeps a value such as 0.85 from
        // matching.
        QVERIFY2(queries[0].contains(QStringLiteral("&scale=0.8&")), qPrintable(queries[0]));
        // isPrinted is an optional, so a report with no result yet differs from one that failed;
        // only a value of true passes.
        QCOMPARE(app->scope->read(reportListProvider).first().isPrinted, std::optional<bool>(true));
        // The printer is a local of this function while the app lives on until cleanup(), so the
        // pointer is taken out before it would dangle.
        app->services.printing = nullptr;
    }

    void dialogToastsFloatOverTheMainWindowOnOneLine_data() {
        // A row is a language and the button that raises the toast. Undo is tried in both
        // languages, since the length of the message, and so the risk of wrapping, changes with
        // the language.
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("buttonName");
        QTest::newRow("ja undo") << QLocale(QLocale::Japanese, QLocale::Japan) << "undoButton";
        QTest::newRow("ja save") << QLocale(QLocale::Japanese, QLocale::Japan) << "saveButton";
        QTest::newRow("en undo") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << "undoButton";
    }
    void dialogToastsFloatOverTheMainWindowOnOneLine() {
        QFETCH(QLocale, locale);
        QFETCH(QString, buttonName);
        app->localization->init(locale);
        app->scope->set(serviceStartedProvider, true);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(!app->scope->read(formModifiedProvider));
        // The edit comes first because undo and save can be pressed only on a modified form.
        retype(dialog->findChild<QLineEdit*>(QStringLiteral("topMarginField")),
               QStringLiteral("3"));
        QTest::mouseClick(dialog->findChild<QPushButton*>(buttonName), Qt::LeftButton);
        QTRY_COMPARE(visibleToasts(harness->window.get()).size(), 1);

        OverlayToast* toast = visibleToasts(harness->window.get()).first();
        // The toast has to belong to the main window, not to the dialog that caused it; the next
        // check confirms that the dialog holds none.
        QCOMPARE(toast->parentWidget(), harness->window.get());
        QVERIFY(dialog->findChildren<OverlayToast*>().isEmpty());
        // Where the layout puts it: the middle of the window, 20 above its bottom.
        const int width = harness->window->width();
        // The left edge lies at three tenths of the width, cut to whole pixels: 240 for a window
        // 800 wide.
        QCOMPARE(toast->geometry().left(), int(0.3 * width));
        // QRect::bottom() is top + height - 1, hence the extra 1: with 20 pixels free under the
        // toast, a window 550 high gives 529.
        QCOMPARE(toast->geometry().bottom(), harness->window->height() - 20 - 1);
        auto* text = toast->findChild<QLabel*>(QStringLiteral("overlayToastMessage"));
        // A label less than two line spacings high has not wrapped its text.
        QVERIFY2(text->height() < 2 * text->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(text->height())));
        app->localization->init(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    void aDialogDimsTheWindowWhileItIsOpen() {
        app->scope->set(serviceStartedProvider, true);
        QWidget* window = harness->window.get();
        // The test reads pixels back from the screen, so the window must really be there first.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Reads one pixel near the lower left corner, away from the bar at the top. Pending events
        // run first so that repaints are done, and the height is read on each call, so the lambda
        // still works after a resize.
        const auto shownCorner = [window] {
            QApplication::processEvents();
            return window->screen()
                ->grabWindow(window->winId())
                .toImage()
                .pixelColor(4, window->height() - 4);
        };
        const QColor before = shownCorner();

        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QVERIFY(harness->topDialog());
        auto* scrim = window->findChild<QWidget*>(QStringLiteral("dialogScrim"));
        QVERIFY(scrim && scrim->isVisible());
        QCOMPARE(scrim->geometry(), window->rect());
        // Lightness runs from 0 to 255, and the drop must be more than 20: a corner at 240 has to
        // fall below 220. The margin keeps a slight colour difference from passing as dimming.
        QVERIFY2(shownCorner().lightness() < before.lightness() - 20,
                 qPrintable(shownCorner().name() + " over " + before.name()));
        window->resize(1000, 700);
        // No events are processed between the resize and this check, so the scrim has to follow
        // within the window's own resize handling.
        QCOMPARE(scrim->geometry(), window->rect());

        harness->topDialog()->reject();
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
        // The scrim is still read after the dialog has closed, so the window must hide it and not
        // delete it.
        QVERIFY(!scrim->isVisible());
        QTRY_COMPARE(shownCorner(), before);
    }

    void theButtonWithTheKeyboardShowsIt() {
        QWidget* window = harness->window.get();
        // A widget has the keyboard focus only in the active window; without this the hasFocus()
        // check below would fail.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The settings form in its dialog mode, on the window that holds the keyboard here.
        auto* form = new PrinterInfoForm(*app->scope, {}, false, QMargins(0, 10, 0, 0), false,
                                         harness->navigator->currentScreen());
        form->show();
        // Edited, so that undo and save take the keyboard too.
        retype(form->findChild<QLineEdit*>(QStringLiteral("topMarginField")), QStringLiteral("3"));
        QList<QPushButton*> buttons{button("settingsButton"), button("logOutButton")};
        for (QPushButton* inForm : form->findChildren<QPushButton*>())
            if (inForm->isVisible() && inForm->isEnabled()) buttons << inForm;
        // The count guards the loop: a button that was hidden or disabled would otherwise drop out
        // of the list unnoticed and go untested.
        QCOMPARE(buttons.size(), 7);  // settings, logout, undo, save, two languages, close
        for (QPushButton* shown : std::as_const(buttons)) {
            // The focus is taken away first, so that the plain picture cannot already show it if
            // the button happened to hold it.
            shown->clearFocus();
            const QImage plain = shown->grab().toImage();
            // Tab is given as the reason because a Qt style may draw its focus mark for keyboard
            // focus only.
            shown->setFocus(Qt::TabFocusReason);
            QVERIFY2(shown->hasFocus(), qPrintable(shown->objectName()));
            QVERIFY2(shown->grab().toImage() != plain, qPrintable(shown->objectName()));
        }
    }

    void settingsOpenNoDialogBeforeTheServiceStarts() {
        app->settings->setString(SettingsKey::marginTop, QStringLiteral("4"));
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        // The click still loads the stored margin into the form's cell. Waiting for the 4 proves
        // that the click was handled, so the missing dialog below is a result and not just a
        // matter of looking too early.
        QTRY_COMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("4"));
        QVERIFY(harness->navigator->dialogs().isEmpty());
    }

    void answeringNoToLogoutLeavesEverything() {
        app->settings->setBool(SettingsKey::startService, true);
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(usernameProvider, std::optional<QString>(QStringLiteral("u1")));
        // Taken before the click and compared after the answer, so that a key removed or added by
        // a refused logout would show.
        const QStringList keysBefore = storedKeys();

        QTest::mouseClick(button("logOutButton"), Qt::LeftButton);
        // The click has returned with the dialog still open, which lets the test go on to press
        // its buttons; a dialog run with exec() would hold it here.
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), tr_("general.logout_confirm_message"));
        auto* no = dialog->findChild<QPushButton*>(QStringLiteral("logoutNoButton"));
        QCOMPARE(no->text(), tr_("general.no"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("logoutYesButton"))->text(),
                 tr_("general.yes"));
        QTest::mouseClick(no, Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());

        QCOMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        QVERIFY(app->scope->read(serviceStartedProvider));
        QCOMPARE(storedKeys(), keysBefore);
        // storedKeys() compares which keys exist, not what they hold, so the value is checked
        // separately.
        QCOMPARE(app->settings->getBool(SettingsKey::startService), std::optional<bool>(true));
    }

    void answeringYesLogsOut() {
        app->scope->set(serviceStartedProvider, true);
        // Switched on beforehand so that the check at the end can see logging out switch it off
        // again.
        app->scope->set(showLoggerButtonProvider, true);
        QTest::mouseClick(button("logOutButton"), Qt::LeftButton);
        QTest::mouseClick(
            harness->topDialog()->findChild<QPushButton*>(QStringLiteral("logoutYesButton")),
            Qt::LeftButton);
        // Logging out is finished once "/login" is the sole route; the checks after it rely on
        // that and do not poll.
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/login")});
        QVERIFY(harness->navigator->dialogs().isEmpty());
        QVERIFY(!app->scope->read(serviceStartedProvider));
        QVERIFY(!app->scope->read(showLoggerButtonProvider));
    }

    void theAnimationPlaysExactlyWhileShown() {
        auto* animation = harness->find<PrintingAnimation>(QStringLiteral("printingAnimation"));
        QVERIFY(animation->isLoaded());
        QCOMPARE(animation->frameCount(), 60);
        QVERIFY(!animation->isVisible());
        QVERIFY(!animation->isRunning());

        app->scope->set(showAnimationProvider, true);
        // Checked with no event loop in between: the animation must react to the cell at once.
        QVERIFY(animation->isVisible());
        QVERIFY(animation->isRunning());
        QCOMPARE(animation->size(), QSize(50, 50));
        // A deep copy, so that the first frame stays comparable even if later frames are painted
        // into the same buffer.
        const QImage first = animation->image().copy();
        app->time.advance(500ms);
        // Half a second at 30 frames a second is frame 15. The time is virtual, so the number is
        // exact however slow the machine is.
        QCOMPARE(animation->currentFrame(), 15);
        QVERIFY(animation->image() != first);
        app->time.advance(1500ms);  // 60 frames at 30 a second: round again
        QCOMPARE(animation->currentFrame(), 0);

        app->scope->set(showAnimationProvider, false);
        QVERIFY(!animation->isVisible());
        QVERIFY(!animation->isRunning());
    }

    void loggerButtonAppearsWithItsCellAndOpensTheLogScreen() {
        app->scope->set(showLoggerButtonProvider, true);
        QPushButton* logger = button("loggerButton");
        QVERIFY(logger->isVisible());
        QCOMPARE(logger->text(), tr_("logger"));
        QTest::mouseClick(logger, Qt::LeftButton);
        QCOMPARE(harness->navigator->currentScreen()->objectName(), QStringLiteral("LogScreen"));
        // The log screen is pushed on top of "/home" instead of replacing it, so the stack holds
        // two routes and the logger button still exists.
        QCOMPARE(harness->navigator->routeNames().size(), 2);
        app->scope->set(showLoggerButtonProvider, false);
        // The home page is covered by the log screen, so isVisible() would be false in any case.
        // isVisibleTo() asks whether the button itself is hidden within its parent.
        QVERIFY(!logger->isVisibleTo(logger->parentWidget()));
    }

    void statusViewsFollowTheirCellsAndTheLanguage() {
        auto* user = harness->find<UserNameWidget>(QStringLiteral("userNameWidget"));
        auto* delay = harness->find<DelayTextWidget>(QStringLiteral("delayTextWidget"));
        QCOMPARE(user->text(), QString());
        // With no user the view asks for no width, so it leaves no gap in the status row.
        QCOMPARE(user->sizeHint().width(), 0);
        // No delay has been set in this test, so the view shows the starting value of 10.
        QCOMPARE(delay->text(),
                 tr_("general.delay_short") + QStringLiteral(": 10") + tr_("general.minute"));

        app->scope->set(usernameProvider, std::optional<QString>(QStringLiteral("u7")));
        app->scope->set(savedDelayProvider, QStringLiteral("3"));
        // The cells are changed while the old language is in force and the language after them, so
        // the texts below must reflect both. They are compared with fixed English wording, since
        // tr_() alone would not show that the language had changed.
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(user->text(), QStringLiteral("User ID: u7"));
        QCOMPARE(delay->text(), QStringLiteral("Print delay: 3 min"));
        QCOMPARE(button("settingsButton")->text(), QStringLiteral("Settings"));
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

private:
    // Looks the button up afresh on each call, so it follows a change of page; null when the page
    // has no such button.
    QPushButton* button(const char* name) const {
        return harness->find<QPushButton>(QString::fromLatin1(name));
    }
    QStringList storedKeys() const {
        QStringList keys;
        // The keys are tried in a fixed order, so two results are equal exactly when the same keys
        // exist.
        for (const QString& key : {SettingsKey::startService, SettingsKey::locale,
                                   SettingsKey::userInfoList, SettingsKey::languageBool})
            if (app->settings->contains(key)) keys << key;
        return keys;
    }

    // Members are destroyed in reverse order, so here too the harness goes before the app it
    // depends on.
    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

QTEST_MAIN(TestAppBar)
#include "tst_app_bar.moc"
