// The clipboard's packed DIB, both ways.
#include <cstring>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/bmp/dib_layout.h"
#include "interop/clipboard.h"

namespace q9 {

// Builds a packed DIB, bottom row first, from an image record, and in the other direction fills a
// record, its pixel block and a palette from a packed DIB. Both ways check the sizes before
// allocating, then convert row by row. The status holds a failure code before the steps that may
// fail, so a bare return of 0 already reports one. A new block leaves its guard only at the end,
// so an early return does not leak it.
HGLOBAL BuildClipboardDIB(const ImageRecord &record, const RGBQUAD *palette, uint32_t *status) {
    *status = CODEC_NO_MEMORY;
    // A 16-colour record holds one byte per pixel, so its own bitsPerPixel would give the wrong
    // depth for the DIB.
    const uint32_t bitCount = record.kind == IMAGE_16COLOR ? 4 : record.bitsPerPixel;
    const uint32_t entries = record.kind == IMAGE_RGB ? 0 : record.colorCount;
    const uint64_t rowBytes = DibRowBytes(record.width, bitCount);
    const uint64_t headerBytes = DIB_INFO_HEADER_BYTES + 4ull * entries;
    // The sides are tested before the products: with both below 2^31, a 24-bit image's byte count
    // still fits in 64 bits.
    if (entries > 256 || record.width > uint32_t(INT32_MAX) || record.height > uint32_t(INT32_MAX) ||
        rowBytes * record.height > 0xFFFFFFFFull || headerBytes + rowBytes * record.height > SIZE_MAX) {
        SetFailureReason("an image of %u x %u pixels is too large for the clipboard", record.width, record.height);
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    LockedBlock<uint8_t> pixels(record.hBits);
    if (!pixels.ok()) return 0;
    HeldBlock<uint8_t> dib;
    if (dib.Allocate(headerBytes + rowBytes * record.height) != CODEC_OK) return 0;

    // The clipboard's header gives neither the image size nor a resolution.
    DibHeaderValues header;
    header.width = record.width;
    header.height = record.height;
    header.bitCount = bitCount;
    header.colorsUsed = entries;
    PutDibPrefix(dib.get(), header, record.kind == IMAGE_BW ? record.palette : palette);
    uint8_t *bits = dib.get() + headerBytes;
    // Row k of the DIB is counted from the bottom: with a height of 3, k = 0 takes image row 2.
    for (uint32_t k = 0; k < record.height; ++k)
        PutDibRow(pixels.get() + uint64_t(record.height - 1 - k) * record.rowBytes, 0, record.width, bitCount,
                  bits + k * rowBytes, uint32_t(rowBytes));
    *status = CODEC_OK;
    return dib.Release();
}

// On 0 the record stays cleared and the palette untouched, since both are filled only after the
// last step that can fail.
uint32_t ReadClipboardDIB(HGLOBAL dib, ImageRecord *record, RGBQUAD *palette, uint32_t *status) {
    ClearRecord(*record);
    // A private copy: the clipboard's block is locked only while it is copied.
    const size_t size = GlobalSize(dib);
    ScratchBlock<uint8_t> copy(size);
    if (CodecStatus failed = copy.status()) {
        *status = failed;
        return 0;
    }
    {
        LockedBlock<uint8_t> source(dib);
        if (!source.ok()) {
            *status = CODEC_LOCK_FAILED;
            return 0;
        }
        std::memcpy(copy.get(), source.get(), size);
    }

    DibLayout layout;
    *status = CODEC_BAD_FORMAT;
    if (ReadDibLayout(copy.get(), size, &layout) != CODEC_OK) return 0;
    // Subtracting avoids a sum that could wrap, but relies on ReadDibLayout keeping bitsOffset
    // within size.
    if (size - layout.bitsOffset < layout.bitsBytes) {
        SetFailureReason("damaged: the clipboard's bitmap rows run past its block");
        return 0;
    }
    if (layout.bitCount == 1) {
        SetFailureReason("a 1-bit bitmap on the clipboard is not taken");
        return 0;
    }

    uint32_t kind, rowBytes, colorCount;
    switch (layout.bitCount) {
    // Each packed byte widens to two pixels: at width 5 a 4-byte DIB row becomes an 8-byte image
    // row.
    case 4: kind = IMAGE_16COLOR, colorCount = 16, rowBytes = 2 * layout.rowBytes; break;
    case 8: kind = IMAGE_CMAP256, colorCount = layout.tableEntries, rowBytes = layout.rowBytes; break;
    default: kind = IMAGE_RGB, colorCount = 0, rowBytes = layout.rowBytes; break;
    }
    // Doubled 4-bit rows can pass the 32-bit limit even when the DIB's own rows do not.
    if (uint64_t(rowBytes) * layout.height > 0xFFFFFFFFull) {
        SetFailureReason("the clipboard's bitmap is too large");
        return 0;
    }
    OwnedBlock pixels(AllocatePixelBuffer(rowBytes, layout.height));
    if (!pixels) {
        *status = CODEC_NO_MEMORY;
        return 0;
    }
    {
        LockedBlock<uint8_t> out(pixels.get());
        if (!out.ok()) {
            *status = CODEC_LOCK_FAILED;
            return 0;
        }
        const uint8_t *bits = copy.get() + layout.bitsOffset;
        for (uint32_t y = 0; y < layout.height; ++y)
            GetDibRow(bits + layout.StoredRow(y) * layout.rowBytes, 0, layout.width, layout.bitCount,
                      out.get() + uint64_t(y) * rowBytes, rowBytes);
    }
    // The colours go out only with a whole image.  A short table gives its
    // own entries; the rest of the count is black.
    if (colorCount) {
        // A 4-bit DIB with 6 table entries copies 6 and blackens 10; for 8 bits the two counts are
        // equal and nothing is filled.
        const uint32_t stored = layout.tableEntries < colorCount ? layout.tableEntries : colorCount;
        std::memcpy(palette, copy.get() + layout.headerSize, stored * sizeof(RGBQUAD));
        std::memset(palette + stored, 0, (colorCount - stored) * sizeof(RGBQUAD));
    }
    record->width = layout.width;
    record->height = layout.height;
    record->kind = uint8_t(kind);
    record->bitsPerPixel = kind == IMAGE_RGB ? 24 : 8;
    record->colorCount = colorCount;
    record->rowBytes = rowBytes;
    record->xResolution = layout.xResolution;
    record->yResolution = layout.yResolution;
    record->hBits = pixels.Release();
    *status = CODEC_OK;
    return 1;
}

}  // namespace q9
