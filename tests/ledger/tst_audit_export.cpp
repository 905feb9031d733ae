// The print history as a manager gets it: a CSV of the account's ledger for a day or a range of
// days, read back by Python's csv module: the byte-order mark, one field per column on every line,
// Japanese text intact, server text that looks like a formula written as text, each outcome and
// the count of prints by hand, in the language of the screens.

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include "core/csv_writer.h"
#include "csv_probe.h"
#include "features/home/data/report_ledger.h"
#include "features/logs/data/audit_export.h"
#include "platform/settings_store.h"
#include "task_run.h"
#include "test_app.h"

namespace {

const LedgerAccount kAccount{QStringLiteral("C1"), QStringLiteral("U1")};

QJsonObject fields(const QString& id, const QString& car, const QString& driver, const QString& end,
                   int duration = 45) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("car_number"), car},
            {QStringLiteral("driver_name"), driver},
            {QStringLiteral("end"), end},
            {QStringLiteral("duration"), duration}};
}

}  // namespace

class TstAuditExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        _app = std::make_unique<TestApp>();
        _app->settings->setStringList(SettingsKey::userInfoList,
                                      {kAccount.companyId, kAccount.userId});
    }
    void cleanup() { _app.reset(); }

    // One cell each: what a spreadsheet would take for a formula gets the apostrophe that marks
    // text, and what would break the line or the field is quoted.
    void cellsAreWrittenAsText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("formula") << "=HYPERLINK(\"x\")"
                                 << "\"'=HYPERLINK(\"\"x\"\")\"";
        QTest::newRow("plus") << "+81 3 1234"
                              << "'+81 3 1234";
        QTest::newRow("minus") << "-2+3"
                               << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "\t=1"
                             << "'\t=1";
        QTest::newRow("carriage return") << "\r=1"
                                         << "\"'\r=1\"";
        QTest::newRow("comma") << "a,b"
                               << "\"a,b\"";
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("line break") << "one\ntwo"
                                    << "\"one\ntwo\"";
        QTest::newRow("equals inside") << "a=b"
                                       << "a=b";
        QTest::newRow("Japanese") << "品川 300 あ 12"
                                  << "品川 300 あ 12";
        QTest::newRow("empty") << ""
                               << "";
    }
    void cellsAreWrittenAsText() {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(CsvWriter::cell(text), written);
    }

    // A day of the ledger: the reports that finished on it, whenever they were taken, each with
    // what its print came to, how often it was printed again by hand and where.
    void aDayReadsBackInPython_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
    }
    void aDayReadsBackInPython() {
        QFETCH(QLocale, locale);
        _app->localization->setLocale(locale);
        const QDateTime now = _app->time.now();
        const QDate day = now.date();
        const QString dayText = day.toString(QStringLiteral("yyyy-MM-dd"));
        const QString before = day.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        const QDateTime morning = day.startOfDay().addSecs(9 * 3600);
        const std::shared_ptr<LedgerStore> store = _app->scope->read(ledgerProvider);

        const QString formula = QStringLiteral("=HYPERLINK(\"x\")");
        const QString awkward = QStringLiteral("Sato, \"Ken\"\nnight shift");
        QVERIFY(await(store->taken(
            kAccount,
            {LedgerRow{"printed",
                       fields("printed", "品川 300 あ 12", "佐藤 健", dayText + " 08:40:00"),
                       morning},
             LedgerRow{"formula", fields("formula", "-1", formula, dayText + " 08:50:00", 75),
                       morning.addSecs(60)},
             LedgerRow{"late", fields("late", "足立 500 さ 1", awkward, dayText + " 09:00:00"),
                       morning.addSecs(120)},
             LedgerRow{"failed", fields("failed", "練馬 400 た 7", "鈴木", dayText + " 09:10:00"),
                       morning.addSecs(180)},
             // Finished the evening before, taken in the morning: it belongs to the day before.
             LedgerRow{"yesterday", fields("yesterday", "品川 1", "前日", before + " 23:50:00"),
                       morning.addSecs(240)}})));
        store->listed(
            kAccount,
            {LedgerRow{"missed", fields("missed", "横浜 2", "山田", dayText + " 10:00:00"),
                       morning.addSecs(300), LedgerOutcome::pending, false}});
        store->setOutcome(kAccount, "printed", LedgerOutcome::printed);
        store->setOutcome(kAccount, "formula", LedgerOutcome::printed);
        store->setOutcome(kAccount, "late", LedgerOutcome::printedLate);
        store->setOutcome(kAccount, "failed", LedgerOutcome::failed);
        for (const QString id : {"printed", "formula", "late", "failed"})
            store->setJob(kAccount, id, QStringLiteral("Front_Desk"), QString());
        store->reprinted(kAccount, "printed");
        store->reprinted(kAccount, "printed");
        store->reprinted(kAccount, "late");

        const QString path = _app->dir.filePath(QStringLiteral("day.csv"));
        QVERIFY(write(path, await(audit_export::read(*_app->scope, day, day))));
        const CsvReadBack back = readCsvWithPython(path);
        QVERIFY2(back.ok, qPrintable(back.problem));
        QVERIFY(back.byteOrderMark);

        const auto t = [](const char* key) {
            return translate(QString::fromLatin1(key));
        };
        const auto at = [](const QDateTime& time) {
            return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        };
        const QList<QStringList> expected = {
            {t("audit.finished_at"), t("general.car_number"), t("general.driver_name"),
             t("audit.duration"), t("audit.taken_at"), t("audit.outcome"), t("audit.reprints"),
             t("general.printer")},
            {dayText + " 08:40:00", "品川 300 あ 12", "佐藤 健", "45", at(morning),
             t("audit.printed"), "2", "Front_Desk"},
            {dayText + " 08:50:00", "'-1", "'" + formula, "75", at(morning.addSecs(60)),
             t("audit.printed"), "0", "Front_Desk"},
            {dayText + " 09:00:00", "足立 500 さ 1", awkward, "45", at(morning.addSecs(120)),
             t("audit.printed_late"), "1", "Front_Desk"},
            {dayText + " 09:10:00", "練馬 400 た 7", "鈴木", "45", at(morning.addSecs(180)),
             t("audit.not_printed"), "0", "Front_Desk"},
            {dayText + " 10:00:00", "横浜 2", "山田", "45", QString(), t("audit.not_taken"), "0",
             QString()},
        };
        QCOMPARE(back.rows.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(back.rows.at(i).size(), qsizetype(8));
            QCOMPARE(back.rows.at(i), expected.at(i));
        }
        // The header in the language of the screens.
        QCOMPARE(back.rows.first().first(), locale.language() == QLocale::Japanese
                                                ? QStringLiteral("終了日時")
                                                : QStringLiteral("Finished at"));

        // A range takes in the day before as well.
        QVERIFY(write(path, await(audit_export::read(*_app->scope, day.addDays(-1), day))));
        const CsvReadBack range = readCsvWithPython(path);
        QVERIFY2(range.ok, qPrintable(range.problem));
        QCOMPARE(range.rows.size(), expected.size() + 1);
        QCOMPARE(range.rows.at(5).at(2), QStringLiteral("前日"));
    }

    // Nobody signed in: the header and nothing of anybody's history.
    void signedOutGivesTheHeaderAlone() {
        const std::shared_ptr<LedgerStore> store = _app->scope->read(ledgerProvider);
        QVERIFY(await(store->taken(
            kAccount, {LedgerRow{"r", fields("r", "1", "d", QString()), _app->time.now()}})));
        _app->settings->remove(SettingsKey::userInfoList);
        const QDate day = _app->time.now().date();
        const QString path = _app->dir.filePath(QStringLiteral("out.csv"));
        QVERIFY(write(path, await(audit_export::read(*_app->scope, day, day))));
        const CsvReadBack back = readCsvWithPython(path);
        QVERIFY2(back.ok, qPrintable(back.problem));
        QCOMPARE(back.rows.size(), qsizetype(1));
    }

private:
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    std::unique_ptr<TestApp> _app;
};

QTEST_GUILESS_MAIN(TstAuditExport)
#include "tst_audit_export.moc"
