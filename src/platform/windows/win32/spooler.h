#pragma once
// The Windows spooler as the agent uses it: the printers there are, a document printed through
// GDI page by page from bitmaps (A4 in the report's orientation, the whole sheet, the document
// name as the job's name), and the job that StartDoc gives, followed with GetJob. Every call
// blocks: the agent makes them off its UI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job_status.h"

namespace win32 {

struct SpoolerPrinter {
    std::wstring name;
    std::wstring comment;
    std::wstring port;
    bool onServer = false;  // a connection to a print server's printer
    std::uint32_t status = 0;
    std::uint32_t attributes = 0;
};

struct PrinterListing {
    std::vector<SpoolerPrinter> printers;
    std::string error;  // empty when the spooler answered
};
PrinterListing listPrinters();

struct PrinterLookup {
    std::optional<SpoolerPrinter> printer;
    std::string error;  // when there is no printer: why
};
PrinterLookup readPrinter(std::wstring_view name);

// 32 bits a pixel in the order blue, green, red, unused (what QImage::Format_RGB32 holds),
// top row first, rows `stride` bytes apart.
struct Bitmap {
    const void* bits = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The document to print, one page at a time.
class PageSource {
public:
    virtual ~PageSource() = default;
    virtual int pageCount() const = 0;
    // The page's size in points, for its place on the sheet.
    virtual double pageWidth(int page) const = 0;
    virtual double pageHeight(int page) const = 0;
    // The page drawn at exactly width by height pixels; nothing when it cannot be. The bits stay
    // valid until the next call.
    virtual std::optional<Bitmap> render(int page, int width, int height) = 0;
};

struct SpoolResult {
    std::uint32_t jobId = 0;  // the spooler's, from StartDoc
    bool missingPrinter = false;
    std::string error;  // empty when the spooler holds the whole document
};

// Each page goes onto the whole sheet (the document carries its own margins), as large as fits
// without distortion, drawn at most at `maxDpi`: the printer's own resolution may be far finer
// than the page needs.
SpoolResult printPages(std::wstring_view printer, std::wstring_view documentName, bool landscape,
                       PageSource& pages, int maxDpi = 300);

// A submitted job, looked at one GetJob at a time on a printer handle of its own.
class JobWatch {
public:
    JobWatch(std::wstring printer, std::uint32_t jobId);
    ~JobWatch();
    JobWatch(const JobWatch&) = delete;
    JobWatch& operator=(const JobWatch&) = delete;

    struct Look {
        JobVerdict verdict;
        std::string error;  // the printer could not be asked at all
    };
    Look look();
    // Deletes the job if it has not begun to print; true when it was deleted.
    bool withdraw();

    std::uint32_t jobId() const { return _jobId; }

private:
    // The job's status; nothing when the spooler no longer has it. `error` is set when the
    // spooler could not be asked at all.
    std::optional<std::uint32_t> _status(std::string& error);

    std::wstring _printer;
    std::uint32_t _jobId;
    void* _handle = nullptr;
    std::string _openError;
    std::optional<std::uint32_t> _lastSeen;
    std::vector<unsigned char> _buffer;
};

}  // namespace win32
