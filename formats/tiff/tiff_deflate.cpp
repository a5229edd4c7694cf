// Inflating TIFF Deflate data: whole chunks at once through libdeflate, and
// through zlib's streaming inflate for the chunks libdeflate cannot take
// whole (damaged data, or a stream longer than the chunk), so that such a
// chunk keeps exactly the rows that can be inflated from it.
#include "formats/tiff/tiff_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "core/codec_status.h"
#include "core/scope_guards.h"
#include "q9win.h"

namespace q9 {
namespace {

void *AllocateBytes(TiffDeflateState *state, size_t bytes) {
    for (uint32_t i = 0; i < TIFF_DEFLATE_MOST_BLOCKS; ++i) {
        if (state->blocks[i]) continue;
        void *address = AllocateLocked(bytes, &state->blocks[i]);
        state->addresses[i] = address;
        return address;
    }
    return nullptr;
}

void FreeBytes(TiffDeflateState *state, void *address) {
    for (uint32_t i = 0; i < TIFF_DEFLATE_MOST_BLOCKS; ++i) {
        if (state->addresses[i] != address || !state->blocks[i]) continue;
        UnlockAndFree(&state->blocks[i]);
        state->addresses[i] = nullptr;
        return;
    }
}

// zlib's allocator, whose opaque pointer is the read's state.
voidpf Allocate(voidpf state, uInt items, uInt size) {
    return AllocateBytes(static_cast<TiffDeflateState *>(state), size_t(items) * size);
}
void Free(voidpf state, voidpf address) { FreeBytes(static_cast<TiffDeflateState *>(state), address); }

void FreeAllBlocks(TiffDeflateState *state) {
    for (uint32_t i = 0; i < TIFF_DEFLATE_MOST_BLOCKS; ++i) FreeBytes(state, state->addresses[i]);
}

void ReleaseOutput(TiffDeflateState *state) {
    UnlockAndFree(&state->outputBlock);
    state->output = nullptr;
    state->outputBytes = 0;
}

// Room for a chunk's inflated bytes, kept from chunk to chunk.  False when
// it cannot be had: the chunk is then streamed into its rows instead.
bool OutputRoom(TiffDeflateState *state, uint64_t bytes) {
    if (bytes <= state->outputBytes) return true;
    ReleaseOutput(state);
    void *address = AllocateLocked(bytes, &state->outputBlock);
    if (!address) return false;
    state->output = static_cast<uint8_t *>(address);
    state->outputBytes = bytes;
    return true;
}

// Rows that follow one another with no gap are inflated in pieces of about
// this many bytes, each finished while it is still in the cache.
constexpr uint32_t PIECE_BYTES = 32 * 1024;

// zlib's streaming inflate of the raw deflate data into the rows, as far as
// it goes.
uint32_t StreamIntoRows(TiffDeflateState *state, const uint8_t *data, uint32_t size, RowCursor *rows) {
    z_stream &z = state->stream;
    if (inflateReset(&z) != Z_OK) return TIFF_DEFLATE_NOT_READY;
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = size;
    const TiffRowLayout &layout = *rows->layout;
    const bool contiguous = layout.fileRowOffset == 0 && layout.rowBytes == layout.fileRowBytes;
    const uint32_t piecesRows = PIECE_BYTES / layout.fileRowBytes ? PIECE_BYTES / layout.fileRowBytes : 1;
    while (!rows->done()) {
        uint32_t room = rows->room();
        if (contiguous && rows->filled == 0) {
            const uint32_t n = rows->rowsLeft < piecesRows ? rows->rowsLeft : piecesRows;
            room = n * layout.fileRowBytes;
        }
        z.next_out = rows->target();
        z.avail_out = room;
        const int result = inflate(&z, Z_SYNC_FLUSH);
        uint32_t produced = room - z.avail_out;
        // Contiguous rows are already in place: counting them finishes each.
        while (produced > 0) {
            const uint32_t step = produced < rows->room() ? produced : rows->room();
            rows->Advance(step);
            produced -= step;
        }
        if (result == Z_STREAM_END) break;
        if (result == Z_MEM_ERROR) return TIFF_DEFLATE_NO_MEMORY;
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT) return TIFF_DEFLATE_DAMAGED;
        if (result != Z_OK) break;  // no progress: the data is used up
    }
    return TIFF_DEFLATE_OK;
}

}  // namespace

uint32_t PrepareTiffDeflate(TiffDeflateState *state) {
    ReleaseTiffDeflate(state);
    z_stream &z = state->stream;
    std::memset(&z, 0, sizeof z);
    z.zalloc = Allocate;
    z.zfree = Free;
    z.opaque = state;
    // Raw deflate: the reader checks the zlib header itself and leaves the
    // Adler-32 sum at the end unchecked (damage ends a chunk either way, and
    // the sum costs a fifth of the time).
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        // inflateInit frees what it took when it fails.
        FreeAllBlocks(state);
        return CODEC_NO_MEMORY;
    }
    state->ready = true;
    // The whole-chunk decompressor is libdeflate's own state in libdeflate's
    // own memory: its allocator is a process-wide setting that belongs to the
    // program (a peer loaded beside us may use it), so it is left alone.
    // Without one every chunk is streamed, which gives the same rows, only
    // slower.
    state->whole = libdeflate_alloc_decompressor();
    return CODEC_OK;
}

void ReleaseTiffDeflate(TiffDeflateState *state) {
    if (state->whole) libdeflate_free_decompressor(state->whole);
    state->whole = nullptr;
    ReleaseOutput(state);
    if (state->ready) inflateEnd(&state->stream);
    state->ready = false;
    FreeAllBlocks(state);
}

uint32_t DecodeTiffDeflate(TiffDeflateState *state, const uint8_t *data, uint32_t size, RowCursor *rows) {
    if (!state->ready) return TIFF_DEFLATE_NOT_READY;
    // The zlib header: method 8 with a window of at most 32 KB, a check that
    // makes the two bytes a multiple of 31, and no preset dictionary.
    if (size < 2) return TIFF_DEFLATE_OK;
    const uint32_t method = data[0], flags = data[1];
    if ((method & 15) != 8 || (method >> 4) > 7 || (method << 8 | flags) % 31 != 0 || (flags & 0x20))
        return TIFF_DEFLATE_DAMAGED;
    data += 2;
    size -= 2;
    // The whole chunk at once into a block of its own (what libdeflate leaves
    // in its output on a failure is undefined, so never in the rows), then
    // copied into the rows, which finishes each.  A stream that ends before
    // the rows do gives its bytes the same way; damaged data and a stream
    // that runs past the rows go through zlib, which inflates what it can.
    const uint64_t chunkBytes = uint64_t(rows->rowsLeft) * rows->layout->fileRowBytes - rows->filled;
    if (state->whole && chunkBytes > 0 && chunkBytes <= UINT32_MAX && OutputRoom(state, chunkBytes)) {
        size_t inflated = 0;
        const libdeflate_result result =
            libdeflate_deflate_decompress(state->whole, data, size, state->output, size_t(chunkBytes), &inflated);
        if (result == LIBDEFLATE_SUCCESS) {
            rows->Put(state->output, uint32_t(inflated));
            return TIFF_DEFLATE_OK;
        }
    }
    return StreamIntoRows(state, data, size, rows);
}

}  // namespace q9
