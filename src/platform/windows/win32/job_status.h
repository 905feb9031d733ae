#pragma once
// What the spooler's status bits mean for the agent, decided in one place and without the
// spooler, so that every documented bit can be tried: a job's JOB_INFO Status, a printer's
// PRINTER_INFO_2 Status and Attributes, and the kind of connection its port name tells.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

struct JobVerdict {
    bool ended = false;
    bool printed = false;  // meaningful once ended

    bool operator==(const JobVerdict&) const = default;
};

// `now` is the job's status as GetJob gives it, or nothing when the spooler no longer has the
// job; `lastSeen` the status of the look before, or nothing when there was none. The spooler
// drops a printed job unless it keeps printed documents, so a job that goes away counts as
// printed unless the last look saw it in trouble or being deleted. A job in error, paused or
// waiting for paper can still print once somebody sees to the printer: only the follower's time
// limit ends that wait.
JobVerdict judgeJob(std::optional<std::uint32_t> lastSeen, std::optional<std::uint32_t> now);

// Whether a job may still be taken back without cutting a page in half.
bool mayWithdraw(std::uint32_t status);

// A printer's state in the terms the agent already reads from CUPS: IPP's printer-state (0 when
// the spooler cannot tell, 3 idle, 4 processing, 5 stopped), whether it takes jobs, and
// printer-state-reasons keywords ("paused", "offline", "media-empty", ...).
struct PrinterReading {
    int ippState = 0;
    bool acceptingJobs = true;
    std::vector<std::string> reasons;

    bool operator==(const PrinterReading&) const = default;
};
PrinterReading readPrinterStatus(std::uint32_t status, std::uint32_t attributes);

// How a printer is attached, from its port name ("USB001", "IP_10.0.0.5", "WSD-...") and
// whether it is a connection to a print server: "usb", "socket", "wsd", "network", ... Never
// the name or the address itself, so error reports may carry it; empty when not known.
std::string printerKind(std::wstring_view portName, bool onServer);

}  // namespace win32
