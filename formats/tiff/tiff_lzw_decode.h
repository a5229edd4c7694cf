// TIFF LZW decoding: codes of 9 to 12 bits packed most significant bit
// first, the code width growing one code early (TIFF 6.0, section 13); and
// the order TIFF writers used before 1990, least significant bit first with
// the width growing when the table passes it, told apart by a strip's first
// two bytes.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "core/scope_guards.h"
#include "formats/tiff/tiff_rows.h"

namespace q9 {

// The string table (prefix, last byte, first byte and length of every code)
// and the expansion stack.
struct TiffLzwTable;

// One read's LZW state: the table in a block of its own, prepared for the
// read's first strip and freed when it is released or goes.
struct TiffLzwState {
    HeldBlock<TiffLzwTable> table;
};

// CODEC_OK, CODEC_NO_MEMORY when the block cannot be allocated,
// CODEC_LOCK_FAILED when it cannot be locked.
CodecStatus PrepareTiffLzw(TiffLzwState *state);
void ReleaseTiffLzw(TiffLzwState *state);

enum TiffLzwResult : uint32_t {
    TIFF_LZW_OK = 0,         // the strip ended (end code, rows full or data used up)
    TIFF_LZW_BAD_CODE = 1,   // a code beyond the table: the strip ends there
    TIFF_LZW_OVERFLOW = 2,   // an expansion longer than the stack: the strip ends there
    TIFF_LZW_NOT_READY = 3,  // no table prepared
};

// Whether a strip is in the old order: its clear code, least significant
// bit first, makes the bytes 00 then one with its low bit set (a strip in
// today's order begins with 0x80, its clear code most significant bit first).
bool IsOldStyleLzw(const uint8_t *data, uint32_t size);

// Decodes one strip (in either order) with the state's table into the rows of the cursor; *consumed is the bytes the
// bit reader took.  Rows the strip does not reach are left as they were.
uint32_t DecodeTiffLzwStrip(TiffLzwState *state, const uint8_t *data, uint32_t size, RowCursor *rows,
                            uint32_t *consumed);

}  // namespace q9
