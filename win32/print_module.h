// What the stand-in's printer and the printer module (libq9print.so) share:
// the sheet a job prints on, the images it placed, and the module's table of
// entries.  The module holds what is heavy (the PDF writer on libqpdf, the
// Group 4, Flate and JPEG coders of placed images, the submission to a CUPS
// queue), so that a program that never prints never loads it: the stand-in
// loads it when the first printer device context is made.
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

// How a placed image's samples are stored in the PDF file.
enum ImageCoding : uint8_t {
    CODING_FLATE = 0,   // lossless, any depth
    CODING_GROUP4 = 1,  // CCITT Group 4, 1-bit images
    CODING_DCT = 2,     // JPEG, 24-bit images when the job asks for it
};

// One DIB placed on a page.  Its samples are coded as it is placed and kept
// in the job's spool file, so that a job holds no copy of its images' pixels:
// rows top row first, pixels packed from the high bit of each byte; 1, 4 and
// 8 bits are indices into `palette`, 24 bits red, green, blue.
struct PlacedImage {
    // The device rectangle the image is stretched over; a negative width or
    // height mirrors it, as StretchDIBits does.
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t columns = 0, rows = 0;
    int bitsPerPixel = 24;
    std::vector<uint8_t> palette;  // red, green, blue, 2^bitsPerPixel entries for the indexed depths
    ImageCoding coding = CODING_FLATE;
    uint64_t spoolOffset = 0;  // where the coded samples start in the spool file
    uint64_t spoolBytes = 0;   // and how many there are

    uint64_t RowBytes() const { return (uint64_t(columns) * unsigned(bitsPerPixel) + 7) / 8; }
};

struct PrintedPage {
    std::vector<PlacedImage> images;  // in drawing order: later ones cover earlier ones
};

// What the document says of itself.
struct DocumentInfo {
    std::string title;     // the job's name: STARTDOC's input or the "title" setting
    std::string producer;  // the program and its version
};

// ---- the module's entries ---------------------------------------------------------

// The coder of one image being placed, the module's own.
struct ImageCoder;

// The module and the stand-in are built together, so the version only guards
// against a stale module left beside a newer stand-in.
constexpr uint32_t PRINT_MODULE_VERSION = 2;

struct PrintModuleApi {
    uint32_t version;
    // Starts coding `image` (its size, depth and palette set) into the spool
    // file `spool` (a descriptor open for appending): Group 4 for 1-bit
    // images, JPEG of `jpegQuality` (1-100) for 24-bit ones when it is not 0,
    // Flate otherwise.  Null with a reason on failure.
    ImageCoder *(*beginImage)(PlacedImage &image, int jpegQuality, int spool, std::string *reason);
    // Codes the next row, top row first (RowBytes() bytes as above).
    bool (*codeRow)(ImageCoder *coder, const uint8_t *row, std::string *reason);
    // Ends the coding: sets the image's coding and spool range, frees the
    // coder (also on failure).
    bool (*finishImage)(ImageCoder *coder, PlacedImage &image, std::string *reason);
    // Frees a coder without finishing it.
    void (*abandonImage)(ImageCoder *coder);
    // Writes the pages as a whole PDF document into `file` (a stand-in file
    // handle, written with WriteFile), the images' samples read from `spool`;
    // false with a reason on any failure.
    bool (*writePdf)(const PrinterSetup &setup, const std::vector<PrintedPage> &pages, int spool,
                     const DocumentInfo &info, HANDLE file, std::string *reason);
    // Sends a finished PDF document to the CUPS queue `queue` ("" for CUPS's
    // default destination) as a job named `title`; the job's id, or 0 with a
    // reason.
    int (*submitToQueue)(const void *pdf, size_t size, const std::string &queue, const std::string &title,
                         std::string *reason);
    // CUPS's default destination, "" when none is set.
    std::string (*defaultQueue)();
};

// The one symbol the module exports, giving its table.
#define PRINT_MODULE_ENTRY "q9print_ModuleApi"
typedef const PrintModuleApi *(*PrintModuleEntry)();

}  // namespace q9win
