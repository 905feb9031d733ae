// The report record as the server sends it, and the list the home screen shows: which objects
// make a report, which do not, and how a batch joins the list.

#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include "features/home/domain/received_report_ids.h"
#include "features/home/domain/report.h"
#include "core/failure.h"

namespace {

// Parses a fixture and ends the whole run through qFatal when the text is broken or is not an
// object. That matters for fromJsonRejectsWrongTypes, where a failure counts as success: a typo in
// a row must not pass for a rejected report.
QJsonObject parseObject(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture: %s", json.constData());
    return document.object();
}

// Builds count reports in list order with the ids prefix0 to prefix(count-1). A count of 0 gives
// an empty list.
QList<Report> numbered(const QString& prefix, int count) {
    QList<Report> reports;
    for (int i = 0; i < count; ++i) {
        Report report;
        report.id = prefix + QString::number(i);
        report.duration = i;
        reports << report;
    }
    return reports;
}

QStringList idsOf(const QList<Report>& reports) {
    QStringList ids;
    for (const Report& report : reports) ids << report.id.value_or(QStringLiteral("<none>"));
    return ids;
}

}  // namespace

// Each slot is a test of its own and builds its own reports. A slot whose name ends in _data fills
// the table for the slot of the same name, which then runs once per row and picks up the columns
// with QFETCH.
class TestReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests and points QStandardPaths at test locations, away from the user's
    // real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void fromJsonReadsEveryField() {
        // Adjacent one-line literals: moc cannot read a raw string that spans lines.
        const Report report = Report::fromJson(
            parseObject(R"({"url":"http://h/r/7.pdf","start":"2026-12-15 09:00:00",)"
                        R"("end":"2026-12-15 09:42:00","duration":42,"driver_name":"山田 太郎",)"
                        R"("car_number":"品川 300 あ 12-34","id":"7","extra":[1,2]})"));
        QCOMPARE(report.url, QStringLiteral("http://h/r/7.pdf"));
        QCOMPARE(report.start, QStringLiteral("2026-12-15 09:00:00"));
        QCOMPARE(report.end, QStringLiteral("2026-12-15 09:42:00"));
        QCOMPARE(report.duration, 42);
        QCOMPARE(report.driverName, QStringLiteral("山田 太郎"));
        QCOMPARE(report.carNumber, QStringLiteral("品川 300 あ 12-34"));
        QCOMPARE(report.id, QStringLiteral("7"));
        // The mark has no field in the server's object, so a freshly read report has none, which
        // is different from false.
        QVERIFY(!report.isPrinted.has_value());
    }

    // A key that is missing and a key that holds null both give an absent text. Only duration has
    // to be there.
    void fromJsonLeavesMissingAndNullTextsAbsent() {
        const Report report =
            Report::fromJson(parseObject(R"({"duration":-3,"url":null,"id":null})"));
        QVERIFY(!report.url && !report.start && !report.end && !report.driverName &&
                !report.carNumber && !report.id);
        // The sign is not checked on reading: -3 comes through as it is.
        QCOMPARE(report.duration, -3);
    }

    // Each row spoils one value and leaves the others acceptable, so the rejection can only come
    // from that value. A null text is allowed elsewhere, but a null or missing duration is
    // refused.
    void fromJsonRejectsWrongTypes_data() {
        QTest::addColumn<QByteArray>("json");
        // 12.0 and 1.2e1 reach an object as the integer 12; the fetch tests cover them.
        QTest::newRow("duration 12.5") << QByteArray(R"({"duration":12.5,"id":"a"})");
        QTest::newRow("duration text") << QByteArray(R"({"duration":"12","id":"a"})");
        QTest::newRow("duration missing") << QByteArray(R"({"id":"a"})");
        QTest::newRow("duration null") << QByteArray(R"({"duration":null,"id":"a"})");
        QTest::newRow("duration true") << QByteArray(R"({"duration":true,"id":"a"})");
        QTest::newRow("id a number") << QByteArray(R"({"duration":12,"id":17})");
        QTest::newRow("car number a number") << QByteArray(R"({"duration":12,"car_number":300})");
        QTest::newRow("driver an object") << QByteArray(R"({"duration":12,"driver_name":{}})");
        QTest::newRow("url a list") << QByteArray(R"({"duration":12,"url":["x"]})");
        QTest::newRow("start a flag") << QByteArray(R"({"duration":12,"start":false})");
    }
    void fromJsonRejectsWrongTypes() {
        QFETCH(QByteArray, json);
        // Only a Failure counts as a rejection. Any other exception passes this handler and is not
        // taken for the expected result.
        bool failed = false;
        try {
            Report::fromJson(parseObject(json));
        } catch (const Failure&) {
            failed = true;
        }
        QVERIFY2(failed, json.constData());
    }

    // Only id and duration are set here, yet all seven server keys are written, because absent
    // texts go out as null.
    void toJsonWritesTheServerFieldsInOrder() {
        Report report;
        report.id = QStringLiteral("9");
        report.duration = 5;
        report.isPrinted = true;
        const QJsonObject json = report.toJson();
        QCOMPARE(json.keys().size(), 7);
        // A key that is missing yields an undefined value, for which isNull() is false. The check
        // therefore proves that url is present and null.
        QVERIFY(json.value(QStringLiteral("url")).isNull());
        QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("9"));
        QCOMPARE(json.value(QStringLiteral("duration")).toInteger(), 5);
        // The mark is kept on this side only and must not leak into the server's form.
        QVERIFY(!json.contains(QStringLiteral("isPrinted")));
        // What we write we can read back.
        QCOMPARE(Report::fromJson(json).id, report.id);
    }

    // The argument replaces the mark outright: nullopt clears it and does not mean "leave as is".
    // The other fields are carried over, as the id shows.
    void copyWithSetsOrClearsTheMark() {
        Report report;
        report.id = QStringLiteral("1");
        const Report printed = report.copyWith(true);
        QCOMPARE(printed.isPrinted, std::optional<bool>(true));
        QVERIFY(!printed.copyWith(std::nullopt).isPrinted.has_value());
        QCOMPARE(printed.copyWith(false).id, report.id);
    }

    void appendBatchKeepsTheNewest49_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("batch");
        QTest::addColumn<QStringList>("expected");

        // Takes from as included and to as excluded, so ids("c", 1, 49) is c1 to c48, which is 48
        // entries.
        const auto ids = [](const QString& prefix, int from, int to) {
            QStringList list;
            for (int i = from; i < to; ++i) list << prefix + QString::number(i);
            return list;
        };
        QTest::newRow("10 + 39 = 49, all kept") << 10 << 39 << ids("c", 0, 10) + ids("b", 0, 39);
        // 49 + 1 is 50, one over the limit, so c0 drops from the front and b0 joins at the end.
        QTest::newRow("49 + 1: the oldest goes") << 49 << 1 << ids("c", 1, 49) + ids("b", 0, 1);
        QTest::newRow("10 + 40 = 50: one goes") << 10 << 40 << ids("c", 1, 10) + ids("b", 0, 40);
        // A batch can exceed the limit by itself: 60 - 49 = 11, so b0 to b10 go and b11 to b59
        // stay.
        QTest::newRow("0 + 60: the newest 49 of the batch") << 0 << 60 << ids("b", 11, 60);
        QTest::newRow("49 + 0 stays") << 49 << 0 << ids("c", 0, 49);
        QTest::newRow("0 + 0 empty") << 0 << 0 << QStringList();
    }
    void appendBatchKeepsTheNewest49() {
        QFETCH(int, current);
        QFETCH(int, batch);
        QFETCH(QStringList, expected);
        const QList<Report> result = ReportList::appendBatch(numbered(QStringLiteral("c"), current),
                                                             numbered(QStringLiteral("b"), batch));
        QCOMPARE(idsOf(result), expected);
    }

    // The list holds the ids a, b, a. Replacing "a" must touch entry 0 and leave entry 2, although
    // both match.
    void replaceByIdChangesTheFirstMatchOnly_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<bool>>("marks");  // printed mark present, per entry
        QTest::newRow("first of two with the id") << "a" << QList<bool>{true, false, false};
        QTest::newRow("middle") << "b" << QList<bool>{false, true, false};
        // An id that is not found adds nothing either, since the size is checked to stay 3.
        QTest::newRow("unknown id leaves the list") << "zz" << QList<bool>{false, false, false};
    }
    void replaceByIdChangesTheFirstMatchOnly() {
        QFETCH(QString, id);
        QFETCH(QList<bool>, marks);
        QList<Report> list = numbered(QString(), 3);
        list[0].id = QStringLiteral("a");
        list[1].id = QStringLiteral("b");
        list[2].id = QStringLiteral("a");
        Report changed = list[0];
        changed.id = id;
        // The replacement is the only report with a mark, so has_value() on each entry shows where
        // it landed.
        const QList<Report> result = ReportList::replaceById(list, changed.copyWith(true));
        QCOMPARE(result.size(), 3);
        for (int i = 0; i < 3; ++i) QCOMPARE(result[i].isPrinted.has_value(), marks[i]);
    }

    // Reports without an id share one slot in the set, and that slot is distinct from the empty
    // string: inserting both gives a size of 2.
    void receivedIdsCountAnAbsentIdAsOneValue() {
        ReceivedReportIds ids;
        QVERIFY(!ids.contains(std::nullopt));
        ids.insert(std::nullopt);
        QVERIFY(ids.contains(std::nullopt));
        QVERIFY(!ids.contains(QStringLiteral("")));
        ids.insert(QStringLiteral(""));
        QCOMPARE(ids.size(), 2);
        // The function hands out one shared object, so ids noted through one call are seen through
        // the next.
        QVERIFY(&receivedReportIds() == &receivedReportIds());
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
