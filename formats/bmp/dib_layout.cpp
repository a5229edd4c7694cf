#include "formats/bmp/dib_layout.h"

#include <cstring>

#include "core/bit_ranges.h"
#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/bmp/bmp_internal.h"

namespace q9 {

uint32_t DibFullTableEntries(uint32_t bitCount) { return bitCount <= 8 ? 1u << bitCount : 0; }

uint32_t ReadDibLayout(const uint8_t *header, uint64_t available, DibLayout *layout) {
    if (available < DIB_INFO_HEADER_BYTES) {
        SetFailureReason("damaged: the bitmap header is cut short");
        return CODEC_BAD_FORMAT;
    }
    const uint32_t headerSize = Little32(header);
    if (headerSize < DIB_INFO_HEADER_BYTES || headerSize > DIB_LARGEST_HEADER_BYTES) {
        SetFailureReason("bitmap header of %u bytes is not supported", headerSize);
        return CODEC_BAD_FORMAT;
    }
    if (available < headerSize) {
        SetFailureReason("damaged: the bitmap header is cut short");
        return CODEC_BAD_FORMAT;
    }
    const int64_t width = int32_t(Little32(header + 4));
    const int64_t height = int32_t(Little32(header + 8));
    const uint32_t bitCount = Little16(header + 14);
    const uint32_t compression = Little32(header + 16);
    const uint32_t colorsUsed = Little32(header + 32);
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) {
        SetFailureReason("bitmap with %u bits per pixel is not supported", bitCount);
        return CODEC_BAD_FORMAT;
    }
    if (compression != bmp::COMPRESSION_NONE) {
        SetFailureReason("compressed bitmap (compression %u) is not supported", compression);
        return CODEC_UNSUPPORTED;
    }
    if (width <= 0 || height == 0) {
        SetFailureReason("damaged: the bitmap is %lld x %lld pixels", static_cast<long long>(width),
                         static_cast<long long>(height));
        return CODEC_BAD_FORMAT;
    }
    // A 24-bit bitmap may carry a table too (colours to show it with on a
    // palette screen), and a 1- or 4-bit one a longer table than its pixels
    // can index; the rows start after it.  No table is longer than 256.
    const uint32_t full = DibFullTableEntries(bitCount);
    if (colorsUsed > 256) {
        SetFailureReason("damaged: a %u-bit bitmap with %u colours", bitCount, colorsUsed);
        return CODEC_BAD_FORMAT;
    }
    // The rows of a bitmap must fit the 32-bit image size field, and so any
    // block a 32-bit program can hold; this also keeps every row offset exact.
    const uint64_t rowBytes = DibRowBytes(uint64_t(width), bitCount);
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    if (rowBytes * rows > 0xFFFFFFFFull) {
        SetFailureReason("a bitmap of %lld x %lld pixels at %u bits is too large", static_cast<long long>(width),
                         static_cast<long long>(rows), bitCount);
        return CODEC_BAD_FORMAT;
    }

    DibLayout result;
    result.headerSize = headerSize;
    result.width = uint32_t(width);
    result.topDown = height < 0;
    result.height = uint32_t(height < 0 ? -height : height);  // 2^31 at most: exact
    result.bitCount = bitCount;
    result.colorsUsed = colorsUsed;
    result.storedEntries = colorsUsed != 0 ? colorsUsed : full;
    result.tableEntries = result.storedEntries < full ? result.storedEntries : full;
    result.xResolution = int32_t(Little32(header + 24));
    result.yResolution = int32_t(Little32(header + 28));
    result.rowBytes = uint32_t(rowBytes);
    result.bitsOffset = uint64_t(headerSize) + 4ull * result.storedEntries;
    result.bitsBytes = rowBytes * result.height;
    if (available < result.bitsOffset) {
        SetFailureReason("damaged: the colour table is cut short");
        return CODEC_BAD_FORMAT;
    }
    *layout = result;
    return CODEC_OK;
}

void PutDibHeader(uint8_t *header, const DibHeaderValues &values) {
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
    if (values.colorsUsed) std::memcpy(dib + DIB_INFO_HEADER_BYTES, table, values.colorsUsed * sizeof(RGBQUAD));
}

void PutDibRow(const uint8_t *imageRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *dibRow,
               uint32_t dibRowBytes) {
    uint64_t used;
    if (bitCount == 4) {
        const uint8_t *from = imageRow + left;
        used = (uint64_t(width) + 1) / 2;
        for (uint32_t x = 0; x + 1 < width; x += 2) dibRow[x / 2] = uint8_t((from[x] << 4) | (from[x + 1] & 15));
        if (width & 1) dibRow[width / 2] = uint8_t(from[width - 1] << 4);
    } else {
        used = CopySameLayoutPixels(imageRow, left, width, bitCount, dibRow);
    }
    if (used < dibRowBytes) std::memset(dibRow + used, 0, size_t(dibRowBytes - used));
}

void GetDibRow(const uint8_t *dibRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *imageRow,
               uint32_t imageRowBytes) {
    uint64_t used;
    if (bitCount == 4) {
        // Pixel left + x is the high nibble of its byte when left + x is even.
        used = width;
        for (uint32_t x = 0; x < width; ++x) {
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
