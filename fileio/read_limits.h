// What keeps a small hostile file from making a reader allocate, decode or
// write far more than the file could ever hold: a limit on the pixels of one
// image, and the rule that an uncompressed file must hold at least half of
// the pixel data it declares.  Both are checked before any pixel block is
// allocated, and both record why they refused.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "q9win.h"

namespace q9 {

// 2^28 pixels (a 16384 x 16384 image) unless the environment variable
// Q9_MAX_PIXELS holds a positive whole number; read at every check, so a
// program (the q9img command's --max-pixels) may change it at any time.
constexpr uint64_t DEFAULT_MAX_PIXELS = uint64_t(1) << 28;
uint64_t MaxImagePixels();

// True when an image of width x height pixels is within the limit; otherwise
// records the reason and returns false (the reader refuses with
// CODEC_BAD_FORMAT).
bool WithinPixelLimit(uint64_t width, uint64_t height);

// The pixel buffer a reader fills for the staging record: staging.height
// rows of staging.rowBytes plus the 4 spare bytes, zeroed when asked.  The
// pixel limit is checked first (CODEC_BAD_FORMAT); a block that cannot be
// had is CODEC_NO_MEMORY.  0 and *status set on failure; *status untouched
// on success.
HGLOBAL AllocateReadPixels(const ImageRecord &staging, bool zeroed, uint32_t *status);

// For uncompressed pixel data of declaredBytes that starts at firstByte:
// CODEC_OK when the file holds at least half of it past firstByte.  Else
// CODEC_BAD_DATA with the reason recorded ("damaged: the file holds N of
// the M bytes of pixel data it declares"), or CODEC_SEEK_FAILED when the
// file's size cannot be told.  The file position is left as it was.
uint32_t CheckPixelDataHeld(HANDLE file, uint64_t firstByte, uint64_t declaredBytes);

}  // namespace q9
