// The printer settings form: its checks on save, change tracking with undo, the printer and
// report type choices over the real CUPS, the hidden log access code and what saving runs.

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <memory>

#include <QCoroSignal>

#include "common_widgets/language_widget.h"
#include "common_widgets/overlay_toast.h"
#include "core/async.h"
#include "cups_fixture.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/printer_info_form.h"
#include "features/home/presentation/settings_dialog.h"
#include "observed_printing.h"
#include "platform/printing_backend.h"
#include "platform/settings_store.h"
#include "screen_harness.h"
#include "test_app.h"
#include "virtual_printer.h"

using namespace std::chrono_literals;

namespace {

// The keys are plain ASCII literals, so the Latin-1 conversion loses nothing. The lookup runs at
// the moment of the call, so an expected text belongs to the language in force when the comparison
// is made.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

// Replaces the field's text the way a user does: select everything, delete, type. Text beyond
// ASCII arrives as an input method commits it.
void retype(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Real key events make the field report an edit by the user. setText() would emit textChanged
    // but not textEdited, and a form that tracks edits could miss it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    bool ascii = true;
    // A single character from 0x80 up sends the whole text down the input method path. keyClicks()
    // turns each character into Latin-1, which has no full-width digits, so "５" could not be typed
    // that way.
    for (const QChar c : text) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        if (!text.isEmpty()) QTest::keyClicks(field, text);
        return;
    }
    // The commit string goes in at the cursor of the field emptied above, so it becomes the whole
    // text. sendEvent() delivers directly, and the field holds the text when this function
    // returns.
    QInputMethodEvent composed;
    composed.setCommitString(text);
    QApplication::sendEvent(field, &composed);
}

// Opens the list and clicks the entry holding `value`.
bool choose(QComboBox* list, const QVariant& value) {
    // Entries are found by their data, not by their visible text, because a mark may follow a
    // printer's name. An unknown value returns false before the popup opens, and a popup that is
    // not exposed in time returns false too.
    const int index = list->findData(value);
    if (index < 0) return false;
    list->showPopup();
    QAbstractItemView* view = list->view();
    if (!QTest::qWaitForWindowExposed(view->window())) return false;
    // The shared scheduler may list more queues than the popup shows at once.
    view->scrollTo(view->model()->index(index, 0));
    // The rectangle is taken after scrolling, since it is relative to the viewport: an entry
    // further down would otherwise lie outside the visible part and the click would miss it.
    const QRect item = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    return true;
}

// The real printing service, asked for its printers only once the test lets the listing go.
class HeldPrinting final : public PrintingService {
public:
    // Waits on the latch until the test calls letGo(), then passes on the real service's list or
    // its failure. Calls made after the release go straight through.
    QCoro::Task<QList<PrinterInfo>> listPrinters() override {
        // A signal reaches only those already waiting for it. The flag covers a listing that
        // starts after letGo(), which would otherwise wait for a signal that has already gone by.
        if (!released) co_await qCoro(&release, &async::Latch::fired);
        co_return co_await _printing->listPrinters();
    }
    // Hands back the real service's task without a coroutine of its own. Printing does not wait
    // for the latch.
    QCoro::Task<bool> printPdf(QString printerId, QByteArray pdf, QString jobName,
                               PageFormat format) override {
        return _printing->printPdf(std::move(printerId), std::move(pdf), std::move(jobName),
                                   format);
    }
    // The flag goes up before the signal, because the signal may resume a waiting listing at once.
    // If that leads to another listing, it must already find the service released.
    void letGo() {
        released = true;
        Q_EMIT release.fired();
    }

private:
    bool released = false;
    async::Latch release;
    // Created together with this wrapper, so a CUPS_SERVER that a test sets before constructing it
    // is already in place.
    const std::unique_ptr<PrintingService> _printing = createPrintingService();
};

}  // namespace

