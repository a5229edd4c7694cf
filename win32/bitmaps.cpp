// Surfaces, device-dependent bitmaps, pixels and the blits between DIBs,
// bitmaps, windows and the screen.
#include <algorithm>
#include <cstring>

#include "dib_header.h"
#include "faults.h"
#include "gdi_internal.h"

namespace q9win {

// Holds pixel surfaces of 1, 4, 8 or 24 bits and carries out the GDI calls that read, fill and
// copy them. A call finds its device context and surface, prepares a colour match for the
// surface's depth, and writes pixels inside the rectangle that ClipOf gives. The DIB calls check
// the header with ReadDrawnDib and share DrawDib, while bitmap copies share StretchBlt. One screen
// surface and one spare pixel buffer are kept between calls. A surface built on the spare buffer
// holds old pixels, so it must be cleared by Materialise or wholly overwritten before it is read.
int SurfaceBitsFor(int deviceBits) {
    if (deviceBits <= 1) return 1;
    if (deviceBits <= 4) return 4;
    if (deviceBits <= 8) return 8;
    return 24;
}

namespace {

// The pixels of the last large bitmap deleted, kept for the next one of the
// same size: a program drawing in bands makes and deletes a bitmap per band,
// and fresh memory costs a page fault per page on its first write.
struct SparePixels {
    std::unique_ptr<uint8_t, FreeDeleter> bits;
    // Meaningful only while bits is set: MakeSurface takes the buffer out and leaves this count
    // behind, so test bits first.
    uint64_t bytes = 0;
};
SparePixels spare;
// Smaller buffers are not kept, so a small bitmap deleted in between does not push out a large
// spare.
constexpr uint64_t SPARE_MINIMUM_BYTES = uint64_t(1) << 20;

}  // namespace

// The result always lies inside the surface, which is what lets the drawing loops use ReadPixel
// and WritePixel without bounds checks. A null or unclipped context gives the whole surface.
RECT ClipOf(const DeviceContext *dc, const Surface &surface) {
    RECT bounds{0, 0, surface.width, surface.height};
    if (!dc || !dc->clipped) return bounds;
    RECT clipped;
    // An empty overlap becomes a rectangle with bottom 0, so a loop over rows ends before it
    // writes anything.
    if (!IntersectRect(&clipped, &bounds, &dc->clip)) return RECT{0, 0, 0, 0};
    return clipped;
}

// Takes the pixels away from a surface that is about to go; afterwards its bits are null though
// its sizes remain, so it must not be drawn on. A buffer below the minimum stays with the surface.
// The new spare replaces any earlier one, so at most one is held.
void RetireSurface(Surface &surface) {
    uint64_t bytes = uint64_t(surface.rowBytes) * uint64_t(surface.height);
    if (!surface.bits || bytes < SPARE_MINIMUM_BYTES) return;
    spare.bits = std::move(surface.bits);
    spare.bytes = bytes;
}

// Does the clearing that MakeSurface put off for a reused buffer. A second call costs nothing,
// since the flag is dropped after the first.
void Materialise(Surface &surface) {
    if (!surface.zeroPending) return;
    std::memset(surface.bits.get(), 0, size_t(surface.rowBytes) * size_t(surface.height));
    surface.zeroPending = false;
}

// On failure the surface is left empty, because it is reset before any check. With forBitmap the
// pixels may come from the spare buffer, and then zeroPending is set; otherwise they start as
// zeros.
bool MakeSurface(Surface &surface, int32_t width, int32_t height, int bitsPerPixel, bool forBitmap) {
    surface = Surface{};
    if (width < 1 || height < 1 || width > SURFACE_SIDE_LIMIT || height > SURFACE_SIDE_LIMIT) return false;
    // Rows are padded to 16 bits, not to the 32 bits of a DIB: 3 pixels of 24 bits are 72 bits,
    // (72 + 15) / 16 * 2 = 10 bytes, where a DIB row takes 12. Rows therefore have to be copied
    // one at a time between the two.
    uint64_t rowBytes = (uint64_t(width) * uint64_t(bitsPerPixel) + 15) / 16 * 2;
    uint64_t bytes = rowBytes * uint64_t(height);
    if (bytes > SURFACE_BYTE_LIMIT) return false;
    uint8_t *bits;
    // The byte count must match exactly, but the shape need not: width, height and depth are all
    // set anew below, and only the total size of the buffer matters.
    bool reused = forBitmap && spare.bits && spare.bytes == bytes;
    if (reused) {
        bits = spare.bits.release();
    } else {
        // calloc: a large surface costs nothing until it is drawn on.
        bits = static_cast<uint8_t *>(std::calloc(size_t(bytes), 1));
    }
    if (!bits) return false;
    surface.width = width;
    surface.height = height;
    surface.bitsPerPixel = bitsPerPixel;
    surface.rowBytes = uint32_t(rowBytes);
    surface.bits.reset(bits);
    // Reused memory still shows the deleted bitmap, so the clearing is owed; calloc memory is
    // already zero.
    surface.zeroPending = reused;
    return true;
}

// Returns the value as stored: an index up to 8 bits, or 0xRRGGBB at 24. The caller must keep x
// and y inside the surface.
uint32_t ReadPixel(const Surface &s, int32_t x, int32_t y) {
    const uint8_t *row = s.Row(y);
    switch (s.bitsPerPixel) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 - 2 = 5.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    default: {
        const uint8_t *p = row + size_t(x) * 3;
        // Bytes lie in the order blue, green, red, as in a DIB, which allows DrawDib to copy
        // 24-bit rows unchanged.
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    }
}

// Takes values in the form ReadPixel returns and keeps the neighbours that share a byte. Bits
// above the pixel's depth are dropped. The caller must have clipped x and y.
void WritePixel(Surface &s, int32_t x, int32_t y, uint32_t value) {
    uint8_t *row = s.Row(y);
    switch (s.bitsPerPixel) {
    case 1: {
        uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = uint8_t(value & 1 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
        break;
    }
    // Even columns use the high four bits and odd columns the low four, so the other half of the
    // byte is masked and put back.
    case 4:
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (value & 15));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | (value & 15) << 4);
        break;
    case 8: row[x] = uint8_t(value); break;
    default: {
        uint8_t *p = row + size_t(x) * 3;
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
    }
    }
}

