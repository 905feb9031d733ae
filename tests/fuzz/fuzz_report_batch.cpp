// Feeds the report list reader what a server may answer: the first line is the Content-Type,
// the rest the body.

#include <QJsonArray>
#include <QJsonDocument>

#include "features/home/data/report_batch.h"
#include "fuzz_input.h"

namespace {

// Decodes the body according to its content type, parses the text into reports and faults, then
// writes the reports as JSON and parses them once more to compare field by field. A Failure from
// decoding or from the first parse is a proper refusal and ends the run quietly.
bool sameRecord(const Report& a, const Report& b) {
    return a.url == b.url && a.start == b.start && a.end == b.end && a.driverName == b.driverName &&
           a.carNumber == b.carNumber && a.id == b.id && a.duration == b.duration &&
           a.isPrinted == b.isPrinted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray body = fuzz::bytes(data, size);
    const QByteArray contentType = fuzz::takeLine(body);

    QString text;
    try {
        text = ReportBatch::decode(body, contentType);
    } catch (const Failure&) {
        return 0;
    }
    ReportBatch batch;
    try {
        batch = ReportBatch::parse(text);
    } catch (const Failure&) {
        return 0;
    }

    // Counted apart from the reader under test: an array of three elements must give, say, two
    // reports and one fault, so that no element vanishes silently.
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    fuzz::expect(batch.reports.size() + batch.faults.size() == array.size(),
                 "every element is a report or a fault");
    for (const Report& report : std::as_const(batch.reports))
        fuzz::expect(!report.isPrinted, "a fresh report has no printed mark");

    // The reports as we would write them must read back the same, with no fault.
    QJsonArray written;
    for (const Report& report : std::as_const(batch.reports)) written.append(report.toJson());
    // Outside any try block on purpose: a Failure here escapes and stops the run, as our own
    // output must be readable.
    const ReportBatch again =
        ReportBatch::parse(QString::fromUtf8(QJsonDocument(written).toJson()));
    fuzz::expect(again.faults.isEmpty(), "written reports read back without a fault");
    // Has to hold before the loop, which uses one index for both lists.
    fuzz::expect(again.reports.size() == batch.reports.size(), "written reports all read back");
    for (qsizetype i = 0; i < again.reports.size(); ++i)
        fuzz::expect(sameRecord(again.reports.at(i), batch.reports.at(i)),
                     "a written report reads back unchanged");
    return 0;
}
