// The device-independent bitmap layout: an info header, a colour table of
// RGBQUAD entries (blue, green, red, reserved), then the rows, bottom row
// first unless the height is negative, each padded to a multiple of 4 bytes.
// A BMP file carries one after its 14-byte file header; a packed DIB (a
// memory block handed between programs, the clipboard's bitmap, a .dib file)
// is one on its own.  The DIB calls, the clipboard and the BMP writer share
// this code so that the three agree byte for byte.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

constexpr uint32_t DIB_INFO_HEADER_BYTES = 40;
// The version 5 header; longer ones are not a DIB we know.
constexpr uint32_t DIB_LARGEST_HEADER_BYTES = 124;
// The most a header and its colour table can take before the rows.
constexpr uint32_t DIB_LARGEST_PREFIX_BYTES = DIB_LARGEST_HEADER_BYTES + 256 * 4;

// What an info header says, once checked.
struct DibLayout {
    uint32_t headerSize = 0;  // biSize: the colour table starts here
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;        // a negative biHeight: the first stored row is the top one
    uint32_t bitCount = 0;       // 1, 4, 8 or 24
    uint32_t colorsUsed = 0;     // biClrUsed as stored
    uint32_t storedEntries = 0;  // colour table entries stored before the rows
    uint32_t tableEntries = 0;   // of them, the colours the pixels can index
    int32_t xResolution = 0;     // pixels per metre
    int32_t yResolution = 0;
    uint32_t rowBytes = 0;    // one stored row
    uint64_t bitsOffset = 0;  // headerSize + 4 x tableEntries
    uint64_t bitsBytes = 0;   // rowBytes x height

    // The stored row that holds image row y (counted from the top).
    uint64_t StoredRow(uint32_t y) const { return topDown ? y : uint64_t(height) - 1 - y; }
};

// Entries of the full colour table of a bit count: 2, 16, 256; none for 24 bits.
uint32_t DibFullTableEntries(uint32_t bitCount);

// Bytes of one stored row, width x bitCount bits rounded up to 4 bytes; exact
// in 64 bits for every 32-bit width.
inline uint64_t DibRowBytes(uint64_t width, uint32_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

// Reads and checks the info header at `header`, of which `available` bytes
// may be read (the header and its colour table must lie within them).  The
// colour table holds biClrUsed entries, or the full table when that is 0; one
// longer than the bit count can index (a 4-bit bitmap of 256 colours, as the
// clipboard carries a 16-colour image that counts 256) gives its first
// entries and is skipped to find the rows.
// Rows that would take more than 4 GB in all are refused.  Returns CODEC_OK,
// CODEC_BAD_FORMAT (damaged, too large, or a bit count other than 1, 4, 8
// and 24) or CODEC_UNSUPPORTED (compressed rows), with the reason recorded.
uint32_t ReadDibLayout(const uint8_t *header, uint64_t available, DibLayout *layout);

// The values a 40-byte info header is written with; planes 1, compression 0,
// biClrImportant 0.
struct DibHeaderValues {
    uint32_t width = 0;
    uint32_t height = 0;  // written positive: rows bottom-up
    uint32_t bitCount = 0;
    uint32_t sizeImage = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t colorsUsed = 0;
};
void PutDibHeader(uint8_t *header, const DibHeaderValues &values);
// The info header and, after it, values.colorsUsed entries of table: the
// start of a packed DIB.
void PutDibPrefix(uint8_t *dib, const DibHeaderValues &values, const RGBQUAD *table);

// Pixels left .. left + width of an image row into one stored row of
// dibRowBytes.  The image row is in the library's layout for the bit count:
// bits for 1, a byte a pixel for 4 (packed here two a byte, the left pixel in
// the high nibble) and 8, three bytes for 24.  The row's padding is zeroed.
void PutDibRow(const uint8_t *imageRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *dibRow,
               uint32_t dibRowBytes);

// The reverse: pixels left .. left + width of a stored row into an image row
// (4-bit pixels widened to a byte each); the image row's bytes past its
// pixels, up to imageRowBytes, are zeroed.
void GetDibRow(const uint8_t *dibRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *imageRow,
               uint32_t imageRowBytes);

}  // namespace q9
