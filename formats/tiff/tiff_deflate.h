// Deflate strips and tiles (compressions 8 and 32946): zlib streams,
// inflated a whole chunk at a time and copied into the rows, or streamed
// into them where a chunk cannot be inflated whole.
#pragma once

#include <cstdint>

#include "formats/tiff/tiff_rows.h"

namespace q9 {

// The inflate state (the streaming state in the stand-in's blocks).
// CODEC_OK, or CODEC_NO_MEMORY when the streaming state cannot be had
// (without the whole-chunk decompressor every chunk is streamed).
uint32_t PrepareTiffDeflate();
void ReleaseTiffDeflate();

enum TiffDeflateResult : uint32_t {
    TIFF_DEFLATE_OK = 0,         // the stream ended, the rows are full or the data is used up
    TIFF_DEFLATE_DAMAGED = 1,    // the stream is not valid deflate data: the chunk ends there
    TIFF_DEFLATE_NO_MEMORY = 2,  // the window could not be allocated
    TIFF_DEFLATE_NOT_READY = 3,  // no state prepared
};

// Inflates one strip or tile into the rows of the cursor.  Rows the data
// does not reach are left as they were.
uint32_t DecodeTiffDeflate(const uint8_t *data, uint32_t size, RowCursor *rows);

}  // namespace q9
