/*
 * Lists and reads printers, prints rendered pages through GDI and follows a job in the spooler.
 * printPages opens the printer, settles the page settings, draws one bitmap per page and returns
 * the spooler's job id; a JobWatch made with that id can then look at the job or withdraw it. What
 * a status means is left to judgeJob and mayWithdraw. Failures come back as text in the results,
 * and small owner structs close handles on every way out.
 */
#include "spooler.h"

#include <windows.h>

#include <winspool.h>

#include <algorithm>
#include <cmath>

#include "text.h"

namespace win32 {

namespace {

// Owns the handle for one scope; a copy would close it twice.
struct PrinterHandle {
    HANDLE handle = nullptr;
    ~PrinterHandle() {
        if (handle) ClosePrinter(handle);
    }
};

struct DeviceContext {
    HDC dc = nullptr;
    ~DeviceContext() {
        if (dc) DeleteDC(dc);
    }
};

std::wstring orEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

// Copies everything out, because the strings of a PRINTER_INFO_2W lie in the caller's buffer and
// go with it. Text the spooler leaves null becomes empty.
SpoolerPrinter fromInfo(const PRINTER_INFO_2W& info) {
    SpoolerPrinter printer;
    printer.name = orEmpty(info.pPrinterName);
    printer.comment = orEmpty(info.pComment);
    printer.port = orEmpty(info.pPortName);
    printer.onServer = info.pServerName && *info.pServerName;
    printer.status = info.Status;
    printer.attributes = info.Attributes;
    return printer;
}

std::string openError(DWORD code) {
    return code == ERROR_INVALID_PRINTER_NAME
               ? "there is no such printer"
               : "the printer cannot be opened: " + systemErrorText(code);
}

// The printer's own defaults with A4 and the orientation on top, as its driver accepts them.
std::vector<unsigned char> pageSettings(HANDLE printer, std::wstring& name, bool landscape) {
    // With no mode flags the call gives the size needed. It has to be asked for, since a driver
    // may keep private data behind the DEVMODEW and sizeof would be too small.
    const LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    if (size <= 0) return {};
    std::vector<unsigned char> defaults(static_cast<size_t>(size));
    auto* mode = reinterpret_cast<DEVMODEW*>(defaults.data());
    if (DocumentPropertiesW(nullptr, printer, name.data(), mode, nullptr, DM_OUT_BUFFER) != IDOK)
        return {};
    // The driver heeds just the fields flagged here, so setting the values without the flags could
    // have no effect.
    mode->dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
    mode->dmPaperSize = DMPAPER_A4;
    mode->dmOrientation = short(landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT);
    std::vector<unsigned char> merged(static_cast<size_t>(size));
    // The driver merges the wishes into a full set it can work with. If it refuses, the edited
    // defaults are used as they are; the earlier failures return nothing, and the printer then
    // runs on its own settings.
    if (DocumentPropertiesW(nullptr, printer, name.data(), reinterpret_cast<DEVMODEW*>(merged.data()),
                            mode, DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK)
        return defaults;
    return merged;
}

struct Placement {
    int x, y, width, height;  // device units, from the printable area's corner
};

// Fits the page into the whole sheet, keeps its proportions and centres it. A 500 x 1000 page on a
// 5000 x 7000 sheet is scaled by min(10, 7) = 7 to 3500 x 7000. With offsets of 100 it lands at x
// = 750 - 100 = 650 and y = 0 - 100 = -100: negative values reach into the margin that cannot be
// printed.
Placement placeOnSheet(HDC dc, double pageWidth, double pageHeight) {
    const int sheetWidth = GetDeviceCaps(dc, PHYSICALWIDTH);
    const int sheetHeight = GetDeviceCaps(dc, PHYSICALHEIGHT);
    const double scale = std::min(sheetWidth / pageWidth, sheetHeight / pageHeight);
    const int width = int(std::lround(pageWidth * scale));
    const int height = int(std::lround(pageHeight * scale));
    // Drawing starts where the printer can print, not at the sheet's edge.
    return {(sheetWidth - width) / 2 - GetDeviceCaps(dc, PHYSICALOFFSETX),
            (sheetHeight - height) / 2 - GetDeviceCaps(dc, PHYSICALOFFSETY), width, height};
}

// Gives an empty string on success, else the reason, which printPages puts after the page number.
// The page is rendered and checked before StartPage, so a bad bitmap is found before the printer
// is given the page.
std::string printPage(HDC dc, PageSource& pages, int page, int maxDpi) {
    const double pageWidth = pages.pageWidth(page);
    const double pageHeight = pages.pageHeight(page);
    // Written as a negation so that NaN is refused too; a zero size would divide by zero in
    // placeOnSheet.
    if (!(pageWidth > 0 && pageHeight > 0)) return "it has no size";
    const Placement place = placeOnSheet(dc, pageWidth, pageHeight);
    const int dpi = std::max(1, GetDeviceCaps(dc, LOGPIXELSX));
    // Limits the bitmap, not the printed size: at 600 dpi with a limit of 300 the scale is 0.5, so
    // an area 4000 wide is rendered 2000 wide and stretched back. A printer below the limit gets
    // its own resolution, never more.
    const double scale = std::min(1.0, double(maxDpi) / dpi);
    const int width = std::max(1, int(std::lround(place.width * scale)));
    const int height = std::max(1, int(std::lround(place.height * scale)));
    const std::optional<Bitmap> bitmap = pages.render(page, width, height);
    // The sizes must match exactly, because StretchDIBits goes by the header below and would read
    // past a smaller bitmap.
    if (!bitmap || !bitmap->bits || bitmap->width != width || bitmap->height != height)
        return "it cannot be rendered";
    // A DIB's rows follow one another; 32-bit rows need no padding.
    if (bitmap->stride != width * 4) return "its bitmap has an unexpected layout";

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    // At 32 bits this means blue, green, red and a fourth byte that is ignored, so transparency
    // has no effect on paper.
    info.bmiHeader.biCompression = BI_RGB;
    if (StartPage(dc) <= 0) return "the printer did not take it: " + systemErrorText(GetLastError());
    // HALFTONE averages pixels when scaling instead of dropping them. Windows asks for the brush
    // origin to be set after it, or the pattern may be misaligned.
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    const int lines = StretchDIBits(dc, place.x, place.y, place.width, place.height, 0, 0, width,
                                    height, bitmap->bits, &info, DIB_RGB_COLORS, SRCCOPY);
    if (lines == 0 || lines == int(GDI_ERROR))
        return "it could not be drawn: " + systemErrorText(GetLastError());
    if (EndPage(dc) <= 0) return "the printer did not take it: " + systemErrorText(GetLastError());
    return {};
}

}  // namespace

PrinterListing listPrinters() {
    PrinterListing listing;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    // Expected to fail; it is called for `needed`.
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<unsigned char> buffer(std::max<DWORD>(needed, 1));
    // A printer added between the two calls makes the second one ask for more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (EnumPrintersW(flags, nullptr, 2, buffer.data(), DWORD(buffer.size()), &needed,
                          &count)) {
            const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
            for (DWORD i = 0; i < count; ++i) listing.printers.push_back(fromInfo(infos[i]));
            return listing;
        }
        const DWORD error = GetLastError();
        // Just a buffer that is too small is worth another try, with the size the failed call
        // reported. After three tries it gives up, so a list that keeps growing cannot hold the
        // caller forever.
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            listing.error = "the spooler did not list its printers: " + systemErrorText(error);
            return listing;
        }
        buffer.resize(needed);
    }
    listing.error = "the spooler's list of printers kept changing";
    return listing;
}

