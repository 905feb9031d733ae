// The administrator's policy as the user meets it, from a policy file in the test's own
// configuration folder (XDG_CONFIG_DIRS): its defaults fill an empty store and outlive a
// logout, its locks win over what the user stored and cannot be saved over through the form,
// the form and the settings dialog say which values are the administrator's, a change of the
// file is followed without a restart, the desktop switches and the language obey it, the log's
// first entry names it, and the reports missed while closed are printed where it says so.

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "../home/home_fixture.h"
#include "common_widgets/language_widget.h"
#include "core/console.h"
#include "features/authentication/application/auth_service.h"
#include "features/home/application/admin_policy.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/application/home_page_service.h"
#include "features/home/application/session_autostart.h"
#include "features/home/data/report_ledger.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/home_page_state.h"
#include "features/home/presentation/language_toggle.h"
#include "features/home/presentation/printer_info_form.h"
#include "features/home/presentation/settings_dialog.h"
#include "features/logs/data/log_provider.h"
#include "platform/ledger_store.h"
#include "platform/settings_store.h"
#include "policy_folder.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

// start() stores these two ids as the signed-in user, and missedReportsAtTheStart seeds its ledger
// rows under the same pair, so the started agent finds them as its own.
const LedgerAccount kAccount{QStringLiteral("c1"), QStringLiteral("u1")};

// The trailing underscore keeps it apart from QObject::tr, which would hide a free function named
// tr inside the test class.
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}

}  // namespace

// A test writes a policy file, calls start() for an agent that reads it, and then looks at the
// providers, the store, the widgets or the log. The policy folder and the kept state live outside
// the agent, so a test can close it and start another on the same files. init() and cleanup() give
// each test a fresh set.
class TestPolicySettings : public QObject {
    Q_OBJECT

    std::unique_ptr<PolicyFolder> _config;  // the system configuration folder of this test
    // Holds the server and the ledger's path, both outside _app: a second start() in one test
    // meets the same reports, and pdfRequestsOf() counts over both runs.
    KeptAcrossRuns _kept;                    // what survives a restart
    std::unique_ptr<TestApp> _app;
    QDateTime _clock;

    QString policyPath() const { return _config->policyPath(); }
    // A failed QVERIFY here returns from this helper alone: the test is marked as failed, but its
    // body goes on to the next line.
    void writePolicy(const QByteArray& text) { QVERIFY(_config->write(text)); }

    // This and the two accessors below reach through _app, so they may be called only between
    // start() and close().
    state::Scope& scope() { return *_app->scope; }
    std::shared_ptr<HomePageService> service() { return scope().read(homePageServiceProvider); }
    SettingsStore& store() { return *_app->settings; }

    // A start of the agent, signed in, with the policy keeper on as the program has it.
    void start() {
        // The old agent goes first. Assignment alone would build the new one while the old still
        // lived, and two agents would share one ledger file.
        _app.reset();
        _app = std::make_unique<TestApp>(TestEnv().baseUrl(_kept.server->baseUrl()).doPrinting(false));
        // Time goes on from where close() left it, or from the hour a test has moved _clock to;
        // the clock, the ledger path and the sign-in are set before the policy is read below.
        _app->time.setNow(_clock);
        _app->services.ledgerPath = _kept.ledgerPath();
        await(TokenHelper(_app->settings.get(), _app->secrets.get()).save(kToken));
        store().setStringList(SettingsKey::userInfoList, {kAccount.companyId, kAccount.userId});
        // Read for its effect, the result being dropped: this brings up the keeper. The tests
        // check the language and the log's first entry straight after start(), so the policy has
        // to be applied by the time this returns.
        scope().read(adminPolicyProvider);
    }

    void close() {
        // Without an agent, as when none was started or it is closed already, nothing happens and
        // _clock keeps its value.
        if (_app) {
            _clock = _app->time.now();
            // Waited for while the agent still exists, so that what the ledger has yet to write is
            // in the file before the next start() opens it.
            await(scope().read(ledgerProvider)->flush());
        }
        _app.reset();
    }

    // The order is top, bottom, left, right, scale, delay, then the saved delay and the printer.
    // The delay comes twice because the form's field and the saved value are separate providers,
    // which a policy has to reach both.
    QStringList cellTexts() {
        QStringList texts;
        for (const auto* cell : {&topMarginControllerProvider, &bottomMarginControllerProvider,
                                 &leftMarginControllerProvider, &rightMarginControllerProvider,
                                 &scaleControllerProvider, &delayControllerProvider})
            texts << scope().read(*cell)->text();
        return texts << scope().read(savedDelayProvider)
                     << scope().read(selectedPrinterUrlProvider);
    }

