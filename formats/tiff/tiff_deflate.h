// Deflate strips and tiles (compressions 8 and 32946): zlib streams,
// inflated a whole chunk at a time and copied into the rows, or streamed
// into them where a chunk cannot be inflated whole.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>

#include "formats/tiff/tiff_rows.h"
#include "q9win.h"

namespace q9 {

// zlib asks for a few blocks (its state, then the window on the first
// inflate), libdeflate for one (its decompressor); each is a movable block
// locked while the read lives.
constexpr uint32_t TIFF_DEFLATE_MOST_BLOCKS = 8;

// One read's inflate state (the streaming state in the stand-in's blocks).
// zlib keeps its own address: the state stays where it was prepared until
// it is released.
struct TiffDeflateState {
    z_stream stream{};
    bool ready = false;
    libdeflate_decompressor *whole = nullptr;  // null: every chunk is streamed through zlib
    HGLOBAL outputBlock = 0;                   // a chunk's inflated bytes, before they go to the rows
    uint8_t *output = nullptr;
    uint64_t outputBytes = 0;
    HGLOBAL blocks[TIFF_DEFLATE_MOST_BLOCKS] = {};
    void *addresses[TIFF_DEFLATE_MOST_BLOCKS] = {};
};

// CODEC_OK, or CODEC_NO_MEMORY when the streaming state cannot be had
// (without the whole-chunk decompressor every chunk is streamed).
uint32_t PrepareTiffDeflate(TiffDeflateState *state);
void ReleaseTiffDeflate(TiffDeflateState *state);

enum TiffDeflateResult : uint32_t {
    TIFF_DEFLATE_OK = 0,         // the stream ended, the rows are full or the data is used up
    TIFF_DEFLATE_DAMAGED = 1,    // the stream is not valid deflate data: the chunk ends there
    TIFF_DEFLATE_NO_MEMORY = 2,  // the window could not be allocated
    TIFF_DEFLATE_NOT_READY = 3,  // no state prepared
};

// Inflates one strip or tile with the state into the rows of the cursor.  Rows the data
// does not reach are left as they were.
uint32_t DecodeTiffDeflate(TiffDeflateState *state, const uint8_t *data, uint32_t size, RowCursor *rows);

}  // namespace q9