namespace {

// Made on first use by ScreenSurface; null bits mean it does not exist yet.
Surface screenSurface;

// Works on stored values, so below 24 bits it combines indices rather than colours. Callers let
// only the three codes of KnownRop through, which leaves SRCCOPY for the default.
inline uint32_t Combine(uint32_t destination, uint32_t source, DWORD rop) {
    switch (rop) {
    case SRCAND: return destination & source;
    case SRCPAINT: return destination | source;
    default: return source;
    }
}

bool KnownRop(DWORD rop) { return rop == SRCCOPY || rop == SRCAND || rop == SRCPAINT; }

// A DIB as drawing takes it: the checked header (dib_header.h, the reader the
// printer and the image library use too) in the signed sizes of the drawing.
struct DrawnDib {
    int32_t width = 0;
    int32_t height = 0;  // rows, always positive
    // Tells whether the first scan line in memory is the bottom row of the picture.
    bool bottomUp = true;
    int bits = 0;
    uint64_t stride = 0;
    // Points into the caller's BITMAPINFO, so it is good only as long as that is. It stays null
    // above 8 bits, where tableSize is 0.
    const RGBQUAD *table = nullptr;
    uint32_t tableSize = 0;
};

// Only tables of RGB colours are taken, not palette indices. When it returns false, dib is
// unchanged.
bool ReadDrawnDib(const BITMAPINFO *info, UINT colorUse, DrawnDib &dib) {
    if (!info || colorUse != DIB_RGB_COLORS) return false;
    DibLayout layout;
    // The GDI calls pass a bare pointer with no length, so the reader is told that the size is
    // unknown.
    if (ReadDibHeader(reinterpret_cast<const uint8_t *>(info), DIB_SIZE_UNKNOWN, &layout) != DIB_HEADER_OK)
        return false;
    // The 4 GB limit on the rows keeps both sides below 2^31.
    dib.width = int32_t(layout.width);
    dib.bottomUp = !layout.topDown;
    dib.height = int32_t(layout.height);
    dib.bits = int(layout.bitCount);
    dib.stride = layout.rowBytes;
    if (dib.bits <= 8) {
        dib.tableSize = layout.tableEntries;
        dib.table = reinterpret_cast<const RGBQUAD *>(reinterpret_cast<const uint8_t *>(info) + layout.headerSize);
    }
    return true;
}

inline uint32_t DibIndex(const uint8_t *row, int bits, int32_t x) {
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    default: return row[x];
    }
}

