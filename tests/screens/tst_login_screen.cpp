// The login screen driven by clicks and typing against the stand-in server: field checks, the
// busy button, both outcomes, and the language switch across a restart.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "app/globals_guard.h"
#include "common_widgets/language_widget.h"
#include "common_widgets/pulsing_indicator.h"
#include "features/authentication/auth_providers.h"
#include "features/authentication/data/auth_repository.h"
#include "features/authentication/presentation/auth_check_page.h"
#include "features/authentication/presentation/auth_controller.h"
#include "features/home/home_page_providers.h"
#include "listed_report.h"
#include "platform/config.h"
#include "platform/settings_store.h"
#include "report_server.h"
#include "screen_harness.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {
// The text is looked up at the moment of the call, so a result kept from before a language switch
// stays in the old language. Tests that switch to English compare against literal text instead.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

// Each comparison adds one or zero. The match is on the exact path, so a longer path that merely
// begins the same way is not counted.
int requestsTo(const ReportServer& server, const QString& path) {
    int count = 0;
    for (const RecordedRequest& request : server.requests()) count += request.path == path;
    return count;
}
}  // namespace

// One server serves the whole run, while the application and its screen are built anew around each
// test. Tests find widgets by object name, drive them with clicks and keys, then read the outcome
// from the route names, the scope's providers and the requests the server recorded. Two clocks are
// in play: app->time moves when a test advances it, whereas QTRY checks and spies wait in real
// time for the network and the event loop.
class TestLogInScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the other slots; if listening fails here, Qt Test runs none of the tests.
    // The test mode keeps files in standard locations apart from the user's own. The account is
    // the one typeCredentials fills in with the password "pw".
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                          QStringLiteral("token-1"));
    }

    // Runs before each test and again before each data row. The server outlives them, so what the
    // previous one recorded or overrode has to be cleared here. Its address goes into the
    // environment, which is why it must already be listening.
    void init() {
        server.clearRequests();
        server.clearOverrides();
        app = std::make_unique<TestApp>(TestEnv().baseUrl(server.baseUrl()));
        harness = std::make_unique<ScreenHarness>(*app->scope);
        // Replaces the whole stack, so later checks can compare the route names with a list of one
        // entry.
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QApplication::processEvents();
    }
    // The harness was built on a reference to the application's scope, so it has to go before the
    // application does.
    void cleanup() {
        harness.reset();
        app.reset();
    }

    void emptyFieldsAreRequired_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("all empty") << ""
                                   << ""
                                   << "";
        QTest::newRow("password missing") << "c1"
                                          << "u1"
                                          << "";
        // The user name is two spaces. It counts as filled in, because the expectation below uses
        // isEmpty without trimming, so only the company gets a message in this row.
        QTest::newRow("company missing") << ""
                                         << "  "
                                         << "pw";
    }
    void emptyFieldsAreRequired() {
        QFETCH(QString, company);
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The two lists share an index, and an error label is named after its field: companyForm
        // goes with companyFormError.
        const QStringList names{"companyForm", "userNameForm", "passwordForm"};
        const QStringList typed{company, user, password};
        for (int i = 0; i < 3; ++i) QTest::keyClicks(field(names[i]), typed[i]);
        // isHidden is true just for a widget hidden itself, whatever its parents do. The later
        // isVisible check is the stricter one for the opposite case, since it also needs the
        // ancestors to be shown.
        for (const QString& name : names)
            QVERIFY2(label(name + "Error")->isHidden(), "no message before the press");

        QTest::mouseClick(button(), Qt::LeftButton);
        for (int i = 0; i < 3; ++i) {
            QLabel* error = label(names[i] + "Error");
            // The row decides which messages must appear: "c1", "u1" and an empty password give
            // false, false, true.
            QCOMPARE(error->isVisible(), typed[i].isEmpty());
            if (typed[i].isEmpty()) QCOMPARE(error->text(), tr_("error.required"));
        }
        // That nothing is sent can be shown only by waiting: wait returns false when 200 ms pass
        // without the signal. A request that came before the spy existed would still be found in
        // the server's list on the next check.
        QSignalSpy received(&server, &ReportServer::requestReceived);
        QVERIFY(!received.wait(200));
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!app->scope->read(usernameProvider));
    }

    void secondPressWhileLoadingDoesNothing() {
        // The held answer leaves the first login open, so the button stays busy for as long as the
        // test needs. The override must be in place before the press.
        server.setOverride(QStringLiteral("/auth/login"), heldAnswer());
        typeCredentials(QStringLiteral("pw"));
        auto* indicator = harness->find<PulsingIndicator>(QStringLiteral("logInButtonIndicator"));
        auto* caption = label(QStringLiteral("logInButtonLabel"));

        QTest::mouseClick(button(), Qt::LeftButton);
        // Once the first login has reached the server, the second press is certain to fall inside
        // the busy state.
        QTRY_COMPARE(requestsTo(server, QStringLiteral("/auth/login")), 1);
        QVERIFY(indicator->isVisible());
        QVERIFY(!caption->isVisible());
        QCOMPARE(indicator->size(), QSize(25, 25));

        QTest::mouseClick(button(), Qt::LeftButton);
        QSignalSpy received(&server, &ReportServer::requestReceived);
        QVERIFY(!received.wait(300));
        // Checks the total, so it also covers a request that arrived before the spy was set up.
        QCOMPARE(requestsTo(server, QStringLiteral("/auth/login")), 1);
        QVERIFY(indicator->isVisible());

        // The time limit ends the held login while the scope and its network still live.
        app->time.advance(AuthRepository::kLoginTimeLimit);
        // The busy state must end here, before cleanup takes down the scope that the login is
        // running in.
        QTRY_VERIFY(!indicator->isVisible());
    }

    void enterInAnyFieldPressesTheButton_data() {
        QTest::addColumn<QString>("fieldName");
        QTest::newRow("company") << "companyForm";
        QTest::newRow("user") << "userNameForm";
        QTest::newRow("password") << "passwordForm";
    }
    void enterInAnyFieldPressesTheButton() {
        QFETCH(QString, fieldName);
        typeCredentials(QStringLiteral("pw"));
        // The spy counts the button's own click signal. Return must go through the button, not
        // start a login by a separate path that would miss its busy check.
        QSignalSpy pressed(button(), &QPushButton::clicked);
        QTest::keyClick(field(fieldName), Qt::Key_Return);
        // The key event is delivered during keyClick, so the count is final at once; the
        // navigation after it depends on the server and has to be waited for.
        QCOMPARE(pressed.count(), 1);
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        QCOMPARE(requestsTo(server, QStringLiteral("/auth/login")), 1);
    }

    // The visible caption is a separate label, so the button's accessible name has to be set and
    // translated on its own. The test checks it before and after the language switch.
    void theButtonIsNamedForScreenReaders() {
        QCOMPARE(button()->accessibleName(), tr_("auth.login.button"));
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("languageEnglishButton")),
                          Qt::LeftButton);
        QTRY_COMPARE(button()->accessibleName(), QStringLiteral("Log in"));
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    // The second press of a double click lands while the first one's connectivity check waits.
    void pressDuringTheConnectivityCheckDoesNothing() {
        // The application is handed a plain pointer to this local object, so the pointer is
        // cleared again before the test ends.
        async::Latch resolver;
        app->reachability.gate = &resolver;
        typeCredentials(QStringLiteral("pw"));
        QTest::mouseClick(button(), Qt::LeftButton);
        QTest::mouseClick(button(), Qt::LeftButton);
        QTest::mouseClick(button(), Qt::LeftButton);
        // The check that already waits is released by the signal, not by clearing the pointer.
        // Clearing it first means that a check started afterwards finds no gate.
        app->reachability.gate = nullptr;
        Q_EMIT resolver.fired();
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        // Reaching home proves one login; the extra 100 ms gives a second one time to arrive
        // before the count.
        QTest::qWait(100);
        QCOMPARE(requestsTo(server, QStringLiteral("/auth/login")), 1);
    }

    void wrongPasswordShowsTheBarAndKeepsTheFields() {
        typeCredentials(QStringLiteral("wrong"));
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE(harness->barText(), tr_("error.wrong_credentials"));
        // A bar with no button has nothing to wait for, so it leaves after the five seconds
        // advanced at the end of this test.
        QVERIFY(!harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction")));
        // The caption comes back when the busy state is over, which is the sign that the failed
        // login has finished and the fields can be read.
        QTRY_VERIFY(label(QStringLiteral("logInButtonLabel"))->isVisible());
        QCOMPARE(label(QStringLiteral("logInButtonLabel"))->text(), tr_("auth.login.button"));
        QCOMPARE(field(QStringLiteral("companyForm"))->text(), QStringLiteral("c1"));
        QCOMPARE(field(QStringLiteral("userNameForm"))->text(), QStringLiteral("u1"));
        QCOMPARE(field(QStringLiteral("passwordForm"))->text(), QStringLiteral("wrong"));
        QCOMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/login")});
        app->time.advance(5s);
        QVERIFY(!harness->bar());
    }

    void successLeavesHomeAloneAndANewVisitStartsEmpty() {
        typeCredentials(QStringLiteral("pw"));
        QCOMPARE(field(QStringLiteral("passwordForm"))->echoMode(), QLineEdit::Password);
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        QCOMPARE(app->scope->read(usernameProvider), std::optional<QString>(QStringLiteral("u1")));
        // Takes a copy, so the values stay valid if the server records more requests meanwhile.
        const RecordedRequest login = server.requests().constLast();
        QCOMPARE(login.path, QStringLiteral("/auth/login"));
        // The credentials travel in the body: the query has to be empty and the password has to be
        // found in the body.
        QCOMPARE(login.query.isEmpty(), true);
        QVERIFY(login.body.contains("password=pw"));

        // Once the screen is gone its field cells go too.
        QTRY_VERIFY(!app->scope->contains(&companyControllerProvider));
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QTRY_VERIFY(field(QStringLiteral("companyForm")));
        // Empty text shows that the new screen got new cells. Had the old ones survived, "c1" and
        // "pw" would still be here.
        QCOMPARE(field(QStringLiteral("companyForm"))->text(), QString());
        QCOMPARE(field(QStringLiteral("passwordForm"))->text(), QString());
    }

    void unreachableServiceAsksToConfirm() {
        app->reachability.resolvable = {QStringLiteral("localhost")};
        // The public host still resolves; only the service's own name does not.
        Config::loadFromText(
            TestEnv()
                .baseUrl(server.baseUrl())
                .set(QStringLiteral("SERVICE_HOST"), QStringLiteral("service.invalid")));
        // The fields are filled in so that the press gets past the required checks and reaches the
        // connectivity check.
        typeCredentials(QStringLiteral("pw"));
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_VERIFY(harness->topDialog());
        QDialog* dialog = harness->topDialog();
        QCOMPARE(dialog->windowTitle(), tr_("error.no_internet"));
        // The button must be usable again while the dialog is still open, not just after it has
        // been answered.
        QTRY_VERIFY(label(QStringLiteral("logInButtonLabel"))->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
        QCOMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/login")});
        // The failed check comes before the login, so not even one request may have gone out.
        QCOMPARE(requestsTo(server, QStringLiteral("/auth/login")), 0);
    }

    // A screen reader presses a checkable button through the accessibility interface, which
    // toggles it and sends no click: the language switches all the same.
    void accessiblePressSwitchesTheLanguage() {
        const QString action = QAccessibleActionInterface::toggleAction();
        auto* english = harness->find<QPushButton>(QStringLiteral("languageEnglishButton"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(english);
        // Either pointer can be null, and the order of the test keeps the second call from running
        // on a null interface.
        QVERIFY(accessible && accessible->actionInterface());
        QVERIFY(accessible->actionInterface()->actionNames().contains(action));
        accessible->actionInterface()->doAction(action);
        QTRY_COMPARE(label(QStringLiteral("logInButtonLabel"))->text(), QStringLiteral("Log in"));
        // The list has one entry per language in the order Japanese, English, so {false, true}
        // means English. The provider must change along with the visible text.
        QTRY_COMPARE(app->scope->read(languageBoolListProvider), QList<bool>({false, true}));
        QVERIFY(english->isChecked());
        QVERIFY(!harness->find<QPushButton>(QStringLiteral("languageJapaneseButton"))->isChecked());
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

    void languageSwitchRetranslatesPersistsAndSurvivesARestart() {
        // The labels are kept to compare with after the switch, and they set the order used below:
        // Japanese at 0, English at 1.
        const QStringList labels = languageWidget();
        QCOMPARE(labels,
                 QStringList({tr_("general.language_japanese"), tr_("general.language_english")}));
        auto* japanese = harness->find<QPushButton>(QStringLiteral("languageJapaneseButton"));
        auto* english = harness->find<QPushButton>(QStringLiteral("languageEnglishButton"));
        QVERIFY(japanese->isChecked());
        QVERIFY(!english->isChecked());
        // With empty fields the press sends nothing and leaves the required messages on screen.
        QTest::mouseClick(button(), Qt::LeftButton);  // a visible message to follow too

        QTest::mouseClick(english, Qt::LeftButton);
        QTRY_COMPARE(label(QStringLiteral("logInButtonLabel"))->text(), QStringLiteral("Log in"));
        QCOMPARE(label(QStringLiteral("companyFormError"))->text(),
                 QStringLiteral("This field is required"));
        QTRY_VERIFY(english->isChecked());
        QVERIFY(!japanese->isChecked());
        // The labels keep the language of their first showing.
        QCOMPARE(japanese->text(), labels[0]);
        QCOMPARE(english->text(), labels[1]);
        // The choice is stored as the words "false" and "true" in the same order as the provider's
        // list, next to the locale. Both are needed: one restores the buttons, the other the
        // texts.
        QTRY_COMPARE(app->settings->getStringList(SettingsKey::languageBool),
                     std::optional<QStringList>({QStringLiteral("false"), QStringLiteral("true")}));
        QCOMPARE(app->settings->getString(SettingsKey::locale),
                 std::optional<QString>(QStringLiteral("en_US")));
        QCOMPARE(app->scope->read(languageBoolListProvider), QList<bool>({false, true}));

        // The next start: a new scope and localization over the same stored settings.
        harness.reset();
        std::unique_ptr<SettingsStore> settings = app->reopenSettings();
        Localization localization(settings.get());
        // Japanese is passed in on purpose. The screen below still comes up in English, which
        // shows that the stored locale wins over this argument.
        localization.init(QLocale(QLocale::Japanese, QLocale::Japan));
        // Declared after the localization it is given, so it is destroyed before it.
        GlobalsGuard nextStart;
        nextStart.setLocalization(&localization);
        // A copy of the running services with two entries replaced. The rest is shared with the
        // application, which is why app->time still drives the restarted screen.
        AppServices services = app->services;
        services.settings = settings.get();
        services.localization = &localization;
        {
            // The inner block ends the scope and its screen while the services, settings and
            // localization they use are still alive.
            state::Scope scope(&services);
            // Begins at the check page, not at /login, so the start-up path itself has to choose
            // the route.
            ScreenHarness restarted(scope, [](state::Scope& s) { return new AuthCheckPage(s); });
            // The stored login state must be settled before the clock moves, because the route is
            // compared right after the advance, without waiting.
            QTRY_VERIFY(scope.read(authStateProvider).hasValue());
            app->time.advance(1s);
            QCOMPARE(restarted.navigator->routeNames(), QStringList{QStringLiteral("/login")});
            QTRY_VERIFY(restarted.find<QLabel>(QStringLiteral("logInButtonLabel")));
            QCOMPARE(restarted.find<QLabel>(QStringLiteral("logInButtonLabel"))->text(),
                     QStringLiteral("Log in"));
            QVERIFY(
                restarted.find<QPushButton>(QStringLiteral("languageEnglishButton"))->isChecked());
            QVERIFY(!restarted.find<QPushButton>(QStringLiteral("languageJapaneseButton"))
                         ->isChecked());
        }
    }

private:
    // These helpers search again on each call, so after a navigation they find the new screen's
    // widget and not one that has been deleted.
    QLineEdit* field(const QString& name) const { return harness->find<QLineEdit>(name); }
    QLabel* label(const QString& name) const { return harness->find<QLabel>(name); }
    QPushButton* button() const {
        return harness->find<QPushButton>(QStringLiteral("logInButton"));
    }
    // keyClicks adds to the text already in a field, so call this once, on an empty form. Company
    // and user match the server's account, and the password alone decides whether the login
    // succeeds.
    void typeCredentials(const QString& password) {
        QTest::keyClicks(field(QStringLiteral("companyForm")), QStringLiteral("c1"));
        QTest::keyClicks(field(QStringLiteral("userNameForm")), QStringLiteral("u1"));
        QTest::keyClicks(field(QStringLiteral("passwordForm")), password);
    }

    // Declared first and so destroyed last: the server is still there while the application and
    // the harness go down.
    ReportServer server;
    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

QTEST_MAIN(TestLogInScreen)
#include "tst_login_screen.moc"
