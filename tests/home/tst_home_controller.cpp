// What the home screen's controller does beyond polling: the print settings in the store and in
// their cells, the language flags and the switch, logout, and the one log store.

#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include "features/home/application/home_page_service.h"
#include "features/home/data/home_page_repository.h"
#include "features/logs/data/log_provider.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "home_fixture.h"
#include "core/console.h"

using namespace home_test;

namespace {

// The order here is top, bottom, left, right, scale, delay field, saved delay. Scale comes before
// delay, unlike the arguments of savePrintingParameters, so expected lists must swap those two.
QStringList fieldTexts(state::Scope& scope) {
    return {scope.read(topMarginControllerProvider)->text(),
            scope.read(bottomMarginControllerProvider)->text(),
            scope.read(leftMarginControllerProvider)->text(),
            scope.read(rightMarginControllerProvider)->text(),
            scope.read(scaleControllerProvider)->text(),
            scope.read(delayControllerProvider)->text(),
            scope.read(savedDelayProvider)};
}

}  // namespace

// Each test drives the controller of a new TestApp, then compares three places: the cells in the
// scope, the settings in memory, and the settings reopened from disk. A BlankNavigator exists only
// where a test builds one, and several results depend on whether it is there.
class TestHomeController : public QObject {
    Q_OBJECT

    std::unique_ptr<TestApp> app;

    state::Scope& scope() { return *app->scope; }
    // The first read in a test builds the controller, so what exists in the scope at that moment
    // matters; logOut relies on this.
    std::shared_ptr<HomePageController> controller() {
        return scope().read(homePageControllerProvider);
    }

private Q_SLOTS:
    // Test mode moves the standard paths away from the user's own folders, so it has to be on
    // before the first TestApp is built.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { app = std::make_unique<TestApp>(); }
    // changeLanguage alters the default QLocale, which belongs to the whole process and outlives
    // the app. Without setting it back to C, a later test would start in the language of an
    // earlier one.
    void cleanup() {
        app.reset();
        QLocale::setDefault(QLocale::c());
    }

    void emptyStoreLoadsTheDefaults() {
        // Unsaved edits in the form give way, the printer choice stays.
        scope().read(topMarginControllerProvider)->setText(QStringLiteral("99"));
        scope().read(delayControllerProvider)->setText(QStringLiteral("3"));
        scope().set(selectedPrinterUrlProvider, QStringLiteral("kept"));
        // Nothing in the store says the service was started, so loading must turn this true back
        // to false: the cell follows the store.
        scope().set(serviceStartedProvider, true);
        await(controller()->getUserInfo());
        QCOMPARE(fieldTexts(scope()), (QStringList{"5", "0", "10", "7", "100", "10", "10"}));
        QCOMPARE(scope().read(selectedPrinterUrlProvider), QStringLiteral("kept"));
        QCOMPARE(scope().read(serviceStartedProvider), false);
    }

    void savedSettingsComeBackAsTyped_data() {
        QTest::addColumn<QStringList>("typed");  // top, bottom, left, right, printer, delay, scale
        QTest::addColumn<int>("reportType");
        QTest::newRow("numbers") << QStringList{"1", "2", "3", "4", "queue-a", "7", "95"} << 1;
        // A leading zero, a space, a sign or a trailing zero would be lost if a value passed
        // through a number on its way: "05" would return as "5" and "4.50" as "4.5".
        QTest::newRow("as typed, not as numbers")
            << QStringList{"05", " 2", "-3", "4.50", "Büro 2F", "+1", "100 "} << 0;
        QTest::newRow("empty texts stay empty") << QStringList{"", "", "", "", "", "", ""} << 1;
    }
    void savedSettingsComeBackAsTyped() {
        QFETCH(QStringList, typed);
        QFETCH(int, reportType);
        await(controller()->savePrintingParameters(typed[0], typed[1], typed[2], typed[3], typed[4],
                                                   typed[5], typed[6], reportType));
        // What the next start of the agent finds on disk.
        const std::unique_ptr<SettingsStore> disk = app->reopenSettings();
        // Same order as the typed list, since the loop below pairs the two by index.
        const QStringList keys{
            SettingsKey::marginTop,   SettingsKey::marginBottom,    SettingsKey::marginLeft,
            SettingsKey::marginRight, SettingsKey::selectedPrinter, SettingsKey::delay,
            SettingsKey::scale};
        // The fallback text separates a missing key from a stored empty one: in the row of empty
        // texts the store must return "", and "<absent>" would fail.
        for (int i = 0; i < keys.size(); ++i)
            QCOMPARE(disk->getString(keys[i]).value_or("<absent>"), typed[i]);
        QCOMPARE(disk->getInt(SettingsKey::reportTypeIndex).value_or(-1), reportType);

        // A stored printer replaces the current choice, whereas with an empty store the choice
        // stays. The placeholder shows that the load really wrote the cell.
        scope().set(selectedPrinterUrlProvider, QStringLiteral("before"));
        await(controller()->getUserInfo());
        // Delay appears twice because loading fills both the field and the saved delay. The
        // "numbers" row gives 1, 2, 3, 4, 95, 7, 7.
        QCOMPARE(fieldTexts(scope()), (QStringList{typed[0], typed[1], typed[2], typed[3], typed[6],
                                                   typed[5], typed[5]}));
        QCOMPARE(scope().read(selectedPrinterUrlProvider), typed[4]);
    }