    QStringList logMessages() {
        QStringList messages;
        for (const LogEntry& entry : scope().read(logProvider)->entries())
            messages << entry.message;
        return messages;
    }

    // Counts over the whole test, earlier runs included, and matches the full path: "w1" counts
    // requests for /reports/w1.pdf and no others.
    int pdfRequestsOf(const QString& id) const {
        int count = 0;
        for (const RecordedRequest& request : _kept.server->requests())
            if (request.path == "/reports/" + id + ".pdf") ++count;
        return count;
    }

    // Moves the clock until `done`, the way the print flow's pauses need it.
    bool advanceUntil(const std::function<bool()>& done) {
        // At most 400 steps of 250 ms, or 100 seconds on the test's clock. The 1 ms of real
        // waiting in each step runs the event loop, without which network replies and queued calls
        // would not arrive. A condition already met moves no time.
        for (int step = 0; step < 400 && !done(); ++step) {
            _app->time.advance(250ms);
            QTest::qWait(1);
        }
        // Asked once more, so that a condition met by the very last step still counts.
        return done();
    }

private Q_SLOTS:
    // Test mode sends Qt's standard paths to separate test locations, which keeps the developer's
    // own settings out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The folder is made here, before a test can call start(), so the first read of the policy
    // already looks in it.
    void init() {
        _config = std::make_unique<PolicyFolder>();
        QVERIFY(_kept.open());
        // A fixed hour that other numbers lean on: missedReportsAtTheStart writes the end time
        // 09:59:40 as text, which is this hour less the 20 seconds it gives the server. Change
        // them together.
        _clock = QDateTime(QDate(2026, 12, 15), QTime(10, 0));
    }

    void cleanup() {
        // The agent is closed first, since it still uses the server and the ledger of _kept and
        // the policy folder.
        close();
        _kept.close();
        _config.reset();
    }

    void defaultsFillAnEmptyStoreAndOutliveALogout() {
        writePolicy(
            "[Defaults]\nmargin_top = 3\nmargin_left = 8\nscale = 90\ndelay = 2\n"
            "report_type = vertical\nprinter = Office_Printer\nlanguage = en\n");
        start();
        // The language before anything else: the screens start in it.
        QCOMPARE(_app->localization->locale().language(), QLocale::English);
        await(service()->getUserInfo());
        service()->loadSavedReportType();
        // Top 3, left 8, scale 90 and delay 2 come from the file; bottom 0 and right 7 are not
        // named there and show the program's own values.
        const QStringList defaults{"3", "0", "8", "7", "90", "2", "2", "Office_Printer"};
        QCOMPARE(cellTexts(), defaults);
        // The vertical report type is index 1, so the 0 stored further down is a real departure
        // from the default.
        QCOMPARE(scope().read(savedReportTypeIndexProvider), 1);
        await(service()->getLanguageBool());
        // The first flag stands for Japanese, the second for English.
        QCOMPARE(scope().read(languageBoolListProvider), (QList<bool>{false, true}));

        // What the user stores wins over a default.
        PrintSettings own = printSettingsIn(scope(), selectedReportTypeIndexProvider);
        // The other fields keep what the providers hold now, so delay and report type are the two
        // that differ from the policy.
        own.delay = QStringLiteral("6");
        own.reportTypeIndex = 0;
        await(service()->savePrintingParameters(own));
        await(service()->getUserInfo());
        service()->loadSavedReportType();
        QCOMPARE(scope().read(delayControllerProvider)->text(), QStringLiteral("6"));
        QCOMPARE(scope().read(savedReportTypeIndexProvider), 0);

        // A logout empties the store; the defaults are there for whoever signs in next.
        await(scope().read(authServiceProvider)->logOut());
        QVERIFY(!store().contains(SettingsKey::delay));
        await(service()->getUserInfo());
        service()->loadSavedReportType();
        // The delay is 2 again, not the 6 saved above: the user's value went with the logout and
        // the policy's shows through.
        QCOMPARE(cellTexts(), defaults);
        QCOMPARE(scope().read(savedReportTypeIndexProvider), 1);
    }

