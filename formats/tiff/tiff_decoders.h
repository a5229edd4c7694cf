// The strip and tile decoders by compression: a small table of
// {compression, prepare, decode, release}, so the reader treats every
// compressed chunk alike.  What a decoder keeps from chunk to chunk is state
// of the one read, held by its PreparedDecoder.  Uncompressed chunks are
// read row by row by the reader itself.
#pragma once

#include <cstdint>

#include "core/codec_status.h"

#include "formats/ccitt/ccitt_decode.h"
#include "formats/tiff/tiff_deflate.h"
#include "formats/tiff/tiff_lzw_decode.h"
#include "formats/tiff/tiff_rows.h"

namespace q9 {
namespace tiff {

// Where one chunk's decoded rows go.
struct ChunkTarget {
    RowCursor cursor;   // the rows, filled in order (finished as each completes)
    uint8_t *firstRow;  // the same rows for the decoders that write rows themselves (CCITT)
    uint32_t rowBytes;
    uint32_t width;  // pixels of a row
    uint32_t rows;
};

enum ChunkEnd : uint32_t {
    CHUNK_DECODED = 0,  // on to the next chunk (damaged data ends its chunk early)
    CHUNK_STOPS = 1,    // the reading stops here; what was decoded stands
    CHUNK_FAILED = 2,   // the read fails with *status
};

// One read's decoding state: each compression uses its own part.
struct TiffDecoderState {
    TiffLzwState lzw;
    TiffDeflateState deflate;
    CcittContext ccitt;
};

struct TiffDecoder {
    uint32_t compression;
    // Sets up the state for chunks of `width` pixels; returns the codec status.
    uint32_t (*prepare)(TiffDecoderState *state, uint32_t width);
    // Decodes one chunk (its bytes, with slack after them, may be changed).
    ChunkEnd (*decode)(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *status);
    void (*release)(TiffDecoderState *state);
};

// The decoder of a compression, or null for one the reader does not take
// (and for no compression).
const TiffDecoder *FindTiffDecoder(uint32_t compression);

// A decoder with the state of one read, released when the read ends,
// however it ends.
class PreparedDecoder {
public:
    explicit PreparedDecoder(const TiffDecoder *decoder) : decoder_(decoder) {}
    ~PreparedDecoder() {
        if (prepared_) decoder_->release(&state_);
    }
    PreparedDecoder(const PreparedDecoder &) = delete;
    PreparedDecoder &operator=(const PreparedDecoder &) = delete;
    uint32_t Prepare(uint32_t width) {
        uint32_t status = decoder_->prepare(&state_, width);
        prepared_ = status == CODEC_OK;
        return status;
    }
    // Decodes one chunk with the prepared state.
    ChunkEnd Decode(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *status) {
        return decoder_->decode(&state_, data, size, target, status);
    }

private:
    const TiffDecoder *decoder_;
    TiffDecoderState state_;
    bool prepared_ = false;
};

}  // namespace tiff
}  // namespace q9
