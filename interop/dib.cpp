// Moving images between image handles and packed device-independent bitmaps:
// two calls copy (an image to a new DIB block, a DIB block to a new image),
// one builds an image from a header and rows held apart, and two convert,
// handing the pixel memory itself from one form to the other so that a large
// image is never held twice.
//
// Choices the callers can rely on:
//   - a DIB stored top-down (negative height) reads the right way up;
//   - compressed DIBs, and bit counts other than 1, 4, 8 and 24, give 0;
//   - a colour table shorter than the full one (biClrUsed) is honoured: the
//     rows follow it, and the entries it lacks are black; one longer than the
//     bit count can index (a 4-bit DIB of 256 colours, as the clipboard
//     carries a 16-colour image) gives its first 2, 16 or 256 entries, and
//     the rows follow the whole of it;
//   - a DIB block too small for its header, colour table and rows gives 0;
//     nothing past a block is ever read;
//   - a converting call that fails leaves the caller's block exactly as it was.
#include <cstring>

#include "core/image_record.h"
#include "core/last_error.h"
#include "core/locked_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/bmp/dib_layout.h"
#include "interop/dib_image.h"
#include "q9img.h"

namespace q9 {
namespace {

uint32_t KindForBitCount(uint32_t bitCount) {
    switch (bitCount) {
    case 1: return IMAGE_BW;
    case 4: return IMAGE_16COLOR;
    case 8: return IMAGE_CMAP256;
    default: return IMAGE_RGB;
    }
}

// The colour table an image goes out with: its palette, or for a grey image
// that holds none yet, the grey ramp.
void TableFor(const ImageRecord &record, RGBQUAD *table, uint32_t entries) {
    if (record.kind == IMAGE_GRAY && record.paletteState == PALETTE_EMPTY)
        FillGrayRamp(table, 256);
    else
        CopyPalette(table, record.palette, entries);
}

// Reads and checks the header of a DIB block; the rows must lie in the block too.
bool ReadBlockLayout(const uint8_t *block, uint64_t size, DibLayout *layout) {
    if (ReadDibLayout(block, size, layout) != CODEC_OK) return false;
    if (size - layout->bitsOffset < layout->bitsBytes) {
        SetFailureReason("damaged: the bitmap's rows run past its memory block");
        return false;
    }
    return true;
}

// A new image of the area of a DIB whose header and colour table are at
// `header` and whose rows are at `bits`.
ImageHandle ImageFromDib(const DibLayout &layout, const uint8_t *header, const uint8_t *bits, const RECT *rect) {
    WorkingArea area;
    if (!ClipToBitmap(layout.width, layout.height, rect, &area)) {
        SetFailureReason("the rectangle lies outside the bitmap");
        return 0;
    }
    OwnedImage image(AllocateImage(area.width, area.height, KindForBitCount(layout.bitCount)));
    if (!image) return 0;
    LockedBlock<ImageRecord> record(image.get());
    if (!record.ok()) return 0;
    LockedBlock<uint8_t> pixels(record->hBits);
    if (!pixels.ok()) return 0;
    record->xResolution = layout.xResolution;
    record->yResolution = layout.yResolution;
    if (layout.bitCount <= 8)
        std::memcpy(record->palette, header + layout.headerSize, size_t(layout.tableEntries) * sizeof(RGBQUAD));
    for (uint32_t k = 0; k < area.height; ++k)
        GetDibRow(bits + layout.StoredRow(area.top + k) * layout.rowBytes, area.left, area.width, layout.bitCount,
                  pixels.get() + uint64_t(k) * record->rowBytes, record->rowBytes);
    pixels.Unlock();
    record.Unlock();
    return image.Release();
}

// The info header of a packed DIB of an area of an image.
DibHeaderValues HeaderFor(const ImageRecord &record, const WorkingArea &area, uint32_t bitCount, uint64_t bitsBytes,
                          uint32_t entries) {
    DibHeaderValues header;
    header.width = area.width;
    header.height = area.height;
    header.bitCount = bitCount;
    header.sizeImage = uint32_t(bitsBytes);
    header.xResolution = record.xResolution;
    header.yResolution = record.yResolution;
    header.colorsUsed = entries;
    return header;
}

// A new packed DIB of an area of a locked image: header, table and rows,
// plus `spare` bytes after the last row.  0 when a block cannot be had.
HGLOBAL DibFromImage(ImageRecord &record, const uint8_t *pixels, const WorkingArea &area, uint32_t spare) {
    const uint32_t bitCount = record.bitsPerPixel;
    const uint32_t entries = DibFullTableEntries(bitCount);
    const uint64_t rowBytes = DibRowBytes(area.width, bitCount);
    const uint64_t bitsBytes = rowBytes * area.height;
    const uint64_t bitsOffset = DIB_INFO_HEADER_BYTES + 4ull * entries;
    // biSizeImage is a 32-bit field: a bitmap it cannot describe is not made.
    if (bitsBytes > 0xFFFFFFFFull || bitsOffset + bitsBytes + spare > SIZE_MAX) {
        SetFailureReason("an image of %u x %u pixels is too large for a bitmap", area.width, area.height);
        return 0;
    }
    HeldBlock<uint8_t> dib;
    if (dib.Allocate(bitsOffset + bitsBytes + spare) != CODEC_OK) return 0;

    // A grey image without a palette of its own keeps the ramp it goes out with.
    if (entries && record.kind == IMAGE_GRAY && record.paletteState == PALETTE_EMPTY) FillGrayRamp(record.palette, 256);
    PutDibPrefix(dib.get(), HeaderFor(record, area, bitCount, bitsBytes, entries), record.palette);
    uint8_t *bits = dib.get() + bitsOffset;
    for (uint32_t k = 0; k < area.height; ++k)
        PutDibRow(pixels + uint64_t(area.top + k) * record.rowBytes, area.left, area.width, bitCount,
                  bits + uint64_t(area.height - 1 - k) * rowBytes, uint32_t(rowBytes));
    return dib.Release();
}

bool WholeBitmap(const WorkingArea &area, uint32_t width, uint32_t height) {
    return area.left == 0 && area.top == 0 && area.width == width && area.height == height;
}

}  // namespace
}  // namespace q9