// Draws the rectangle (xSrc, topSrc, srcWidth, srcHeight) of a DIB, counted
// top-down, into (xDest, yDest, destWidth, destHeight) of a surface,
// stretching by the nearest source pixel.  Only the scan lines from
// firstScan, scanCount of them, are present in bits (scan lines are counted
// in the DIB's own order, from the bottom for a bottom-up DIB).
void DrawDib(Surface &surface, ColorMatch &match, const DrawnDib &dib, const uint8_t *bits, int64_t firstScan,
             int64_t scanCount, int64_t xDest, int64_t yDest, int64_t destWidth, int64_t destHeight, int64_t xSrc,
             int64_t topSrc, int64_t srcWidth, int64_t srcHeight, DWORD rop, const RECT &clip) {
    // Colours are matched once per table entry instead of once per pixel; the copy loops then only
    // look up. A 24-bit DIB has no table and matches each pixel when the depths differ.
    uint32_t valueOf[256] = {};
    for (uint32_t i = 0; i < dib.tableSize; ++i)
        valueOf[i] = match.Match(dib.table[i].rgbRed, dib.table[i].rgbGreen, dib.table[i].rgbBlue);
    // Index values past the table show black, as far as the device can.
    uint32_t black = match.Match(0, 0, 0);
    for (uint32_t i = dib.tableSize; i < 256; ++i) valueOf[i] = black;

    bool sameWidth = srcWidth == destWidth;
    // Destination columns that land on the surface and on the DIB.
    int64_t firstColumn = 0, endColumn = destWidth;
    // Clipping moves the range of columns, not the rectangle, so the stretch below still counts
    // from the unclipped left edge. With xDest = -5 and a clip from 0, drawing starts at column 5.
    if (xDest < clip.left) firstColumn = clip.left - xDest;
    if (xDest + endColumn > clip.right) endColumn = clip.right - xDest;
    for (int64_t j = yDest < clip.top ? clip.top - yDest : 0; j < destHeight; ++j) {
        int64_t y = yDest + j;
        if (y >= clip.bottom) break;
        // Division rounds down, so 2 source rows stretched to 4 are taken as 0, 0, 1, 1. The
        // 64-bit product leaves room for two 32-bit factors.
        int64_t top = topSrc + j * srcHeight / destHeight;
        if (top < 0 || top >= dib.height) continue;
        // From here rows are counted as they lie in memory: in a bottom-up DIB of 100 rows, top
        // row 0 is scan 99.
        int64_t scan = dib.bottomUp ? dib.height - 1 - top : top;
        if (scan < firstScan || scan >= firstScan + scanCount) continue;
        // bits starts at firstScan, not at scan 0, so the offset is taken from there.
        const uint8_t *row = bits + uint64_t(scan - firstScan) * dib.stride;
        uint8_t *out = surface.Row(int32_t(y));
        int64_t i = firstColumn;
        if (sameWidth && rop == SRCCOPY) {
            // The common case: a plain copy, column for column.
            int64_t from = xSrc + i, to = xSrc + endColumn;
            // Source columns left of the DIB are skipped and the destination moves along: with
            // xSrc = -3, column 3 receives source column 0, and the first three stay as they were.
            if (from < 0) i += -from, from = 0;
            if (to > dib.width) to = dib.width;
            if (from >= to) continue;
            int64_t x = xDest + i, n = to - from;
            if (dib.bits == 24 && surface.bitsPerPixel == 24) {
                std::memcpy(out + x * 3, row + from * 3, size_t(n) * 3);
                continue;
            }
            // Even at equal depth the indices go through valueOf, because the DIB's table and the
            // surface's colours need not agree.
            if (dib.bits == 8 && surface.bitsPerPixel == 8) {
                const uint8_t *in = row + from;
                uint8_t *o = out + x;
                for (int64_t k = 0; k < n; ++k) o[k] = uint8_t(valueOf[in[k]]);
                continue;
            }
            if (dib.bits == 8 && surface.bitsPerPixel == 24) {
                const uint8_t *in = row + from;
                uint8_t *o = out + x * 3;
                for (int64_t k = 0; k < n; ++k, o += 3) {
                    uint32_t v = valueOf[in[k]];
                    o[0] = uint8_t(v), o[1] = uint8_t(v >> 8), o[2] = uint8_t(v >> 16);
                }
                continue;
            }
            if (dib.bits == 4 && surface.bitsPerPixel == 4 && !(from & 1) && !(x & 1)) {
                // Two pixels a byte on both sides: map the pairs.
                const uint8_t *in = row + from / 2;
                uint8_t *o = out + x / 2;
                int64_t pairs = n / 2;
                for (int64_t k = 0; k < pairs; ++k) o[k] = uint8_t(valueOf[in[k] >> 4] << 4 | valueOf[in[k] & 15]);
                // An odd last pixel sits in the high half of its source byte. WritePixel stores it
                // alone, so the pixel to its right survives: for n = 5, two pairs are mapped and
                // then column x + 4.
                if (n & 1) WritePixel(surface, int32_t(x + n - 1), int32_t(y), valueOf[in[pairs] >> 4]);
                continue;
            }
            // The remaining depth pairs, and 4-bit rows that start on an odd column, go pixel by
            // pixel.
            for (int64_t k = 0; k < n; ++k) {
                int64_t sx = from + k;
                uint32_t v = dib.bits == 24 ? match.Match(row[sx * 3 + 2], row[sx * 3 + 1], row[sx * 3])
                                            : valueOf[DibIndex(row, dib.bits, int32_t(sx))];
                WritePixel(surface, int32_t(x + k), int32_t(y), v);
            }
            continue;
        }
        // Reached for stretched widths and for SRCAND or SRCPAINT. Columns that fall outside the
        // DIB leave the destination untouched.
        for (; i < endColumn; ++i) {
            int64_t sx = xSrc + i * srcWidth / destWidth;
            if (sx < 0 || sx >= dib.width) continue;
            uint32_t v = dib.bits == 24 ? match.Match(row[sx * 3 + 2], row[sx * 3 + 1], row[sx * 3])
                                        : valueOf[DibIndex(row, dib.bits, int32_t(sx))];
            int32_t x = int32_t(xDest + i);
            WritePixel(surface, x, int32_t(y), rop == SRCCOPY ? v : Combine(ReadPixel(surface, x, int32_t(y)), v, rop));
        }
    }
}

