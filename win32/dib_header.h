// The one reader of a DIB's info header, header-only so that the stand-in's
// drawing and printing and the image library's DIB calls share it without
// either linking the other: what it accepts draws on the screen, prints, and
// reads into an image alike, and what it refuses is refused by all of them.
//
// A DIB is an info header, a colour table of RGBQUAD entries (blue, green,
// red, reserved), then the rows, bottom row first unless the height is
// negative, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace q9win {

// The first version of the info header; the colour table follows biSize bytes.
constexpr uint32_t DIB_INFO_HEADER_BYTES = 40;
// The version 5 header; longer ones are not a DIB we know.
constexpr uint32_t DIB_LARGEST_HEADER_BYTES = 124;
// The most a header and its colour table can take before the rows.
constexpr uint32_t DIB_LARGEST_PREFIX_BYTES = DIB_LARGEST_HEADER_BYTES + 256 * 4;
// The bytes available when the caller cannot say (a BITMAPINFO pointer
// handed to a drawing call): the header's own size is then trusted.
constexpr uint64_t DIB_SIZE_UNKNOWN = UINT64_MAX;

// Entries of the full colour table of a bit count: 2, 16, 256; none for 24 bits.
inline uint32_t DibFullTableEntries(uint32_t bitCount) { return bitCount <= 8 ? 1u << bitCount : 0; }

// Bytes of one stored row, width x bitCount bits rounded up to 4 bytes; exact
// in 64 bits for every 32-bit width.
inline uint64_t DibRowBytes(uint64_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

// What an info header says, once checked.
struct DibLayout {
    uint32_t headerSize = 0;  // biSize: the colour table starts here
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;        // a negative biHeight: the first stored row is the top one
    uint32_t bitCount = 0;       // 1, 4, 8 or 24
    uint32_t compression = 0;    // 0 (BI_RGB) once accepted
    uint32_t colorsUsed = 0;     // biClrUsed as stored
    uint32_t storedEntries = 0;  // colour table entries stored before the rows
    uint32_t tableEntries = 0;   // of them, the colours the pixels can index
    int32_t xResolution = 0;     // pixels per metre
    int32_t yResolution = 0;
    uint32_t rowBytes = 0;    // one stored row
    uint64_t bitsOffset = 0;  // headerSize + 4 x storedEntries
    uint64_t bitsBytes = 0;   // rowBytes x height
    // As stored, for the words of a refusal.
    int64_t storedWidth = 0;
    int64_t storedHeight = 0;

    // The stored row that holds image row y (counted from the top).
    uint64_t StoredRow(uint32_t y) const { return topDown ? y : uint64_t(height) - 1 - y; }
};

// Why a header is refused; the checks run in this order.
enum DibHeaderFault : uint8_t {
    DIB_HEADER_OK = 0,
    DIB_HEADER_CUT_SHORT,    // fewer bytes than 40, or than biSize
    DIB_HEADER_SIZE,         // biSize below 40 or above 124
    DIB_HEADER_BIT_COUNT,    // not 1, 4, 8 or 24
    DIB_HEADER_COMPRESSED,   // biCompression other than BI_RGB
    DIB_HEADER_SIDES,        // a width below 1 or a height of 0
    DIB_HEADER_COLORS,       // biClrUsed above 256
    DIB_HEADER_TOO_LARGE,    // rows of more than 4 GB in all, past the 32-bit image size field
    DIB_HEADER_TABLE_SHORT,  // the colour table runs past the bytes available
};

// Reads and checks the info header at `bytes`, of which `available` may be
// read (the header and its colour table must lie within them).  The colour
// table holds biClrUsed entries, or the full table when that is 0; one longer
// than the bit count can index (a 4-bit bitmap of 256 colours, as the
// clipboard carries a 16-colour image that counts 256) gives its first
// entries and is skipped to find the rows.  The layout is filled only when
// the header is accepted.
inline DibHeaderFault ReadDibHeader(const uint8_t *bytes, uint64_t available, DibLayout *layout) {
    auto u32 = [bytes](unsigned at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    auto u16 = [bytes](unsigned at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    if (available < DIB_INFO_HEADER_BYTES) return DIB_HEADER_CUT_SHORT;
    DibLayout result;
    result.headerSize = u32(0);
    if (result.headerSize < DIB_INFO_HEADER_BYTES || result.headerSize > DIB_LARGEST_HEADER_BYTES) {
        layout->headerSize = result.headerSize;
        return DIB_HEADER_SIZE;
    }
    if (available < result.headerSize) return DIB_HEADER_CUT_SHORT;
    result.storedWidth = int32_t(u32(4));
    result.storedHeight = int32_t(u32(8));
    result.bitCount = u16(14);
    result.compression = u32(16);
    result.colorsUsed = u32(32);
    // What a refusal names is kept whatever the verdict.
    layout->headerSize = result.headerSize;
    layout->storedWidth = result.storedWidth;
    layout->storedHeight = result.storedHeight;
    layout->bitCount = result.bitCount;
    layout->compression = result.compression;
    layout->colorsUsed = result.colorsUsed;
    const uint32_t bitCount = result.bitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return DIB_HEADER_BIT_COUNT;
    if (result.compression != 0) return DIB_HEADER_COMPRESSED;
    if (result.storedWidth <= 0 || result.storedHeight == 0) return DIB_HEADER_SIDES;
    // A 24-bit bitmap may carry a table too (colours to show it with on a
    // palette screen), and a 1- or 4-bit one a longer table than its pixels
    // can index; the rows start after it.  No table is longer than 256.
    if (result.colorsUsed > 256) return DIB_HEADER_COLORS;
    // The rows of a bitmap must fit the 32-bit image size field, and so any
    // block a 32-bit program can hold; this also keeps every row offset exact.
    const uint64_t rowBytes = DibRowBytes(uint64_t(result.storedWidth), bitCount);
    const int64_t height = result.storedHeight;
    const uint64_t rows = uint64_t(height < 0 ? -height : height);
    if (rowBytes * rows > 0xFFFFFFFFull) return DIB_HEADER_TOO_LARGE;

    const uint32_t full = DibFullTableEntries(bitCount);
    result.width = uint32_t(result.storedWidth);
    result.topDown = height < 0;
    result.height = uint32_t(rows);  // 2^31 at most: exact
    result.storedEntries = result.colorsUsed != 0 ? result.colorsUsed : full;
    result.tableEntries = result.storedEntries < full ? result.storedEntries : full;
    result.xResolution = int32_t(u32(24));
    result.yResolution = int32_t(u32(28));
    result.rowBytes = uint32_t(rowBytes);
    result.bitsOffset = uint64_t(result.headerSize) + 4ull * result.storedEntries;
    result.bitsBytes = rowBytes * result.height;
    if (available < result.bitsOffset) return DIB_HEADER_TABLE_SHORT;
    *layout = result;
    return DIB_HEADER_OK;
}

}  // namespace q9win