using namespace q9;

extern "C" {

HGLOBAL Q9API q9_CopyImageToDIB(ImageHandle image, const RECT *rect) {
    ClearFailureReason();
    LockedImage record(image);
    if (!record.ok()) return 0;
    WorkingArea area;
    if (!FindWorkingArea(*record, rect, &area)) return 0;
    if (!record.LockPixels()) return 0;
    // Four spare bytes after the last row, as every pixel block has.
    return DibFromImage(*record, record.pixels(), area, uint32_t(PIXEL_BUFFER_SLACK));
}

ImageHandle Q9API q9_CopyDIBToImage(HGLOBAL dib, const RECT *rect) {
    ClearFailureReason();
    LockedBlock<uint8_t> block(dib);
    if (!block.ok()) return 0;
    DibLayout layout;
    if (!ReadBlockLayout(block.get(), GlobalSize(dib), &layout)) return 0;
    return ImageFromDib(layout, block.get(), block.get() + layout.bitsOffset, rect);
}

ImageHandle Q9API q9_CopyBmiAndBitsToImage(const BITMAPINFO *info, const void *bits, const RECT *rect) {
    ClearFailureReason();
    if (!info || !bits) return 0;
    // The caller's header and rows come without a size: they are taken to be
    // as long as the header says, as the system's own DIB calls take them.
    const uint8_t *header = reinterpret_cast<const uint8_t *>(info);
    DibLayout layout;
    if (ReadDibLayout(header, DIB_LARGEST_PREFIX_BYTES, &layout) != CODEC_OK) return 0;
    return ImageFromDib(layout, header, static_cast<const uint8_t *>(bits), rect);
}

ImageHandle Q9API q9_ConvertDIBToImage(HGLOBAL dib, const RECT *rect) {
    ClearFailureReason();
    LockedBlock<uint8_t> block(dib);
    if (!block.ok()) return 0;
    const uint64_t size = GlobalSize(dib);
    DibLayout layout;
    if (!ReadBlockLayout(block.get(), size, &layout)) return 0;
    if (layout.bitCount == 1) {
        SetFailureReason("a 1-bit bitmap cannot be converted in place; copy it instead");
        return 0;
    }
    WorkingArea area;
    if (!ClipToBitmap(layout.width, layout.height, rect, &area)) {
        SetFailureReason("the rectangle lies outside the bitmap");
        return 0;
    }

    OwnedBlock image(NewEmptyRecord());
    if (!image) return 0;
    LockedBlock<ImageRecord> record(image.get());
    if (!record.ok()) return 0;
    const uint32_t kind = KindForBitCount(layout.bitCount);
    record->width = area.width;
    record->height = area.height;
    record->kind = uint8_t(kind);
    record->bitsPerPixel = kind == IMAGE_RGB ? 24 : 8;
    record->colorCount = layout.bitCount == 4 ? 16 : layout.bitCount == 8 ? 256 : 0;
    record->rowBytes = uint32_t(RowBytesFor(kind, area.width));
    record->xResolution = layout.xResolution;
    record->yResolution = layout.yResolution;
    if (layout.bitCount <= 8)
        std::memcpy(record->palette, block.get() + layout.headerSize, size_t(layout.tableEntries) * sizeof(RGBQUAD));

    const uint64_t pixelBytes = uint64_t(record->rowBytes) * area.height;
    if (WholeBitmap(area, layout.width, layout.height) && layout.bitCount != 4) {
        // The rows already have the image's length: move them over the
        // header, turn them top row first, and shrink the block.  Should the
        // shrink fail, every step is undone: the header and table are kept
        // aside for it.
        uint8_t saved[DIB_LARGEST_PREFIX_BYTES];
        uint8_t *bytes = block.get();
        const size_t prefix = size_t(layout.bitsOffset);
        std::memcpy(saved, bytes, prefix);
        std::memmove(bytes, bytes + prefix, size_t(pixelBytes));
        if (!layout.topDown) ReverseRows(bytes, record->rowBytes, area.height);
        if (!GlobalReAlloc(dib, size_t(pixelBytes + PIXEL_BUFFER_SLACK), GMEM_MOVEABLE)) {
            if (!layout.topDown) ReverseRows(bytes, record->rowBytes, area.height);
            std::memmove(bytes + prefix, bytes, size_t(pixelBytes));
            std::memcpy(bytes, saved, prefix);
            return 0;
        }
        record->hBits = dib;
    } else {
        // A part of the bitmap, or 4-bit rows that widen: the image's rows
        // are built in a block of their own and the DIB goes once they are.
        OwnedBlock pixels(AllocatePixelBuffer(record->rowBytes, area.height));
        if (!pixels) return 0;
        LockedBlock<uint8_t> out(pixels.get());
        if (!out.ok()) return 0;
        const uint8_t *bits = block.get() + layout.bitsOffset;
        for (uint32_t k = 0; k < area.height; ++k)
            GetDibRow(bits + layout.StoredRow(area.top + k) * layout.rowBytes, area.left, area.width, layout.bitCount,
                      out.get() + uint64_t(k) * record->rowBytes, record->rowBytes);
        out.Unlock();
        block.Unlock();
        GlobalFree(dib);
        record->hBits = pixels.Release();
    }
    block.Unlock();
    record.Unlock();
    return image.Release();
}

HGLOBAL Q9API q9_ConvertImageToDIB(ImageHandle image, const RECT *rect) {
    ClearFailureReason();
    LockedImage record(image);
    if (!record.ok()) return 0;
    WorkingArea area;
    if (!FindWorkingArea(*record, rect, &area)) return 0;
    const uint32_t bitCount = record->bitsPerPixel;
    if (bitCount != 8 && bitCount != 24) {
        // Only rows laid out alike in the image and the DIB can turn into it in place.
        SetFailureReason("a %u-bit image cannot be converted in place; copy it instead", bitCount);
        return 0;
    }
    const uint32_t entries = DibFullTableEntries(bitCount);
    const uint64_t rowBytes = DibRowBytes(area.width, bitCount);
    const uint64_t bitsBytes = rowBytes * area.height;
    const uint64_t bitsOffset = DIB_INFO_HEADER_BYTES + 4ull * entries;
    if (bitsBytes > 0xFFFFFFFFull || bitsOffset + bitsBytes > SIZE_MAX) {
        SetFailureReason("an image of %u x %u pixels is too large for a bitmap", area.width, area.height);
        return 0;
    }

    HGLOBAL dib;
    if (WholeBitmap(area, record->width, record->height) && record->rowBytes == rowBytes) {
        // The pixel block grows by the header and table, its rows turn
        // bottom row first and move up past them.  A failed resize leaves the
        // block as it was; so does a failed lock, by shrinking it back.
        RGBQUAD table[256];
        if (entries) TableFor(*record, table, entries);
        dib = record->hBits;
        const size_t oldSize = GlobalSize(dib);
        if (!GlobalReAlloc(dib, size_t(bitsOffset + bitsBytes), GMEM_MOVEABLE)) return 0;
        LockedBlock<uint8_t> out(dib);
        if (!out.ok()) {
            GlobalReAlloc(dib, oldSize, GMEM_MOVEABLE);
            return 0;
        }
        ReverseRows(out.get(), rowBytes, area.height);
        std::memmove(out.get() + bitsOffset, out.get(), size_t(bitsBytes));
        PutDibPrefix(out.get(), HeaderFor(*record, area, bitCount, bitsBytes, entries), table);
        out.Unlock();
    } else {
        // A part of the image: its rows go into a new block, and the image
        // goes once they are there.
        if (!record.LockPixels()) return 0;
        // The grey ramp a palette-less grey image goes out with is written
        // into its record, which goes anyway.
        dib = DibFromImage(*record, record.pixels(), area, 0);
        if (!dib) return 0;
    }
    // The record goes; its pixel block is the DIB now, or freed.
    const HGLOBAL pixels = record->hBits;
    record->hBits = 0;
    record.Unlock();
    if (pixels != dib) GlobalFree(pixels);
    GlobalFree(image);
    return dib;
}

}  // extern "C"
