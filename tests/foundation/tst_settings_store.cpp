// The settings store keeps texts, flags, integers and lists of texts across a restart, takes in
// what another process wrote, and survives a file it cannot use.

#include <QFile>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>

#include "platform/settings_store.h"

// Checks that SettingsStore gives back what was set, with its type, and copes with a second writer
// and a broken file. Where a value must survive, one store writes it and a second one made on the
// same path reads it, so the answer cannot come from the first one's memory. Getters return an
// optional, which is empty when the key is absent or its value does not fit the type asked for.
class TestSettingsStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void valuesComeBackWithTheirTypes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.ini");
        {
            auto store = SettingsStore::createAt(path);
            // The blanks are part of the value, so a store that trims its texts would fail the
            // comparison below.
            store->setString(SettingsKey::delay, QStringLiteral(" 10 "));
            store->setBool(SettingsKey::startService, true);
            store->setInt(SettingsKey::reportTypeIndex, 1);
            store->setStringList(SettingsKey::userInfoList, {"会社 1", "user=1"});
            // These entries look like flags but must come back as a list of texts.
            store->setStringList(SettingsKey::languageBool, {"false", "true"});
            // A null QString compares equal to an empty one, so the later check is about the key
            // being present, not about null against empty.
            store->setString(SettingsKey::marginTop, QString());
        }
        auto store = SettingsStore::createAt(path);
        QCOMPARE(store->getString(SettingsKey::delay), std::optional<QString>(" 10 "));
        QCOMPARE(store->getBool(SettingsKey::startService), std::optional<bool>(true));
        QCOMPARE(store->getInt(SettingsKey::reportTypeIndex), std::optional<int>(1));
        QCOMPARE(store->getStringList(SettingsKey::userInfoList),
                 std::optional<QStringList>(QStringList{"会社 1", "user=1"}));
        QCOMPARE(store->getStringList(SettingsKey::languageBool),
                 std::optional<QStringList>(QStringList{"false", "true"}));
        // A stored empty text is a text, not an absent key.
        QCOMPARE(store->getString(SettingsKey::marginTop), std::optional<QString>(QString()));
        QVERIFY(!store->getString(SettingsKey::marginBottom).has_value());
        store->setString(SettingsKey::langCode, QStringLiteral("ja"));
        // The text ja is no number, and the answer must be no value rather than 0.
        QVERIFY(!store->getInt(SettingsKey::langCode).has_value());
    }

    void oneEntryListStaysAList() {
        QTemporaryDir dir;
        auto store = SettingsStore::createAt(dir.filePath("s.ini"));
        store->setStringList(SettingsKey::userInfoList, {"only"});
        // The first store is still alive here, so the list must have reached the file without
        // waiting for its destructor.
        auto again = SettingsStore::createAt(dir.filePath("s.ini"));
        QCOMPARE(again->getStringList(SettingsKey::userInfoList),
                 std::optional<QStringList>(QStringList{"only"}));
    }

    void clearRemovesEveryKey() {
        QTemporaryDir dir;
        auto store = SettingsStore::createAt(dir.filePath("s.ini"));
        store->setBool(SettingsKey::isAuthenticated, true);
        store->setString(SettingsKey::locale, QStringLiteral("en_US"));
        store->clear();
        auto again = SettingsStore::createAt(dir.filePath("s.ini"));
        QVERIFY(!again->contains(SettingsKey::isAuthenticated));
        QVERIFY(!again->contains(SettingsKey::locale));
    }

    void reloadSeesAnotherWriter() {
        QTemporaryDir dir;
        auto mine = SettingsStore::createAt(dir.filePath("s.ini"));
        QVERIFY(!mine->getString(SettingsKey::langCode).has_value());
        auto other = SettingsStore::createAt(dir.filePath("s.ini"));
        other->setString(SettingsKey::langCode, QStringLiteral("en"));
        // Both stores were open before the write, so it is this call that has to bring the other
        // one's value in.
        mine->reload();
        QCOMPARE(mine->getString(SettingsKey::langCode), std::optional<QString>("en"));
    }

    void corruptFileStartsFromDefaultsAndKeepsWorking() {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.ini");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is given because the data starts with a zero byte: taken as a C string it
        // would be empty, and the file would hold no garbage at all.
        file.write("\x00\xff[[[garbage\n=\n\xfe", 16);
        file.close();
        auto store = SettingsStore::createAt(path);
        QVERIFY(!store->getString(SettingsKey::delay).has_value());
        store->setString(SettingsKey::delay, QStringLiteral("5"));
        // Read from the same store, so this shows that the value holds for the run, not that it
        // reached the file.
        QCOMPARE(store->getString(SettingsKey::delay), std::optional<QString>("5"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