// Each test builds a TestApp, opens the form inline or in the settings dialog, works it with mouse
// and keys, and then compares widgets, settings store, state scope and toasts. Widgets are found
// by object name. A slot ending in _data supplies the rows for the slot of the same name. The QTRY
// macros let the event loop run until a condition holds, while a plain QCOMPARE right after a
// click expects the effect to be there already.
class TestPrinterInfoForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Test mode moves the standard paths to a separate place, away from the user's own settings. A
    // failure here keeps Qt Test from running any test function, so an incomplete CUPS setup is
    // reported once instead of by every test.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        const QString missing = cupsSetup.missingSetup();
        if (!missing.isEmpty()) QFAIL(qPrintable(missing));
        // Kept for cleanup(), as a test row may point the variable elsewhere. The array is null
        // when the variable is not set, which differs from set but empty.
        cupsServer = qgetenv("CUPS_SERVER");
    }

    // Runs after each test function and each data row, failed ones included. The harness goes
    // first because its widgets work on the scope that belongs to the app.
    void cleanup() {
        harness.reset();
        cups.reset();
        app.reset();
        // A null value means the variable did not exist before, so it is removed again. Putting
        // back an empty string would leave it defined.
        if (cupsServer.isNull())
            qunsetenv("CUPS_SERVER");
        else
            qputenv("CUPS_SERVER", cupsServer);
    }

    // Each row names a field, the settings key its text is stored under, the typed text and the
    // translation key of the expected message. The rows sit on both sides of the limits: a margin
    // of 20 passes and 20.01 fails, scale takes whole numbers from 50 to 100, delay takes whole
    // numbers from 0 to 30.
    void checksRunOnSave_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("storeKey");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: valid
        const QString margin = QStringLiteral("general.invalid_message");
        const QString scale = QStringLiteral("general.invalid_scale");
        const QString delay = QStringLiteral("general.invalid_message_delay");
        const QString top = QStringLiteral("topMarginField");
        const QString right = QStringLiteral("rightMarginField");
        const QString scaleField = QStringLiteral("scaleField");
        const QString delayField = QStringLiteral("delayField");
        QTest::newRow("margin 20") << top << SettingsKey::marginTop << "20"
                                   << "";
        QTest::newRow("margin 20.01") << top << SettingsKey::marginTop << "20.01" << margin;
        QTest::newRow("margin -5") << right << SettingsKey::marginRight << "-5"
                                   << "";
        QTest::newRow("margin 12.5") << right << SettingsKey::marginRight << "12.5"
                                     << "";
        QTest::newRow("margin empty") << top << SettingsKey::marginTop << "" << margin;
        // Every ordered comparison with NaN is false, so a check written as "below the minimum or
        // above the maximum" would let it pass. The row demands that it is refused.
        QTest::newRow("margin nan") << top << SettingsKey::marginTop << "nan" << margin;
        QTest::newRow("margin -inf") << right << SettingsKey::marginRight << "-inf" << margin;
        QTest::newRow("margin word") << right << SettingsKey::marginRight << "abc" << margin;
        QTest::newRow("scale 50") << scaleField << SettingsKey::scale << "50"
                                  << "";
        QTest::newRow("scale 100") << scaleField << SettingsKey::scale << "100"
                                   << "";
        QTest::newRow("scale 49.9") << scaleField << SettingsKey::scale << "49.9" << scale;
        QTest::newRow("scale 100.5") << scaleField << SettingsKey::scale << "100.5" << scale;
        QTest::newRow("scale 75.5") << scaleField << SettingsKey::scale << "75.5" << scale;
        // Refused although its value is whole and in range: the way the number is written counts,
        // not just its value.
        QTest::newRow("scale 75.0") << scaleField << SettingsKey::scale << "75.0" << scale;
        QTest::newRow("scale inf") << scaleField << SettingsKey::scale << "inf" << scale;
        QTest::newRow("scale empty") << scaleField << SettingsKey::scale << "" << scale;
        QTest::newRow("delay 0") << delayField << SettingsKey::delay << "0"
                                 << "";
        QTest::newRow("delay 30") << delayField << SettingsKey::delay << "30"
                                  << "";
        QTest::newRow("delay -1") << delayField << SettingsKey::delay << "-1" << delay;
        QTest::newRow("delay 31") << delayField << SettingsKey::delay << "31" << delay;
        QTest::newRow("delay 0.5") << delayField << SettingsKey::delay << "0.5" << delay;
        QTest::newRow("delay nan") << delayField << SettingsKey::delay << "nan" << delay;
        // The text stands for 10, which is within 0 to 30, but exponent notation is not accepted
        // as a whole number.
        QTest::newRow("delay 1e1") << delayField << SettingsKey::delay << "1e1" << delay;
        // As a Japanese input method types them.
        QTest::newRow("margin full-width 5")
            << top << SettingsKey::marginTop << QStringLiteral("５") << "";
        // The minus sign and the decimal point are full-width here as well, so converting the
        // digits alone would not be enough.
        QTest::newRow("margin full-width -5.5")
            << right << SettingsKey::marginRight << QStringLiteral("－５．５") << "";
        QTest::newRow("margin full-width 25")
            << right << SettingsKey::marginRight << QStringLiteral("２５") << margin;
        QTest::newRow("scale full-width 100")
            << scaleField << SettingsKey::scale << QStringLiteral("１００") << "";
        QTest::newRow("scale full-width 75.5")
            << scaleField << SettingsKey::scale << QStringLiteral("７５．５") << scale;
        QTest::newRow("delay full-width 15")
            << delayField << SettingsKey::delay << QStringLiteral("１５") << "";
        QTest::newRow("delay full-width 45")
            << delayField << SettingsKey::delay << QStringLiteral("４５") << delay;
    }
    // The inline form is used because its save button works without a prior edit. Each row starts
    // with a new app whose store lacks the key, so finding the key afterwards proves a write and
    // its absence proves that the save was refused.
    void checksRunOnSave() {
        QFETCH(QString, field);
        QFETCH(QString, storeKey);
        QFETCH(QString, text);
        QFETCH(QString, message);
        openInline();
        auto* input = find<QLineEdit>(field);
        // The form names each message label after its field: "scaleField" goes with
        // "scaleFieldError".
        auto* error = find<QLabel>(field + QStringLiteral("Error"));
        QVERIFY(input && error);
        retype(input, text);
        // Nothing is checked while typing.
        QVERIFY(!error->isVisible());
        QTest::mouseClick(find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);

        if (message.isEmpty()) {
            QVERIFY(!error->isVisible());
            // The store receives the text as typed. A full-width "－５．５" is kept in that form and
            // not turned into "-5.5".
            QCOMPARE(app->settings->getString(storeKey), std::optional<QString>(text));
            QCOMPARE(toasts(), QList<ToastAction>{ToastAction::save});
        } else {
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), translate(message));
            QVERIFY(!app->settings->contains(storeKey));
            QCOMPARE(toasts(), QList<ToastAction>{});
        }
    }

    // The expected part of the message is written out in both languages instead of being looked
    // up, so a translation that fails to mention whole numbers is caught.
    void wholeNumberFieldsAskForAWholeNumber_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("wholeNumber");
        QTest::newRow("ja") << QLocale(QLocale::Japanese, QLocale::Japan) << QStringLiteral("整数");
        QTest::newRow("en") << QLocale(QLocale::English, QLocale::UnitedStates)
                            << QStringLiteral("whole number");
    }
    void wholeNumberFieldsAskForAWholeNumber() {
        QFETCH(QLocale, locale);
        QFETCH(QString, wholeNumber);
        // Created here because openInline() keeps an app that already exists. The language can
        // thus be set before the form is built.
        app = std::make_unique<TestApp>();
        app->localization->init(locale);
        openInline();
        for (const char* name : {"scaleField", "delayField"}) {
            // For the delay, 20.5 lies between 0 and 30 and fails only for not being whole. For
            // the scale it is also below 50, yet the message must still ask for a whole number.
            retype(find<QLineEdit>(QString::fromLatin1(name)), QStringLiteral("20.5"));
            QTest::mouseClick(button("saveButton"), Qt::LeftButton);
            auto* error = find<QLabel>(QString::fromLatin1(name) + QStringLiteral("Error"));
            QVERIFY(error->isVisible());
            QVERIFY2(error->text().contains(wholeNumber), qPrintable(error->text()));
        }
    }

    void dialogEnablesUndoAndSaveOnTheFirstEdit() {
        app = std::make_unique<TestApp>();
        // Stored before the dialog opens, because the settings button reads the store into the
        // form's state. The undo below has to come back to these values.
        for (const auto& [key, value] :
             {std::pair{SettingsKey::marginTop, "3"}, std::pair{SettingsKey::marginBottom, "1"},
              std::pair{SettingsKey::scale, "90"}, std::pair{SettingsKey::delay, "4"}})
            app->settings->setString(key, QString::fromLatin1(value));
        openDialog();
        auto* undo = find<QPushButton>(QStringLiteral("undoButton"));
        auto* save = find<QPushButton>(QStringLiteral("saveButton"));
        auto* top = find<QLineEdit>(QStringLiteral("topMarginField"));
        QCOMPARE(top->text(), QStringLiteral("3"));
        QCOMPARE(find<QLineEdit>(QStringLiteral("delayField"))->text(), QStringLiteral("4"));
        QVERIFY(!undo->isEnabled());
        QVERIFY(!save->isEnabled());

        // The key lands behind the existing "3" and makes "31". That is over the margin limit,
        // which does not matter here: the text is undone and not saved.
        QTest::keyClicks(top, "1");
        QCOMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("31"));
        QVERIFY(undo->isEnabled());
        QVERIFY(save->isEnabled());

        // Undo has to restore both the visible field and the state behind it, switch both buttons
        // off again and show exactly one toast.
        QTest::mouseClick(undo, Qt::LeftButton);
        QTRY_VERIFY(!undo->isEnabled());
        QVERIFY(!save->isEnabled());
        QCOMPARE(top->text(), QStringLiteral("3"));
        QCOMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("3"));
        QCOMPARE(toasts(), QList<ToastAction>{ToastAction::reset});
        QCOMPARE(toastTexts(), QStringList{tr_("general.toast_reset")});
        // Refills stay untracked for 100 ms after the toast, edits count again afterwards.
        QVERIFY(app->scope->read(isResettingProvider));
        // The app's time is moved by hand, so the test can stand just before the limit: still
        // resetting at 99 ms, finished at 100 ms, with no real waiting.
        app->time.advance(99ms);
        QVERIFY(app->scope->read(isResettingProvider));
        app->time.advance(1ms);
        QVERIFY(!app->scope->read(isResettingProvider));
        // Turns the stored "90" into "900". Only the return of change tracking matters, so the
        // value need not be valid.
        QTest::keyClicks(find<QLineEdit>(QStringLiteral("scaleField")), "0");
        QVERIFY(undo->isEnabled());
    }

    // Unlike the dialog, the inline form offers saving with nothing edited. Undo still needs a
    // change, and there is no close button.
    void inlineSaveIsEnabledBeforeAnyEdit() {
        openInline();
        QVERIFY(find<QPushButton>(QStringLiteral("saveButton"))->isEnabled());
        QVERIFY(!find<QPushButton>(QStringLiteral("undoButton"))->isEnabled());
        // find() gives null for a widget that does not exist, so the negation checks for absence
        // rather than for being hidden.
        QVERIFY(!find<QPushButton>(QStringLiteral("closeButton")));
        QVERIFY(find<PrinterInfoForm>(QStringLiteral("PrinterInfoForm")));
        QCOMPARE(find<QScrollArea>(QStringLiteral("printerInfoScroll"))->width(),
                 PrinterInfoForm::kWidth);
        QCOMPARE(find<QLabel>(QStringLiteral("topMarginFieldLabel"))->text(),
                 tr_("general.top") + QStringLiteral("(mm)"));
        QCOMPARE(find<QLabel>(QStringLiteral("scaleFieldLabel"))->text(),
                 tr_("general.scale") + QStringLiteral("(%)"));
        QCOMPARE(find<QLabel>(QStringLiteral("delayFieldLabel"))->text(), tr_("general.delay"));
        QCOMPARE(find<QLineEdit>(QStringLiteral("leftMarginField"))->width(), 200);
    }

    void choosingAPrinterKeepsItAtOnceAndNothingElse() {
        // The scheduler may be shared with other queues, so the queue gets a name of its own.
        const QString second = CupsFixture::uniqueJobName(QStringLiteral("varo-form-second"));
        // The fixture's setup calls return an error text. Comparing with an empty string makes a
        // failure print its reason. The queue is added before the form opens, so the first listing
        // already has it.
        QCOMPARE(cupsSetup.addQueue(second), QString());
        useCups();
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        openInline();
        // The list is looked up anew on every try, because there is no list widget while a listing
        // is under way and a pointer from before may be out of date.
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->findData(second) >= 0, 10000);
        QCOMPARE(printerList()->currentData().toString(), cupsSetup.testPrinter());

        retype(find<QLineEdit>(QStringLiteral("bottomMarginField")), QStringLiteral("9"));
        // Typing the margin raised the flag. Lowering it by hand means that finding it raised
        // later can come only from the printer choice.
        app->scope->set(formModifiedProvider, false);
        QVERIFY(choose(printerList(), second));

        QCOMPARE(app->scope->read(selectedPrinterUrlProvider), second);
        // The printer goes into the store without a save, while the 9 typed as the bottom margin
        // must stay out of it.
        QCOMPARE(app->settings->getString(SettingsKey::selectedPrinter),
                 std::optional<QString>(second));
        QVERIFY(app->scope->read(formModifiedProvider));
        QVERIFY(!app->settings->contains(SettingsKey::marginBottom));
        QCOMPARE(toasts(), QList<ToastAction>{});
        // Listed again, the new choice shown.
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->currentData() == second, 10000);
    }

    // The chosen queue does not exist in CUPS, yet the form must list it, marked as unavailable,
    // beside the real ones. Otherwise the user's choice would silently move to another printer.
    void aStoredPrinterThatIsGoneStaysChosenAndMarked() {
        const QString gone = QStringLiteral("Varo_Form_Removed_Printer");
        useCups();
        app->scope->set(selectedPrinterUrlProvider, gone);
        openInline();
        QTRY_VERIFY_WITH_TIMEOUT(printerList(), 10000);
        QComboBox* list = printerList();
        QCOMPARE(list->currentData().toString(), gone);
        QCOMPARE(list->currentText(), gone + tr_("general.printer_unavailable"));
        QVERIFY(list->findData(cupsSetup.testPrinter()) >= 0);

        QVERIFY(choose(list, cupsSetup.testPrinter()));
        QTRY_VERIFY_WITH_TIMEOUT(
            printerList() && printerList()->currentData() == cupsSetup.testPrinter(), 10000);
        // The missing printer was listed only for being the chosen one. After the next listing it
        // has no entry, and findData() returns -1.
        QCOMPARE(printerList()->findData(gone), -1);
    }

    void refreshListsAPrinterAddedAfterTheStart() {
        useCups();
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        openInline();
        QTRY_VERIFY_WITH_TIMEOUT(printerList(), 10000);
        const QString later = CupsFixture::uniqueJobName(QStringLiteral("varo-form-later"));
        QCOMPARE(cupsSetup.addQueue(later), QString());
        // The queue exists by now, but the form still shows its earlier listing. This makes sure
        // that the refresh is what brings the new entry in.
        QCOMPARE(printerList()->findData(later), -1);

        auto* refresh = find<QToolButton>(QStringLiteral("printerRefresh"));
        QVERIFY(refresh);
        QCOMPARE(refresh->toolTip(), tr_("general.refresh_printers"));
        QTest::mouseClick(refresh, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->findData(later) >= 0, 10000);
        QCOMPARE(printerList()->currentData().toString(), cupsSetup.testPrinter());
        // Refreshing keeps the chosen printer and does not count as an edit, so it must not raise
        // the modified flag.
        QVERIFY(!app->scope->read(formModifiedProvider));
    }

    // An empty change leaves the queue as created, and an empty key expects the bare queue name.
    // The other rows stop the queue or make it reject jobs, two separate states in CUPS with a
    // mark each.
    void eachPrinterIsMarkedWithWhatHoldsIt_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("markKey");
        QTest::newRow("ready") << QString() << QString();
        QTest::newRow("cupsdisable")
            << QStringLiteral("disable") << QStringLiteral("general.printer_mark.stopped");
        QTest::newRow("cupsreject")
            << QStringLiteral("reject") << QStringLiteral("general.printer_mark.not_accepting");
    }

    void eachPrinterIsMarkedWithWhatHoldsIt() {
        SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        QFETCH(QString, change);
        QFETCH(QString, markKey);
        const QString queue = CupsFixture::uniqueJobName(QStringLiteral("varo-form-state"));
        QCOMPARE(cupsSetup.addQueue(queue), QString());
        // The state is changed before the form opens, so the first listing already meets it.
        if (change == QLatin1String("disable")) QCOMPARE(cupsSetup.disableQueue(queue), QString());
        if (change == QLatin1String("reject")) QCOMPARE(cupsSetup.rejectQueue(queue), QString());
        useCups();
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        openInline();
        const QString mark = markKey.isEmpty() ? QString() : translate(markKey);
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->findData(queue) >= 0, 10000);
        QComboBox* list = printerList();
        // The mark follows the name directly, with no separator added here: any space between them
        // has to be part of the translation.
        QCOMPARE(list->itemText(list->findData(queue)), queue + mark);
        QTRY_COMPARE(list->currentText(), cupsSetup.testPrinter());

        // Chosen, it keeps its mark.
        QVERIFY(choose(list, queue));
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->currentData() == queue, 10000);
        // The text gets a wait of its own, since the entry can be the current one before its mark
        // has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(printerList()->currentText(), queue + mark, 10000);
    }

    void theChosenPrinterSwitchedOffIsMarkedOffline() {
        SKIP_UNLESS_PRINTER_STATE_IS_TOLD();
        VirtualPrinter printer(CupsFixture::uniqueJobName(QStringLiteral("FormPrinter")));
        QCOMPARE(printer.start(), QString());
        const QString queue = CupsFixture::uniqueJobName(QStringLiteral("varo-form-off"));
        QCOMPARE(cupsSetup.addQueue(queue), QString());
        QCOMPARE(cupsSetup.pointQueueAt(queue, printer.uri()), QString());
        // The printer runs while the queue is pointed at it and stops before the form opens. The
        // queue then leads to an address where nothing answers.
        printer.stop();
        useCups();
        app->scope->set(selectedPrinterUrlProvider, queue);
        openInline();
        // CUPS itself calls the idle queue fine; the printer behind it does not answer.
        QTRY_VERIFY_WITH_TIMEOUT(printerList() && printerList()->currentData() == queue, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(printerList()->currentText(),
                                  queue + tr_("general.printer_mark.offline"), 10000);
    }

    void listingShowsABusyMarkThenTheListOrTheFailure_data() {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("CUPS answers") << true;
        QTest::newRow("CUPS unreachable") << false;
    }
    void listingShowsABusyMarkThenTheListOrTheFailure() {
        QFETCH(bool, reachable);
        if (!reachable && !printingThroughCups())
            QSKIP("Qt's print support (VARO_PRINTING=portable) lists no printers, without a "
                  "failure, when CUPS does not answer");
        // libcups reads CUPS_SERVER in each new thread, and a new service brings new threads.
        if (!reachable) qputenv("CUPS_SERVER", "localhost:1");
        app = std::make_unique<TestApp>();
        auto held = std::make_unique<HeldPrinting>();
        // The member `cups` takes ownership but knows only the base type. This plain pointer keeps
        // letGo() within reach and stays valid until cleanup().
        HeldPrinting* listing = held.get();
        cups = std::move(held);
        app->services.printing = listing;
        app->scope->set(selectedPrinterUrlProvider, cupsSetup.testPrinter());
        openInline();
        auto* busy = find<QWidget>(QStringLiteral("printerLoading"));
        QVERIFY(busy && busy->isVisible());
        QVERIFY(!printerList());
        // Lets events run while the listing is held. Without this pause the mark would be visible
        // merely because nothing had had a chance to replace it.
        QTest::qWait(50);
        QVERIFY(busy->isVisible());
        listing->letGo();

        if (reachable) {
            QTRY_VERIFY_WITH_TIMEOUT(printerList(), 10000);
            QVERIFY(printerList()->findData(cupsSetup.testPrinter()) >= 0);
            QVERIFY(!find<QLabel>(QStringLiteral("printerError")));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(find<QLabel>(QStringLiteral("printerError")), 10000);
            const QString shown = find<QLabel>(QStringLiteral("printerError"))->text();
            QVERIFY2(shown.startsWith(QStringLiteral("Error: ")), qPrintable(shown));
            // The message must name the server that was tried, so that a wrong address can be
            // recognised from the form.
            QVERIFY2(shown.contains(QStringLiteral("localhost:1")), qPrintable(shown));
            QVERIFY(!printerList());
            // The rest of the form still saves.
            retype(find<QLineEdit>(QStringLiteral("scaleField")), QStringLiteral("80"));
            QTest::mouseClick(find<QPushButton>(QStringLiteral("saveButton")), Qt::LeftButton);
            QCOMPARE(app->settings->getString(SettingsKey::scale),
                     std::optional<QString>(QStringLiteral("80")));
        }
        // Looked up by name again instead of through `busy`, whose widget may be gone by now.
        QTRY_VERIFY(!find<QWidget>(QStringLiteral("printerLoading")));
    }

    // The code is typed into the top margin field. A match reveals the button and puts the margin
    // back: 3 if that was stored, 5 if nothing was. With a scale of 49 the button still appears
    // but nothing is saved. With another code configured, "tulip" is just an invalid margin, and
    // it blocks saving the valid scale of 90 too.
    void theAccessCodeRevealsTheLogButton_data() {
        QTest::addColumn<QByteArray>("configuredCode");
        QTest::addColumn<QString>("storedTop");  // empty: nothing stored
        QTest::addColumn<QString>("scale");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<QString>("shownTop");
        QTest::addColumn<bool>("saved");
        QTest::newRow("stored top, all valid") << QByteArray("tulip") << "3"
                                               << "90" << true << "3" << true;
        QTest::newRow("nothing stored, all valid") << QByteArray("tulip") << ""
                                                   << "90" << true << "5" << true;
        QTest::newRow("scale invalid") << QByteArray("tulip") << ""
                                       << "49" << true << "5" << false;
        QTest::newRow("another code configured") << QByteArray("lily") << "3"
                                                 << "90" << false << "tulip" << false;
    }
    void theAccessCodeRevealsTheLogButton() {
        QFETCH(QByteArray, configuredCode);
        QFETCH(QString, storedTop);
        QFETCH(QString, scale);
        QFETCH(bool, revealed);
        QFETCH(QString, shownTop);
        QFETCH(bool, saved);
        // The configured code reaches the app through its environment, so the app is created here
        // and openDialog() uses it as it finds it.
        app = std::make_unique<TestApp>(
            TestEnv().set(QStringLiteral("LOG_ACCESS_CODE"), QString::fromUtf8(configuredCode)));
        if (!storedTop.isEmpty()) app->settings->setString(SettingsKey::marginTop, storedTop);
        openDialog();
        QVERIFY(!button("loggerButton")->isVisible());

        retype(find<QLineEdit>(QStringLiteral("scaleField")), scale);
        retype(find<QLineEdit>(QStringLiteral("topMarginField")), QStringLiteral("tulip"));
        QTest::mouseClick(button("saveButton"), Qt::LeftButton);

        QCOMPARE(app->scope->read(showLoggerButtonProvider), revealed);
        QCOMPARE(button("loggerButton")->isVisible(), revealed);
        QCOMPARE(find<QLineEdit>(QStringLiteral("topMarginField"))->text(), shownTop);
        // No row stores a scale beforehand, so the presence of its key tells whether the save went
        // through.
        QCOMPARE(app->settings->contains(SettingsKey::scale), saved);
        // Checked in every row: the access code must not end up in the store as a margin.
        QVERIFY(app->settings->getString(SettingsKey::marginTop) !=
                std::optional<QString>(QStringLiteral("tulip")));
        if (saved) {
            QCOMPARE(app->settings->getString(SettingsKey::marginTop),
                     std::optional<QString>(shownTop));
            QCOMPARE(toastTexts(), QStringList{tr_("general.toast_saved")});
        } else {
            QCOMPARE(toasts(), QList<ToastAction>{});
        }
        auto* topError = find<QLabel>(QStringLiteral("topMarginFieldError"));
        // A match leaves a valid margin in the field and therefore no message, even when the save
        // fails on the scale. Without a match the typed word itself is the invalid margin.
        QCOMPARE(topError->isVisible(), !revealed);
    }

    // An empty field would equal an empty code in a plain comparison, and clearing the margin
    // would reveal the button. The field must get its ordinary message for an empty margin
    // instead.
    void anEmptyConfiguredCodeMatchesNothing() {
        app =
            std::make_unique<TestApp>(TestEnv().set(QStringLiteral("LOG_ACCESS_CODE"), QString()));
        openInline();
        retype(find<QLineEdit>(QStringLiteral("topMarginField")), QString());
        QTest::mouseClick(button("saveButton"), Qt::LeftButton);
        QVERIFY(!app->scope->read(showLoggerButtonProvider));
        QCOMPARE(find<QLineEdit>(QStringLiteral("topMarginField"))->text(), QString());
        QCOMPARE(find<QLabel>(QStringLiteral("topMarginFieldError"))->text(),
                 tr_("general.invalid_message"));
    }

    void aReportTypeBecomesTheSavedOneOnSave() {
        openInline();
        auto* types = find<QComboBox>(QStringLiteral("reportTypeDropDown"));
        QCOMPARE(types->count(), 2);
        QCOMPARE(types->itemText(0), tr_("general.report.horizontal"));
        QCOMPARE(types->itemText(1), tr_("general.report.vertical"));
        // An entry's data is its index, 0 for horizontal and 1 for vertical, and the same number
        // goes into the store.
        QCOMPARE(types->currentData().toInt(), 0);

        QVERIFY(choose(types, 1));
        QCOMPARE(app->scope->read(selectedReportTypeIndexProvider), 1);
        // Selected and saved type are separate values. A choice moves the first and raises the
        // modified flag, while the second and the store wait for the save, unlike a printer
        // choice, which is kept at once.
        QCOMPARE(app->scope->read(savedReportTypeIndexProvider), 0);
        QVERIFY(app->scope->read(formModifiedProvider));
        QVERIFY(!app->settings->contains(SettingsKey::reportTypeIndex));

        QTest::mouseClick(button("saveButton"), Qt::LeftButton);
        QCOMPARE(app->scope->read(savedReportTypeIndexProvider), 1);
        QCOMPARE(app->settings->getInt(SettingsKey::reportTypeIndex), std::optional<int>(1));
        QVERIFY(!app->scope->read(formModifiedProvider));
    }

    // The first save fails because 45 is above the limit of 30: the callback stays silent and the
    // saved delay remains 10. The second one, with 15, runs the callback once and brings the one
    // toast of the test.
    void afterSaveRunsOnlyAfterASuccessfulSave() {
        int afterSaves = 0;
        openInline([&afterSaves] { ++afterSaves; });
        retype(find<QLineEdit>(QStringLiteral("delayField")), QStringLiteral("45"));
        QTest::mouseClick(button("saveButton"), Qt::LeftButton);
        QCOMPARE(afterSaves, 0);
        QCOMPARE(app->scope->read(savedDelayProvider), QStringLiteral("10"));

        retype(find<QLineEdit>(QStringLiteral("delayField")), QStringLiteral("15"));
        QTest::mouseClick(button("saveButton"), Qt::LeftButton);
        QCOMPARE(afterSaves, 1);
        QCOMPARE(app->scope->read(savedDelayProvider), QStringLiteral("15"));
        QCOMPARE(toasts(), QList<ToastAction>{ToastAction::save});
    }

    void theDialogsSaveStartsTheServiceAndCloseClosesIt() {
        openDialog();
        // The settings button reloaded the flag: nothing stored, so not started.
        QTRY_VERIFY(!app->scope->read(serviceStartedProvider));
        // The dialog's save button stays off until something is edited, so a margin is changed
        // first.
        retype(find<QLineEdit>(QStringLiteral("leftMarginField")), QStringLiteral("8"));
        QTest::mouseClick(button("saveButton"), Qt::LeftButton);
        QTRY_VERIFY(app->scope->read(serviceStartedProvider));
        QCOMPARE(app->settings->getBool(SettingsKey::startService), std::optional<bool>(true));
        QCOMPARE(app->settings->getString(SettingsKey::marginLeft),
                 std::optional<QString>(QStringLiteral("8")));

        auto* close = button("closeButton");
        QCOMPARE(close->text(), tr_("general.close"));
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
        // Saved before closing: no reset toast over the home screen.
        QVERIFY(!toasts().contains(ToastAction::reset));
    }

    // An open form must change its texts in place, including the combo box entries. The expected
    // texts are literals, because a looked-up text would switch along with the form and could hide
    // a missing translation.
    void theFormFollowsTheLanguageSwitch() {
        openInline();
        auto* language = find<LanguageWidget>(QStringLiteral("languageWidget"));
        QTest::mouseClick(language->button(1), Qt::LeftButton);
        QTRY_COMPARE(find<QLabel>(QStringLiteral("topMarginFieldLabel"))->text(),
                     QStringLiteral("Top margin (mm)"));
        QCOMPARE(button("saveButton")->text(), QStringLiteral("Save"));
        QCOMPARE(find<QComboBox>(QStringLiteral("reportTypeDropDown"))->itemText(1),
                 QStringLiteral("Vertical"));
        // The checked button shows that the first switch has arrived, and only then is the
        // language switched back.
        QTRY_VERIFY(language->button(1)->isChecked());
        QTest::mouseClick(language->button(0), Qt::LeftButton);
        QTRY_COMPARE(button("saveButton")->text(), QStringLiteral("保存"));
    }

private:
    // To be called before openInline(), so that the form's first listing goes through this
    // service. The app receives a plain pointer while the member keeps ownership until cleanup().
    void useCups() {
        if (!app) app = std::make_unique<TestApp>();
        cups = createPrintingService();
        app->services.printing = cups.get();
    }

    void openInline(std::function<void()> afterSave = {}) {
        // An app that the test has prepared, with stored values, a language or a printing service,
        // is kept. Otherwise a plain one is made.
        if (!app) app = std::make_unique<TestApp>();
        // The callback is captured by value, so the builder function does not depend on this
        // call's parameter.
        harness = std::make_unique<ScreenHarness>(*app->scope, [afterSave](state::Scope& scope) {
            return new PrinterInfoForm(scope, afterSave, true, QMargins(0, 10, 0, 10), true);
        });
        // No events yet: the printer listing is still under way.
        harness->window->resize(800, 900);
    }

    // The dialog as the home bar opens it, once the settings button has reloaded the cells.
    void openDialog() {
        if (!app) app = std::make_unique<TestApp>();
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        harness->window->resize(1000, 900);
        // Raised on purpose: with nothing stored, the reload by the settings button has to lower
        // it again, which makes the reload visible to a test.
        app->scope->set(serviceStartedProvider, true);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<SettingsDialog*>(harness->topDialog()));
        // Waits until filling the form no longer counts as a change, so that a modified flag seen
        // later comes from the test's own edits.
        QTRY_VERIFY(!app->scope->read(formModifiedProvider));
    }

    // Searches the top dialog first and then the harness, so the same tests can look up widgets in
    // either form and a name present in both gives the dialog's. Returns null when neither has it.
    // The harness must exist.
    template <class T>
    T* find(const QString& name) const {
        if (QDialog* dialog = harness->topDialog())
            if (T* found = dialog->findChild<T*>(name)) return found;
        return harness->find<T>(name);
    }
    QPushButton* button(const char* name) const {
        return find<QPushButton>(QString::fromLatin1(name));
    }
    // Null while a listing runs and after one has failed. Fetch it again after anything that lists
    // the printers anew.
    QComboBox* printerList() const { return find<QComboBox>(QStringLiteral("printerDropDown")); }

    // Collects the toasts that exist at this moment, without waiting. Tests compare the whole
    // list, so an unexpected extra toast fails them as well.
    QList<ToastAction> toasts() const {
        QList<ToastAction> shown;
        for (const OverlayToast* toast : allToasts()) shown << toast->action();
        return shown;
    }
    QStringList toastTexts() const {
        QStringList shown;
        for (const OverlayToast* toast : allToasts()) shown << toast->message();
        return shown;
    }
    QList<OverlayToast*> allToasts() const {
        // Dialogs are children of the window: their toasts are found with the window's.
        return harness->window->findChildren<OverlayToast*>();
    }

    // Lives as long as the test object and is shared by all tests, whereas the three pointers
    // below are renewed for each one.
    CupsFixture cupsSetup;
    QByteArray cupsServer;
    // Members are destroyed in reverse order, so harness, printing service and app go in the same
    // sequence as in cleanup().
    std::unique_ptr<TestApp> app;
    std::unique_ptr<PrintingService> cups;
    std::unique_ptr<ScreenHarness> harness;
};

// Supplies main() with the QApplication that the widgets need and runs the slots. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestPrinterInfoForm)
#include "tst_printer_info_form.moc"
