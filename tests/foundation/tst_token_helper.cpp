// The access token goes to the OS keyring and comes back unchanged; the settings file never
// holds it; logout wipes both.

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "platform/settings_store.h"
#include "test_app.h"
#include "server/token_helper.h"

// Saves, reads and wipes a token through TokenHelper, then looks at the settings file itself to
// see what was left there. The helper borrows a settings store and a secret store by raw pointer,
// so their owner, as a rule the TestApp of the case, is declared first. The calls are
// asynchronous, and await runs each to its end before the next begins. The last case starts this
// same program again as a child process with a bus address that leads nowhere.
class TestTokenHelper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void roundTrip_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << QStringLiteral("abc123");
        // Outer blanks, quotes and a backslash show that storing neither trims nor escapes the
        // text.
        QTest::newRow("spaces and symbols") << QStringLiteral(" a b+c/=%&?\"'\\ ");
        // The last character lies outside the basic plane: two units in a QString, four bytes in
        // UTF-8.
        QTest::newRow("japanese") << QStringLiteral("トークン🔑");
    }
    void roundTrip() {
        QFETCH(QString, token);
        TestApp app;
        TokenHelper helper(app.settings.get(), app.secrets.get());
        // The start must be empty: a token left behind by the row before would show here.
        QVERIFY(!await(helper.retrieve()).has_value());
        QVERIFY(!await(helper.isLoggedOn()));

        await(helper.save(token));
        const std::optional<PersonalToken> back = await(helper.retrieve());
        QVERIFY(back.has_value());
        QCOMPARE(back->token, token);
        QCOMPARE(back->toString(), QStringLiteral("Bearer ") + token);
        QVERIFY(await(helper.isLoggedOn()));
        // The settings hold this fixed word under the name key, not the token.
        QCOMPARE(app.settings->getString(SettingsKey::name), std::optional<QString>("token"));

        QFile file(app.settings->fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        // Trimmed, so the search also finds a token written without its outer blanks.
        QVERIFY(!raw.contains(token.trimmed().toUtf8()));
        QVERIFY(!raw.contains("personal_token"));
        // The next row begins by expecting no token.
        await(helper.cleanCredentials());
    }

    void anotherInstancesTokenIsSeen() {
        TestApp app;
        TokenHelper reader(app.settings.get(), app.secrets.get());
        // A second settings store plays the other instance, while both helpers share one secret
        // store.
        const std::unique_ptr<SettingsStore> elsewhere = app.reopenSettings();
        TokenHelper writer(elsewhere.get(), app.secrets.get());
        await(writer.save(QStringLiteral("from-elsewhere")));
        // The reader was made before the save, so it has to look the token up now and not rely on
        // what it knew at the start.
        QCOMPARE(await(reader.retrieve())->token, QStringLiteral("from-elsewhere"));
        await(reader.cleanCredentials());
    }

    void cleanCredentialsWipesEverything() {
        TestApp app;
        TokenHelper helper(app.settings.get(), app.secrets.get());
        await(helper.save(QStringLiteral("t")));
        // Neither value belongs to the token; they show that a logout clears the preferences too.
        app.settings->setString(SettingsKey::delay, QStringLiteral("3"));
        app.settings->setString(SettingsKey::locale, QStringLiteral("en_US"));
        await(helper.cleanCredentials());
        QVERIFY(!await(helper.isLoggedOn()));
        QVERIFY(!await(helper.retrieve()).has_value());
        // A store opened anew shows what was really saved, not what the first store holds in
        // memory.
        auto reopened = app.reopenSettings();
        QVERIFY(!reopened->contains(SettingsKey::delay));
        QVERIFY(!reopened->contains(SettingsKey::locale));
    }

    // The bus connection is made once per process, so the case without a keyring runs in a
    // child process of this same test.
    void unreachableKeyringFailsClearlyAndStoresNothing() {
        // Only the child has this variable. It picks the branch and also keeps the child from
        // starting a child of its own.
        if (qEnvironmentVariableIsSet("VARO_KEYRING_CHILD")) {
            TestApp app;
            // Real time here: a keyring that never answers must meet the agent's own limit.
            SystemTimeSource clock;
            // Three seconds is far below the thirty the parent waits, so the limit is met inside
            // the child and reported as a failure.
            KeychainSecretStore secrets(QStringLiteral("VARO Printer unreachable"), &clock,
                                        std::chrono::seconds(3));
            TokenHelper helper(app.settings.get(), &secrets);
            const QString message = failureOf(helper.save(QStringLiteral("secret-token")));
            QVERIFY2(message.contains(QStringLiteral("credential store")), qPrintable(message));
            // A save that fails must not leave the user marked as signed in without a token.
            QVERIFY(!app.settings->contains(SettingsKey::isAuthenticated));
            QFile file(app.settings->fileName());
            // The file may not exist, since nothing had to be written; only one that opens is
            // searched.
            if (file.open(QIODevice::ReadOnly)) QVERIFY(!file.readAll().contains("secret-token"));
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARO_KEYRING_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(env);
        // Joins the error output to the normal one, so the message of a failed check below shows
        // both.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Given a slot's name, Qt Test runs that case alone, so the child repeats none of the
        // others.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("unreachableKeyringFailsClearlyAndStoresNothing")});
        QVERIFY(child.waitForFinished(30000));
        // A Qt Test program exits with the number of its failures, so 0 means that the child's
        // checks passed.
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(TestTokenHelper)
#include "tst_token_helper.moc"
