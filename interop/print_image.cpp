// Printing an image: it goes out as a DIB, stretched over a rectangle given
// in hundredths of an inch.  An image's rows are laid out as a DIB's rows
// are, so the printer is handed the image's own pixel block described by a
// top-down DIB header, and no copy of a large image is ever made; only when
// that cannot be done (rows padded otherwise) is a packed DIB copied out.
#include <climits>
#include <cstring>

#include "core/codec_status.h"
#include "core/locked_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"
#include "formats/bmp/dib_layout.h"
#include "interop/print.h"

namespace q9 {

int32_t HundredthsToDevice(uint32_t value, int32_t dpi) {
    // Splitting off the whole inches keeps the division exact for them: 250 at 300 dpi gives 2 x
    // 300 + 50 x 300 / 100 = 750.
    int64_t pixels = int64_t(value / 100) * dpi + int64_t(value % 100) * dpi / 100;
    return pixels > INT32_MAX ? INT32_MAX : int32_t(pixels);
}

bool CompleteSize(uint32_t *width, uint32_t *height, int32_t dibWidth, int32_t dibHeight) {
    if (*width == 0 && *height == 0) return false;
    // The DIB's sides are positive (it was just made from an image).
    if (*height == 0 && dibWidth > 0) {
        // The product of two 32-bit values needs 64 bits. A width of 400 for an 800 x 600 DIB
        // gives 400 x 600 / 800 = 300; when both sizes are given, neither branch runs and the
        // proportion may change.
        uint64_t follows = uint64_t(*width) * uint32_t(dibHeight) / uint32_t(dibWidth);
        *height = follows > UINT32_MAX ? UINT32_MAX : uint32_t(follows);
    } else if (*width == 0 && dibHeight > 0) {
        uint64_t follows = uint64_t(*height) * uint32_t(dibWidth) / uint32_t(dibHeight);
        *width = follows > UINT32_MAX ? UINT32_MAX : uint32_t(follows);
    }
    return true;
}

bool ReadDIBHeader(HGLOBAL dib, DibLayout *layout) {
    LockedBlock<uint8_t> block(dib);
    if (!block.ok() || ReadDibLayout(block.get(), GlobalSize(dib), layout) != CODEC_OK) return false;
    BITMAPINFOHEADER &header = Printing().dibHeader;
    std::memcpy(&header, block.get(), sizeof header);
    if (header.biSizeImage == 0) header.biSizeImage = DWORD(layout->bitsBytes);
    if (header.biClrUsed == 0) header.biClrUsed = layout->storedEntries;
    return true;
}

bool PrintDIB(HGLOBAL dib, const DibLayout &layout, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
    LockedBlock<uint8_t> block(dib);
    if (!block.ok()) return true;
    const int32_t columns = int32_t(layout.width), rows = int32_t(layout.height);
    int lines = StretchDIBits(dc, x, y, width, height, 0, 0, columns, rows, block.get() + layout.bitsOffset,
                              reinterpret_cast<const BITMAPINFO *>(block.get()), DIB_RGB_COLORS, SRCCOPY);
    return lines < rows;
}

namespace {

const char PRINTER_REFUSED[] = "the printer could not take an image (out of memory, or too large)";

// Whether q9_CopyImageToDIB failed for its arguments (no image, a rectangle
// outside it) rather than for want of memory or a lock.
bool CallersMistake(ImageHandle image, const RECT *rect) {
    LockedImage record(image);
    if (!record.ok()) return record.fault() != IMAGE_LOCK_FAILED;
    WorkingArea area;
    return !FindWorkingArea(*record, rect, &area);
}

// A DIB header and full colour table in front of an image's own rows.
struct DirectDib {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
};

enum DirectResult { DIRECT_PRINTED, DIRECT_SIZE_ZERO, DIRECT_NOT_TAKEN, DIRECT_NOT_POSSIBLE };

// Prints the image straight from its pixel block: the same pixels, depth and
// colour table the packed DIB of q9_CopyImageToDIB would carry.
DirectResult PrintDirect(ImageHandle image, const RECT *rect, HDC dc, uint32_t left, uint32_t top, uint32_t width,
                         uint32_t height) {
    LockedImage record(image);
    if (!record.ok()) return DIRECT_NOT_POSSIBLE;
    WorkingArea area;
    if (!FindWorkingArea(*record, rect, &area)) return DIRECT_NOT_POSSIBLE;
    const uint32_t bitCount = record->bitsPerPixel;
    if (DibRowBytes(record->width, bitCount) != record->rowBytes || record->height > uint32_t(INT32_MAX))
        return DIRECT_NOT_POSSIBLE;
    if (!record.LockPixels()) return DIRECT_NOT_POSSIBLE;

    DirectDib dib{};
    const uint32_t entries = DibFullTableEntries(bitCount);
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = int32_t(record->width);
    dib.header.biHeight = -int32_t(record->height);  // the image's rows run top-down
    dib.header.biPlanes = 1;
    dib.header.biBitCount = uint16_t(bitCount);
    dib.header.biCompression = BI_RGB;
    dib.header.biXPelsPerMeter = record->xResolution;
    dib.header.biYPelsPerMeter = record->yResolution;
    dib.header.biClrUsed = entries;
    if (entries) {
        // A grey image without a palette of its own goes out with the ramp.
        if (record->kind == IMAGE_GRAY && record->paletteState == PALETTE_EMPTY)
            FillGrayRamp(dib.table, 256);
        else
            CopyPalette(dib.table, record->palette, entries);
    }
    // The library-wide header copy describes what is printed, as a packed
    // DIB of the area would.
    BITMAPINFOHEADER &copy = Printing().dibHeader;
    copy = dib.header;
    copy.biWidth = int32_t(area.width);
    copy.biHeight = int32_t(area.height);
    copy.biSizeImage = DWORD(DibRowBytes(area.width, bitCount) * area.height);
    if (!CompleteSize(&width, &height, copy.biWidth, copy.biHeight)) return DIRECT_SIZE_ZERO;
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    int32_t deviceWidth = HundredthsToDevice(width, dpiX), deviceHeight = HundredthsToDevice(height, dpiY);
    // Less than a device pixel across or down: nothing would show.
    if (deviceWidth == 0 || deviceHeight == 0) return DIRECT_SIZE_ZERO;
    int lines =
        StretchDIBits(dc, HundredthsToDevice(left, dpiX), HundredthsToDevice(top, dpiY), deviceWidth, deviceHeight,
                      int32_t(area.left), int32_t(area.top), int32_t(area.width), int32_t(area.height), record.pixels(),
                      reinterpret_cast<const BITMAPINFO *>(&dib), DIB_RGB_COLORS, SRCCOPY);
    return lines < int32_t(area.height) ? DIRECT_NOT_TAKEN : DIRECT_PRINTED;
}

}  // namespace

}  // namespace q9

