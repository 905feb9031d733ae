// The state scope as the screens and services see it: initial values, notifications, resets,
// cells that live only while watched, and controllers whose cell has let them go.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "features/authentication/auth_providers.h"
#include "features/home/domain/report.h"
#include "features/home/home_page_providers.h"
#include "routing/controller.h"
#include "state/scope.h"
#include "test_app.h"

namespace {

// Drives the provider scope through a new TestApp in each case: values are read, set and reset,
// and listeners are tied to a QObject that stands for a view. The three providers declared here
// are built on demand, and two counters record how often a builder ran, which tells a kept cell
// from one built again. The counters outlive a case, so a case that checks one sets it to zero
// first. An unwatched cell is let go from the event loop and not at once, so the cases about
// lifetime process events before they look.
class CountingController : public Controller {
public:
    CountingController() : Controller(nullptr) {}
    // Changes the state through the base class, which passes it on while the controller is active
    // and drops it once the cell has let go.
    void load() { setOperationState(OperationState::loading()); }
};

int created = 0;
// The builder watches nothing, so a second build can only come from the cell having been let go
// and read again.
const state::ControllerProvider<CountingController> countingControllerProvider{
    "countingControllerProvider", [](state::Ref&) {
        ++created;
        return std::make_shared<CountingController>();
    }};

// watch both reads the address and records the dependency, so a new address makes this text stale.
// Each build returns a new object, which lets a case tell builds apart by pointer.
const state::Provider<QString> printerLabelProvider{
    "printerLabelProvider", [](state::Ref& ref) {
        return std::make_shared<QString>(QStringLiteral("printer: ") +
                                         ref.watch(selectedPrinterUrlProvider));
    }};

int computations = 0;
// The Ref is taken by value, unlike in the builders above: a coroutine keeps its own copy of such
// a parameter, while a reference could dangle if the caller returned before the coroutine ended.
const state::FutureProvider<QString> upperPrinterProvider{
    "upperPrinterProvider", [](state::Ref ref) -> QCoro::Task<QString> {
        ++computations;
        co_return ref.watch(selectedPrinterUrlProvider).toUpper();
    }};

}  // namespace

