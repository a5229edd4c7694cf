// Printing: jobs on a given or the default printer, images placed on the
// page in hundredths of an inch through a packed DIB.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/bmp/dib_layout.h"
#include "q9img.h"

namespace q9 {

// A printer context whose job lost an image: q9_PrintImage could not make,
// lock or hand over its DIB.  The job's end then drops the job and fails
// with the reason, so that no file passes for a job that missed a part.
struct FailedPrintJob {
    HDC dc;
    char reason[120];
};

// What printing keeps between calls, overwritten by each one: the page
// bounds sent with SET_BOUNDS, the header of the DIB being printed and the
// profile text the default printer was read from; and the jobs that failed
// until they end.
struct PrintState {
    RECT pageBounds;
    BITMAPINFOHEADER dibHeader;
    char profileBuffer[80];
    std::vector<FailedPrintJob> failedJobs;
};

PrintState &Printing();

// Records that the job on a printer context lost an image (the first reason
// stands); nothing for a context that is no printer.
void NoteFailedPrint(HDC dc, const char *reason);

// The default printer's three parts as the profile gives them: the device
// name is the text up to the first comma (blanks and all); the driver and
// the port follow, each ended by a comma or a blank.  False when a part is
// missing.  The parts point into `text`, which is cut up.
bool SplitPrinterProfile(char *text, const char **device, const char **driver, const char **port);

// A device context for the profile's default printer ([windows] device=),
// or 0 when the profile lacks a part, the value is longer than the profile
// buffer holds, or the context cannot be made.
HDC OpenDefaultPrinter();

// The page bounds of a printer: its printable area less half an inch on
// every side, in device pixels.
RECT PageBounds(HDC dc);

// Hundredths of an inch as device pixels at `dpi`: (v / 100) x dpi +
// ((v mod 100) x dpi) / 100, integer division; INT32_MAX when it would
// not fit.
int32_t HundredthsToDevice(uint32_t value, int32_t dpi);

// The proportion rule: a size given as 0 follows from the other and the
// DIB's sides.  False when both are 0.
bool CompleteSize(uint32_t *width, uint32_t *height, int32_t dibWidth, int32_t dibHeight);

// Reads a DIB block's header with the one DIB reader and copies it into the
// printing state, a biSizeImage of 0 there becoming the rows' size and a
// biClrUsed of 0 the colour count stored.  False when the block cannot be
// locked or its header is refused.
bool ReadDIBHeader(HGLOBAL dib, DibLayout *layout);

// Stretches the whole DIB over the device rectangle with SRCCOPY; true when
// fewer lines than the DIB's height were drawn.
bool PrintDIB(HGLOBAL dib, const DibLayout &layout, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace q9
