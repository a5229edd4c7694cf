// Per-column error rows for the error-diffusion loops: one array of signed
// 16-bit errors per colour channel (red, green, blue), one after the other in
// a single block that stays locked while a dithering operation runs.
//
// Each array holds at least 4096 elements, and more when the image is wider:
// the rows are sized to the image so that wide images are dithered the same
// way as narrow ones and no loop ever runs past its array.  A single-channel
// pass uses the red array alone.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "q9win.h"

namespace q9 {

struct ErrorRows {
    HGLOBAL block = 0;
    int16_t *red = nullptr;
    int16_t *green = nullptr;
    int16_t *blue = nullptr;
    uint32_t length = 0;    // elements in each array
    uint32_t position = 0;  // the running column of the loop using the rows
};

extern ErrorRows errorRows;

constexpr uint32_t ERROR_ROW_MINIMUM = 4096;

// Allocates and locks the rows for images of up to width pixels (any rows
// still held are freed first).  CODEC_OK, CODEC_NO_MEMORY when the block
// cannot be allocated, CODEC_LOCK_FAILED when it cannot be locked (nothing is
// kept then).
CodecStatus AllocateErrorRows(uint64_t width);
// Every error back to 0 and the running position to the start.
void ResetErrorRows();
// Unlocks and frees the rows; harmless when none are held.
void FreeErrorRows();

// Frees the rows when the guard ends: every way out of a dithering loop.
struct ErrorRowsGuard {
    ErrorRowsGuard() = default;
    ErrorRowsGuard(const ErrorRowsGuard &) = delete;
    ErrorRowsGuard &operator=(const ErrorRowsGuard &) = delete;
    ~ErrorRowsGuard() { FreeErrorRows(); }
};

}  // namespace q9
