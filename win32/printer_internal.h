// The stand-in's printer: a printer device context collects the pages of a
// job between STARTDOC and ENDDOC, and ENDDOC writes them as one PDF file at
// the port's path (driver "PDF") or sends it to the CUPS queue the port
// names (driver "CUPS").  Shared by the printer's sources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "print_module.h"
#include "q9win.h"

namespace q9win {

// ---- the device ---------------------------------------------------------------

constexpr int PRINTER_DPI_MIN = 72;
constexpr int PRINTER_DPI_MAX = 2400;

// The device name is read word by word: "Letter", "A4" or "Legal" (any case)
// chooses the paper, a number the resolution; other words name the device
// and choose nothing.  Letter at 300 dpi when nothing is chosen.  False for a
// resolution outside PRINTER_DPI_MIN..PRINTER_DPI_MAX or two of one kind.
bool ParsePrinterDevice(const char *device, PrinterSetup *setup);

// GetDeviceCaps of a printer context.
int PrinterDeviceCaps(const PrinterSetup &setup, int index);

// ---- what a job has drawn -------------------------------------------------------

// Empties the pages (their images' samples live in the job's spool file).
void FreePages(std::vector<PrintedPage> &pages);

// ---- a printer context's job ------------------------------------------------------

// What a printer context holds beside its device context record: its setup,
// the port (the PDF file's path) and the job in progress.
struct PrinterJob {
    PrinterSetup setup;
    std::string port;                // the PDF file's path, or the CUPS queue ("" its default)
    bool toQueue = false;            // driver "CUPS": the job goes to a queue, not a file
    RECT bounds{};                   // the last SET_BOUNDS rectangle (kept, not used for drawing)
    bool inDocument = false;         // between STARTDOC and ENDDOC or ABORTDOC
    std::vector<PrintedPage> pages;  // the frames ended so far
    PrintedPage current;             // what was drawn since the last frame ended
    int spool = -1;                  // the coded samples of the placed images, a file nobody else sees
    // Settings (q9win_SetPrinterSetting): the document's title, and the
    // JPEG quality true-colour images are stored at (0: lossless).
    std::string title;
    int jpegQuality = 0;
    // Why something drawn in this job could not be kept (its samples could
    // not be coded or spooled): the job's end then fails with it, rather
    // than print a page with a hole in it.
    std::string failure;
};

// Opens the job's spool file (a nameless file in $TMPDIR, else /tmp); false
// with a reason when it cannot be made.
bool OpenSpool(PrinterJob &job, std::string *reason);
// Closes it, with everything in it.
void CloseSpool(PrinterJob &job);

// The job of a live printer context of this driver, or null.
PrinterJob *FindPrinterJob(HDC dc);

// Places a DIB on the job's current page (StretchDIBits with SRCCOPY);
// returns the scan lines taken from the DIB, 0 when nothing was placed.
int PlaceDIB(PrinterJob &job, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
             int srcHeight, const void *bits, const BITMAPINFO *info, UINT colorUse, DWORD rop);

// Why the last ENDDOC of any printer context failed to write its file ("" after a success).
void SetPrinterFailure(const std::string &reason);
// The CUPS job id of the last ENDDOC of any printer context (0 when it went to a file or failed).
void SetPrinterJobId(DWORD id);

// ---- the PDF file -------------------------------------------------------------------

// The printer module, loaded on the first call and kept until the process
// ends; null when it cannot be loaded, with `reason` saying why.
const PrintModuleApi *PrintModule(std::string *reason);

// Writes the pages as a PDF file at `path` through the printer module: one
// page per PrintedPage with the sheet's media box, each image an image
// XObject at its own depth drawn at its device rectangle.  The file is put
// at `path` by ReplaceFile, so a failure leaves no partial file and whatever
// was at `path` before.  False on any failure; `reason` says what failed.
bool WritePdfFile(const PrinterJob &job, const std::string &path, std::string *reason);

// Sends the job as a PDF document to its CUPS queue; the job's id, or 0 with
// a reason.
int SubmitPdfJob(const PrinterJob &job, std::string *reason);

// The document's own description: its title and producer.
DocumentInfo JobDocumentInfo(const PrinterJob &job);

// Puts what `write` writes into a new stand-in file handle at `path`, whole
// or not at all: the new file is made beside path (a name nobody can guess
// or take first), synced, and then takes path's place, keeping the owner,
// group and mode of a file it replaces.  A device at path is written into
// once the output is whole, never replaced; a link or a folder there is
// refused.  On failure the new file is gone and path is as it was.  `write`
// returns false (with a reason) when it could not write everything.
bool ReplaceFile(const std::string &path, const std::function<bool(HANDLE file, std::string *reason)> &write,
                 std::string *reason);

}  // namespace q9win