// The source row, counted top-down, at which a rectangle starts whose
// bottom-up y is given (DIB coordinates start at the bottom-left corner of a
// bottom-up DIB).
int64_t TopRowOf(const DrawnDib &dib, int64_t ySrc, int64_t srcHeight) {
    // With 100 rows, ySrc = 10 and srcHeight = 20, the rectangle starts at row 100 - 10 - 20 = 70
    // from the top. A rectangle reaching past the top gives a negative row, which DrawDib skips.
    return dib.bottomUp ? int64_t(dib.height) - ySrc - srcHeight : ySrc;
}

}  // namespace

// Returns null if the surface cannot be made; MakeSurface then leaves it empty, so the next call
// tries again.
Surface *ScreenSurface() {
    if (!screenSurface.bits) {
        int32_t width, height;
        ScreenSize(&width, &height);
        if (!MakeSurface(screenSurface, width, height, SurfaceBitsFor(ScreenBitsPerPixel()))) return nullptr;
    }
    return &screenSurface;
}

// Frees the pixels, and the next ScreenSurface call asks for the size and depth again. Whatever
// was drawn is lost.
void ResetScreenSurface() { screenSurface = Surface{}; }

}  // namespace q9win

using namespace q9win;

extern "C" {

HBITMAP WINAPI CreateCompatibleBitmap(HDC handle, int width, int height) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || width < 0 || height < 0) return 0;
    int bits = SurfaceBitsFor(dc->bitsPerPixel);
    if (dc->kind == DEVICE_MEMORY) {
        // A memory context takes its format from the bitmap selected into it, not from its device,
        // so a context holding a 1-bit bitmap yields another 1-bit bitmap.
        GdiObject *selected = FindBitmap(dc->bitmap ? dc->bitmap : StockBitmap());
        bits = selected ? selected->surface.bitsPerPixel : 1;
    }
    // A zero side is not an error here: the caller gets a bitmap of one pixel and one bit.
    if (width == 0 || height == 0) width = height = 1, bits = 1;
    if (ShouldFail(Q9WIN_FAULT_GDI)) return 0;
    GdiObject object;
    object.kind = GDI_BITMAP;
    if (!MakeSurface(object.surface, width, height, bits, true)) return 0;
    return GdiObjects().Add(std::move(object));
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    Surface *surface = dc ? SurfaceOf(*dc) : nullptr;
    // Only the surface's edges count here; unlike SetPixel, reading ignores the clip rectangle.
    if (!surface || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return CLR_INVALID;
    return ShownColor(surface->bitsPerPixel, ReadPixel(*surface, x, y));
}

