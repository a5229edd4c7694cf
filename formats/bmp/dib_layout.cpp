/*
 * Turns header faults into recorded reasons and result codes, writes info headers and packed-DIB
 * prefixes, and moves pixels between stored rows and image rows. Both row directions share one
 * copy for 1, 8 and 24 bits, where the two layouts agree. Only 4 bits needs its own loops, since a
 * stored row packs two pixels a byte and an image row gives each its own. Callers provide buffers
 * large enough for the pixels asked for.
 */
#include "formats/bmp/dib_layout.h"

#include <cstring>

#include "core/bit_ranges.h"
#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/bmp/bmp_internal.h"

namespace q9 {

uint32_t ReadDibLayout(const uint8_t *header, uint64_t available, DibLayout *layout) {
    DibLayout read;
    const q9win::DibHeaderFault fault = q9win::ReadDibHeader(header, available, &read);
    const long long width = read.storedWidth, height = read.storedHeight;
    switch (fault) {
    // The caller's layout is assigned only here, so a refused header leaves it untouched.
    case q9win::DIB_HEADER_OK: *layout = read; return CODEC_OK;
    case q9win::DIB_HEADER_CUT_SHORT: SetFailureReason("damaged: the bitmap header is cut short"); break;
    case q9win::DIB_HEADER_SIZE: SetFailureReason("bitmap header of %u bytes is not supported", read.headerSize); break;
    case q9win::DIB_HEADER_BIT_COUNT:
        SetFailureReason("bitmap with %u bits per pixel is not supported", read.bitCount);
        break;
    case q9win::DIB_HEADER_COMPRESSED:
        SetFailureReason("compressed bitmap (compression %u) is not supported", read.compression);
        // Compression alone has its own result code; the other faults break out to
        // CODEC_BAD_FORMAT below.
        return CODEC_UNSUPPORTED;
    case q9win::DIB_HEADER_SIDES: SetFailureReason("damaged: the bitmap is %lld x %lld pixels", width, height); break;
    case q9win::DIB_HEADER_COLORS:
        SetFailureReason("damaged: a %u-bit bitmap with %u colours", read.bitCount, read.colorsUsed);
        break;
    case q9win::DIB_HEADER_TOO_LARGE:
        // A negative height marks top-down rows, so the size is reported without its sign: -600
        // reads as 600.
        SetFailureReason("a bitmap of %lld x %lld pixels at %u bits is too large", width, height < 0 ? -height : height,
                         read.bitCount);
        break;
    case q9win::DIB_HEADER_TABLE_SHORT: SetFailureReason("damaged: the colour table is cut short"); break;
    }
    return CODEC_BAD_FORMAT;
}

void PutDibHeader(uint8_t *header, const DibHeaderValues &values) {
    // Compression (offset 16) and biClrImportant (offset 36) are not stored below and keep their 0
    // from here.
    std::memset(header, 0, DIB_INFO_HEADER_BYTES);
    PutLittle32(header, DIB_INFO_HEADER_BYTES);
    PutLittle32(header + 4, values.width);
    PutLittle32(header + 8, values.height);
    PutLittle16(header + 12, 1);
    PutLittle16(header + 14, values.bitCount);
    PutLittle32(header + 20, values.sizeImage);
    PutLittle32(header + 24, uint32_t(values.xResolution));
    PutLittle32(header + 28, uint32_t(values.yResolution));
    PutLittle32(header + 32, values.colorsUsed);
}

namespace {

// Pixels left .. left + width of a row to the start of another, for the bit
// counts whose rows are laid out alike in a DIB and in an image (1, 8, 24):
// the bytes written.  The bits after the last pixel of a 1-bit row came from
// the source row and are cleared.
uint64_t CopySameLayoutPixels(const uint8_t *from, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *to) {
    if (bitCount == 1) {
        CopyBitRange(from, to, left, width);
        const uint64_t used = (uint64_t(width) + 7) / 8;
        // For width 10, used is 2 and the mask is 0xC0, keeping the last byte's two leftmost
        // pixels. Without the test, a width that is a multiple of 8 would give mask 0 and wipe
        // eight real pixels.
        if (width % 8) to[used - 1] &= uint8_t(0xFF00u >> (width % 8));
        return used;
    }
    const uint64_t bytesPerPixel = bitCount == 8 ? 1 : 3;
    std::memcpy(to, from + left * bytesPerPixel, size_t(width * bytesPerPixel));
    return width * bytesPerPixel;
}

}  // namespace

void PutDibPrefix(uint8_t *dib, const DibHeaderValues &values, const RGBQUAD *table) {
    PutDibHeader(dib, values);
    // With no colours the table is not read.
    if (values.colorsUsed) std::memcpy(dib + DIB_INFO_HEADER_BYTES, table, values.colorsUsed * sizeof(RGBQUAD));
}

void PutDibRow(const uint8_t *imageRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *dibRow,
               uint32_t dibRowBytes) {
    uint64_t used;
    if (bitCount == 4) {
        const uint8_t *from = imageRow + left;
        used = (uint64_t(width) + 1) / 2;
        // Pairs only: for width 5 this fills bytes 0 and 1, and the line below puts pixel 4 in
        // byte 2's high nibble.
        for (uint32_t x = 0; x + 1 < width; x += 2) dibRow[x / 2] = uint8_t((from[x] << 4) | (from[x + 1] & 15));
        if (width & 1) dibRow[width / 2] = uint8_t(from[width - 1] << 4);
    } else {
        used = CopySameLayoutPixels(imageRow, left, width, bitCount, dibRow);
    }
    // The test also keeps the unsigned subtraction from wrapping.
    if (used < dibRowBytes) std::memset(dibRow + used, 0, size_t(dibRowBytes - used));
}

void GetDibRow(const uint8_t *dibRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *imageRow,
               uint32_t imageRowBytes) {
    uint64_t used;
    if (bitCount == 4) {
        // Pixel left + x is the high nibble of its byte when left + x is even.
        used = width;
        for (uint32_t x = 0; x < width; ++x) {
            // Summed in 64 bits so it cannot wrap. With left 3, the first pixel is the low nibble
            // of byte 1.
            uint64_t at = uint64_t(left) + x;
            uint8_t byte = dibRow[at / 2];
            imageRow[x] = (at & 1) ? byte & 15 : byte >> 4;
        }
    } else {
        used = CopySameLayoutPixels(dibRow, left, width, bitCount, imageRow);
    }
    if (used < imageRowBytes) std::memset(imageRow + used, 0, size_t(imageRowBytes - used));
}

}  // namespace q9
