// Printing an image: it goes out as a DIB, stretched over a rectangle given
// in hundredths of an inch.  An image's rows are laid out as a DIB's rows
// are, so the printer is handed the image's own pixel block described by a
// top-down DIB header, and no copy of a large image is ever made; only when
// that cannot be done (rows padded otherwise) is a packed DIB copied out.
#include <climits>
#include <cstring>

#include "core/locked_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"
#include "formats/bmp/dib_layout.h"
#include "interop/print.h"

namespace q9 {

int32_t HundredthsToDevice(uint32_t value, int32_t dpi) {
    int64_t pixels = int64_t(value / 100) * dpi + int64_t(value % 100) * dpi / 100;
    return pixels > INT32_MAX ? INT32_MAX : int32_t(pixels);
}

bool CompleteSize(uint32_t *width, uint32_t *height, int32_t dibWidth, int32_t dibHeight) {
    if (*width == 0 && *height == 0) return false;
    // The DIB's sides are positive (it was just made from an image).
    if (*height == 0 && dibWidth > 0) {
        uint64_t follows = uint64_t(*width) * uint32_t(dibHeight) / uint32_t(dibWidth);
        *height = follows > UINT32_MAX ? UINT32_MAX : uint32_t(follows);
    } else if (*width == 0 && dibHeight > 0) {
        uint64_t follows = uint64_t(*height) * uint32_t(dibWidth) / uint32_t(dibHeight);
        *width = follows > UINT32_MAX ? UINT32_MAX : uint32_t(follows);
    }
    return true;
}

bool ReadDIBHeader(HGLOBAL dib, BITMAPINFOHEADER *header) {
    LockedBlock<uint8_t> block(dib);
    if (!block.ok() || GlobalSize(dib) < sizeof *header) return false;
    std::memcpy(header, block.get(), sizeof *header);
    if (header->biSize == 12) return true;  // a core header: nothing to complete
    if (header->biSizeImage == 0) {
        int64_t rowBytes = (int64_t(header->biWidth) * header->biBitCount + 31) / 32 * 4;
        header->biSizeImage = DWORD(rowBytes * header->biHeight);
    }
    if (header->biClrUsed == 0) {
        switch (header->biBitCount) {
        case 1: header->biClrUsed = 2; break;
        case 4: header->biClrUsed = 16; break;
        case 8: header->biClrUsed = 256; break;
        default: header->biClrUsed = 0; break;
        }
    }
    return true;
}

uint32_t DIBColorTableSize(const BITMAPINFOHEADER &header) {
    if (header.biSize == 12) {
        // A core header keeps its bit count at byte 10, and 3-byte colours.
        uint16_t bitCount;
        std::memcpy(&bitCount, reinterpret_cast<const uint8_t *>(&header) + 10, 2);
        return bitCount <= 8 ? (1u << bitCount) * 3 : 0;
    }
    return header.biClrUsed * 4;
}

namespace {

int StretchDIBToDevice(HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, HGLOBAL dib, int32_t sourceX,
                       int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, DWORD rop) {
    LockedBlock<uint8_t> block(dib);
    if (!block.ok()) return 0;
    const uint8_t *bits = block.get() + Printing().dibHeader.biSize + DIBColorTableSize(Printing().dibHeader);
    return StretchDIBits(dc, x, y, width, height, sourceX, sourceY, sourceWidth, sourceHeight, bits,
                         reinterpret_cast<const BITMAPINFO *>(block.get()), DIB_RGB_COLORS, rop);
}

}  // namespace

bool PrintDIB(HGLOBAL dib, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
    BITMAPINFOHEADER &header = Printing().dibHeader;
    if (!ReadDIBHeader(dib, &header)) return true;
    int lines = StretchDIBToDevice(dc, x, y, width, height, dib, 0, 0, header.biWidth, header.biHeight, SRCCOPY);
    return lines < header.biHeight;
}

namespace {

// A DIB header and full colour table in front of an image's own rows.
struct DirectDib {
    BITMAPINFOHEADER header;
    RGBQUAD table[256];
};

enum DirectResult { DIRECT_PRINTED, DIRECT_SIZE_ZERO, DIRECT_NOT_POSSIBLE };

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
    // Whether every line was drawn is not the caller's concern.
    StretchDIBits(dc, HundredthsToDevice(left, dpiX), HundredthsToDevice(top, dpiY), HundredthsToDevice(width, dpiX),
                  HundredthsToDevice(height, dpiY), int32_t(area.left), int32_t(area.top), int32_t(area.width),
                  int32_t(area.height), record.pixels(), reinterpret_cast<const BITMAPINFO *>(&dib), DIB_RGB_COLORS,
                  SRCCOPY);
    return DIRECT_PRINTED;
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
    case DIRECT_NOT_POSSIBLE: break;
    }
    OwnedBlock dib(q9_CopyImageToDIB(image, rect));
    if (!dib) return 1;
    BITMAPINFOHEADER &header = Printing().dibHeader;
    if (!ReadDIBHeader(dib.get(), &header)) return 1;
    if (!CompleteSize(&width, &height, header.biWidth, header.biHeight)) return 2;
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    // Whether every line was drawn is not the caller's concern.
    PrintDIB(dib.get(), dc, HundredthsToDevice(left, dpiX), HundredthsToDevice(top, dpiY),
             HundredthsToDevice(width, dpiX), HundredthsToDevice(height, dpiY));
    return 0;
}

}  // extern "C"
