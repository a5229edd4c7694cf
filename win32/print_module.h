// What the stand-in's printer and the printer module (libq9print.so) share:
// the sheet a job prints on, the pages it drew, and the module's table of
// entries.  The module holds what is heavy (the PDF writer on libqpdf), so
// that a program that never prints never loads it: the stand-in loads it
// when the first printer device context is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q9win.h"

namespace q9win {

// ---- the device ---------------------------------------------------------------

// The sheet and the resolution a printer context prints at, chosen by its
// device name.  The printable area is the whole sheet.
struct PrinterSetup {
    const char *paperName = "Letter";
    double widthPoints = 612;  // the sheet in points (1/72 inch): the PDF media box
    double heightPoints = 792;
    int dpi = 300;               // the same across and down
    int32_t widthPixels = 2550;  // the sheet in device pixels, rounded to the nearest
    int32_t heightPixels = 3300;
};

// ---- what a job has drawn -------------------------------------------------------

// One DIB placed on a page, held the way the PDF stores the image: rows top
// row first, each RowBytes() long, pixels packed from the high bit of each
// byte; 1, 4 and 8 bits are indices into `palette`, 24 bits red, green, blue.
struct PlacedImage {
    // The device rectangle the image is stretched over; a negative width or
    // height mirrors it, as StretchDIBits does.
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t columns = 0, rows = 0;
    int bitsPerPixel = 24;
    std::vector<uint8_t> palette;  // red, green, blue, 2^bitsPerPixel entries for the indexed depths
    HGLOBAL samples = 0;           // a stand-in block of rows x RowBytes(), owned by the job

    uint64_t RowBytes() const { return (uint64_t(columns) * unsigned(bitsPerPixel) + 7) / 8; }
};

struct PrintedPage {
    std::vector<PlacedImage> images;  // in drawing order: later ones cover earlier ones
};

// The module's entries.  The module and the stand-in are built together, so
// the version only guards against a stale module left beside a newer stand-in.
constexpr uint32_t PRINT_MODULE_VERSION = 1;

struct PrintModuleApi {
    uint32_t version;
    // Writes the pages as a whole PDF document into `file` (a stand-in file
    // handle, written with WriteFile); false with a reason on any failure.
    bool (*writePdf)(const PrinterSetup &setup, const std::vector<PrintedPage> &pages, HANDLE file,
                     std::string *reason);
};

// The one symbol the module exports, giving its table.
#define PRINT_MODULE_ENTRY "q9print_ModuleApi"
typedef const PrintModuleApi *(*PrintModuleEntry)();

}  // namespace q9win
