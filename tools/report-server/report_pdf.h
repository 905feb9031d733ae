#pragma once
// Renders one report as the server's printable PDF: one A4 page laid out for the report type.

#include "report_server.h"

struct ReportPdfOptions {
    // Page margins in millimetres.
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    double scale = 1.0;  // of the content, not of the page
    QString type;        // "digitacho" (landscape) or "formal" (portrait)
};

// Empty when the margins leave no room on the page.
QByteArray renderReportPdf(const ServerReport& report, const ReportPdfOptions& options);
