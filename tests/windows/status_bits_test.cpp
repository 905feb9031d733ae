// The decisions the spooler cannot be made to show under Wine, over the documented bits: what a
// job's status means for the report, what a printer's status and attributes say of it, which
// signal a crash record names for an exception code, how a port tells the printer's kind, and
// how a module's identity is written for Sentry and for the crash record.

#include <array>
#include <cstdint>
#include <optional>

#include "check.h"
#include "crash_filter.h"
#include "job_status.h"
#include "modules.h"
#include "run_value.h"
#include "spooler_bits.h"

namespace {

using Status = std::optional<std::uint32_t>;
// An empty status means the spooler no longer knows the job, which is not the same as 0, a job
// that is present with no bit set. In the lastSeen column it means no earlier look found the job.
constexpr Status gone = std::nullopt;

// Checks judgeJob on pairs of an earlier status and the present one. While the job is still there,
// the bits in now settle the verdict; once it is gone, lastSeen has to settle it. So ERROR
// followed by gone is ended but not printed, while COMPLETE | ERROR followed by gone is printed,
// because a finishing bit outweighs an old error.
void jobVerdicts() {
    struct Row {
        const char* name;
        Status lastSeen;
        Status now;
        bool ended;
        // Compared only in rows where ended is true. In the rows of jobs still under way the false
        // is a filler and pins nothing down.
        bool printed;
    };
    // The rows with a present status come first, then those where now is gone. A stopped job such
    // as PAUSED or ERROR is expected to stay open while it is listed, since it can still go on.
    // The same bit in lastSeen turns into "not printed" once the job has vanished.
    const Row rows[] = {
        {"queued with no bit yet", gone, 0, false, false},
        {"spooling", gone, JOB_STATUS_SPOOLING, false, false},
        {"printing", JOB_STATUS_SPOOLING, JOB_STATUS_PRINTING, false, false},
        {"paused: may be resumed", gone, JOB_STATUS_PAUSED, false, false},
        {"in error: may be restarted", JOB_STATUS_PRINTING, JOB_STATUS_ERROR | JOB_STATUS_PRINTING,
         false, false},
        {"printer offline", gone, JOB_STATUS_OFFLINE, false, false},
        {"out of paper", gone, JOB_STATUS_PAPEROUT, false, false},
        {"waiting for the user", gone, JOB_STATUS_USER_INTERVENTION, false, false},
        {"the driver cannot print it yet", gone, JOB_STATUS_BLOCKED_DEVQ, false, false},
        {"restarted", JOB_STATUS_ERROR, JOB_STATUS_RESTART, false, false},
        {"rendered locally", gone, JOB_STATUS_RENDERING_LOCALLY, false, false},
        {"printed", JOB_STATUS_PRINTING, JOB_STATUS_PRINTED, true, true},
        {"sent to the printer", JOB_STATUS_PRINTING, JOB_STATUS_COMPLETE, true, true},
        {"printed and kept", gone, JOB_STATUS_PRINTED | JOB_STATUS_RETAINED, true, true},
        {"removed after printing", JOB_STATUS_PRINTED, JOB_STATUS_PRINTED | JOB_STATUS_DELETING,
         true, true},
        {"being deleted", JOB_STATUS_PRINTING, JOB_STATUS_DELETING, true, false},
        {"deleted", gone, JOB_STATUS_DELETED, true, false},
        {"deleted while in error", JOB_STATUS_ERROR, JOB_STATUS_ERROR | JOB_STATUS_DELETING, true,
         false},
        {"gone while printing: the spooler dropped it printed", JOB_STATUS_PRINTING, gone, true,
         true},
        {"gone before the first look (Wine after EndDoc)", gone, gone, true, true},
        {"gone after spooling", JOB_STATUS_SPOOLING, gone, true, true},
        {"gone after it was seen printed", JOB_STATUS_PRINTED, gone, true, true},
        {"gone after it was seen sent, with an old error bit", JOB_STATUS_COMPLETE | JOB_STATUS_ERROR,
         gone, true, true},
        {"gone while in error: deleted by somebody", JOB_STATUS_ERROR, gone, true, false},
        {"gone while paused", JOB_STATUS_PAUSED, gone, true, false},
        {"gone while out of paper", JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING, gone, true, false},
        {"gone while offline", JOB_STATUS_OFFLINE, gone, true, false},
        {"gone while blocked", JOB_STATUS_BLOCKED_DEVQ, gone, true, false},
        {"gone while waiting for the user", JOB_STATUS_USER_INTERVENTION, gone, true, false},
        {"gone while being deleted", JOB_STATUS_DELETING, gone, true, false},
    };
    for (const Row& row : rows) {
        const win32::JobVerdict verdict = win32::judgeJob(row.lastSeen, row.now);
        // The label begins as a std::string because two plain character arrays cannot be joined
        // with +. It carries the row's name, so a failing check tells which row it came from.
        check::equal(verdict.ended, row.ended, std::string("job ") + row.name + ": ended");
        if (row.ended)
            check::equal(verdict.printed, row.printed, std::string("job ") + row.name + ": printed");
    }
}

// Checks when mayWithdraw lets a job be taken back: only while nothing of it may have reached the
// printer. The status is a plain number here, not an optional, so the question is put only for a
// job that is still listed.
void withdrawals() {
    struct Row {
        const char* name;
        std::uint32_t status;
        bool allowed;
    };
    // The two error rows belong together. ERROR alone still allows withdrawal, but ERROR |
    // PRINTING does not, so the printing bit decides and an error must not hide it. A status of 0
    // is a waiting job and allowed.
    const Row rows[] = {
        {"waiting in the queue", 0, true},
        {"still spooling", JOB_STATUS_SPOOLING, true},
        {"paused", JOB_STATUS_PAUSED, true},
        {"in error before printing", JOB_STATUS_ERROR, true},
        {"printing", JOB_STATUS_PRINTING, false},
        {"in error while printing", JOB_STATUS_ERROR | JOB_STATUS_PRINTING, false},
        {"printed", JOB_STATUS_PRINTED, false},
        {"sent to the printer", JOB_STATUS_COMPLETE, false},
        {"being deleted", JOB_STATUS_DELETING, false},
    };
    for (const Row& row : rows)
        check::equal(win32::mayWithdraw(row.status), row.allowed,
                     std::string("withdraw a job ") + row.name);
}

// Checks how readPrinterStatus folds the status bits and the attributes into one state, one
// accepting flag and a list of reasons. The table first takes bits one at a time, so that a wrong
// mapping shows under its own name, and ends with combinations that fix which bit wins.
void printerStates() {
    using Reasons = std::vector<std::string>;
    struct Row {
        const char* name;
        std::uint32_t status;
        std::uint32_t attributes;
        // The printer-state numbers of IPP: 3 is idle, 4 processing and 5 stopped. The 0 in the
        // SERVER_UNKNOWN row lies outside them and marks a state the spooler cannot tell.
        int ippState;
        // False only for PENDING_DELETION. A paused, jammed or offline printer still takes jobs
        // into its queue, so a stopped state must not clear this flag.
        bool accepting;
        // Compared as a whole list, so both the order and the absence of duplicates count.
        // PAPER_OUT | OFFLINE must give "offline" before "media-empty", and three sources of
        // offline must give a single entry.
        Reasons reasons;
    };
    // In the combined rows a stopping bit beats a working one: PRINTING | PAPER_OUT reads 5, not
    // 4. OFFLINE alone leaves the state at 3 and only adds a reason, so with PAPER_OUT it is the
    // paper that makes it 5. PAUSED likewise overrides the 0 of SERVER_UNKNOWN.
    const Row rows[] = {
        {"no bit", 0, 0, 3, true, {}},
        {"PAUSED", PRINTER_STATUS_PAUSED, 0, 5, true, {"paused"}},
        {"ERROR", PRINTER_STATUS_ERROR, 0, 5, true, {"other-error"}},
        {"PENDING_DELETION", PRINTER_STATUS_PENDING_DELETION, 0, 3, false, {"deleting"}},
        {"PAPER_JAM", PRINTER_STATUS_PAPER_JAM, 0, 5, true, {"media-jam"}},
        {"PAPER_OUT", PRINTER_STATUS_PAPER_OUT, 0, 5, true, {"media-empty"}},
        {"MANUAL_FEED", PRINTER_STATUS_MANUAL_FEED, 0, 3, true, {"media-needed"}},
        {"PAPER_PROBLEM", PRINTER_STATUS_PAPER_PROBLEM, 0, 5, true, {"media-needed"}},
        {"OFFLINE", PRINTER_STATUS_OFFLINE, 0, 3, true, {"offline"}},
        {"IO_ACTIVE", PRINTER_STATUS_IO_ACTIVE, 0, 4, true, {}},
        {"BUSY", PRINTER_STATUS_BUSY, 0, 4, true, {}},
        {"PRINTING", PRINTER_STATUS_PRINTING, 0, 4, true, {}},
        {"OUTPUT_BIN_FULL", PRINTER_STATUS_OUTPUT_BIN_FULL, 0, 5, true, {"output-area-full"}},
        {"NOT_AVAILABLE", PRINTER_STATUS_NOT_AVAILABLE, 0, 3, true, {"offline"}},
        {"WAITING", PRINTER_STATUS_WAITING, 0, 3, true, {}},
        {"PROCESSING", PRINTER_STATUS_PROCESSING, 0, 4, true, {}},
        {"INITIALIZING", PRINTER_STATUS_INITIALIZING, 0, 4, true, {}},
        {"WARMING_UP", PRINTER_STATUS_WARMING_UP, 0, 4, true, {}},
        {"TONER_LOW", PRINTER_STATUS_TONER_LOW, 0, 3, true, {"toner-low"}},
        {"NO_TONER", PRINTER_STATUS_NO_TONER, 0, 5, true, {"toner-empty"}},
        {"PAGE_PUNT", PRINTER_STATUS_PAGE_PUNT, 0, 5, true, {"page-punt"}},
        {"USER_INTERVENTION", PRINTER_STATUS_USER_INTERVENTION, 0, 5, true,
         {"user-intervention-required"}},
        {"OUT_OF_MEMORY", PRINTER_STATUS_OUT_OF_MEMORY, 0, 5, true, {"out-of-memory"}},
        {"DOOR_OPEN", PRINTER_STATUS_DOOR_OPEN, 0, 5, true, {"door-open"}},
        {"SERVER_UNKNOWN: the spooler cannot tell", PRINTER_STATUS_SERVER_UNKNOWN, 0, 0, true, {}},
        {"POWER_SAVE: wakes for a job", PRINTER_STATUS_POWER_SAVE, 0, 3, true, {}},
        {"SERVER_OFFLINE", PRINTER_STATUS_SERVER_OFFLINE, 0, 3, true, {"offline"}},
        {"DRIVER_UPDATE_NEEDED", PRINTER_STATUS_DRIVER_UPDATE_NEEDED, 0, 3, true,
         {"driver-update-needed"}},
        {"attribute WORK_OFFLINE (\"use printer offline\")", 0, PRINTER_ATTRIBUTE_WORK_OFFLINE, 3,
         true, {"offline"}},
        {"attributes that say nothing of the state",
         0, PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_DEFAULT, 3, true,
         {}},
        {"printing until the paper ran out", PRINTER_STATUS_PRINTING | PRINTER_STATUS_PAPER_OUT, 0,
         5, true, {"media-empty"}},
        {"offline and out of paper: offline first",
         PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE, 0, 5, true,
         {"offline", "media-empty"}},
        {"offline twice over: one reason",
         PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE, PRINTER_ATTRIBUTE_WORK_OFFLINE, 3,
         true, {"offline"}},
        {"paused while its state is otherwise unknown",
         PRINTER_STATUS_SERVER_UNKNOWN | PRINTER_STATUS_PAUSED, 0, 5, true, {"paused"}},
    };
    for (const Row& row : rows) {
        const win32::PrinterReading reading = win32::readPrinterStatus(row.status, row.attributes);
        const std::string name = std::string("printer ") + row.name;
        check::equal(reading.ippState, row.ippState, name + ": state");
        check::equal(reading.acceptingJobs, row.accepting, name + ": accepts jobs");
        check::equal(reading.reasons, row.reasons, name + ": reasons");
    }
}

// Checks the signal number that stands for each Windows exception code. The numbers are those of
// Linux: 4 SIGILL, 5 SIGTRAP, 6 SIGABRT, 7 SIGBUS, 8 SIGFPE and 11 SIGSEGV. They must stay
// literals, because the signal header on Windows has no SIGBUS or SIGTRAP and gives SIGABRT
// another value.
void exceptionSignals() {
    struct Row {
        const char* name;
        std::uint32_t code;
        int signal;
    };
    // A bad address gives 11, but a page that could not be read in or a misaligned access gives 7.
    // Integer and floating-point faults share 8. The last two codes are written as numbers because
    // the EXCEPTION_ constants do not cover them.
    const Row rows[] = {
        {"ACCESS_VIOLATION", EXCEPTION_ACCESS_VIOLATION, 11},
        {"STACK_OVERFLOW", EXCEPTION_STACK_OVERFLOW, 11},
        {"ARRAY_BOUNDS_EXCEEDED", EXCEPTION_ARRAY_BOUNDS_EXCEEDED, 11},
        {"GUARD_PAGE", EXCEPTION_GUARD_PAGE, 11},
        {"IN_PAGE_ERROR", EXCEPTION_IN_PAGE_ERROR, 7},
        {"DATATYPE_MISALIGNMENT", EXCEPTION_DATATYPE_MISALIGNMENT, 7},
        {"ILLEGAL_INSTRUCTION", EXCEPTION_ILLEGAL_INSTRUCTION, 4},
        {"PRIV_INSTRUCTION", EXCEPTION_PRIV_INSTRUCTION, 4},
        {"INT_DIVIDE_BY_ZERO", EXCEPTION_INT_DIVIDE_BY_ZERO, 8},
        {"INT_OVERFLOW", EXCEPTION_INT_OVERFLOW, 8},
        {"FLT_DIVIDE_BY_ZERO", EXCEPTION_FLT_DIVIDE_BY_ZERO, 8},
        {"FLT_INVALID_OPERATION", EXCEPTION_FLT_INVALID_OPERATION, 8},
        {"FLT_OVERFLOW", EXCEPTION_FLT_OVERFLOW, 8},
        {"FLT_UNDERFLOW", EXCEPTION_FLT_UNDERFLOW, 8},
        {"FLT_INEXACT_RESULT", EXCEPTION_FLT_INEXACT_RESULT, 8},
        {"FLT_STACK_CHECK", EXCEPTION_FLT_STACK_CHECK, 8},
        {"FLT_DENORMAL_OPERAND", EXCEPTION_FLT_DENORMAL_OPERAND, 8},
        {"BREAKPOINT", EXCEPTION_BREAKPOINT, 5},
        {"SINGLE_STEP", EXCEPTION_SINGLE_STEP, 5},
        {"NONCONTINUABLE_EXCEPTION", EXCEPTION_NONCONTINUABLE_EXCEPTION, 6},
        {"heap corruption (0xc0000374)", 0xc0000374u, 6},
        {"stack buffer overrun (0xc0000409)", 0xc0000409u, 6},
    };
    for (const Row& row : rows)
        check::equal(win32::crash_filter::signalFor(row.code), row.signal,
                     std::string("signal for ") + row.name);
}

// Checks that printerKind reads the kind off the port's name alone, without regard to case:
// "USB001" and "usb002" are both usb. A name that matches no known form, the empty one included,
// gives an empty kind and not a guess.
void printerKinds() {
    struct Row {
        const wchar_t* port;
        // Outranks the port name. USB001 on a server is "network", since the cable is plugged into
        // the server and not into this machine.
        bool onServer;
        const char* kind;
    };
    // A bare IPv4 address counts as a socket port just like one with the IP_ prefix, and a suffix
    // such as _1 must not spoil the match. A port that is itself a share path is "network" even
    // with onServer false.
    const Row rows[] = {
        {L"USB001", false, "usb"},
        {L"usb002", false, "usb"},
        {L"LPT1:", false, "parallel"},
        {L"COM3:", false, "serial"},
        {L"WSD-3a2f5c1e-0d1b-4c7e-9a51-5b1c0e3f7a21", false, "wsd"},
        {L"IP_192.168.0.20", false, "socket"},
        {L"192.168.0.20", false, "socket"},
        {L"192.168.0.20_1", false, "socket"},
        {L"TS001", false, "remote-desktop"},
        {L"CUPS:VARO_Virtual_Printer", false, "cups"},
        {L"FILE:", false, "file"},
        {L"PORTPROMPT:", false, "file"},
        {L"nul:", false, "file"},
        {L"\\\\print-server\\Front Desk", false, "network"},
        {L"USB001", true, "network"},
        {L"Ne01:", false, ""},
        {L"", false, ""},
    };
    for (const Row& row : rows)
        check::equal(win32::printerKind(row.port, row.onServer), std::string(row.kind),
                     "kind of port " + check::shown(std::wstring(row.port)) +
                         (row.onServer ? " on a server" : ""));
}

// Checks the two identifiers written for Sentry and the packed build id of the crash record,
// including the way back from its bytes.
void identities() {
    // The GUID as it lies in memory, where its first three fields are little-endian. So 9d d9 49
    // 32 is written 3249d99d, 40 0c becomes 0c40 and 31 49 becomes 4931, while the last eight
    // bytes keep their order.
    const std::array<std::uint8_t, 16> guid = {0x9d, 0xd9, 0x49, 0x32, 0x40, 0x0c, 0x31, 0x49,
                                               0x86, 0x10, 0xf4, 0xe4, 0xfb, 0x0b, 0x69, 0x36};
    check::equal(win32::sentryDebugId(guid, 1), std::string("3249d99d-0c40-4931-8610-f4e4fb0b6936-1"),
                 "debug_id of a GUID with age 1");
    // The age is appended in hexadecimal without padding: 0x1a gives "-1a", where a decimal age
    // would have given "-26".
    check::equal(win32::sentryDebugId(guid, 0x1a),
                 std::string("3249d99d-0c40-4931-8610-f4e4fb0b6936-1a"),
                 "debug_id with a two-digit age");
    check::equal(win32::sentryCodeId(0x5ab38077, 0x9000), std::string("5AB380779000"),
                 "code_id: time stamp upper case, size lower case");
    // The time stamp is padded to eight digits, but the size is not: 0xabcd becomes 0000ABCD and
    // 0x1f000 stays 1f000. The f also shows the lower case of the size, which the digits of 0x9000
    // cannot.
    check::equal(win32::sentryCodeId(0x0000abcd, 0x1f000), std::string("0000ABCD1f000"),
                 "code_id keeps the time stamp's leading zeros");

    // The four bytes of the age all differ, so any mix-up of their order changes the value.
    const std::uint32_t age = 0x01020304, stamp = 0x5ab38077;
    const win32::RecordedId bytes = win32::recordBuildId(guid, age, stamp);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::optional<win32::RecordedIdentity> back = win32::parseRecordBuildId(view);
    check::that(back && back->guid == guid && back->age == age && back->timeDateStamp == stamp,
                "a record's build id gives back GUID, age and time stamp");
    // The round trip above would also pass if writer and parser shared a wrong layout, so two
    // bytes are checked by position. The GUID takes bytes 0 to 15, the age starts at 16 with its
    // lowest byte 04, and the time stamp starts at 20 with 77.
    check::that(bytes[16] == 0x04 && bytes[20] == 0x77,
                "the age and the time stamp follow the GUID little-endian");
    check::that(!win32::parseRecordBuildId(view.substr(0, 20)),
                "20 bytes (an ELF build id's length) are no PE identity");
}

// Checks that withoutHome puts ~ in place of the home folder, which keeps the user's name out of a
// path. Case, the direction of the slashes and a trailing backslash on the home folder make no
// difference to the match, and the rest of the path keeps its own slashes.
void homeFolders() {
    struct Row {
        const wchar_t* path;
        const wchar_t* home;
        const wchar_t* written;
    };
    // The match has to end at a folder boundary, or Ana would also match Anabel and leave
    // "~bel\x.dll". A bare drive such as C: and an empty home are no home folder, so the path
    // comes back unchanged.
    const Row rows[] = {
        {L"C:\\Users\\Ana\\AppData\\Local\\VARO\\varo-printer.exe", L"C:\\Users\\Ana",
         L"~\\AppData\\Local\\VARO\\varo-printer.exe"},
        {L"c:\\users\\ana\\x.dll", L"C:\\Users\\Ana\\", L"~\\x.dll"},
        {L"C:/Users/Ana/x.dll", L"C:\\Users\\Ana", L"~/x.dll"},
        {L"C:\\Users\\Ana", L"C:\\Users\\Ana", L"~"},
        {L"C:\\Users\\Anabel\\x.dll", L"C:\\Users\\Ana", L"C:\\Users\\Anabel\\x.dll"},
        {L"C:\\Windows\\System32\\ntdll.dll", L"C:\\Users\\Ana", L"C:\\Windows\\System32\\ntdll.dll"},
        {L"C:\\Windows\\System32\\ntdll.dll", L"C:", L"C:\\Windows\\System32\\ntdll.dll"},
        {L"C:\\x.dll", L"", L"C:\\x.dll"},
    };
    for (const Row& row : rows)
        check::equal(win32::withoutHome(row.path, row.home), std::wstring(row.written),
                     "home folder " + check::shown(std::wstring(row.home)) + " in " +
                         check::shown(std::wstring(row.path)));
}

// Checks the text written for the Run entry. The path is always quoted, because Windows splits an
// unquoted command line at blanks and could take C:\Program for the program.
void commandLines() {
    check::equal(win32::run_value::commandLine(L"C:\\Program Files\\VARO Printer\\varo-printer.exe",
                                               L"--started-at-login"),
                 std::wstring(L"\"C:\\Program Files\\VARO Printer\\varo-printer.exe\" "
                              L"--started-at-login"),
                 "Run command: the path quoted, the argument after it");
    // With no argument there must be no blank after the closing quote. This path contains no blank
    // itself, so the row also shows that the quotes do not depend on one.
    check::equal(win32::run_value::commandLine(L"C:\\VARO\\varo-printer.exe", L""),
                 std::wstring(L"\"C:\\VARO\\varo-printer.exe\""),
                 "Run command without an argument");
}

}  // namespace

// The groups share no data, so their order does not matter. A failed check does not end the run
// here, and the summary's result becomes the exit code.
int main() {
    jobVerdicts();
    withdrawals();
    printerStates();
    exceptionSignals();
    printerKinds();
    identities();
    homeFolders();
    commandLines();
    return check::summary();
}