class TestState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void freshScopeShowsInitialValues() {
        TestApp app;
        state::Scope& s = *app.scope;
        QCOMPARE(s.read(topMarginControllerProvider)->text(), QStringLiteral("5"));
        QCOMPARE(s.read(bottomMarginControllerProvider)->text(), QStringLiteral("0"));
        QCOMPARE(s.read(leftMarginControllerProvider)->text(), QStringLiteral("10"));
        QCOMPARE(s.read(rightMarginControllerProvider)->text(), QStringLiteral("7"));
        QCOMPARE(s.read(scaleControllerProvider)->text(), QStringLiteral("100"));
        QCOMPARE(s.read(delayControllerProvider)->text(), QStringLiteral("10"));
        QCOMPARE(s.read(savedDelayProvider), QStringLiteral("10"));
        QCOMPARE(s.read(selectedPrinterUrlProvider), QString());
        QCOMPARE(s.read(serviceStartedProvider), false);
        QCOMPARE(s.read(showLoggerButtonProvider), false);
        // "Not yet" is an empty optional here, not an invalid date; the user name below follows
        // the same rule.
        QVERIFY(!s.read(lastSuccessTimeProvider).has_value());
        QVERIFY(s.read(reportListProvider).isEmpty());
        QVERIFY(!s.read(usernameProvider).has_value());
        QCOMPARE(s.read(listReportTypeProvider),
                 QStringList({"general.report.horizontal", "general.report.vertical"}));
        // No navigator exists in this test: Japanese is selected.
        QCOMPARE(s.read(languageBoolListProvider), QList<bool>({true, false}));
    }

    void watchersHearNewValuesOnly() {
        TestApp app;
        QObject view;
        int heard = 0;
        app.scope->listen(serviceStartedProvider, &view, [&] { ++heard; });
        // The cell already holds false, so setting it again is no change and nobody is told.
        app.scope->set(serviceStartedProvider, false);
        QCOMPARE(heard, 0);
        app.scope->set(serviceStartedProvider, true);
        QCOMPARE(heard, 1);
        // A list set anew counts as new even with equal content: lists are replaced.
        int listHeard = 0;
        app.scope->listen(reportListProvider, &view, [&] { ++listHeard; });
        app.scope->set(reportListProvider, QList<Report>{});
        QCOMPARE(listHeard, 1);
    }

    void resetGoesBackToInitialValue() {
        TestApp app;
        // Both cells are moved off their initial values first; otherwise a reset that did nothing
        // would pass.
        app.scope->set(showLoggerButtonProvider, true);
        app.scope->set(lastSuccessTimeProvider, std::optional<QDateTime>(app.time.now()));
        app.scope->reset(showLoggerButtonProvider);
        app.scope->reset(lastSuccessTimeProvider);
        QCOMPARE(app.scope->read(showLoggerButtonProvider), false);
        QVERIFY(!app.scope->read(lastSuccessTimeProvider).has_value());
    }

    void editableTextIsSharedAndNeverReplaced() {
        TestApp app;
        QObject view;
        int heard = 0;
        app.scope->listen(topMarginControllerProvider, &view, [&] { ++heard; });
        state::EditableTextPtr field = app.scope->read(topMarginControllerProvider);
        field->setText(QStringLiteral("12"));
        QCOMPARE(app.scope->read(topMarginControllerProvider)->text(), QStringLiteral("12"));
        // The same object, not an equal copy: whoever holds the pointer sees the edit.
        QCOMPARE(app.scope->read(topMarginControllerProvider).get(), field.get());
        // The edit happens inside the object while the cell keeps its pointer, so listeners of the
        // cell hear nothing.
        QCOMPARE(heard, 0);
    }

    void autoDisposedFieldStartsEmptyAfterItsViewIsGone() {
        TestApp app;
        auto view = std::make_unique<QObject>();
        // The callback is empty because listening serves only to keep the cell alive as long as
        // the view.
        app.scope->listen(companyControllerProvider, view.get(), [] {});
        app.scope->read(companyControllerProvider)->setText(QStringLiteral("ACME"));
        // Gives the scope its chance to let the cell go; the text survives because the view still
        // listens.
        QCoreApplication::processEvents();
        QCOMPARE(app.scope->read(companyControllerProvider)->text(), QStringLiteral("ACME"));
        view.reset();
        // The end of the listener frees the cell later, from the event loop, hence the retries.
        // contains asks by the provider's address and, unlike read, does not build the cell anew.
        QTRY_VERIFY(!app.scope->contains(&companyControllerProvider));
        QCOMPARE(app.scope->read(companyControllerProvider)->text(), QString());
    }

    void discardedControllerReportsNowhere() {
        TestApp app;
        created = 0;
        // This pointer keeps the object alive after the scope has dropped it, so that it can still
        // be called below.
        std::shared_ptr<CountingController> first = app.scope->read(countingControllerProvider);
        QVERIFY(first->isActive());
        // Nobody watches it: it is let go once the current event is handled.
        QTRY_VERIFY(!first->isActive());
        // An inactive controller ignores the new state, so a late result from old work changes
        // nothing.
        first->load();
        QVERIFY(!first->operationState().isLoading());
        std::shared_ptr<CountingController> second = app.scope->read(countingControllerProvider);
        // Comparing pointers is sound because `first` is still held and its address cannot have
        // been used again.
        QVERIFY(second != first);
        // One build for the first read and one for the read after the cell was let go.
        QCOMPARE(created, 2);
    }

    void watchedControllerLivesAndNotifies() {
        TestApp app;
        QObject view;
        int heard = 0;
        app.scope->listen(countingControllerProvider, &view, [&] { ++heard; });
        auto controller = app.scope->read(countingControllerProvider);
        // The same wait that ends an unwatched controller; here the listener keeps it active.
        QCoreApplication::processEvents();
        QVERIFY(controller->isActive());
        controller->load();
        // A change of state inside the controller reaches listeners of its cell although the
        // pointer stays the same, unlike an edit of a text field. Reading the controller added no
        // notice of its own.
        QCOMPARE(heard, 1);
        QVERIFY(app.scope->read(countingControllerProvider)->operationState().isLoading());
    }

    void objectIsMadeAgainWhenAWatchedCellChanges() {
        TestApp app;
        app.scope->set(selectedPrinterUrlProvider, QStringLiteral("A"));
        auto first = app.scope->read(printerLabelProvider);
        QCOMPARE(*first, QStringLiteral("printer: A"));
        // With nothing changed in between, a second read gives the object already built.
        QCOMPARE(app.scope->read(printerLabelProvider).get(), first.get());
        app.scope->set(selectedPrinterUrlProvider, QStringLiteral("B"));
        // The new text is there on the first read after the change, with no event processed in
        // between.
        QCOMPARE(*app.scope->read(printerLabelProvider), QStringLiteral("printer: B"));
    }

    void asynchronousCellRunsAgainWhenAWatchedCellChanges() {
        TestApp app;
        computations = 0;
        QObject view;
        int heard = 0;
        // Set before anyone listens, so the first run already sees "office" and no run for the
        // empty initial address adds to the count.
        app.scope->set(selectedPrinterUrlProvider, QStringLiteral("office"));
        app.scope->listen(upperPrinterProvider, &view, [&] { ++heard; });
        // The result comes from a coroutine, so the cell may hold no value yet on the first read.
        QTRY_VERIFY(app.scope->read(upperPrinterProvider).hasValue());
        QCOMPARE(app.scope->read(upperPrinterProvider).value(), QStringLiteral("OFFICE"));
        app.scope->set(selectedPrinterUrlProvider, QStringLiteral("lab"));
        QTRY_COMPARE(app.scope->read(upperPrinterProvider).value(), QStringLiteral("LAB"));
        // One run for "office" and one for "lab": the repeated reads of the waits above started
        // none.
        QCOMPARE(computations, 2);
        // A lower bound only, as states on the way to a result may be told as well.
        QVERIFY(heard >= 2);
    }
};

QTEST_MAIN(TestState)
#include "tst_state.moc"
