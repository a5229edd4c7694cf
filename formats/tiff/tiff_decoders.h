// The strip and tile decoders by compression: a small table of
// {compression, prepare, decode, release}, so the reader treats every
// compressed chunk alike.  Uncompressed chunks are read row by row by the
// reader itself.
#pragma once

#include <cstdint>

#include "core/codec_status.h"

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

struct TiffDecoder {
    uint32_t compression;
    // Sets up for chunks of `width` pixels; returns the codec status.
    uint32_t (*prepare)(uint32_t width);
    // Decodes one chunk (its bytes, with slack after them, may be changed).
    ChunkEnd (*decode)(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *status);
    void (*release)();
};

// The decoder of a compression, or null for one the reader does not take
// (and for no compression).
const TiffDecoder *FindTiffDecoder(uint32_t compression);

// Releases a prepared decoder when the read ends, however it ends.
class PreparedDecoder {
public:
    explicit PreparedDecoder(const TiffDecoder *decoder) : decoder_(decoder) {}
    ~PreparedDecoder() {
        if (prepared_) decoder_->release();
    }
    PreparedDecoder(const PreparedDecoder &) = delete;
    PreparedDecoder &operator=(const PreparedDecoder &) = delete;
    uint32_t Prepare(uint32_t width) {
        uint32_t status = decoder_->prepare(width);
        prepared_ = status == CODEC_OK;
        return status;
    }

private:
    const TiffDecoder *decoder_;
    bool prepared_ = false;
};

}  // namespace tiff
}  // namespace q9