using namespace q9;

extern "C" {

int32_t Q9API q9_PrintImage(ImageHandle image, const RECT *rect, HDC dc, uint32_t left, uint32_t top, uint32_t width,
                            uint32_t height) {
    switch (PrintDirect(image, rect, dc, left, top, width, height)) {
    case DIRECT_PRINTED: return 0;
    case DIRECT_SIZE_ZERO: return 2;
    case DIRECT_NOT_TAKEN: NoteFailedPrint(dc, PRINTER_REFUSED); return 1;
    case DIRECT_NOT_POSSIBLE: break;
    }
    OwnedBlock dib(q9_CopyImageToDIB(image, rect));
    if (!dib) {
        // No image, or a rectangle outside it, is the caller's to know; a
        // DIB that could not be made for want of memory spoils the job too.
        if (!CallersMistake(image, rect))
            NoteFailedPrint(dc, "an image could not be turned into a DIB (out of memory)");
        return 1;
    }
    DibLayout layout;
    if (!ReadDIBHeader(dib.get(), &layout)) {
        NoteFailedPrint(dc, "an image's DIB could not be locked");
        return 1;
    }
    if (!CompleteSize(&width, &height, int32_t(layout.width), int32_t(layout.height))) return 2;
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    int32_t deviceWidth = HundredthsToDevice(width, dpiX), deviceHeight = HundredthsToDevice(height, dpiY);
    // Less than a device pixel across or down: nothing would show.
    if (deviceWidth == 0 || deviceHeight == 0) return 2;
    if (PrintDIB(dib.get(), layout, dc, HundredthsToDevice(left, dpiX), HundredthsToDevice(top, dpiY), deviceWidth,
                 deviceHeight)) {
        NoteFailedPrint(dc, PRINTER_REFUSED);
        return 1;
    }
    return 0;
}

}  // extern "C"