PrinterLookup readPrinter(std::wstring_view name) {
    PrinterLookup lookup;
    // OpenPrinterW takes a pointer to writable, NUL-terminated text, which a string_view cannot
    // give.
    std::wstring printerName(name);
    PrinterHandle printer;
    if (!OpenPrinterW(printerName.data(), &printer.handle, nullptr)) {
        lookup.error = openError(GetLastError());
        return lookup;
    }
    DWORD needed = 0;
    GetPrinterW(printer.handle, 2, nullptr, 0, &needed);
    std::vector<unsigned char> buffer(std::max<DWORD>(needed, 1));
    if (!GetPrinterW(printer.handle, 2, buffer.data(), DWORD(buffer.size()), &needed)) {
        lookup.error = "the printer's state cannot be read: " + systemErrorText(GetLastError());
        return lookup;
    }
    // Set on this path alone, so a lookup holds either a printer or an error.
    lookup.printer = fromInfo(*reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data()));
    return lookup;
}

SpoolResult printPages(std::wstring_view printer, std::wstring_view documentName, bool landscape,
                       PageSource& pages, int maxDpi) {
    SpoolResult result;
    std::wstring name(printer);
    PrinterHandle handle;
    if (!OpenPrinterW(name.data(), &handle.handle, nullptr)) {
        const DWORD code = GetLastError();
        // Tells a printer that does not exist from one that cannot be opened just now, so that
        // callers need not read the text.
        result.missingPrinter = code == ERROR_INVALID_PRINTER_NAME;
        result.error = openError(code);
        return result;
    }
    if (pages.pageCount() < 1) {
        result.error = "the document has no pages";
        return result;
    }
    std::vector<unsigned char> settings = pageSettings(handle.handle, name, landscape);
    // Declared after the printer's handle and so destroyed before it: the device context goes
    // first.
    DeviceContext device;
    device.dc = CreateDCW(L"WINSPOOL", name.c_str(), nullptr,
                          settings.empty() ? nullptr
                                           : reinterpret_cast<const DEVMODEW*>(settings.data()));
    if (!device.dc) {
        result.error = "the printer cannot be drawn on: " + systemErrorText(GetLastError());
        return result;
    }
    const std::wstring title(documentName);
    DOCINFOW document{};
    document.cbSize = sizeof document;
    document.lpszDocName = title.c_str();
    const int job = StartDocW(device.dc, &document);
    if (job <= 0) {
        result.error = "the spooler refused the document: " + systemErrorText(GetLastError());
        return result;
    }
    // Stored before any page is drawn, so results that fail later still carry the id. An id alone
    // therefore does not mean success; `error` must be empty as well.
    result.jobId = std::uint32_t(job);
    for (int page = 0; page < pages.pageCount(); ++page) {
        if (std::string problem = printPage(device.dc, pages, page, maxDpi); !problem.empty()) {
            // Half a document must not print.
            AbortDoc(device.dc);
            // Pages count from 0 here and from 1 in the message, so a failure in the first one
            // reads "page 1: ...".
            result.error = "page " + std::to_string(page + 1) + ": " + problem;
            return result;
        }
    }
    if (EndDoc(device.dc) <= 0) {
        result.error = "the spooler did not take the document: " + systemErrorText(GetLastError());
        return result;
    }
    return result;
}

