// Fetching new reports from the stand-in server in virtual time: the window asked for, the delay,
// de-duplication, faulty answers and a refused token.

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include "features/authentication/application/auth_service.h"
#include "features/home/agent_status_providers.h"
#include "features/home/application/home_page_service.h"
#include "features/logs/data/log_provider.h"
#include "features/home/domain/received_report_ids.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/home_page_providers.h"
#include "home_fixture.h"
#include "platform/config.h"
#include "core/console.h"

using namespace std::chrono_literals;
using namespace home_test;

namespace {

// Compared as a whole console line, so a change in the service's wording, even of a space, must be
// made here too.
const QString kFailedLine = QStringLiteral("Fetching reports from repo failed returning empty []");

// The text carries no offset, so the result is in local time. With the date left out it falls on
// the day the session's clock starts, at 10:00:00; the worked times below count from there.
QDateTime at(const QString& time, const QString& date = QStringLiteral("2026-12-15")) {
    return QDateTime::fromString(date + QLatin1Char('T') + time, Qt::ISODateWithMs);
}

// The id goes into the JSON as it stands, without escaping, so it must hold no quote or backslash.
// The null url and the duration of 7 make an element that the fetch accepts.
QByteArray reportJson(const QString& id) {
    return QStringLiteral(R"({"url":null,"duration":7,"id":"%1"})").arg(id).toUtf8();
}

}  // namespace

// Qt Test calls init() and cleanup() around every data row, so each row has its own session,
// server and clock. The tests share one piece of arithmetic: a success stores its own time less 90
// seconds as lastSuccess(), and the next window opens 60 seconds after that stored time. A window
// therefore starts 30 seconds before the previous successful fetch, and 90 seconds back when
// nothing is stored.
class TestReportFetching : public QObject, private FreshSession {
    Q_OBJECT
    std::optional<QDateTime> lastSuccess() { return scope().read(lastSuccessTimeProvider); }
    // Reads the list and not a fetch's result. The two can differ: an element that could not be
    // read may have a row here although fetch() does not return it.
    QStringList listed() { return idsOf(scope().read(reportListProvider)); }
    void setDelay(const QString& text) { scope().read(delayControllerProvider)->setText(text); }

    // The local pointer keeps the service alive until the coroutine has ended. A failure of the
    // exchange comes back as an empty list, so tests tell it from an answer without reports by
    // lastSuccess(), the console and the reported errors.
    QList<Report> fetch() {
        const std::shared_ptr<HomePageService> service = scope().read(homePageServiceProvider);
        return await(service->fetchReports());
    }
    // Left running while the clock moves; the service stays alive until it ends.
    std::shared_ptr<TaskRun<QList<Report>>> startFetch() {
        const std::shared_ptr<HomePageService> service = scope().read(homePageServiceProvider);
        return runTask(service->fetchReports(), service);
    }

