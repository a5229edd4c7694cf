// Pieces the BMP reader and writer share, and the run-length decoder.
#pragma once

#include <cstdint>

#include "core/byte_order.h"
#include "q9win.h"
#include "win32/dib_header.h"

namespace q9 {
namespace bmp {

constexpr uint16_t BMP_TYPE = 0x4D42;  // "BM"
constexpr uint32_t FILE_HEADER_BYTES = 14;
constexpr uint32_t INFO_HEADER_BYTES = 40;
constexpr uint32_t CORE_HEADER_BYTES = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries

constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_RLE8 = 1;
constexpr uint32_t COMPRESSION_RLE4 = 2;

// Bytes of one stored file row: a DIB's row, width x bitCount bits rounded up
// to 4 bytes.
inline uint64_t FileRowBytes(uint64_t width, uint32_t bitCount) { return q9win::DibRowBytes(width, bitCount); }

// Where the data behind the file's current position ran out.
enum class InputEnd {
    NONE,         // not yet
    END_OF_FILE,  // the file ended: what is missing stays zero
    READ_ERROR,   // a read failed before the end of the file
};

// After a read returned fewer bytes than asked: did the file end, or did the
// read fail?  Only the positions can tell the two apart.
InputEnd ClassifyShortRead(HANDLE file);

// Decodes RLE8 (bitCount 8) or RLE4 (bitCount 4) data from the file's current
// position into an image of one byte per pixel, rows top-down, the file's
// rows bottom-up.  Pixels the data skips (delta, early end of line or of
// bitmap, a truncated file) stay as they are (zero).  A run or literal that
// would pass the right edge, or a delta that would leave the image, makes the
// data malformed: nothing is ever written outside the image.  scratch is an
// input buffer of scratchBytes bytes.  Returns the codec status (CODEC_OK,
// CODEC_BAD_DATA, CODEC_SHORT_READ for a read error).
uint32_t DecodeRle(HANDLE file, uint32_t bitCount, uint8_t *pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                   uint8_t *scratch, uint32_t scratchBytes);

}  // namespace bmp
}  // namespace q9
