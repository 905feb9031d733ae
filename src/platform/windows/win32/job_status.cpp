/*
 * Translates the spooler's status bits and port names into plain verdicts: whether a job is over
 * and printed, whether it can still be withdrawn, what state a printer is in, and how it is
 * connected. The functions keep no state and ask the spooler nothing; their results depend on the
 * arguments alone. Bits can be set together, so the order of the tests decides which one wins.
 */
#include "job_status.h"

#include <algorithm>
#include <cwctype>

#include "spooler_bits.h"

namespace win32 {

namespace {

constexpr std::uint32_t kDone = JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;
constexpr std::uint32_t kGoing = JOB_STATUS_DELETING | JOB_STATUS_DELETED;
// What a job that then disappears was most likely deleted in.
constexpr std::uint32_t kTrouble = JOB_STATUS_ERROR | JOB_STATUS_PAUSED | JOB_STATUS_OFFLINE |
                                   JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ |
                                   JOB_STATUS_USER_INTERVENTION | kGoing;

}  // namespace

// `now` is empty once the job has left the queue; only then does `lastSeen` count. A job last seen
// paused and then gone gives {true, false}, ended but not printed. One last seen without trouble,
// or never seen at all, is taken as printed.
JobVerdict judgeJob(std::optional<std::uint32_t> lastSeen, std::optional<std::uint32_t> now) {
    if (now) {
        // "Deleting - Printed": a printed job is removed right after; that deletion is no cancel.
        if (*now & kDone) return {true, true};
        if (*now & kGoing) return {true, false};
        return {false, false};
    }
    if (lastSeen && !(*lastSeen & kDone) && (*lastSeen & kTrouble)) return {true, false};
    return {true, true};
}

// A job that is paused, in error or merely waiting may be withdrawn; one that is printing,
// finished or being deleted may not.
bool mayWithdraw(std::uint32_t status) {
    return !(status & (JOB_STATUS_PRINTING | kDone | kGoing));
}

PrinterReading readPrinterStatus(std::uint32_t status, std::uint32_t attributes) {
    struct Bit {
        std::uint32_t bit;
        const char* reason;  // nullptr: says nothing a user must act on
        bool stops;          // the printer cannot print until somebody acts
    };
    // In the order a user should hear of them.
    static constexpr Bit kBits[] = {
        {PRINTER_STATUS_OFFLINE, "offline", false},
        {PRINTER_STATUS_NOT_AVAILABLE, "offline", false},
        {PRINTER_STATUS_SERVER_OFFLINE, "offline", false},
        {PRINTER_STATUS_PAPER_OUT, "media-empty", true},
        {PRINTER_STATUS_MANUAL_FEED, "media-needed", false},
        {PRINTER_STATUS_PAPER_PROBLEM, "media-needed", true},
        {PRINTER_STATUS_PAPER_JAM, "media-jam", true},
        {PRINTER_STATUS_PAUSED, "paused", true},
        {PRINTER_STATUS_DOOR_OPEN, "door-open", true},
        {PRINTER_STATUS_NO_TONER, "toner-empty", true},
        {PRINTER_STATUS_OUTPUT_BIN_FULL, "output-area-full", true},
        {PRINTER_STATUS_USER_INTERVENTION, "user-intervention-required", true},
        {PRINTER_STATUS_OUT_OF_MEMORY, "out-of-memory", true},
        {PRINTER_STATUS_PAGE_PUNT, "page-punt", true},
        {PRINTER_STATUS_ERROR, "other-error", true},
        {PRINTER_STATUS_PENDING_DELETION, "deleting", false},
        {PRINTER_STATUS_TONER_LOW, "toner-low", false},
        {PRINTER_STATUS_DRIVER_UPDATE_NEEDED, "driver-update-needed", false},
    };
    constexpr std::uint32_t kBusy = PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING |
                                    PRINTER_STATUS_BUSY | PRINTER_STATUS_IO_ACTIVE |
                                    PRINTER_STATUS_WARMING_UP | PRINTER_STATUS_INITIALIZING;

    PrinterReading reading;
    bool stopped = false;
    // Keeps each reason once, as several bits share one: three in the table give "offline", and so
    // does the attribute.
    const auto addReason = [&reading](const char* reason) {
        if (std::find(reading.reasons.begin(), reading.reasons.end(), reason) ==
            reading.reasons.end())
            reading.reasons.emplace_back(reason);
    };
    // "Use printer offline": the spooler keeps the jobs until the user takes it back.
    if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) addReason("offline");
    for (const Bit& bit : kBits) {
        if (!(status & bit.bit)) continue;
        addReason(bit.reason);
        stopped = stopped || bit.stops;
    }
    reading.acceptingJobs = !(status & PRINTER_STATUS_PENDING_DELETION);
    // These are IPP's printer states: 3 idle, 4 processing, 5 stopped; 0 stands outside them for
    // unknown. Stopped wins over busy: a paper jam while printing gives 5, low toner while
    // printing gives 4. Being offline stops nothing here, so offline alone stays 3 and shows only
    // in the reasons.
    if (stopped)
        reading.ippState = 5;
    else if (status & kBusy)
        reading.ippState = 4;
    else if ((status & PRINTER_STATUS_SERVER_UNKNOWN) && reading.reasons.empty())
        reading.ippState = 0;
    else
        reading.ippState = 3;
    return reading;
}

// Compares in upper case, so "usb001" gives "usb". The server flag outranks any port name, and a
// port that fits no test gives an empty string.
std::string printerKind(std::wstring_view portName, bool onServer) {
    std::wstring port(portName);
    for (wchar_t& c : port) c = wchar_t(std::towupper(c));
    const auto startsWith = [&port](std::wstring_view prefix) {
        return port.size() >= prefix.size() && port.compare(0, prefix.size(), prefix) == 0;
    };
    if (onServer || startsWith(L"\\\\")) return "network";
    if (startsWith(L"USB")) return "usb";
    if (startsWith(L"LPT")) return "parallel";
    if (startsWith(L"COM")) return "serial";
    if (startsWith(L"WSD")) return "wsd";
    if (startsWith(L"TS")) return "remote-desktop";
    if (startsWith(L"CUPS:")) return "cups";
    if (startsWith(L"FILE:") || startsWith(L"PORTPROMPT:") || startsWith(L"XPSPORT:") ||
        startsWith(L"NUL"))
        return "file";
    // Besides the "IP_" prefix, a name made up only of digits, dots, colons and underscores counts
    // as a network address. The test for empty is needed because all_of is true for an empty
    // range.
    if (startsWith(L"IP_") ||
        (!port.empty() && std::all_of(port.begin(), port.end(), [](wchar_t c) {
            return (c >= L'0' && c <= L'9') || c == L'.' || c == L':' || c == L'_';
        })))
        return "socket";
    return {};
}

}  // namespace win32
