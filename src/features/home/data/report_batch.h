#pragma once
// The report list as the server sends it, read without any network: the body decoded by its
// content type, then its elements turned into reports, each faulty one with its own failure.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "features/home/domain/report.h"
#include "core/failure.h"

// An element of the list that is no report, with what could still be read of it, so that the
// user can be told which report it was.
struct FaultyReport {
    Failure failure;
    std::optional<QString> id;
    std::optional<QString> carNumber;
    QByteArray element;  // as the server wrote it, compact: what tells it again without an id
};

struct ReportBatch {
    QList<Report> reports;       // the good elements, in the server's order
    QList<FaultyReport> faults;  // one per faulty element

    // Never throws: bytes that are not valid in the charset read as U+FFFD.
    static QString decode(const QByteArray& body, const QByteArray& contentType);
    // Throws Failure when the text is not JSON or not an array; faulty elements do not throw.
    static ReportBatch parse(QStringView text);
};