    void logOut() { await(scope().read(authServiceProvider)->logOut()); }
    // Another account signs in on the same machine, once the logout's clearing is over.
    void signInAs(const QString& companyId, const QString& userId, const QString& token) {
        // The server must know the token before a fetch presents it. The wait for the old token to
        // vanish comes before the save, or a clearing still under way could delete the new token.
        // QTRY_VERIFY returns from the enclosing function when it fails, so this helper has to
        // return void.
        env->server.addAccount(companyId, userId, QStringLiteral("pw"), token);
        QTRY_VERIFY(!await(app().secrets->read(SettingsKey::personalToken)));
        await(TokenHelper(app().settings.get(), app().secrets.get()).save(token));
    }
    QStringList logTexts() {
        QStringList texts;
        for (const LogEntry& entry : scope().read(logProvider)->entries()) texts << entry.message;
        return texts;
    }

private Q_SLOTS:
    // Sends the standard paths to Qt's test locations, so a run does not touch the settings and
    // data of the user who starts it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(begin());
        // With no delay a fetch ends without the virtual clock moving, so await() can return.
        // Tests about waiting set their own delay and advance the clock themselves.
        setDelay(QStringLiteral("0"));
    }

    void cleanup() { end(); }

    // Each expected window is the row's time less 90 seconds, milliseconds included: 00:01:00.007
    // on 1 January gives 23:59:30.007 on 31 December, so day, month and year all have to roll
    // back.
    void firstWindowStartsNinetySecondsBack_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("window");
        QTest::newRow("on the minute") << at("10:00:00") << "2026-12-15T09:58:30.000";
        QTest::newRow("milliseconds kept") << at("10:00:00.123") << "2026-12-15T09:58:30.123";
        QTest::newRow("over the new year")
            << at("00:01:00.007", "2027-01-01") << "2026-12-31T23:59:30.007";
        QTest::newRow("small hours padded")
            << at("01:02:03.004", "2026-02-03") << "2026-02-03T01:00:33.004";
    }
    void firstWindowStartsNinetySecondsBack() {
        QFETCH(QDateTime, now);
        QFETCH(QString, window);
        app().time.setNow(now);
        // The language of the interface must not reach the digits of the window.
        const QLocale before;
        // This locale writes numbers with Arabic-Indic digits, which would show up in the window
        // if it were formatted through the default locale. The old default is put back before the
        // first comparison, because a failing QCOMPARE returns at once and would leave the locale
        // set for the tests that follow.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        fetch();
        QLocale::setDefault(before);
        QCOMPARE(env->askedWindows(), QStringList{window});
        // What is stored is the time of the fetch less 90 seconds, not the moment the answer came.
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(now.addSecs(-90)));
        const RecordedRequest request = env->server.requests().constLast();
        QCOMPARE(request.header("Authorization"), "Bearer " + kToken.toUtf8());
    }

    // At 10:00 the stored time becomes 09:58:30. At 10:01 the window opens 60 seconds after that,
    // at 09:59:30, which leaves out r1, ended at 09:59:00.
    void successMovesTheWindowOn() {
        env->addReport(QStringLiteral("r1"), at("09:59:00"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("r1")});
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:58:30")));
        app().time.advance(60s);
        fetch();
        QCOMPARE(env->askedWindows(), (QStringList{QStringLiteral("2026-12-15T09:58:30.000"),
                                                   QStringLiteral("2026-12-15T09:59:30.000")}));
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:59:30")));
        QCOMPARE(errors->settled(), QStringList());
    }

    // The status and body matter to the "answer" rows alone. The refused connection has an empty
    // expected text because its wording comes from the network layer; every string contains the
    // empty one, so that row checks just that one error was reported.
    void failedExchangeKeepsTheWindow_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reported");
        QTest::newRow("500") << "answer" << 500 << QByteArray(R"({"error":"x"})")
                             << "Request FAILED";
        QTest::newRow("404") << "answer" << 404 << QByteArray("missing") << "Request FAILED";
        QTest::newRow("an object, not an array")
            << "answer" << 200 << QByteArray(R"({"reports":[]})") << "not an array";
        QTest::newRow("not JSON") << "answer" << 200 << QByteArray("<html>") << "not JSON";
        // Outside a string the broken bytes cannot be part of any JSON token, so the whole answer
        // fails. Inside a string they cost less, see brokenBytesInOneFieldCostOnlyThatField.
        QTest::newRow("bad UTF-8 where the syntax is")
            << "answer" << 200 << QByteArray("[\xff\xfe]") << "not JSON";
        QTest::newRow("connection refused") << "refused" << 0 << QByteArray() << "";
        QTest::newRow("no BASE_URL") << "no base" << 0 << QByteArray() << "BASE_URL is not set";
    }
    void failedExchangeKeepsTheWindow() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reported);

        fetch();  // 10:00: the window moves to 09:58:30
        app().time.advance(60s);
        // Finished while the 10:01 exchange fails; it must still be asked for at 10:02.
        env->addReport(QStringLiteral("late"), at("10:00:40"));

        if (kind == QLatin1String("answer")) {
            env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                    ServerOverride{status, body, "application/json"});
        } else if (kind == QLatin1String("refused")) {
            // Listening first lets the system pick a free port; once it is closed again nothing
            // answers there, and the connection is refused at once instead of timing out.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            Config::loadFromText(
                env->env().baseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        } else {
            Config::loadFromText(env->env().remove(QStringLiteral("BASE_URL")));
        }
        {
            // The block ends the capture right after the failing fetch, so the line found is from
            // this exchange and not from a later one.
            ConsoleCapture console;
            QCOMPARE(idsOf(fetch()), QStringList());
            QVERIFY(console.lines().contains(kFailedLine));
        }
        // Neither the stored time nor the list may change on a failure, and the user's side hears
        // of it exactly once.
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:58:30")));
        QCOMPARE(listed(), QStringList());
        const QStringList reports = errors->settled();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().contains(reported), qPrintable(reports.first()));

        Config::loadFromText(env->env());
        env->server.clearOverrides();
        // At 10:02 the window still opens at 09:59:30, 60 seconds after the 09:58:30 stored at
        // 10:00. The id alone would not prove this: had the failure moved the window on to
        // 10:00:30, "late", ended at 10:00:40, would be inside it as well. The comparison of the
        // window start is what decides.
        app().time.advance(60s);
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("late")});
        const QStringList windows = env->askedWindows();
        QCOMPARE(windows.constLast(), QStringLiteral("2026-12-15T09:59:30.000"));
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("10:00:30")));
    }

    // Blanks around the number, a plus sign and full-width digits are accepted, and a negative
    // number counts as no wait. Texts that are refused are in invalidDelayAsksNothing_data.
    void delayIsWaitedInVirtualMinutes_data() {
        QTest::addColumn<QString>("delay");
        QTest::addColumn<int>("minutes");
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("10") << "10" << 10;
        QTest::newRow("blanks around 3") << " 3 " << 3;
        QTest::newRow("+2") << "+2" << 2;
        QTest::newRow("-5 waits nothing") << "-5" << 0;
        QTest::newRow("full-width digits, as an input method types them") << "１０" << 10;
    }
    void delayIsWaitedInVirtualMinutes() {
        QFETCH(QString, delay);
        QFETCH(int, minutes);
        setDelay(delay);
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        const auto run = startFetch();
        // The stored time is written when the answer has been handled, before the delay is over.
        // Moving the clock earlier would let the wait begin at a later virtual time and shift its
        // end.
        QTRY_VERIFY(lastSuccess().has_value());
        if (minutes == 0) {
            QTRY_VERIFY(run->done);
        } else {
            // Stops one second short, at 9 min 59 s for a delay of 10, to show that the batch is
            // neither returned nor listed early. The last second then releases it.
            app().time.advance(std::chrono::minutes(minutes) - 1s);
            QVERIFY(!run->done);
            QCOMPARE(listed(), QStringList());
            // The form may change meanwhile; the wait already chosen stands.
            setDelay(QStringLiteral("0"));
            app().time.advance(1s);
            QTRY_VERIFY(run->done);
        }
        QCOMPARE(run->failure.value_or(QString()), QString());
        QCOMPARE(idsOf(*run->value), QStringList{QStringLiteral("r1")});
        QCOMPARE(listed(), QStringList{QStringLiteral("r1")});
    }

    // None of these is a whole number that fits the integer type; the text has to be a number as a
    // whole, so "10 min" is not read as 10.
    void invalidDelayAsksNothing_data() {
        QTest::addColumn<QString>("delay");
        QTest::newRow("letters") << "abc";
        QTest::newRow("fraction") << "1.5";
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << "  ";
        QTest::newRow("with unit") << "10 min";
        QTest::newRow("hexadecimal") << "0x10";
        QTest::newRow("too large") << "99999999999999999999";
    }
    void invalidDelayAsksNothing() {
        QFETCH(QString, delay);
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        setDelay(delay);
        const std::shared_ptr<HomePageService> service = scope().read(homePageServiceProvider);
        // The message ends with the text as typed, blanks included, so the row of two blanks
        // expects them at the end. The delay is checked before anything is sent, hence no request
        // and no stored time.
        QCOMPARE(failureOf(service->fetchReports()), QStringLiteral("Invalid delay: ") + delay);
        QCOMPARE(env->server.requests().size(), 0);
        QVERIFY(!lastSuccess());

        // Through the controller the same step ends quietly with a line for the developer.
        const std::shared_ptr<HomePageController> controller =
            scope().read(homePageControllerProvider);
        // The controller turns the service's failure into an empty list and one console line, so
        // its callers need not handle an exception.
        ConsoleCapture console;
        QCOMPARE(idsOf(await(controller->fetchReports())), QStringList());
        QCOMPARE(console.lines(),
                 QStringList{QStringLiteral("Error fetching reports: Invalid delay: ") + delay});

        // Nothing was taken, so a valid delay still brings the report.
        setDelay(QStringLiteral("0"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("r1")});
        QCOMPARE(errors->settled(), QStringList());
    }

    // Two fetches are under way at once, each with its own one-minute wait. The one that ends
    // first returns the report and the other returns nothing, though its answer held the report
    // too.
    void overlappingCyclesTakeAReportOnce() {
        setDelay(QStringLiteral("1"));
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        ConsoleCapture console;
        const auto first = startFetch();  // 10:00, window 09:58:30, done at 10:01
        // The second window depends on the time stored by the first fetch, so the first answer
        // must be handled before the second starts. Otherwise the second would ask from 09:59:00,
        // 90 seconds back, and not from 09:59:30.
        QTRY_VERIFY(lastSuccess().has_value());
        app().time.advance(30s);
        const auto second = startFetch();  // 10:00:30, window 09:59:30, done at 10:01:30
        QTRY_COMPARE(env->askedWindows().size(), 2);
        QTRY_COMPARE(lastSuccess(), std::optional<QDateTime>(at("09:59:00")));
        // Both answers carried the report.
        QCOMPARE(console.lines().filter(QStringLiteral("\"r1\"")).size(), 2);

        app().time.advance(30s);
        QTRY_VERIFY(first->done);
        QVERIFY(!second->done);
        QCOMPARE(idsOf(*first->value), QStringList{QStringLiteral("r1")});
        app().time.advance(30s);
        QTRY_VERIFY(second->done);
        QCOMPARE(idsOf(*second->value), QStringList());
        QCOMPARE(listed(), QStringList{QStringLiteral("r1")});
    }

    // The same account signs in again, so its taken ids are kept. At 10:00:10 the new session's
    // first window opens at 09:58:40 and r1, ended at 09:59:50, lies inside it; the remembered id
    // is all that keeps r1 from being taken twice.
    void reportTakenBeforeLogoutIsNotTakenAgain() {
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("r1")});

        const std::shared_ptr<HomePageController> controller =
            scope().read(homePageControllerProvider);
        await(controller->logOut());
        QCOMPARE(listed(), QStringList());
        // With the stored time gone, the next session starts from a first window again.
        QVERIFY(!lastSuccess());
        QVERIFY(!app().settings->contains(SettingsKey::isAuthenticated));
        // Sign in again, once the clearing has taken the old token away.
        QTRY_VERIFY(!await(app().secrets->read(SettingsKey::personalToken)));
        await(TokenHelper(app().settings.get(), app().secrets.get()).save(kToken));

        env->addReport(QStringLiteral("r2"), at("10:00:05"));
        app().time.advance(10s);
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("r2")});
        QCOMPARE(listed(), QStringList{QStringLiteral("r2")});
    }

    // The logout falls between request and answer: the answer is held back for 300 ms, and the
    // wait for one recorded request makes sure the request has gone out before the logout. The run
    // must then end without a failure, return nothing, and leave list, stored time and taken ids
    // untouched.
    void answerArrivingAfterLogoutWritesNothing() {
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{0, {}, "application/json", 300ms, false, 1});
        const auto run = startFetch();
        QTRY_COMPARE(env->server.requests().size(), 1);
        logOut();
        QTRY_VERIFY(run->done);
        QCOMPARE(run->failure.value_or(QString()), QString());
        QCOMPARE(idsOf(*run->value), QStringList());
        QCOMPARE(listed(), QStringList());
        QVERIFY(!lastSuccess());
        QVERIFY(!receivedReportIds().contains(QStringLiteral("r1")));

        // The next session asks from its own start, not from the ended session's window.
        signInAs(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("token-of-c2-u2"));
        // The clock now stands at 10:02, so a first window opens at 10:00:30, and r2, ended at
        // 10:01:50, is inside it.
        app().time.advance(2min);
        env->addReport(QStringLiteral("r2"), at("10:01:50"));
        QCOMPARE(idsOf(fetch()), QStringList{QStringLiteral("r2")});
        QCOMPARE(env->askedWindows().constLast(), QStringLiteral("2026-12-15T10:00:30.000"));
        QCOMPARE(env->server.requests().constLast().header("Authorization"),
                 QByteArray("Bearer token-of-c2-u2"));
    }

    // Here the answer is already in and only the delay is left when the session changes. The batch
    // belongs to the old account, so it must be dropped at the end of its wait and not appear in
    // the new account's list.
    void batchWaitingAcrossLogoutAndNewLoginIsDropped() {
        setDelay(QStringLiteral("3"));
        // Before the new session's first window, as another company's report would be.
        env->addReport(QStringLiteral("r1"), at("09:59:00"));
        const auto run = startFetch();  // answered at once, then waits until 10:03
        QTRY_VERIFY(lastSuccess().has_value());
        app().time.advance(1min);
        logOut();
        signInAs(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("token-of-c2-u2"));
        // The new session's own first cycle, while the old batch still waits.
        setDelay(QStringLiteral("0"));
        // At 10:01 the new session's first window opens at 09:59:30, after r1 ended. An r1 seen
        // from here on could therefore come from the old batch alone.
        QCOMPARE(idsOf(fetch()), QStringList());
        app().time.advance(2min);
        QTRY_VERIFY(run->done);
        QCOMPARE(idsOf(*run->value), QStringList());
        QCOMPARE(listed(), QStringList());
        // This is the new session's value, 10:01 less 90 seconds; the old batch must not change it
        // when it ends at 10:03.
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:59:30")));
        QVERIFY(!receivedReportIds().contains(QStringLiteral("r1")));
    }

    // A 401 normally signs the user out. This one answers a request of the first account but
    // arrives when the second is already signed in, so acting on it would throw out the wrong
    // session.
    void refusalOfAnEndedSessionLeavesTheNextOneAlone() {
        BlankNavigator navigator(scope());
        env->server.setOverride(
            QStringLiteral("/auth/latest-services"),
            ServerOverride{401, R"({"error":"unauthorized"})", "application/json", 300ms});
        const std::shared_ptr<HomePageController> controller =
            scope().read(homePageControllerProvider);
        const auto run = runTask(controller->fetchReports(), controller);
        QTRY_COMPARE(env->server.requests().size(), 1);
        logOut();
        signInAs(QStringLiteral("c2"), QStringLiteral("u2"), QStringLiteral("token-of-c2-u2"));
        QTRY_VERIFY(run->done);
        // The count would rise if the late refusal had led to the login page; the flag and the
        // token below would be lost if it had cleared the session.
        QCOMPARE(navigator.changes, 0);
        QCOMPARE(app().settings->getBool(SettingsKey::isAuthenticated), std::optional<bool>(true));
        QCOMPARE(await(app().secrets->read(SettingsKey::personalToken)),
                 std::optional<QString>(QStringLiteral("token-of-c2-u2")));
    }

    // A failing answer keeps the window for an hour at most; after that the window moves on, the
    // user is told which span was given up, and later reports print again.
    // An answer that cannot be read keeps the window an hour, or it would stop printing for
    // good; a server that is away (down for maintenance, a proxy answering 5xx) is waited for as
    // long as a day, so that nothing that finished meanwhile is lost.
    void failingAnswerKeepsTheWindowForAnHour_data() {
        // The first failed exchange is at 10:01 and the last one failedMinutes later. The limit
        // depends on the kind of failure: 61 minutes of unreadable answers are given up, while
        // three hours of 503 or of no connection are still within the day allowed.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("failedMinutes");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("59 minutes unreadable, then an answer") << "unreadable" << 59 << false;
        QTest::newRow("61 minutes of a poison answer") << "unreadable" << 61 << true;
        QTest::newRow("3 hours of 503 for maintenance") << "503" << 180 << false;
        QTest::newRow("3 hours without the server") << "down" << 180 << false;
    }
    void failingAnswerKeepsTheWindowForAnHour() {
        QFETCH(QString, failure);
        QFETCH(int, failedMinutes);
        QFETCH(bool, givenUp);
        fetch();  // 10:00: the window moves to 09:58:30
        const quint16 port = env->server.port();
        if (failure == QLatin1String("down"))
            env->server.close();
        else
            env->server.setOverride(
                QStringLiteral("/auth/latest-services"),
                failure == QLatin1String("503")
                    ? ServerOverride{503, "<html>Service Unavailable</html>", "text/html"}
                    : ServerOverride{200, R"({"error":"one bad record"})"});
        // Ended at 10:00:40, after the last good fetch, so whether it is fetched in the end shows
        // whether the old window was kept.
        env->addReport(QStringLiteral("during"), at("10:00:40"));
        // A failed exchange every minute from 10:01 for the given span, both ends included.
        for (int minute = 1; minute <= failedMinutes + 1; ++minute) {
            app().time.advance(60s);
            QCOMPARE(idsOf(fetch()), QStringList());
        }
        const std::optional<UnfetchedSpan> span = scope().read(unfetchedSpanProvider);
        const QStringList notices = logTexts().filter(QStringLiteral("could not be fetched"));
        const QStringList reported = errors->settled().filter(QStringLiteral("could not be fetched"));
        if (givenUp) {
            QVERIFY(span.has_value());
            // For 61 minutes the last failure is at 11:02. The span starts where the kept window
            // did, at 09:59:30, and ends at 11:01:30, where the next window opens; the stored time
            // becomes 11:02 less 90 seconds, 11:00:30. So nothing lies between the lost span and
            // the next window.
            QCOMPARE(span->from, at("09:59:30"));
            QCOMPARE(span->to, at("11:01:30"));
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices.first().contains(QStringLiteral("2026-12-15T09:59:30")), qPrintable(notices.first()));
            QCOMPARE(reported.size(), 1);
            QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("11:00:30")));
        } else {
            QVERIFY(!span.has_value());
            QVERIFY(notices.isEmpty());
            QVERIFY(reported.isEmpty());
            QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:58:30")));
        }

        env->server.clearOverrides();
        // The base address in the configuration holds the old port, so the server has to come back
        // on the same one.
        if (failure == QLatin1String("down")) QCOMPARE(env->server.listen(port), port);
        // Ten seconds after the last failure, so it is inside the next window in both cases.
        // "during" comes along just where the window was kept.
        env->addReport(QStringLiteral("after"), app().time.now().addSecs(10));
        app().time.advance(60s);
        const QStringList expected = givenUp
                                         ? QStringList{QStringLiteral("after")}
                                         : QStringList{QStringLiteral("during"), QStringLiteral("after")};
        QCOMPARE(idsOf(fetch()), expected);
        QCOMPARE(listed(), expected);
    }

    void brokenBytesInOneFieldCostOnlyThatField() {
        // Outside UTF-8, each of the two bytes becomes one U+FFFD while the rest of the name
        // survives. A hex escape in C++ takes in every hex digit that follows, so text put
        // straight after \xfe must not begin with 0-9 or a-f.
        const QByteArray body = "[" + reportJson(QStringLiteral("a")) +
                                ",{\"duration\":1,\"id\":\"b\",\"driver_name\":\"Ab\xff\xfe\"}]";
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{200, body, "application/json"});
        const QList<Report> reports = fetch();
        QCOMPARE(idsOf(reports), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(reports.last().driverName,
                 std::optional<QString>(QStringLiteral("Ab") + QChar(0xFFFD) + QChar(0xFFFD)));
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:58:30")));
        QCOMPARE(errors->settled(), QStringList());
    }

    // One element of the wrong form costs only itself, and is not silently gone: the log names
    // it, the desktop hears of it, and where its id can be read it has a row with a cross.
    void faultyElementIsSkippedAndReported_data() {
        // For the duration the written form counts, not the value: 12.0, 1.2e1 and 12E0 all equal
        // 12 and are still refused. The rule holds for the element's own key, also when that key
        // is written with an escape, and not for a duration nested deeper or mentioned inside a
        // text.
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<bool>("faulty");
        QTest::addColumn<QString>("crossedRow");  // the row it gets, empty for none
        QTest::newRow("duration as text") << QByteArray(R"({"duration":"12","id":"bad"})") << true << "bad";
        QTest::newRow("duration 12.0") << QByteArray(R"({"duration":12.0,"id":"bad"})") << true << "bad";
        QTest::newRow("duration 1.2e1") << QByteArray(R"({"id":"bad","duration":1.2e1})") << true << "bad";
        QTest::newRow("duration 12E0, spaced")
            << QByteArray(R"({ "id" : "bad" , "duration" : 12E0 })") << true << "bad";
        QTest::newRow("escaped key, 12.0")
            << QByteArray(R"({"d\u0075ration":12.0,"id":"bad"})") << true << "bad";
        QTest::newRow("duration missing") << QByteArray(R"({"id":"bad"})") << true << "bad";
        QTest::newRow("car number a number")
            << QByteArray(R"({"duration":12,"id":"bad","car_number":3001})") << true << "bad";
        // A numeric id makes the element faulty but can still be read, so its row carries the text
        // "5".
        QTest::newRow("id a number") << QByteArray(R"({"duration":12,"id":5})") << true << "5";
        QTest::newRow("a number") << QByteArray("5") << true << "";
        QTest::newRow("a list") << QByteArray(R"([{"duration":1,"id":"x"}])") << true << "";
        QTest::newRow("null") << QByteArray("null") << true << "";
        QTest::newRow("a fraction deeper down is fine")
            << QByteArray(R"({"duration":3,"id":"ok","extra":{"duration":1.5},"n":[2.5]})")
            << false << "";
        QTest::newRow("a fraction in another key is fine")
            << QByteArray(R"({"duration":3,"id":"ok","rate":0.5,"note":"duration 1.5"})") << false
            << "";
    }
    void faultyElementIsSkippedAndReported() {
        QFETCH(QByteArray, element);
        QFETCH(bool, faulty);
        QFETCH(QString, crossedRow);
        // The tested element stands between two good ones, with a line break and a space around
        // it, so a mistake about where it begins or ends would damage a neighbour as well.
        const QByteArray body = "[" + reportJson(QStringLiteral("a")) + ",\n" + element + ", " +
                                reportJson(QStringLiteral("b")) + "]";
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{200, body, "application/json"});
        const QStringList taken =
            faulty ? QStringList{QStringLiteral("a"), QStringLiteral("b")}
                   : QStringList{QStringLiteral("a"), QStringLiteral("ok"), QStringLiteral("b")};
        QCOMPARE(idsOf(fetch()), taken);
        // The crossed row stands above the reports taken from the same answer, and it is missing
        // from what fetch() returns, so it does not go on to printing.
        QCOMPARE(listed(), crossedRow.isEmpty() ? taken : QStringList{crossedRow} + taken);
        if (!crossedRow.isEmpty())
            QCOMPARE(scope().read(reportListProvider).first().isPrinted, std::optional<bool>(false));
        QCOMPARE(errors->settled().size(), faulty ? 1 : 0);
        const QStringList logged = logTexts().filter(QStringLiteral("in a form that cannot be read"));
        QCOMPARE(logged.size(), faulty ? 1 : 0);
        if (!crossedRow.isEmpty())
            QVERIFY2(logged.first().contains(QStringLiteral("report %1 ").arg(crossedRow)),
                     qPrintable(logged.first()));
        const std::optional<PrintFailureEvent> told = scope().read(printFailureProvider);
        QCOMPARE(told.has_value(), faulty);
        if (told) QCOMPARE(told->reason, PrintFailureReason::record);
        // The rest of the answer counts, so the window moves on.
        QCOMPARE(lastSuccess(), std::optional<QDateTime>(at("09:58:30")));
        // The next windows overlap this one: it is told once.
        app().time.advance(60s);
        // The override is still in place, so the second answer brings the very same element. The
        // number of log lines must stay as it was, also for elements such as null that have no id
        // to remember.
        fetch();
        QCOMPARE(logTexts().filter(QStringLiteral("in a form that cannot be read")).size(),
                 logged.size());
    }

    // A declared charset wins, quoted or not. Without one, JSON is read as UTF-8 and everything
    // else as Latin-1.
    void bodyIsDecodedByItsContentType_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("name");  // the bytes of the driver's name on the wire
        QTest::addColumn<QString>("expected");
        const QString japanese = QStringLiteral("山田 太郎");
        const QString german = QStringLiteral("Jürgen Müller");
        QTest::newRow("JSON without charset is UTF-8")
            << QByteArray("application/json") << japanese.toUtf8() << japanese;
        QTest::newRow("declared utf-8")
            << QByteArray("application/json; charset=utf-8") << japanese.toUtf8() << japanese;
        QTest::newRow("declared and quoted")
            << QByteArray("text/plain; charset=\"UTF-8\"") << japanese.toUtf8() << japanese;
        QTest::newRow("declared latin-1")
            << QByteArray("application/json;charset=ISO-8859-1") << german.toLatin1() << german;
        // The bytes sent are UTF-8 but are read one by one as Latin-1, so "ü", the bytes C3 BC,
        // arrives as the two characters "Ã¼". The expected text is built the same way.
        QTest::newRow("other types are Latin-1")
            << QByteArray("text/plain") << german.toUtf8() << QString::fromLatin1(german.toUtf8());
        QTest::newRow("no type is Latin-1") << QByteArray() << german.toLatin1() << german;
    }
    void bodyIsDecodedByItsContentType() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, name);
        QFETCH(QString, expected);
        const QByteArray body = "[{\"duration\":1,\"id\":\"d1\",\"driver_name\":\"" + name + "\"}]";
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{200, body, contentType});
        ConsoleCapture console;
        const QList<Report> reports = fetch();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().driverName, expected);
        // The console line is made from the decoded text, so it must show the name exactly as the
        // report's field does.
        const QString text = QStringLiteral("[{\"duration\":1,\"id\":\"d1\",\"driver_name\":\"") +
                             expected + QStringLiteral("\"}]");
        QCOMPARE(console.lines(), QStringList{QStringLiteral("200! ") + text});
    }

    void refusedTokenFailsWithoutReportOrWindow() {
        env->server.setOverride(QStringLiteral("/auth/latest-services"),
                                ServerOverride{401, R"({"error":"unauthorized"})"});
        // Were the delay waited before the refusal is passed on, failureOf() could not finish, as
        // nothing here moves the clock by ten minutes.
        setDelay(QStringLiteral("10"));
        const std::shared_ptr<HomePageService> service = scope().read(homePageServiceProvider);
        ConsoleCapture console;
        // No delay is waited: the failure arrives without the clock moving.
        QCOMPARE(failureOf(service->fetchReports()),
                 QStringLiteral("401 Unauthorized: Request FAILED"));
        // Unlike the other failed exchanges, a refused token is passed to the caller as a failure.
        // It stores no time and leaves neither a console line nor an error report.
        QVERIFY(!lastSuccess());
        QCOMPARE(console.lines(), QStringList());
        QCOMPARE(errors->settled(), QStringList());
    }

    void refusedTokenLogsOutOnce() {
        BlankNavigator navigator(scope());
        env->addReport(QStringLiteral("r1"), at("09:59:50"));
        // One good fetch fills the list and the stored time first, so that the checks at the end
        // can see the logout empty them.
        fetch();
        app().settings->setBool(SettingsKey::startService, true);
        scope().set(serviceStartedProvider, true);

        // A signed-out account: the server refuses the token itself.
        env->server.addAccount(QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("pw"),
                               QStringLiteral("another token"));
        app().time.advance(60s);
        setDelay(QStringLiteral("10"));
        const std::shared_ptr<HomePageController> controller =
            scope().read(homePageControllerProvider);
        ConsoleCapture console;
        QCOMPARE(idsOf(await(controller->fetchReports())), QStringList());
        // Exactly one change of page: the logout must lead to the login page once, not once per
        // layer that sees the refusal.
        QCOMPARE(navigator.changes, 1);
        QCOMPARE(navigator.navigator()->routeNames(), QStringList{QStringLiteral("/login")});
        QCOMPARE(console.lines(), QStringList());
        QCOMPARE(listed(), QStringList());
        QVERIFY(!lastSuccess());
        QCOMPARE(scope().read(serviceStartedProvider), false);
        // The stored setting is removed a little after the fetch has returned, so this check
        // waits, while the state in memory is compared at once.
        QTRY_VERIFY(!app().settings->contains(SettingsKey::startService));
        QCOMPARE(errors->settled(), QStringList());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included at the
// end, after the class, under this file's own base name.
QTEST_MAIN(TestReportFetching)
#include "tst_report_fetching.moc"