COLORREF WINAPI SetPixel(HDC handle, int x, int y, COLORREF color) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    Surface *surface = dc ? SurfaceOf(*dc) : nullptr;
    if (!surface || x < 0 || y < 0 || x >= surface->width || y >= surface->height) return CLR_INVALID;
    RECT clip = ClipOf(dc, *surface);
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return CLR_INVALID;
    ColorMatch match;
    PrepareColorMatch(match, dc, surface->bitsPerPixel);
    uint32_t value = match.Match(GetRValue(color), GetGValue(color), GetBValue(color));
    WritePixel(*surface, x, y, value);
    NoteDrawn(*dc, x, y, 1, 1);
    // Returns the colour the surface really shows, which may differ from the one asked for when
    // the depth cannot hold it.
    return ShownColor(surface->bitsPerPixel, value);
}

int WINAPI SetDIBits(HDC handle, HBITMAP bitmapHandle, UINT startScan, UINT scanLines, const void *bits,
                     const BITMAPINFO *info, UINT colorUse) {
    DeviceContext *dc = handle ? DeviceContexts().Find(handle) : nullptr;
    GdiObject *bitmap = FindBitmap(bitmapHandle);
    DrawnDib dib;
    // The context may be null, but a handle that is given must be valid. Stock bitmaps and bitmaps
    // selected into a context are refused.
    if ((handle && !dc) || !bitmap || bitmap->stock || bitmap->selectedInto || !bits ||
        !ReadDrawnDib(info, colorUse, dib))
        return 0;
    // The sum is made in 64 bits because startScan + scanLines could wrap as UINT. Lines past the
    // DIB's height are cut off, and the count returned is what remains.
    int64_t first = startScan, end = int64_t(startScan) + scanLines;
    if (end > dib.height) end = dib.height;
    if (first >= end) return 0;
    Surface &surface = bitmap->surface;
    // Rows the DIB covers whole need no clearing first: a band of a bitmap
    // made for it is the common case.
    int64_t h = surface.height;
    // The bitmap shows the DIB's top rows, which in a bottom-up DIB are the last scans: for a
    // bitmap of 100 rows and a DIB of 300, scans 200 to 299 must all be present.
    bool coversAll = dib.width >= surface.width && h <= dib.height &&
                     (dib.bottomUp ? first <= dib.height - h && end >= dib.height : first == 0 && end >= h);
    if (coversAll)
        surface.zeroPending = false;
    else
        Materialise(surface);
    ColorMatch match;
    PrepareColorMatch(match, dc, surface.bitsPerPixel);
    // The DIB lands at the bitmap's top-left corner, row for row.
    DrawDib(surface, match, dib, static_cast<const uint8_t *>(bits), first, end - first, 0, 0, dib.width, dib.height, 0,
            0, dib.width, dib.height, SRCCOPY, ClipOf(nullptr, surface));
    return int(end - first);
}

int WINAPI StretchDIBits(HDC handle, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                         int srcWidth, int srcHeight, const void *bits, const BITMAPINFO *info, UINT colorUse,
                         DWORD rop) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return 0;
    // A printer with its own handler gets the call before any argument is checked, so the handler
    // must do its own checking.
    if (dc->kind == DEVICE_PRINTER && dc->printer && dc->printer->stretchDIBits)
        return dc->printer->stretchDIBits(handle, *dc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth,
                                          srcHeight, bits, info, colorUse, rop);
    Surface *surface = SurfaceOf(*dc);
    DrawnDib dib;
    if (!surface || !bits || !KnownRop(rop) || !ReadDrawnDib(info, colorUse, dib)) return 0;
    // Negative sizes are refused, so there is no mirroring, and DrawDib never divides by zero.
    if (destWidth <= 0 || destHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    ColorMatch match;
    PrepareColorMatch(match, dc, surface->bitsPerPixel);
    DrawDib(*surface, match, dib, static_cast<const uint8_t *>(bits), 0, dib.height, xDest, yDest, destWidth,
            destHeight, xSrc, TopRowOf(dib, ySrc, srcHeight), srcWidth, srcHeight, rop, ClipOf(dc, *surface));
    NoteDrawn(*dc, xDest, yDest, destWidth, destHeight);
    // The full source height is returned even when clipping hid part or all of the picture.
    return srcHeight;
}