JobWatch::JobWatch(std::wstring printer, std::uint32_t jobId)
    : _printer(std::move(printer)), _jobId(jobId), _buffer(1024) {
    // A constructor has no result to give, so a failed open is kept as text and every look reports
    // it.
    HANDLE handle = nullptr;
    if (OpenPrinterW(_printer.data(), &handle, nullptr))
        _handle = handle;
    else
        _openError = openError(GetLastError());
}

JobWatch::~JobWatch() {
    if (_handle) ClosePrinter(static_cast<HANDLE>(_handle));
}

// Nothing has two meanings: with `error` empty the spooler no longer has the job, with `error` set
// its state could not be read. Callers that care must check `error` first.
std::optional<std::uint32_t> JobWatch::_status(std::string& error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD needed = 0;
        if (GetJobW(static_cast<HANDLE>(_handle), _jobId, 1, _buffer.data(), DWORD(_buffer.size()),
                    &needed))
            return reinterpret_cast<const JOB_INFO_1W*>(_buffer.data())->Status;
        const DWORD code = GetLastError();
        // What GetJob answers for a job id the spooler does not hold (any more); Wine answers
        // with an invalid handle once EndDoc has passed the job on.
        if (code == ERROR_INVALID_PARAMETER || code == ERROR_INVALID_HANDLE) return std::nullopt;
        if (code != ERROR_INSUFFICIENT_BUFFER) {
            error = "the job's state cannot be read: " + systemErrorText(code);
            return std::nullopt;
        }
        // At least doubles, so 1024 becomes 2048 even if the reported size is smaller. The buffer
        // is a member and keeps its size for later looks.
        _buffer.resize(std::max<size_t>(needed, _buffer.size() * 2));
    }
    error = "the job's state kept growing";
    return std::nullopt;
}

JobWatch::Look JobWatch::look() {
    Look look;
    if (!_handle) {
        look.error = _openError;
        return look;
    }
    const std::optional<std::uint32_t> now = _status(look.error);
    // An unreadable state must not reach judgeJob, which would take the missing status for a job
    // that has gone. The last status stays as it was for the next look.
    if (!look.error.empty()) return look;
    // Judged before _lastSeen is updated, since the verdict needs the status of the look before.
    // When the job has gone, that status is kept, so looking again hands over the same pair.
    look.verdict = judgeJob(_lastSeen, now);
    if (now) _lastSeen = now;
    return look;
}

bool JobWatch::withdraw() {
    if (!_handle) return false;
    std::string error;
    // Asks afresh instead of using _lastSeen, because the job may have begun to print since the
    // last look. A job that has gone or cannot be read is not withdrawn.
    const std::optional<std::uint32_t> now = _status(error);
    if (!now || !mayWithdraw(*now)) return false;
    // Level 0 with no data sends the command alone and leaves the job's other settings untouched.
    // True means the spooler took the request.
    return SetJobW(static_cast<HANDLE>(_handle), _jobId, 0, nullptr, JOB_CONTROL_DELETE);
}

}  // namespace win32