    // Saved back unchanged, a default leaves nothing stored: the user goes on following it.
    void aDefaultSavedUnchangedFollowsTheAdministrator() {
        writePolicy("[Defaults]\nscale = 90\n");
        start();
        await(service()->getUserInfo());
        await(service()->savePrintingParameters(
            printSettingsIn(scope(), selectedReportTypeIndexProvider)));
        // The scale on the form equals the default of 90, so it is left out of the store. The
        // delay has no default in this policy, so the program's own 10 is stored as the user's.
        QVERIFY(!store().contains(SettingsKey::scale));
        QCOMPARE(store().getString(SettingsKey::delay), std::optional<QString>("10"));

        writePolicy("[Defaults]\nscale = 80\n");
        scope().read(adminPolicyProvider)->reread();
        // Had 90 been stored by the save, it would win over the new default and the field would
        // stay at 90.
        QTRY_COMPARE(scope().read(scaleControllerProvider)->text(), QStringLiteral("80"));
    }

    void locksWinAndTheFormCannotSaveOverThem() {
        start();
        // Stored before any policy exists: 20 is what the lock must hide and later give back, 4 is
        // a value no lock touches.
        store().setString(SettingsKey::delay, QStringLiteral("20"));
        store().setString(SettingsKey::marginTop, QStringLiteral("4"));
        writePolicy("[Locked]\ndelay = 7\n[Defaults]\nscale = 90\n");
        scope().read(adminPolicyProvider)->reread();
        QTRY_COMPARE(scope().read(delayControllerProvider)->text(), QStringLiteral("7"));
        QCOMPARE(scope().read(topMarginControllerProvider)->text(), QStringLiteral("4"));

        // Counts the form's save callback, to show further down that a locked field does not stop
        // the rest from being saved.
        int saves = 0;
        PrinterInfoForm form(
            scope(), [&saves] { ++saves; }, false, QMargins(), true);
        form.show();
        auto* delay = form.findChild<QLineEdit*>(QStringLiteral("delayField"));
        auto* delayNote = form.findChild<QLabel*>(QStringLiteral("delayFieldNote"));
        auto* top = form.findChild<QLineEdit*>(QStringLiteral("topMarginField"));
        auto* topNote = form.findChild<QLabel*>(QStringLiteral("topMarginFieldNote"));
        auto* scaleNote = form.findChild<QLabel*>(QStringLiteral("scaleFieldNote"));
        QVERIFY(delay && delayNote && top && topNote && scaleNote);
        // Three cases side by side: the delay is locked, so disabled with a note; the top margin
        // is the user's own, so editable without one; the scale follows a default, so it has a
        // note.
        QVERIFY(!delay->isEnabled());
        QCOMPARE(delay->text(), QStringLiteral("7"));
        QVERIFY(delayNote->isVisible());
        QCOMPARE(delayNote->text(), tr_("general.policy.locked"));
        QVERIFY(top->isEnabled());
        QVERIFY(!topNote->isVisible());
        QVERIFY(scaleNote->isVisible());
        QCOMPARE(scaleNote->text(), tr_("general.policy.default"));

        // Typing goes nowhere, and a save keeps the lock while it stores the rest.
        QTest::keyClicks(delay, "25");
        QCOMPARE(delay->text(), QStringLiteral("7"));
        top->selectAll();
        QTest::keyClicks(top, "6");
        auto* scale = form.findChild<QLineEdit*>(QStringLiteral("scaleField"));
        scale->selectAll();
        QTest::keyClicks(scale, "80");
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("saveButton")),
                          Qt::LeftButton);
        QCOMPARE(saves, 1);
        QCOMPARE(store().getString(SettingsKey::marginTop), std::optional<QString>("6"));
        // The store keeps the user's 20 while the value in force is 7. Writing the 7 would lose
        // the user's choice once the lock is lifted.
        QCOMPARE(store().getString(SettingsKey::delay), std::optional<QString>("20"));
        QCOMPARE(scope().read(savedDelayProvider), QStringLiteral("7"));
        // The scale is the user's own now, and says so.
        QCOMPARE(store().getString(SettingsKey::scale), std::optional<QString>("80"));
        QTRY_VERIFY(!scaleNote->isVisible());

        // Not through the service either.
        PrintSettings other = printSettingsIn(scope(), selectedReportTypeIndexProvider);
        // This goes past the disabled field, so the refusal has to come from the service itself.
        other.delay = QStringLiteral("25");
        await(service()->savePrintingParameters(other));
        QCOMPARE(store().getString(SettingsKey::delay), std::optional<QString>("20"));
        await(service()->getUserInfo());
        QCOMPARE(scope().read(delayControllerProvider)->text(), QStringLiteral("7"));

        // The lock lifted: the user's own value is back.
        writePolicy("[Defaults]\nscale = 90\n");
        // No reread() this time: the change of the file has to be noticed, hence the longer wait.
        // The 20 can return because neither save above overwrote it.
        QTRY_COMPARE_WITH_TIMEOUT(scope().read(delayControllerProvider)->text(),
                                  QStringLiteral("20"), 5000);
        QVERIFY(delay->isEnabled());
        QVERIFY(!delayNote->isVisible());
    }

    void aChangeOfTheFileIsFollowedWithoutARestart() {
        start();
        await(service()->getUserInfo());
        PrinterInfoForm form(scope(), {}, false, QMargins(), true);
        form.show();
        auto* delay = form.findChild<QLineEdit*>(QStringLiteral("delayField"));
        // With no policy file and nothing stored, the delay is the program's own 10; it is also
        // what the field must return to once the file is removed.
        QCOMPARE(delay->text(), QStringLiteral("10"));
        QVERIFY(delay->isEnabled());

        // No reread by hand: the file's own change is what the agent follows.
        writePolicy("[Locked]\ndelay = 4\nreport_type = vertical\n");
        QTRY_COMPARE_WITH_TIMEOUT(delay->text(), QStringLiteral("4"), 5000);
        QVERIFY(!delay->isEnabled());
        QCOMPARE(scope().read(savedDelayProvider), QStringLiteral("4"));
        QCOMPARE(scope().read(savedReportTypeIndexProvider), 1);
        QVERIFY(!form.findChild<QWidget*>(QStringLiteral("reportTypeDropDown"))->isEnabled());
        // A refill by the policy is no edit of the user's.
        QVERIFY(!scope().read(formModifiedProvider));
        // A later read is logged with "Policy changed: " in front, which the first read at the
        // start does not have.
        QVERIFY(logMessages().contains(
            QStringLiteral("Policy changed: Policy read from %1; locked: delay = 4, "
                           "report_type = vertical; defaults: none")
                .arg(policyPath())));

        // Removing the file is a change too: the lock ends and the field opens again.
        QVERIFY(QFile::remove(policyPath()));
        QTRY_COMPARE_WITH_TIMEOUT(delay->text(), QStringLiteral("10"), 5000);
        QVERIFY(delay->isEnabled());
    }

    void theLogsFirstEntryNamesThePolicy() {
        writePolicy("[Locked]\nprinter = Office_Printer\n[Defaults]\nlanguage = en\n");
        start();
        const QList<LogEntry> entries = scope().read(logProvider)->entries();
        // Checked first because first() must not be called on an empty list.
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.first().level, LogLevel::info);
        QCOMPARE(entries.first().message,
                 QStringLiteral("Policy read from %1; locked: printer = Office_Printer; "
                                "defaults: language = en")
                     .arg(policyPath()));
    }

    // A bad value is told once however often the file is read, and harms nothing else.
    void aBadValueIsToldOnce() {
        // The bad delay stands on the file's second line, after the section header, hence the
        // ":2:" in the expected message.
        writePolicy("[Locked]\ndelay = -1\nscale = 60\n");
        // Made before start(), since the first read of the policy already prints the message.
        ConsoleCapture console;
        start();
        // With the read in start() the file is read four times, yet the log and the console must
        // hold the message once each.
        for (int i = 0; i < 3; ++i) scope().read(adminPolicyProvider)->reread();
        const QString told = QStringLiteral(
                                 "Policy %1:2: delay = \"-1\" ignored: not a whole "
                                 "number of minutes from 0 to 30")
                                 .arg(policyPath());
        QCOMPARE(logMessages().count(told), 1);
        QCOMPARE(console.lines().count(told), 1);
        await(service()->getUserInfo());
        // The rejected lock counts as absent, so the delay is the program's 10, while the scale of
        // 60 from the same section applies.
        QCOMPARE(scope().read(delayControllerProvider)->text(), QStringLiteral("10"));
        QCOMPARE(scope().read(scaleControllerProvider)->text(), QStringLiteral("60"));
    }

    void theDesktopSwitchesObeyALock() {
        writePolicy("[Locked]\ndesktop_notifications = false\nstart_with_session = false\n");
        start();
        // The entry was on before the administrator's lock reached the switch.
        QVERIFY(_app->autostart.setEnabled(true));
        scope().set(serviceStartedProvider, true);
        const std::shared_ptr<SessionAutostart> autostart = scope().read(sessionAutostartProvider);
        QVERIFY(!_app->autostart.isEnabled());
        // A refused change returns false and leaves the entry as it was; the notices below answer
        // the same way.
        QVERIFY(!autostart->setOn(true));
        QVERIFY(!_app->autostart.isEnabled());
        const std::shared_ptr<DesktopNotices> notices = scope().read(desktopNoticesProvider);
        QVERIFY(!notices->enabled());
        QVERIFY(!notices->setEnabled(true));
        QVERIFY(!notices->enabled());

        SettingsDialog dialog(scope());
        auto* notifications = dialog.findChild<QCheckBox*>(QStringLiteral("notificationsSwitch"));
        auto* session = dialog.findChild<QCheckBox*>(QStringLiteral("autostartSwitch"));
        QVERIFY(notifications && session);
        QVERIFY(!notifications->isEnabled() && !notifications->isChecked());
        QVERIFY(!session->isEnabled() && !session->isChecked());
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("notificationsNote"))->text(),
                 tr_("general.policy.locked"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("autostartNote"))->text(),
                 tr_("general.policy.locked"));

        // Locked on instead: the entry is put back, whatever the user did to it.
        writePolicy("[Locked]\nstart_with_session = true\n");
        QTRY_VERIFY_WITH_TIMEOUT(_app->autostart.isEnabled(), 5000);
        QTRY_VERIFY(session->isChecked());
        QVERIFY(notifications->isEnabled());
    }

    void theDesktopSwitchesTakeADefault() {
        writePolicy("[Defaults]\ndesktop_notifications = false\nstart_with_session = false\n");
        start();
        const std::shared_ptr<DesktopNotices> notices = scope().read(desktopNoticesProvider);
        QVERIFY(!notices->enabled());
        QVERIFY(notices->setEnabled(true));
        // It differs from the default, so it is stored as the user's own. Choosing false again
        // matches the default, and the key is removed, as with the scale on the form.
        QCOMPARE(store().getBool(SettingsKey::desktopNotifications), std::optional<bool>(true));
        // Back to the default: nothing of the user's is left.
        QVERIFY(notices->setEnabled(false));
        QVERIFY(!store().contains(SettingsKey::desktopNotifications));

        // The first start of the service takes the default instead of switching it on.
        scope().read(sessionAutostartProvider);
        scope().set(serviceStartedProvider, true);
        QVERIFY(!_app->autostart.isEnabled());
        // Unlike the notifications, the value taken at the first start is written to the store.
        QCOMPARE(store().getBool(SettingsKey::startWithSession), std::optional<bool>(false));
    }

    void aLockedLanguage() {
        start();
        // The user's Japanese is set in both keys, the locale and the pair of flags, so that the
        // lock has a choice to override.
        store().setString(SettingsKey::locale, QStringLiteral("ja_JP"));
        store().setStringList(SettingsKey::languageBool, {"true", "false"});
        LanguageWidget languages(scope());
        QVERIFY(languages.isEnabled());
        writePolicy("[Locked]\nlanguage = en\n");
        QTRY_COMPARE_WITH_TIMEOUT(_app->localization->locale().language(), QLocale::English, 5000);
        QTRY_COMPARE(scope().read(languageBoolListProvider), (QList<bool>{false, true}));
        QVERIFY(!languages.isEnabled());
        // The user's own choice stays beneath, untouched.
        QCOMPARE(store().getString(SettingsKey::locale), std::optional<QString>("ja_JP"));
        // Index 0 asks for Japanese. Events are run before the checks, so that a change made with
        // a delay would show.
        languageToggle(scope(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(_app->localization->locale().language(), QLocale::English);
        QCOMPARE(scope().read(languageBoolListProvider), (QList<bool>{false, true}));
    }

    // The reports missed while closed, listed by the ledger at the start: offered, or printed
    // at once where the policy says so.
    void missedReportsAtTheStart_data() {
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<bool>("printed");
        // An empty text means no policy file is written at all; the row after it shows that
        // "offer" gives the same result when spelled out.
        QTest::newRow("no policy: offered") << QByteArray() << false;
        QTest::newRow("offer") << QByteArray("[Defaults]\nmissed_reports = offer\n") << false;
        QTest::newRow("print") << QByteArray("[Locked]\nmissed_reports = print\n") << true;
    }
    void missedReportsAtTheStart() {
        QFETCH(QByteArray, policy);
        QFETCH(bool, printed);
        if (!policy.isEmpty()) writePolicy(policy);
        // Builds a report's fields as the ledger row holds them; the address points at the test
        // server, so a PDF that is printed can be fetched and counted.
        const auto fields = [this](const QString& id) {
            return QJsonObject{{"id", id},
                               {"url", _kept.server->reportUrl(id).toString(QUrl::FullyEncoded)},
                               {"car_number", "品川 300 あ " + id},
                               {"duration", 10},
                               {"end", "2026-12-15 09:59:40"}};
        };
        for (const QString id : {"w1", "w2"}) addReportTo(*_kept.server, id, _clock.addSecs(-20));
        {
            // The store has a block of its own, so it is closed before start() opens the same
            // file.
            LedgerStore ledger(_kept.ledgerPath());
            ledger.listed(kAccount, {LedgerRow{"w1", fields("w1"), _clock, {}, false},
                                     LedgerRow{"w2", fields("w2"), _clock, {}, false}});
            // The window starts 90 seconds back and the reports ended 20 seconds back, so both lie
            // inside it.
            ledger.setWindowStart(kAccount, _clock.addSecs(-90));
        }
        start();
        scope().set(serviceStartedProvider, true);
        HomePageState home(scope());
        // Attached before initState(), or a notice sent during it would be missed.
        QSignalSpy notices(&home, &HomePageState::notify);
        home.initState();
        if (printed) {
            // Printing shows as one PDF request per report, and nothing is left to offer.
            // Otherwise one notice speaks for both reports and no PDF is fetched.
            QVERIFY(
                advanceUntil([&] { return pdfRequestsOf("w1") == 1 && pdfRequestsOf("w2") == 1; }));
            QVERIFY(scope().read(missedReportsProvider).isEmpty());
            QCOMPARE(notices.count(), 0);
        } else {
            QTRY_COMPARE(notices.count(), 1);
            QCOMPARE(notices.at(0).at(0).value<SnackbarInfo>().message,
                     translate("general.missed_reports", {"2"}));
            QCOMPARE(pdfRequestsOf("w1") + pdfRequestsOf("w2"), 0);
        }
        // home is a local and goes before the agent does, so it is shut down here and the events
        // still queued run while it exists.
        home.dispose();
        QCoreApplication::processEvents();
    }

    // Listed by the first exchange after the start instead: printed as soon as they are.
    void missedReportsOfTheFirstExchangeArePrinted() {
        writePolicy("[Defaults]\nmissed_reports = print\n");
        start();
        // The delay is otherwise the program's 10 minutes; the new agent below starts with a fresh
        // field, so it is set there again.
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        addReportTo(*_kept.server, "before", _clock.addSecs(-20));
        _app->time.advance(1min);
        QCOMPARE(await(service()->fetchReports()).size(), qsizetype(1));
        const QDateTime closedAt = _app->time.now();
        close();
        // The first run ends at 10:01 and the next starts at 10:11. The two reports end at 10:03
        // and 10:05, while the agent was closed.
        _clock = _clock.addSecs(10 * 60);
        for (int i = 1; i <= 2; ++i)
            addReportTo(*_kept.server, QString("m%1").arg(i), closedAt.addSecs(i * 120));

        start();
        scope().read(delayControllerProvider)->setText(QStringLiteral("0"));
        scope().set(serviceStartedProvider, true);
        HomePageState home(scope());
        QSignalSpy notices(&home, &HomePageState::notify);
        home.initState();
        // The provider may still be empty, so the pointer is tested first. Waiting for the restore
        // to finish makes sure the reports come from the exchange after it and not from the
        // ledger.
        QTRY_VERIFY(scope().read(ledgerRestoreProvider) &&
                    scope().read(ledgerRestoreProvider)->finished);
        _app->time.advance(1min);
        await(service()->fetchReports());
        QVERIFY(advanceUntil([&] { return pdfRequestsOf("m1") == 1 && pdfRequestsOf("m2") == 1; }));
        QVERIFY(scope().read(missedReportsProvider).isEmpty());
        // Other notices are allowed here; what must not appear is the offer of two missed reports.
        for (const QVariantList& notice : notices)
            QVERIFY(notice.at(0).value<SnackbarInfo>().message !=
                    translate("general.missed_reports", {"2"}));
        home.dispose();
        QCoreApplication::processEvents();
    }
};

// Creates the QApplication that the widgets here need. The .moc include after it is required
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPolicySettings)
#include "tst_policy_settings.moc"
