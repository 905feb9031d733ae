// Alert bars, toasts and the dialogs every screen shares, timed on the test's clock.

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>

#include "common_widgets/confirmation_dialog.h"
#include "common_widgets/custom_buttons.h"
#include "common_widgets/app_theme.h"
#include "common_widgets/error_details_dialog.h"
#include "common_widgets/overlay_toast.h"
#include "common_widgets/snackbar_host.h"
#include "core/async.h"
#include "features/home/application/check_cycle.h"
#include "features/home/application/home_session.h"
#include "features/home/home_page_providers.h"
#include "platform/localization.h"
#include "screen_harness.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {
// Looks the text up in the language in force at the time of the call; the returned string does not
// follow a later switch.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

// The search goes through all descendants of the window and drops hidden toasts, so one that has
// ended but is not yet deleted does not count. The stacking test relies on the order: the older
// toast comes first.
QList<OverlayToast*> toastsOf(QWidget* window) {
    QList<OverlayToast*> shown;
    for (OverlayToast* toast : window->findChildren<OverlayToast*>())
        if (toast->isVisible()) shown << toast;
    return shown;
}

// What the window really shows: its backing store, not a fresh rendering of its widgets. Its
// repaints arrive with the window's next update request; callers wait for them.
QImage onScreen(QWidget* window) {
    // Handles the events already queued. A repaint may still arrive later, so callers that expect
    // a change repeat the whole grab with QTRY_VERIFY.
    QApplication::processEvents();
    return window->screen()->grabWindow(window->winId()).toImage();
}

// The colour the user sees at the toast's left inner edge, beside the text.
QColor paintedColour(QWidget* widget) {
    // grab renders the widget by itself, so a toast lying fully under another still gives its own
    // colour.
    const QImage image = widget->grab().toImage();
    // The image is measured in device pixels. The 6 is scaled, giving 12 at a ratio of 2, while
    // the image height already includes the ratio and is just halved.
    return image.pixelColor(int(6 * image.devicePixelRatio()), image.height() / 2);
}
}  // namespace

