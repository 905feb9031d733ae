#pragma once
// Makes up believable service records for the demo: Japanese plates, Japanese and Latin
// driver names, trips of a few minutes to a working day that end at the given moment.

#include "report_server.h"

#include <QRandomGenerator>

class ReportGenerator {
public:
    explicit ReportGenerator(quint32 seed = QRandomGenerator::global()->generate());

    // A report without an id that ended at `end` (kept to the second).
    ServerReport next(const QDateTime& end);

    QString carNumber();
    QString driverName();

private:
    QRandomGenerator _random;
};
