// The variable-length-code (LZW) coding of GIF image data, and the buffered
// byte streams the GIF reader and writer share with it.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "q9win.h"

namespace q9 {

// LZW codes are at most 12 bits, so the table never holds more than 4096 strings.
constexpr uint32_t GIF_MAX_CODES = 4096;
constexpr uint32_t GIF_MAX_CODE_BITS = 12;
// Minimum code sizes above 11 would let the first codes be 13 bits wide.
constexpr uint32_t GIF_MAX_MIN_CODE_SIZE = 11;

// Reads a file through a block of its own, so that parsing the stream byte by
// byte costs no file call per byte.  The file position runs ahead of what has
// been consumed.
struct GifInput {
    HANDLE file = 0;
    uint8_t *buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t position = 0;    // next unconsumed byte
    uint32_t end = 0;         // bytes held
    bool exhausted = false;   // the file gave no more bytes
    bool readFailed = false;  // ...because a read failed, not because the file ended

    // Bytes held past position, topping the buffer up when fewer than wanted
    // remain (wanted <= capacity).
    uint32_t Available(uint32_t wanted);
    // Copies count bytes; false when the file ends first (what was there is consumed).
    bool Read(void *destination, uint32_t count);
    bool ReadByte(uint8_t *byte) { return Read(byte, 1); }
    // Skips data sub-blocks up to and including the zero-length one; false
    // when the file ends first.
    bool SkipSubBlocks();
};

// Decodes the image data that follows the minimum code size byte into the
// pixel block of `image` (width x height bytes in rows of rowBytes), in
// display order for an interlaced image.  The block comes zero-filled, and
// pixels the data does not reach stay zero.  Returns CODEC_OK, CODEC_NO_MEMORY or CODEC_LOCK_FAILED; *corrupt
// tells whether the code stream broke off at an impossible code.
uint32_t LzwDecode(GifInput &input, uint32_t minimumCodeSize, const ImageRecord &image, bool interlaced, bool *corrupt);

// Encodes width x height pixels (rows rowBytes apart, each pixel below
// 2^minimumCodeSize) as GIF image data sub-blocks with their zero-length
// terminator, written to file.  Returns CODEC_OK, CODEC_NO_MEMORY, CODEC_LOCK_FAILED
// or CODEC_SHORT_WRITE.
uint32_t LzwEncode(HANDLE file, uint32_t minimumCodeSize, const uint8_t *pixels, uint32_t width, uint32_t height,
                   uint32_t rowBytes);

}  // namespace q9
