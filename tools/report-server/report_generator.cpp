/*
 * Invents finished trips out of fixed word lists and one random stream. next() draws the plate,
 * then the driver, then the duration, and works the start back from the end it is given. Since all
 * draws share the stream, adding or moving one changes every value after it, even with the same
 * seed. The report leaves here without an id; the server gives it one when it is added.
 */
#include "report_generator.h"

#include <QStringList>

namespace {

// N is deduced from the array, so a list can grow without a count to update; bounded(N) gives 0 to
// N - 1.
template <typename T, std::size_t N>
const T& pick(QRandomGenerator& random, const T (&items)[N]) {
    return items[random.bounded(static_cast<quint32>(N))];
}

}  // namespace

ReportGenerator::ReportGenerator(quint32 seed) : _random(seed) {}

ServerReport ReportGenerator::next(const QDateTime& end) {
    ServerReport report;
    report.carNumber = carNumber();
    report.driverName = driverName();
    report.end = end.addMSecs(-end.time().msec());
    // Mostly short delivery runs, now and then a long haul.
    report.duration =
        _random.bounded(10) == 0 ? 120 + _random.bounded(481) : 5 + _random.bounded(116);
    // The duration is in minutes: an end of 10:00:00 and 90 minutes give a start of 08:30:00.
    report.start = report.end.addSecs(-60 * report.duration);
    return report;
}

QString ReportGenerator::carNumber() {
    static const char16_t* const regions[] = {
        u"品川",   u"練馬",   u"足立", u"多摩", u"横浜", u"湘南", u"大宮", u"千葉",
        u"名古屋", u"なにわ", u"大阪", u"神戸", u"京都", u"札幌", u"仙台", u"福岡"};
    static const char16_t* const kana[] = {
        u"あ", u"い", u"う", u"え", u"か", u"き", u"く", u"け", u"こ", u"さ", u"す",
        u"せ", u"そ", u"た", u"ち", u"つ", u"て", u"と", u"な", u"に", u"ぬ", u"ね",
        u"の", u"は", u"ひ", u"ふ", u"ほ", u"ま", u"み", u"む", u"め", u"も", u"や",
        u"ゆ", u"よ", u"ら", u"り", u"る", u"ろ", u"れ", u"わ"};
    static const int classes[] = {100, 130, 300, 330, 400, 500, 530, 800, 880};
    // Never 0, so no plate reads 00-00. The serial is split into two padded halves: 507 prints as
    // 05-07.
    const int serial = 1 + _random.bounded(9999);
    return QStringLiteral("%1 %2 %3 %4-%5")
        .arg(QString::fromUtf16(pick(_random, regions)))
        .arg(pick(_random, classes))
        .arg(QString::fromUtf16(pick(_random, kana)))
        .arg(serial / 100, 2, 10, QLatin1Char('0'))
        .arg(serial % 100, 2, 10, QLatin1Char('0'));
}

QString ReportGenerator::driverName() {
    static const char16_t* const familyNames[] = {u"佐藤", u"鈴木", u"高橋", u"田中", u"伊藤",
                                                  u"渡辺", u"山本", u"中村", u"小林", u"加藤",
                                                  u"吉田", u"山田", u"松本", u"井上", u"木村"};
    static const char16_t* const givenNames[] = {u"太郎", u"健太", u"翔",   u"大輔",   u"誠",
                                                 u"花子", u"美咲", u"陽子", u"直樹",   u"由美",
                                                 u"拓也", u"恵",   u"浩二", u"さくら", u"隆"};
    static const char* const latinGiven[] = {"John",   "Maria", "Minh",  "Carlos", "Anna",
                                             "Rafael", "Linh",  "Peter", "Ana",    "Joseph"};
    static const char* const latinFamily[] = {"Smith", "Silva", "Tran",  "Santos", "Garcia",
                                              "Brown", "Pham",  "Costa", "Reyes",  "Miller"};
    // Most drivers are Japanese; the rest are written in Latin letters, given name first.
    if (_random.bounded(4) != 0) {
        return QString::fromUtf16(pick(_random, familyNames)) + QLatin1Char(' ') +
               QString::fromUtf16(pick(_random, givenNames));
    }
    return QLatin1String(pick(_random, latinGiven)) + QLatin1Char(' ') +
           QLatin1String(pick(_random, latinFamily));
}
