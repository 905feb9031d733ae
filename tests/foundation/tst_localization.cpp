// Translation lookup and the choice of the start locale.

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "platform/localization.h"
#include "platform/settings_store.h"

// Checks how texts are found, filled in and switched between English and Japanese. The lookup and
// fill tests call static functions on literal data and need no instance. The others build a
// Localization, call init with an explicit QLocale so that the machine's own language has no say,
// and then read the chosen locale or texts through translate. Settings and catalogue files live in
// a temporary folder of the test that uses them, and a test with no saved choice to check passes a
// null store.
class TestLocalization : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void lookup_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("found");
        QTest::newRow("top level") << "logger" << "L" << true;
        // The catalogue holds a flat key a.b and also an object a with a member b. The whole key
        // must win over the path through the dot, so the answer is flat and not nested.
        QTest::newRow("top level with a dot wins") << "a.b" << "flat" << true;
        QTest::newRow("nested") << "general.report.type" << "T" << true;
        QTest::newRow("nested object is no text") << "general.report" << "general.report" << false;
        QTest::newRow("missing") << "general.printed" << "general.printed" << false;
        // The path meets the text L at logger and cannot go below it, so this counts as a miss and
        // must not hand back L.
        QTest::newRow("through a text") << "logger.x" << "logger.x" << false;
    }
    void lookup() {
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(bool, found);
        const QJsonObject catalog = QJsonDocument::fromJson(R"({
            "logger": "L", "a.b": "flat", "a": {"b": "nested"},
            "general": {"report": {"type": "T"}}})")
                                        .object();
        // Starts as the opposite of the expected flag, so a lookup that never sets it fails the
        // check. For the missing key it starts true and must come back false.
        bool wasFound = !found;
        QCOMPARE(Localization::lookup(catalog, key, &wasFound), expected);
        QCOMPARE(wasFound, found);
    }

    void fillsPlaceholdersInOrder_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << "User: {}" << QStringList{"u1"} << "User: u1";
        QTest::newRow("two") << "{} and {}" << QStringList{"a", "b"} << "a and b";
        // The first argument puts a new pair of braces into the text, and filling must go on
        // behind it. Searching again from the start would give x-{} instead.
        QTest::newRow("argument holding braces") << "{}-{}" << QStringList{"{}", "x"} << "{}-x";
        QTest::newRow("more args than places") << "{}" << QStringList{"a", "b"} << "a";
        QTest::newRow("none") << "plain" << QStringList{} << "plain";
    }
    void fillsPlaceholdersInOrder() {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(Localization::fill(text, args), expected);
    }

    void startLocale_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("british english") << "" << "en_GB" << "en_US";
        QTest::newRow("american english") << "" << "en_US" << "en_US";
        QTest::newRow("japanese") << "" << "ja_JP" << "ja_JP";
        // A system language that is neither English nor Japanese ends up with Japanese, not
        // English.
        QTest::newRow("french") << "" << "fr_FR" << "ja_JP";
        // In both saved rows the system asks for the other language, so they pass only if the
        // saved choice is really read.
        QTest::newRow("saved english wins") << "en_US" << "ja_JP" << "en_US";
        QTest::newRow("saved japanese wins") << "ja_JP" << "en_US" << "ja_JP";
    }
    void startLocale() {
        QFETCH(QString, saved);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        auto store = SettingsStore::createAt(dir.filePath("s.ini"));
        // An empty column means nothing was saved: the key is left out of the store altogether,
        // not stored as an empty text.
        if (!saved.isEmpty()) store->setString(SettingsKey::locale, saved);
        Localization l10n(store.get());
        l10n.init(QLocale(system));
        QCOMPARE(Localization::localeName(l10n.locale()), expected);
    }

    void switchingTranslatesAndIsSaved() {
        QTemporaryDir dir;
        auto store = SettingsStore::createAt(dir.filePath("s.ini"));
        Localization l10n(store.get());
        l10n.init(QLocale(QLocale::Japanese, QLocale::Japan));
        const QString japanese = l10n.translate(QStringLiteral("general.print"));
        // Attached after init, so the counts below cover only what setLocale emits.
        QSignalSpy changed(&l10n, &Localization::localeChanged);
        l10n.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(changed.count(), 1);
        QVERIFY(l10n.translate(QStringLiteral("general.print")) != japanese);
        QCOMPARE(store->getString(SettingsKey::locale), std::optional<QString>("en_US"));
        // Choosing the locale already in use must stay silent, so the count remains at 1.
        l10n.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(l10n.translate(QStringLiteral("auth.user.id"), {QStringLiteral("u-7")})
                     .count(QStringLiteral("u-7")),
                 1);
    }

    // An installed catalogue beside the program: its texts win, a key it lacks keeps the built-in
    // text, and a file that is not a JSON object leaves the built-in texts whole.
    void installedCatalogueOverlaysTheBuiltIn_data() {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<QString>("print");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<bool>("warns");
        // The file holds nothing but general.print, so general.yes must still come from the
        // built-in texts: the overlay goes key by key and does not replace the general object as a
        // whole.
        QTest::newRow("a corrected text")
            << QByteArray(R"({"general": {"print": "Print now"}})") << "Print now" << "Yes" << false;
        QTest::newRow("an added key elsewhere")
            << QByteArray(R"({"extra": {"note": "x"}})") << "Print" << "Yes" << false;
        QTest::newRow("not JSON") << QByteArray("{\"general\": ") << "Print" << "Yes" << true;
        // This parses as JSON, but its top level is not an object, so it is refused with the same
        // warning as broken text.
        QTest::newRow("an array") << QByteArray("[1, 2]") << "Print" << "Yes" << true;
        // The file is a proper object, hence no warning, but it has a text and a number where the
        // built-in catalogue has objects. If either took their place, general.print and
        // auth.login.button could no longer be reached.
        QTest::newRow("a wrong kind of value")
            << QByteArray(R"({"general": "flat", "auth": {"login": 7}})") << "Print" << "Yes" << false;
    }

    void installedCatalogueOverlaysTheBuiltIn() {
        QFETCH(QByteArray, installed);
        QFETCH(QString, print);
        QFETCH(QString, yes);
        QFETCH(bool, warns);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("en-US.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(installed);
        file.close();

        Localization l10n(nullptr);
        l10n.init(QLocale(QLocale::English, QLocale::UnitedStates));
        // The expected warning has to be announced before the call that causes it, and QtTest
        // fails the row if it never comes.
        if (warns)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Translation file unreadable, the built-in"));
        // The language is already chosen here and no setLocale follows before the checks, so
        // setting the folder must itself apply the file to the texts in use.
        l10n.setCatalogDir(dir.path());
        QCOMPARE(l10n.translate(QStringLiteral("general.print")), print);
        QCOMPARE(l10n.translate(QStringLiteral("general.yes")), yes);
        QCOMPARE(l10n.translate(QStringLiteral("auth.login.button")), QStringLiteral("Log in"));

        // The other language has no installed file here: its built-in texts are untouched.
        l10n.setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
        QVERIFY(l10n.translate(QStringLiteral("general.print")) != print);
    }

    void missingKeyShowsItselfAndWarns() {
        Localization l10n(nullptr);
        l10n.init(QLocale(QLocale::English, QLocale::UnitedStates));
        QTest::ignoreMessage(QtWarningMsg, "Localization key [general.nonexistent] not found");
        QCOMPARE(l10n.translate(QStringLiteral("general.nonexistent")),
                 QStringLiteral("general.nonexistent"));
    }
};

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