    void printerChoiceIsStoredAtOnce() {
        await(controller()->savePrinterUrl(QStringLiteral("queue-b")));
        QCOMPARE(app->reopenSettings()->getString(SettingsKey::selectedPrinter).value_or(""),
                 QStringLiteral("queue-b"));
        const auto repository = scope().read(homePageRepositoryProvider);
        QCOMPARE(await(repository->getPrinterUrl()).value_or(""), QStringLiteral("queue-b"));
    }

    void startingTheServiceIsRemembered() {
        const auto repository = scope().read(homePageRepositoryProvider);
        // With no key stored the status reads as false.
        QVERIFY(!await(repository->getServiceStatus()));
        await(controller()->startService());
        QCOMPARE(scope().read(serviceStartedProvider), true);
        QCOMPARE(app->reopenSettings()->getBool(SettingsKey::startService).value_or(false), true);
        // Clearing the cell leaves the store as the only source, so the true below can only come
        // from what startService saved.
        scope().set(serviceStartedProvider, false);
        await(controller()->getUserInfo());
        QCOMPARE(scope().read(serviceStartedProvider), true);
    }

    void storedLanguageFlagsAreRead_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
        QTest::addColumn<QList<bool>>("flags");
        QTest::newRow("nothing stored") << QVariant() << QList<bool>{true, false};
        QTest::newRow("English") << QVariant(QStringList{"false", "true"})
                                 << QList<bool>{false, true};
        QTest::newRow("capitals") << QVariant(QStringList{"FALSE", "TRUE"})
                                  << QList<bool>{false, true};
        QTest::newRow("mixed case")
            << QVariant(QStringList{"False", "tRuE"}) << QList<bool>{false, true};
        // Only the word "false", in whatever case, reads as false; an empty text and "no" both
        // give true.
        QTest::newRow("anything else is true")
            << QVariant(QStringList{"", "no"}) << QList<bool>{true, true};
        // A list of the wrong length is dropped whole and the default of true, false is used, even
        // though its first two entries could be read.
        QTest::newRow("three entries count as none")
            << QVariant(QStringList{"false", "true", "true"}) << QList<bool>{true, false};
    }
    void storedLanguageFlagsAreRead() {
        QFETCH(QVariant, stored);
        QFETCH(QList<bool>, flags);
        if (stored.isValid())
            app->settings->setStringList(SettingsKey::languageBool, stored.toStringList());
        // No row expects two false flags, so a call that left the cell untouched would fail in
        // every row.
        scope().set(languageBoolListProvider, QList<bool>{false, false});
        await(controller()->getLanguageBool());
        QCOMPARE(scope().read(languageBoolListProvider), flags);
    }

    // The first stored flag stands for Japanese and the second for English.
    void languageSwitch_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("withView");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("interface");  // the localization's locale afterwards
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale japanese(QLocale::Japanese, QLocale::Japan);
        QTest::newRow("English with a view")
            << english << true << QStringList{"false", "true"} << "en_US";
        // Without a view the flags and the default QLocale still change, but the localization
        // stays at ja_JP.
        QTest::newRow("English without a view")
            << english << false << QStringList{"false", "true"} << "ja_JP";
        QTest::newRow("Japanese again")
            << japanese << true << QStringList{"true", "false"} << "ja_JP";
    }
    void languageSwitch() {
        QFETCH(QLocale, locale);
        QFETCH(bool, withView);
        QFETCH(QStringList, stored);
        QFETCH(QString, interface);
        std::unique_ptr<BlankNavigator> view;
        if (withView) view = std::make_unique<BlankNavigator>(scope());
        int announced = 0;
        QObject watcher;
        scope().listen(languageBoolListProvider, &watcher, [&announced] { ++announced; });

        await(controller()->changeLanguage(locale));
        QCOMPARE(app->settings->getStringList(SettingsKey::languageBool).value_or(QStringList()),
                 stored);
        QCOMPARE(scope().read(languageBoolListProvider),
                 (QList<bool>{stored[0] == "true", stored[1] == "true"}));
        QVERIFY(announced >= 1);
        QCOMPARE(Localization::localeName(app->localization->locale()), interface);
        // A QLocale built without arguments is the process default, which follows the chosen
        // language in every row, with or without a view.
        QCOMPARE(QLocale().language(), locale.language());
        QCOMPARE(QLocale().territory(), locale.territory());
        // The stored locale is compared only in the row for English with a view; the other two
        // rows assert nothing about it.
        if (withView && interface != QLatin1String("ja_JP"))
            QCOMPARE(app->settings->getString(SettingsKey::locale).value_or(""), interface);
        // The language the server is told stays as it was.
        QVERIFY(!app->settings->contains(SettingsKey::langCode));
    }

    void logOut_data() {
        QTest::addColumn<bool>("viewAtCreation");
        QTest::addColumn<bool>("viewAtLogout");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("toLogin");
        QTest::newRow("with a view") << true << true << QStringList() << true;
        QTest::newRow("no view at all")
            << false << false
            << QStringList{"Global context is null, cannot navigate to login page"} << false;
        // The controller misses the view it was built without and reports two lines, yet the
        // logout still reaches the login page.
        QTest::newRow("view built after the controller")
            << false << true
            << QStringList{"Error during logout: The home controller has no view context",
                           "State or Context error, for logout"}
            << true;
    }
    void logOut() {
        QFETCH(bool, viewAtCreation);
        QFETCH(bool, viewAtLogout);
        QFETCH(QStringList, lines);
        QFETCH(bool, toLogin);

        std::unique_ptr<BlankNavigator> view;
        if (viewAtCreation) view = std::make_unique<BlankNavigator>(scope());
        // This read must stay between the two places that build a view: it fixes whether the
        // controller is created with one. Moved below the next line, the third row would become
        // the same as the first.
        const std::shared_ptr<HomePageController> home = controller();
        if (viewAtLogout && !view) view = std::make_unique<BlankNavigator>(scope());

        // Fills the store and the cells with values unlike their start, so that both what logout
        // clears and what it keeps can be told apart afterwards.
        await(controller()->savePrintingParameters("1", "2", "3", "4", "q", "7", "95", 1));
        app->settings->setBool(SettingsKey::startService, true);
        scope().set(serviceStartedProvider, true);
        scope().set(showLoggerButtonProvider, true);
        scope().set(lastSuccessTimeProvider, std::optional<QDateTime>(app->time.now()));
        Report report;
        report.id = QStringLiteral("r1");
        scope().set(reportListProvider, QList<Report>{report});
        scope().read(delayControllerProvider)->setText(QStringLiteral("7"));
        scope().set(savedReportTypeIndexProvider, 1);

        // Capturing starts just before the logout, so the lines compared are only those the logout
        // prints.
        ConsoleCapture console;
        await(home->logOut());
        QCOMPARE(console.lines(), lines);
        if (view) {
            // The list holds a single name, so the login page has replaced the start page and
            // there is nothing beneath it to go back to.
            QCOMPARE(view->navigator()->routeNames(),
                     toLogin ? QStringList{QStringLiteral("/login")} : QStringList{"/"});
        }
        // Exactly four cells go back to their start; the rest keep what they had.
        QCOMPARE(scope().read(serviceStartedProvider), false);
        QCOMPARE(scope().read(showLoggerButtonProvider), false);
        QVERIFY(!scope().read(lastSuccessTimeProvider));
        QVERIFY(scope().read(reportListProvider).isEmpty());
        QCOMPARE(scope().read(delayControllerProvider)->text(), QStringLiteral("7"));
        QCOMPARE(scope().read(savedReportTypeIndexProvider), 1);
        // The stored settings go in all three rows, including the one where no navigation takes
        // place.
        QVERIFY(!app->settings->contains(SettingsKey::startService));
        QVERIFY(!app->settings->contains(SettingsKey::marginTop));
    }

    void logStoreIsOneForTheRun() {
        const std::shared_ptr<LogStore> store = scope().read(logProvider);
        QCOMPARE(store->databasePath(), app->services.logStorePath);
        Logger(store.get()).info(QStringLiteral("kept"));
        await(controller()->logOut());
        // Comparing the pointers shows that logout did not rebuild the store. The count of one
        // below shows that it neither cleared the entries nor added its own.
        QCOMPARE(scope().read(logProvider), store);
        QCOMPARE(store->entries().size(), 1);
    }

    void logStoreThatCannotPersistSaysSoOnce() {
        ErrorReports errors;
        // A folder sits where the database file should be. SQLite cannot open a directory as a
        // database, so persisting fails whatever the user's permissions are.
        const QString folder = app->dir.filePath(QStringLiteral("logs-folder.sqlite"));
        QVERIFY(QDir().mkpath(folder));
        // The path has to be changed before logProvider is first read, as the store is built with
        // it.
        app->services.logStorePath = folder;
        ConsoleCapture console;
        const std::shared_ptr<LogStore> store = scope().read(logProvider);
        Logger(store.get()).error(QStringLiteral("still shown"));
        QTRY_COMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(QStringLiteral("Log store not persisted: ")));
        const QStringList reports = errors.settled();
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().startsWith(QStringLiteral("Log store: ")));
        // A second entry meets the same failure but must not print a second line; the short wait
        // gives a late one time to show up.
        Logger(store.get()).error(QStringLiteral("again"));
        QTest::qWait(50);
        QCOMPARE(console.lines().size(), 1);
        // Both entries are still held in memory although neither could be written to disk.
        QCOMPARE(store->entries().size(), 2);
    }
};

QTEST_MAIN(TestHomeController)
#include "tst_home_controller.moc"
