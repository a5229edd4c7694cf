// CCITT encoding of bilevel rows: T.4 Modified Huffman rows, each followed by
// an end-of-line code, and T.6 Group 4 two-dimensional rows.
//
// Input rows hold `width` pixels, one bit each, most significant bit first,
// 1 black and 0 white; bits past `width` in the last byte are ignored.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "core/scope_guards.h"
#include "q9win.h"

namespace q9 {

// Option bit 0: store every output byte bit-reversed (fill order 2, least
// significant bit first).
constexpr uint32_t CCITT_OUTPUT_REVERSED = 1u;

// The most bytes one coded row of `width` pixels can take in either coding,
// its end-of-line bytes (or a carried partial byte) included.  No code spends
// more than seven bits on one pixel position, so this is never exceeded.
uint64_t CcittRowBytesBound(uint64_t width);

// One Modified Huffman row, starting on a byte boundary: the runs, the last
// partial byte, then fill and an end-of-line code that ends on a byte
// boundary (0x01, or 0x80 reversed), so every row leaves the stream ready for
// the next.  Returns the bytes written; `out` must hold CcittRowBytesBound(width).
uint32_t EncodeModifiedHuffmanRow(const uint8_t *row, uint8_t *out, uint32_t width, uint32_t options);

// Group 4 state for one image: the changing elements of the reference and
// coding rows, and the bits of a partial byte carried from row to row.
struct Group4Encoder {
    Group4Encoder() = default;
    Group4Encoder(const Group4Encoder &) = delete;
    Group4Encoder &operator=(const Group4Encoder &) = delete;

    OwnedBlock listsBlock;  // declared before its lock: unlocked before freed
    LockedBlock<uint32_t> lists;
    uint32_t *reference = nullptr;  // changes of the row above, then width three times
    uint32_t *coding = nullptr;     // the same for the row being coded
    uint32_t width = 0;
    uint32_t options = 0;
    uint64_t bits = 0;   // pending bits, right-aligned
    uint32_t count = 0;  // how many of them (fewer than 8 between rows)
};

// Allocates the changing-element lists for `width` pixels and starts with an
// all-white reference row.  CODEC_OK, CODEC_NO_MEMORY or CODEC_LOCK_FAILED.
CodecStatus PrepareGroup4Encoder(Group4Encoder &encoder, uint32_t width, uint32_t options);

// Codes one row against the reference row; returns the whole bytes it
// completed into `out` (at most CcittRowBytesBound(width)); the bits of a
// last partial byte wait in the encoder for the next row.
uint32_t EncodeGroup4Row(Group4Encoder &encoder, const uint8_t *row, uint8_t *out);

// Appends the end-of-block (two end-of-line codes) and stores the last
// partial byte; returns the bytes written (at most 5).
uint32_t FinishGroup4(Group4Encoder &encoder, uint8_t *out);

// Frees the lists (also done by the destructor).
void ReleaseGroup4Encoder(Group4Encoder &encoder);

// A row of an image of two colours as the encoders want it: 1-bit rows are
// used as they are unless `invert`; rows of 8-bit indices (a palette image of
// two colours) are packed, index 0 becoming bit 0.  With `invert` every bit
// is flipped.  The result is `source` itself or `scratch`, which must hold
// (width + 7) / 8 bytes; the source is never changed.
const uint8_t *BilevelRow(const uint8_t *source, uint32_t bitsPerPixel, uint32_t width, bool invert, uint8_t *scratch);

}  // namespace q9
