// The keyring store asks the keyring once for a token and then answers from memory, since every
// lookup costs memory that the keyring library never gives back; a removal makes it ask again.

#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include "manual_time_source.h"
#include "platform/secret_store.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("personal_token");

QString freshService() {
    return QStringLiteral("VARO Printer store ") +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

class TestSecretStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // How the first value came to the store: written by it, or found in the keyring.
    void laterReadsLeaveTheKeyringAlone_data() {
        QTest::addColumn<bool>("written");
        QTest::newRow("written by the store") << true;
        QTest::newRow("found in the keyring") << false;
    }
    void laterReadsLeaveTheKeyringAlone() {
        QFETCH(bool, written);
        ManualTimeSource time;
        const QString service = freshService();
        KeychainSecretStore store(service, &time, 10s);
        KeychainSecretStore other(service, &time, 10s);
        if (written) {
            await(store.write(kKey, QStringLiteral("t1")));
        } else {
            await(other.write(kKey, QStringLiteral("t1")));
            QCOMPARE(await(store.read(kKey)), std::optional<QString>(QStringLiteral("t1")));
        }

        // Taken from the keyring behind the store's back: only a store that asks would notice.
        await(other.remove(kKey));
        KeychainSecretStore fresh(service, &time, 10s);
        QCOMPARE(await(fresh.read(kKey)), std::optional<QString>());
        for (int i = 0; i < 100; ++i)
            QCOMPARE(await(store.read(kKey)), std::optional<QString>(QStringLiteral("t1")));
    }

    void removalMakesTheStoreAskAgain() {
        ManualTimeSource time;
        const QString service = freshService();
        KeychainSecretStore store(service, &time, 10s);
        KeychainSecretStore other(service, &time, 10s);
        await(store.write(kKey, QStringLiteral("t1")));
        await(store.remove(kKey));
        QCOMPARE(await(store.read(kKey)), std::optional<QString>());

        await(other.write(kKey, QStringLiteral("t2")));
        QCOMPARE(await(store.read(kKey)), std::optional<QString>(QStringLiteral("t2")));
        await(store.write(kKey, QStringLiteral("t3")));
        QCOMPARE(await(store.read(kKey)), std::optional<QString>(QStringLiteral("t3")));
        KeychainSecretStore fresh(service, &time, 10s);
        QCOMPARE(await(fresh.read(kKey)), std::optional<QString>(QStringLiteral("t3")));
        await(store.remove(kKey));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secret_store.moc"
