// Inflating TIFF Deflate data through zlib.
#include "formats/tiff/tiff_deflate.h"

#include <zlib.h>

#include <cstring>

#include "q9win.h"

namespace q9 {
namespace {

// zlib asks for a few blocks (its state, then the window on the first
// inflate); each is a movable block locked while the stream lives.
constexpr uint32_t MOST_BLOCKS = 8;

struct DeflateState {
    z_stream stream;
    bool ready;
    HGLOBAL blocks[MOST_BLOCKS];
    void *addresses[MOST_BLOCKS];
};
DeflateState deflateState;

voidpf Allocate(voidpf, uInt items, uInt size) {
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) {
        if (deflateState.blocks[i]) continue;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size_t(items) * size);
        if (!block) return Z_NULL;
        void *address = GlobalLock(block);
        if (!address) {
            GlobalFree(block);
            return Z_NULL;
        }
        deflateState.blocks[i] = block;
        deflateState.addresses[i] = address;
        return address;
    }
    return Z_NULL;
}

void Free(voidpf, voidpf address) {
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) {
        if (deflateState.addresses[i] != address || !deflateState.blocks[i]) continue;
        GlobalUnlock(deflateState.blocks[i]);
        GlobalFree(deflateState.blocks[i]);
        deflateState.blocks[i] = 0;
        deflateState.addresses[i] = nullptr;
        return;
    }
}

// Rows that follow one another with no gap are inflated in pieces of about
// this many bytes, each finished while it is still in the cache.
constexpr uint32_t PIECE_BYTES = 32 * 1024;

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
        return 5;
    }
    deflateState.ready = true;
    return 0;
}

void ReleaseTiffDeflate() {
    if (deflateState.ready) inflateEnd(&deflateState.stream);
    deflateState.ready = false;
    for (uint32_t i = 0; i < MOST_BLOCKS; ++i) Free(nullptr, deflateState.addresses[i]);
}

uint32_t DecodeTiffDeflate(const uint8_t *data, uint32_t size, RowCursor *rows) {
    if (!deflateState.ready) return TIFF_DEFLATE_NOT_READY;
    z_stream &z = deflateState.stream;
    if (inflateReset(&z) != Z_OK) return TIFF_DEFLATE_NOT_READY;
    // The zlib header: method 8 with a window of at most 32 KB, a check that
    // makes the two bytes a multiple of 31, and no preset dictionary.
    if (size < 2) return TIFF_DEFLATE_OK;
    const uint32_t method = data[0], flags = data[1];
    if ((method & 15) != 8 || (method >> 4) > 7 || (method << 8 | flags) % 31 != 0 || (flags & 0x20))
        return TIFF_DEFLATE_DAMAGED;
    z.next_in = const_cast<Bytef *>(data + 2);
    z.avail_in = size - 2;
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

}  // namespace q9