int WINAPI SetDIBitsToDevice(HDC handle, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT scanLines, const void *bits, const BITMAPINFO *info, UINT colorUse) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    Surface *surface = dc ? SurfaceOf(*dc) : nullptr;
    DrawnDib dib;
    if (!surface || !bits || !ReadDrawnDib(info, colorUse, dib)) return 0;
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return 0;
    // Scans that the DIB does not have are cut off: with 100 rows, startScan 90 and scanLines 20,
    // 10 remain. A start at or past the height gives zero or less and ends the call.
    int64_t present = int64_t(startScan) + scanLines > dib.height ? int64_t(dib.height) - startScan : scanLines;
    if (present <= 0) return 0;
    ColorMatch match;
    PrepareColorMatch(match, dc, surface->bitsPerPixel);
    // Width and height serve as both source and destination size, so nothing is stretched.
    // Destination rows whose scans are not in this band keep their pixels, which lets a picture
    // arrive in several calls.
    DrawDib(*surface, match, dib, static_cast<const uint8_t *>(bits), startScan, present, xDest, yDest, width, height,
            xSrc, TopRowOf(dib, ySrc, height), width, height, SRCCOPY, ClipOf(dc, *surface));
    NoteDrawn(*dc, xDest, yDest, width, height);
    return int(present);
}

BOOL WINAPI StretchBlt(HDC destHandle, int x, int y, int width, int height, HDC sourceHandle, int xSrc, int ySrc,
                       int srcWidth, int srcHeight, DWORD rop) {
    DeviceContext *destDc = DeviceContexts().Find(destHandle);
    DeviceContext *sourceDc = DeviceContexts().Find(sourceHandle);
    Surface *dest = destDc ? SurfaceOf(*destDc) : nullptr;
    Surface *source = sourceDc ? SurfaceOf(*sourceDc) : nullptr;
    if (!dest || !source || !KnownRop(rop)) return FALSE;
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) return FALSE;
    // An empty rectangle counts as done. Leaving here also keeps zero divisors out of the loops
    // below.
    if (width == 0 || height == 0 || srcWidth == 0 || srcHeight == 0) return TRUE;

    // A copy within one surface reads from a snapshot, so overlapping
    // rectangles copy as if all at once.
    Surface snapshot;
    if (source == dest) {
        if (!MakeSurface(snapshot, source->width, source->height, source->bitsPerPixel)) return FALSE;
        // One copy is enough because equal width and depth give the snapshot the same row length.
        std::memcpy(snapshot.bits.get(), source->bits.get(), size_t(source->rowBytes) * size_t(source->height));
        source = &snapshot;
    }
    // Pixels change format through the colours they show.
    bool sameFormat = source->bitsPerPixel == dest->bitsPerPixel;
    ColorMatch match;
    PrepareColorMatch(match, destDc, dest->bitsPerPixel);
    uint32_t valueOf[256] = {};
    // At most 256 values can occur, so each is matched once up front; pixels of a 24-bit source
    // are matched as they come.
    if (!sameFormat && source->bitsPerPixel <= 8) {
        for (uint32_t v = 0; v < (1u << source->bitsPerPixel); ++v) {
            COLORREF c = ShownColor(source->bitsPerPixel, v);
            valueOf[v] = match.Match(GetRValue(c), GetGValue(c), GetBValue(c));
        }
    }
    auto convert = [&](uint32_t v) -> uint32_t {
        if (sameFormat) return v;
        if (source->bitsPerPixel <= 8) return valueOf[v];
        return match.Match(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    };

    // A plain copy between surfaces of one format moves bytes: whole pixels
    // of 8 and 24 bits, and packed pixels that start on the same place in a byte.
    const int bits = dest->bitsPerPixel;
    const int perByte = bits < 8 ? 8 / bits : 1;
    // Heights may differ, since each destination row picks its own source row; only the columns
    // must run one to one.
    bool plain = sameFormat && rop == SRCCOPY && width == srcWidth;
    const RECT clip = ClipOf(destDc, *dest);
    for (int64_t j = y < clip.top ? int64_t(clip.top) - y : 0; j < height; ++j) {
        int64_t dy = int64_t(y) + j;
        if (dy >= clip.bottom) break;
        int64_t sy = int64_t(ySrc) + j * srcHeight / height;
        if (sy < 0 || sy >= source->height) continue;
        int64_t first = 0, end = width;
        if (x < clip.left) first = int64_t(clip.left) - x;
        if (int64_t(x) + end > clip.right) end = int64_t(clip.right) - x;
        if (plain) {
            int64_t from = int64_t(xSrc) + first, to = int64_t(xSrc) + end;
            // The adjusted first also holds for the pixel loop below, which packed rows may fall
            // through to.
            if (from < 0) first += -from, from = 0;
            if (to > source->width) to = source->width;
            int64_t at = int64_t(x) + first, n = to - from;
            if (n <= 0) continue;
            if (bits >= 8) {
                std::memcpy(dest->Row(int32_t(dy)) + at * (bits / 8), source->Row(int32_t(sy)) + from * (bits / 8),
                            size_t(n) * (bits / 8));
                continue;
            }
            // Both starts must be on a byte boundary: 1-bit columns 8 and 16 qualify, while 3 and
            // 3 do not and go one by one.
            if (from % perByte == 0 && at % perByte == 0) {
                int64_t whole = n / perByte;
                std::memcpy(dest->Row(int32_t(dy)) + at / perByte, source->Row(int32_t(sy)) + from / perByte,
                            size_t(whole));
                // The last partial byte is finished by pixel so that its other bits stay: 21
                // one-bit pixels are 2 whole bytes, then pixels 16 to 20.
                for (int64_t k = whole * perByte; k < n; ++k)
                    WritePixel(*dest, int32_t(at + k), int32_t(dy), ReadPixel(*source, int32_t(from + k), int32_t(sy)));
                continue;
            }
            // Packed pixels at different places in their bytes go one by one.
        }
        // Handles stretching, changes of format, SRCAND and SRCPAINT too. The destination pixel is
        // read only when the operation needs it.
        for (int64_t i = first; i < end; ++i) {
            int64_t sx = int64_t(xSrc) + i * srcWidth / width;
            if (sx < 0 || sx >= source->width) continue;
            uint32_t v = convert(ReadPixel(*source, int32_t(sx), int32_t(sy)));
            int32_t dx = int32_t(int64_t(x) + i);
            WritePixel(*dest, dx, int32_t(dy), rop == SRCCOPY ? v : Combine(ReadPixel(*dest, dx, int32_t(dy)), v, rop));
        }
    }
    NoteDrawn(*destDc, x, y, width, height);
    return TRUE;
}

