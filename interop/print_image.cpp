// Printing an image: it goes out as a packed DIB, stretched over a
// rectangle given in hundredths of an inch.
#include <climits>
#include <cstring>

#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"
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

// Whether q9_CopyImageToDIB failed for its arguments (no image, a rectangle
// outside it) rather than for want of memory or a lock.
bool CallersMistake(ImageHandle image, const RECT *rect) {
    LockedImage record(image);
    if (!record.ok()) return record.fault() != IMAGE_LOCK_FAILED;
    WorkingArea area;
    return !FindWorkingArea(*record, rect, &area);
}

}  // namespace

bool PrintDIB(HGLOBAL dib, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
    BITMAPINFOHEADER &header = Printing().dibHeader;
    if (!ReadDIBHeader(dib, &header)) return true;
    int lines = StretchDIBToDevice(dc, x, y, width, height, dib, 0, 0, header.biWidth, header.biHeight, SRCCOPY);
    return lines < header.biHeight;
}

}  // namespace q9

using namespace q9;

extern "C" {

int32_t Q9API q9_PrintImage(ImageHandle image, const RECT *rect, HDC dc, uint32_t left, uint32_t top, uint32_t width,
                            uint32_t height) {
    OwnedBlock dib(q9_CopyImageToDIB(image, rect));
    if (!dib) {
        // No image, or a rectangle outside it, is the caller's to know; a
        // DIB that could not be made for want of memory spoils the job too.
        if (!CallersMistake(image, rect))
            NoteFailedPrint(dc, "an image could not be turned into a DIB (out of memory)");
        return 1;
    }
    BITMAPINFOHEADER &header = Printing().dibHeader;
    if (!ReadDIBHeader(dib.get(), &header)) {
        NoteFailedPrint(dc, "an image's DIB could not be locked");
        return 1;
    }
    if (!CompleteSize(&width, &height, header.biWidth, header.biHeight)) return 2;
    int32_t dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    int32_t deviceWidth = HundredthsToDevice(width, dpiX), deviceHeight = HundredthsToDevice(height, dpiY);
    // Less than a device pixel across or down: nothing would show.
    if (deviceWidth == 0 || deviceHeight == 0) return 2;
    if (PrintDIB(dib.get(), dc, HundredthsToDevice(left, dpiX), HundredthsToDevice(top, dpiY), deviceWidth,
                 deviceHeight)) {
        NoteFailedPrint(dc, "the printer could not take an image's DIB (out of memory, or too large)");
        return 1;
    }
    return 0;
}

}  // extern "C"
