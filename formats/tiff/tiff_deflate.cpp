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

// zlib asks for a few blocks (its state, then the window on the first
// inflate), libdeflate for one (its decompressor); each is a movable block
// locked while the read lives.
constexpr uint32_t MOST_BLOCKS = 8;

struct DeflateState {
    z_stream stream;
    bool ready;
    libdeflate_decompressor *whole;  // null: every chunk is streamed through zlib
    HGLOBAL outputBlock;             // a chunk's inflated bytes, before they go to the rows
    uint8_t *output;
    uint64_t outputBytes;
    HGLOBAL blocks[MOST_BLOCKS];
    void *addresses[MOST_BLOCKS];
};
DeflateState deflateState;

void *AllocateBytes(size_t bytes) {
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) {
        if (deflateState.blocks[i]) continue;
        void *address = AllocateLocked(bytes, &deflateState.blocks[i]);
        deflateState.addresses[i] = address;
        return address;
    }
    return nullptr;
}

void FreeBytes(void *address) {
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) {
        if (deflateState.addresses[i] != address || !deflateState.blocks[i]) continue;
        UnlockAndFree(&deflateState.blocks[i]);
        deflateState.addresses[i] = nullptr;
        return;
    }
}

voidpf Allocate(voidpf, uInt items, uInt size) { return AllocateBytes(size_t(items) * size); }
void Free(voidpf, voidpf address) { FreeBytes(address); }

void ReleaseOutput() {
    UnlockAndFree(&deflateState.outputBlock);
    deflateState.output = nullptr;
    deflateState.outputBytes = 0;
}

// Room for a chunk's inflated bytes, kept from chunk to chunk.  False when
// it cannot be had: the chunk is then streamed into its rows instead.
bool OutputRoom(uint64_t bytes) {
    if (bytes <= deflateState.outputBytes) return true;
    ReleaseOutput();
    void *address = AllocateLocked(bytes, &deflateState.outputBlock);
    if (!address) return false;
    deflateState.output = static_cast<uint8_t *>(address);
    deflateState.outputBytes = bytes;
    return true;
}

// Rows that follow one another with no gap are inflated in pieces of about
// this many bytes, each finished while it is still in the cache.
constexpr uint32_t PIECE_BYTES = 32 * 1024;

// zlib's streaming inflate of the raw deflate data into the rows, as far as
// it goes.
uint32_t StreamIntoRows(const uint8_t *data, uint32_t size, RowCursor *rows) {
    z_stream &z = deflateState.stream;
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

uint32_t PrepareTiffDeflate() {
    ReleaseTiffDeflate();
    z_stream &z = deflateState.stream;
    std::memset(&z, 0, sizeof z);
    z.zalloc = Allocate;
    z.zfree = Free;
    // Raw deflate: the reader checks the zlib header itself and leaves the
    // Adler-32 sum at the end unchecked (damage ends a chunk either way, and
    // the sum costs a fifth of the time).
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        // inflateInit frees what it took when it fails.
        for (uint32_t i = 0; i < MOST_BLOCKS; ++i) Free(nullptr, deflateState.addresses[i]);
        return CODEC_NO_MEMORY;
    }
    deflateState.ready = true;
    // The whole-chunk decompressor is libdeflate's own state in libdeflate's
    // own memory: its allocator is a process-wide setting that belongs to the
    // program (a peer loaded beside us may use it), so it is left alone.
    // Without one every chunk is streamed, which gives the same rows, only
    // slower.
    deflateState.whole = libdeflate_alloc_decompressor();
    return CODEC_OK;
}

void ReleaseTiffDeflate() {
    if (deflateState.whole) libdeflate_free_decompressor(deflateState.whole);
    deflateState.whole = nullptr;
    ReleaseOutput();
    if (deflateState.ready) inflateEnd(&deflateState.stream);
    deflateState.ready = false;
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) Free(nullptr, deflateState.addresses[i]);
}

uint32_t DecodeTiffDeflate(const uint8_t *data, uint32_t size, RowCursor *rows) {
    if (!deflateState.ready) return TIFF_DEFLATE_NOT_READY;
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
    if (deflateState.whole && chunkBytes > 0 && chunkBytes <= UINT32_MAX && OutputRoom(chunkBytes)) {
        size_t inflated = 0;
        const libdeflate_result result = libdeflate_deflate_decompress(
            deflateState.whole, data, size, deflateState.output, size_t(chunkBytes), &inflated);
        if (result == LIBDEFLATE_SUCCESS) {
            rows->Put(deflateState.output, uint32_t(inflated));
            return TIFF_DEFLATE_OK;
        }
    }
    return StreamIntoRows(data, size, rows);
}

}  // namespace q9
