// The spooler through the Win32 core, the way the printing service uses it.
//   spooler_test missing                         an unknown printer is told as such
//   spooler_test list QUEUE                      the printer list holds QUEUE, with its state
//   spooler_test print QUEUE portrait|landscape DOCUMENT
//                                                one page with a mark near its top left corner,
//                                                printed through GDI and followed to its end
//   spooler_test mark PGM portrait|landscape     the page as it came out (rendered by
//                                                pdftoppm): the mark where the orientation puts it

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "check.h"
#include "spooler.h"

namespace {

// Where the mark lies on the page, in fractions of its width and height.
constexpr double kMarkLeft = 0.10, kMarkRight = 0.40, kMarkTop = 0.08, kMarkBottom = 0.18;
constexpr double kTolerance = 0.02;
constexpr double kShortSide = 595.275590551181, kLongSide = 841.8897637795275;

// One white A4 page with a black block, drawn at whatever size the core asks for.
class MarkedPage final : public win32::PageSource {
public:
    explicit MarkedPage(bool landscape) : _landscape(landscape) {}
    int pageCount() const override { return 1; }
    double pageWidth(int) const override { return _landscape ? kLongSide : kShortSide; }
    double pageHeight(int) const override { return _landscape ? kShortSide : kLongSide; }
    std::optional<win32::Bitmap> render(int, int width, int height) override {
        _pixels.assign(size_t(width) * size_t(height), 0x00ffffff);
        for (int y = int(kMarkTop * height); y < int(kMarkBottom * height); ++y)
            for (int x = int(kMarkLeft * width); x < int(kMarkRight * width); ++x)
                _pixels[size_t(y) * size_t(width) + size_t(x)] = 0;
        requested = {width, height};
        return win32::Bitmap{_pixels.data(), width, height, width * 4};
    }
    std::pair<int, int> requested;

private:
    bool _landscape;
    std::vector<std::uint32_t> _pixels;
};

void missing() {
    const std::wstring name = L"VARO no such printer " + std::to_wstring(GetCurrentProcessId());
    MarkedPage page(false);
    const win32::SpoolResult result = win32::printPages(name, L"nothing", false, page);
    check::that(result.missingPrinter, "printing on an unknown printer says it is missing");
    check::equal(result.error, std::string("there is no such printer"), "and why");
    check::equal(result.jobId, 0u, "no job was made");
    const win32::PrinterLookup lookup = win32::readPrinter(name);
    check::that(!lookup.printer && !lookup.error.empty(),
                "its state cannot be read: " + check::shown(lookup.error));
    win32::JobWatch watch(name, 1);
    check::that(!watch.look().error.empty(), "a job on it cannot be followed");
}

void list(const std::wstring& queue) {
    const win32::PrinterListing listing = win32::listPrinters();
    check::equal(listing.error, std::string(), "the spooler lists its printers");
    std::string names;
    bool found = false;
    for (const win32::SpoolerPrinter& printer : listing.printers) {
        names += (names.empty() ? "" : ", ") + check::shown(printer.name);
        found = found || printer.name == queue;
    }
    check::that(found, "the list holds " + check::shown(queue) + ": " + names);
    const win32::PrinterLookup lookup = win32::readPrinter(queue);
    if (!check::that(lookup.printer.has_value(), "its state can be read" +
                                                     (lookup.error.empty() ? "" : ": " + lookup.error)))
        return;
    const win32::PrinterReading reading =
        win32::readPrinterStatus(lookup.printer->status, lookup.printer->attributes);
    std::printf("port %s, kind %s, status 0x%x, attributes 0x%x, state %d\n",
                win32::narrowed(lookup.printer->port).c_str(),
                win32::printerKind(lookup.printer->port, lookup.printer->onServer).c_str(),
                unsigned(lookup.printer->status), unsigned(lookup.printer->attributes),
                reading.ippState);
    check::that(reading.ippState != 5, "it is not stopped");
}

void print(const std::wstring& queue, bool landscape, const std::wstring& document) {
    MarkedPage page(landscape);
    const win32::SpoolResult result = win32::printPages(queue, document, landscape, page);
    check::equal(result.error, std::string(), "the spooler takes the page");
    check::that(result.jobId > 0, "StartDoc gives a job id: " + std::to_string(result.jobId));
    const auto [width, height] = page.requested;
    check::that(landscape ? width > height : height > width,
                "the page is rendered in its orientation: " + std::to_string(width) + " x " +
                    std::to_string(height));
    // A4 at most at 300 dpi: 2480 by 3508 pixels.
    check::that(std::max(width, height) <= 3508 + 2, "no finer than 300 dpi");
    if (result.jobId == 0) return;
    std::printf("job %u\n", unsigned(result.jobId));

    win32::JobWatch watch(queue, result.jobId);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    win32::JobWatch::Look look;
    do {
        look = watch.look();
        if (look.verdict.ended || !look.error.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    } while (std::chrono::steady_clock::now() < deadline);
    check::equal(look.error, std::string(), "the job can be followed");
    check::that(look.verdict.ended && look.verdict.printed, "the job ends printed");
}

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
};

std::optional<Gray> readPgm(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string magic;
    int maximum = 0;
    Gray image;
    file >> magic >> image.width >> image.height >> maximum;
    file.get();
    if (!file || magic != "P5" || maximum != 255 || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    image.pixels.resize(size_t(image.width) * size_t(image.height));
    file.read(reinterpret_cast<char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
    if (!file) return std::nullopt;
    return image;
}

struct Box {
    double left, right, top, bottom;
};

// Where the mark must be on the sheet that came out. A landscape page comes either on a sheet
// that is itself landscape, or, as a printer feeds A4 upright, turned a quarter to the left on
// an upright sheet: its top edge along the sheet's left edge. (Ghostscript turns the sheet itself
// only where the page holds text to tell it which way is up; a bitmap holds none.)
Box expectedMark(bool landscape, bool sheetLandscape) {
    if (!landscape || sheetLandscape) return {kMarkLeft, kMarkRight, kMarkTop, kMarkBottom};
    return {kMarkTop, kMarkBottom, 1 - kMarkRight, 1 - kMarkLeft};
}

void mark(const std::wstring& pgm, bool landscape) {
    const std::optional<Gray> image = readPgm(pgm);
    if (!check::that(image.has_value(), "the rendered page can be read: " + check::shown(pgm)))
        return;
    const bool sheetLandscape = image->width > image->height;
    const std::string sheet = std::to_string(image->width) + " x " + std::to_string(image->height);
    if (landscape)
        std::printf("a landscape page on a %s sheet (%s)\n",
                    sheetLandscape ? "landscape" : "portrait", sheet.c_str());
    else
        check::that(!sheetLandscape, "a portrait page on a portrait sheet: " + sheet);
    int left = image->width, right = -1, top = image->height, bottom = -1;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (image->pixels[size_t(y) * size_t(image->width) + size_t(x)] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (!check::that(right >= 0, "the page holds the mark")) return;
    const double w = image->width, h = image->height;
    const Box box = expectedMark(landscape, sheetLandscape);
    const double found[] = {left / w, (right + 1) / w, top / h, (bottom + 1) / h};
    const double expected[] = {box.left, box.right, box.top, box.bottom};
    const char* names[] = {"left", "right", "top", "bottom"};
    for (int i = 0; i < 4; ++i) {
        char text[160];
        std::snprintf(text, sizeof text, "the mark's %s edge at %.3f of the sheet (expected %.3f)",
                      names[i], found[i], expected[i]);
        check::that(std::abs(found[i] - expected[i]) <= kTolerance, text);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"missing" && argc == 2) {
        missing();
    } else if (mode == L"list" && argc == 3) {
        list(argv[2]);
    } else if (mode == L"print" && argc == 5) {
        print(argv[2], std::wstring(argv[3]) == L"landscape", argv[4]);
    } else if (mode == L"mark" && argc == 4) {
        mark(argv[2], std::wstring(argv[3]) == L"landscape");
    } else {
        std::printf("usage: spooler_test missing | list QUEUE | print QUEUE portrait|landscape "
                    "DOCUMENT | mark PGM portrait|landscape\n");
        return 2;
    }
    return check::summary();
}