BOOL WINAPI PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    Surface *surface = dc ? SurfaceOf(*dc) : nullptr;
    // Only solid black and white are supported; other pattern codes fail without drawing.
    if (!surface || (rop != BLACKNESS && rop != WHITENESS) || width < 0 || height < 0) return FALSE;
    ColorMatch match;
    PrepareColorMatch(match, dc, surface->bitsPerPixel);
    uint32_t value = rop == BLACKNESS ? 0 : match.Match(255, 255, 255);
    const RECT clip = ClipOf(dc, *surface);
    int64_t left = std::max<int64_t>(x, clip.left), top = std::max<int64_t>(y, clip.top);
    // Widening before the addition keeps x + width from overflowing an int.
    int64_t right = std::min<int64_t>(int64_t(x) + width, clip.right);
    int64_t bottom = std::min<int64_t>(int64_t(y) + height, clip.bottom);
    for (int64_t row = top; row < bottom; ++row) {
        if (surface->bitsPerPixel == 8) {
            // A rectangle wholly outside the clip has right below left; without the floor of 0 the
            // negative width would become a huge size_t.
            std::memset(surface->Row(int32_t(row)) + left, int(value), size_t(std::max<int64_t>(right - left, 0)));
            continue;
        }
        for (int64_t column = left; column < right; ++column)
            WritePixel(*surface, int32_t(column), int32_t(row), value);
    }
    NoteDrawn(*dc, x, y, width, height);
    return TRUE;
}

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc, DWORD rop) {
    // Equal sizes make every source column and row map one to one, so SRCCOPY within one format
    // takes the byte-copying path.
    return StretchBlt(dest, x, y, width, height, source, xSrc, ySrc, width, height, rop);
}

}  // extern "C"