// Each test gets its own application and screen, then raises bars, toasts or dialogs through the
// same free functions the screens call. Lifetimes are measured on app->time, so a test can stop
// one millisecond short of a limit and then step onto it. Where a result also needs the event
// loop, as with dialogs closing or repaints, the check waits in real time instead.
class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // showSnackbar and the dialog functions are given no window or a text alone, so the harness
    // has to exist before a test calls them.
    void init() {
        app = std::make_unique<TestApp>();
        harness = std::make_unique<ScreenHarness>(*app->scope);
    }
    // The harness refers to the application's scope and has to be taken down first.
    void cleanup() {
        harness.reset();
        app.reset();
    }

    // The missed-reports bar stays until it is answered: it follows a switch of the language like
    // every other text, and goes with the session that raised it, shown or still waiting.
    void missedReportsBarFollowsTheLanguageAndTheSession() {
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QList<Report> missed;
        // Two reports, so that the number 2 can be looked for in the bar's text in either
        // language.
        for (const char* id : {"m1", "m2"}) {
            Report report;
            report.id = QString::fromLatin1(id);
            missed << report;
        }
        app->scope->set(missedReportsProvider, missed);
        // This bar has details and so does not time out. The notice raised next is queued behind
        // it until its button is pressed.
        showSnackbar({QStringLiteral("first"), SnackbarType::warning, QStringLiteral("details")});
        showSnackbar(CheckCycle::missedReportsNotice(*app->scope));
        // Pressing the button takes the first bar away and brings the notice forward.
        harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction"))->click();
        QTRY_VERIFY(harness->barText().contains(QStringLiteral("2")));
        // A copy of the text before the switch, used below to show that the wording really
        // changed.
        const QString japanese = harness->barText();
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QTRY_COMPARE(harness->barText(),
                     QStringLiteral("2 reports finished while the agent was closed. They were not "
                                    "printed."));
        // The button is looked up again after the switch, since the one pressed earlier belonged
        // to the first bar.
        auto* action = harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction"));
        QCOMPARE(action->text(), QStringLiteral("Print them"));
        QVERIFY(japanese != harness->barText());

        // Nobody has answered the notice, and it would otherwise stay. Ending the session has to
        // remove it.
        endHomeSession(state::Ref(app->scope.get(), nullptr));
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QTRY_VERIFY(!harness->bar());
        // A bar of the same session still waiting behind another goes too.
        showSnackbar({QStringLiteral("another"), SnackbarType::warning, QStringLiteral("details")});
        showSnackbar(CheckCycle::missedReportsNotice(*app->scope));
        // Raising the generation by one stands for a new session. The notice was made under the
        // earlier number and is still waiting behind the other bar.
        app->scope->set(sessionGenerationProvider, app->scope->read(sessionGenerationProvider) + 1);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        // With the front bar answered, the notice would be next. No bar may remain, because its
        // session is over.
        harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction"))->click();
        QTRY_VERIFY(!harness->bar());
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    void barsQueueAndGoAfterFiveSeconds() {
        // Both are raised at the same moment, but the second bar's five seconds begin when it is
        // shown: the first ends at 5000 ms and the second at 10000 ms.
        showSnackbar({QStringLiteral("first"), SnackbarType::danger, std::nullopt});
        showSnackbar({QStringLiteral("second"), SnackbarType::danger, std::nullopt});
        QCOMPARE(harness->barText(), QStringLiteral("first"));
        QVERIFY(harness->bar()->isVisible());
        QVERIFY(!harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction")));
        // The bar lies along the bottom edge across the whole window.
        const QRect onWindow(harness->bar()->mapTo(harness->window.get(), QPoint(0, 0)),
                             harness->bar()->size());
        // QRect::bottom is the last row inside the rectangle, so a bar touching the lower edge
        // gives the height minus one.
        QCOMPARE(onWindow.bottom(), harness->window->height() - 1);
        QCOMPARE(onWindow.width(), harness->window->width());

        // One millisecond before the limit the bar must still be there; the next step reaches 5000
        // ms exactly and brings up the second.
        app->time.advance(4999ms);
        QCOMPARE(harness->barText(), QStringLiteral("first"));
        app->time.advance(1ms);
        QCOMPARE(harness->barText(), QStringLiteral("second"));
        app->time.advance(4999ms);
        QCOMPARE(harness->barText(), QStringLiteral("second"));
        app->time.advance(1ms);
        QVERIFY(!harness->bar());
    }

    void barWithDetailsStaysAndOpensThem() {
        const QString details = QStringLiteral(
            "Time: 2026-12-15T10:00:00.000\nStatus code: 500\n"
            "Response body: boom");
        showSnackbar({tr_("error.occurred"), SnackbarType::danger, details});
        // Has no details, so it would end by itself once shown. That it is still waiting after a
        // minute shows that the bar in front blocks the queue.
        showSnackbar({QStringLiteral("waiting"), SnackbarType::danger, std::nullopt});
        app->time.advance(60s);
        QCOMPARE(harness->barText(), tr_("error.occurred"));

        auto* action = harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction"));
        QVERIFY(action);
        QCOMPARE(action->text(), tr_("error.view_details"));
        QTest::mouseClick(action, Qt::LeftButton);

        // May still be null at this point. The next line assigns it again on each attempt until
        // the dialog is open, so the pointer is valid from there on.
        auto* dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog());
        QTRY_VERIFY(dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog()));
        QCOMPARE(dialog->findChild<QTextEdit*>(QStringLiteral("errorDetailsText"))->toPlainText(),
                 details);
        QCOMPARE(dialog->windowTitle(), tr_("error.details_title"));
        // The queue moves on once the action has taken the bar away.
        QCOMPARE(harness->barText(), QStringLiteral("waiting"));

        auto* copy = dialog->findChild<QPushButton*>(QStringLiteral("copyButton"));
        QCOMPARE(copy->text(), tr_("general.copy"));
        // The cache key identifies an icon's content, so a different key after the click means a
        // different icon.
        const qint64 copyIcon = copy->icon().cacheKey();
        // Puts other text on the clipboard, so that finding the details there can come only from
        // the click.
        QApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), details);
        QCOMPARE(copy->text(), tr_("general.copied"));
        QVERIFY(copy->icon().cacheKey() != copyIcon);
        QVERIFY(copy->isEnabled());

        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
    }

    // The bar that offers to print what finished while the agent was closed waits for its button,
    // and the button does its work once.
    void barWithAnActionStaysAndRunsIt() {
        int runs = 0;
        // There are no details here. The bar stays because it has an action, which brings its own
        // caption and callback.
        showSnackbar({QStringLiteral("3 reports"), SnackbarType::info, std::nullopt,
                      SnackbarAction{tr_("general.print_them"), [&runs] { ++runs; }}});
        showSnackbar({QStringLiteral("waiting"), SnackbarType::warning, std::nullopt});
        app->time.advance(60s);
        QCOMPARE(harness->barText(), QStringLiteral("3 reports"));
        // The bar's colour is read from its style sheet: the primary colour for an info bar, and
        // the warning colour for the one that follows.
        QVERIFY(harness->bar()->styleSheet().contains(theme::css(theme::primary())));

        auto* action = harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction"));
        QVERIFY(action);
        QCOMPARE(action->text(), tr_("general.print_them"));
        QTest::mouseClick(action, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QCOMPARE(harness->barText(), QStringLiteral("waiting"));
        QVERIFY(harness->bar()->styleSheet().contains(theme::css(theme::warning())));
        // The warning bar has neither details nor an action, so five seconds end it. The count is
        // then checked again to show that the first bar's action did not run a second time.
        app->time.advance(5s);
        QVERIFY(!harness->bar());
        QCOMPARE(runs, 1);
    }

    void detailsDialogCompletesWhenClosedAndStartsUncopied() {
        bool closed = false;
        // The captured reference lives in the lambda object, not in the coroutine's frame. The
        // lambda is therefore kept in a named variable, which has to last until the task has
        // finished.
        auto run = [&closed]() -> QCoro::Task<void> {
            co_await showErrorDetailsDialog(QStringLiteral("x"));
            closed = true;
        };
        // The coroutine runs at once up to its first wait, so the dialog is already open when the
        // next line looks for it.
        auto task = run();
        auto* dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog());
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("copyButton"))->text(),
                 tr_("general.copy"));
        QVERIFY(!closed);
        // Closing the dialog resumes the waiting coroutine. That may take a turn of the event
        // loop, hence the QTRY check on the flag.
        dialog->reject();
        QTRY_VERIFY(closed);
    }

    void longDetailsScrollInsideTheBox() {
        QStringList lines;
        // Two hundred lines are far more than a box 350 high can show, so the text has to scroll.
        for (int i = 0; i < 200; ++i) lines << QStringLiteral("#%1 frame in a long stack").arg(i);
        async::spawn(showErrorDetailsDialog(lines.join(u'\n')));
        auto* dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog());
        QVERIFY(dialog);
        auto* box = dialog->findChild<QWidget*>(QStringLiteral("errorDetailsBox"));
        QCOMPARE(box->width(), 600);
        QCOMPARE(box->height(), 350);
        auto* text = dialog->findChild<QTextEdit*>(QStringLiteral("errorDetailsText"));
        // A maximum above zero means the text is taller than its view: it scrolls and the box
        // keeps its fixed size.
        QVERIFY(text->verticalScrollBar()->maximum() > 0);
        QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
        dialog->reject();
    }

    void toastsLastTwoSecondsEachAndStack() {
        QWidget* window = harness->window.get();
        showOverlaySnackbar(harness->navigator->currentScreen(), QStringLiteral("saved"),
                            ToastAction::save);
        // The toasts are raised one second apart, so on the test clock the first ends at 2000 ms
        // and the second at 3000 ms.
        app->time.advance(1000ms);
        showOverlaySnackbar(harness->navigator->currentScreen(), QStringLiteral("reset"),
                            ToastAction::reset);
        QList<OverlayToast*> toasts = toastsOf(window);
        QCOMPARE(toasts.size(), 2);
        // Both over the middle 40 % of the width, 20 above the bottom: the newer on top.
        for (OverlayToast* toast : toasts) {
            // The window is 800 wide: 40 % of that is 320, and half of the remaining 480 leaves
            // 240 on each side.
            QCOMPARE(toast->x(), 240);
            QCOMPARE(toast->width(), 320);
            // Adding one to the last row gives the edge below the toast, which lies 20 above the
            // window's lower edge.
            QCOMPARE(toast->geometry().bottom() + 1, window->height() - 20);
        }
        QCOMPARE(toasts[0]->geometry(), toasts[1]->geometry());
        // The older toast is completely covered here, so its colour has to come from rendering it
        // alone.
        QCOMPARE(paintedColour(toasts[0]), OverlayToast::colorOf(ToastAction::save));
        QCOMPARE(paintedColour(toasts[1]), OverlayToast::colorOf(ToastAction::reset));
        // Checks the tone and not an exact value: saving must look more green than blue, and
        // resetting more blue than green.
        QVERIFY(OverlayToast::colorOf(ToastAction::save).green() >
                OverlayToast::colorOf(ToastAction::save).blue());
        QVERIFY(OverlayToast::colorOf(ToastAction::reset).blue() >
                OverlayToast::colorOf(ToastAction::reset).green());
        QCOMPARE(toasts[0]->message(), QStringLiteral("saved"));
        QCOMPARE(toasts[0]->findChild<QLabel*>()->font().pixelSize(), 16);

        app->time.advance(900ms);  // 1.9 s after the first
        QCOMPARE(toastsOf(window).size(), 2);
        app->time.advance(100ms);  // 2 s after the first
        toasts = toastsOf(window);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0]->action(), ToastAction::reset);
        // Brings the clock to 2999 ms, one short of the second toast's end. The first toast's
        // removal must not have shortened the second one's time.
        app->time.advance(999ms);
        QCOMPARE(toastsOf(window).size(), 1);
        app->time.advance(1ms);
        QVERIFY(toastsOf(window).isEmpty());
    }

    void aToastOnceGoneLeavesNothingBehind() {
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QWidget* window = harness->window.get();
        // The picture is taken from the real window, which has to be on screen before there is
        // anything to compare.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100);  // the home screen's first paint reaches the window
        const QImage before = onScreen(window);
        showOverlaySnackbar(window, QStringLiteral("saved"), ToastAction::save);
        QCOMPARE(toastsOf(window).size(), 1);
        // The toast with its shadow and some room around it.
        const QRect area =
            toastsOf(window).first()->geometry().adjusted(-40, -40, 40, 40) & window->rect();
        // Shows that the capture does see the toast; without this step the final comparison could
        // hold even if nothing had ever been drawn. The area reaches 40 beyond the toast, but the
        // toast is 20 from the lower edge, so the area is clipped to the window.
        QTRY_VERIFY(onScreen(window).copy(area) != before.copy(area));

        app->time.advance(OverlayToast::kLifetime);
        QVERIFY(toastsOf(window).isEmpty());
        // Compares with the picture from before the toast, so a leftover piece of it or of its
        // shadow fails the test. The repaint comes after the widget is gone and has to be waited
        // for.
        QTRY_VERIFY(onScreen(window).copy(area) == before.copy(area));
    }

    void confirmationDialogRunsItsActionOnly() {
        int confirmed = 0;
        // The action just counts and closes nothing, which lets the test see what the dialog does
        // by itself.
        showConfirmationDialog([&confirmed] { ++confirmed; }, QStringLiteral("Are you there?"));
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Are you there?"));
        auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("confirmButton"));
        QCOMPARE(confirm->text(), tr_("general.confirm"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QCOMPARE(confirmed, 1);
        // Closing is the action's business, not the dialog's.
        QCOMPARE(harness->topDialog(), dialog);
        // Stands in for an action that closes the dialog; pop reports whether there was something
        // to close.
        QVERIFY(harness->navigator->pop());
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
    }

    void confirmButtonLabels() {
        // The button is created without a parent, so the test owns it and deletes it through the
        // unique_ptr. The callback can be empty because the button is not pressed.
        std::unique_ptr<QPushButton> plain(CustomButtons::confirm({}));
        QCOMPARE(plain->text(), tr_("general.confirm"));
        QVERIFY(plain->minimumWidth() >= 100 && plain->minimumHeight() >= 50);
        // A second argument replaces the default caption.
        std::unique_ptr<QPushButton> labelled(CustomButtons::confirm({}, tr_("general.close")));
        QCOMPARE(labelled->text(), tr_("general.close"));
        QCOMPARE(labelled->font().pixelSize(), 20);
        QVERIFY(labelled->font().bold());
    }

private:
    // Declared before the harness, so it is destroyed after it, in the same order that cleanup
    // follows.
    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

// Supplies main, which creates the application object before the test object. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
