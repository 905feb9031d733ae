#include "features/home/domain/received_report_ids.h"

ReceivedReportIds& receivedReportIds() {
    static ReceivedReportIds ids;
    return ids;
}
