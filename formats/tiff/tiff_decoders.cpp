// The decoder table: each compression's prepare, decode and release.
#include "formats/tiff/tiff_decoders.h"

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/ccitt/ccitt_decode.h"
#include "formats/tiff/tiff_deflate.h"
#include "formats/tiff/tiff_lzw_decode.h"
#include "formats/tiff/tiff_packbits.h"
#include "formats/tiff/tiff_tags.h"
#include "q9win.h"

namespace q9 {
namespace tiff {
namespace {

uint32_t PrepareNothing(TiffDecoderState *, uint32_t) { return CODEC_OK; }
void ReleaseNothing(TiffDecoderState *) {}

ChunkEnd DecodePackBitsChunk(TiffDecoderState *, uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    DecodePackBits(data, size, &target->cursor);
    return CHUNK_DECODED;
}

uint32_t PrepareLzw(TiffDecoderState *state, uint32_t) { return PrepareTiffLzw(&state->lzw); }
void ReleaseLzw(TiffDecoderState *state) { ReleaseTiffLzw(&state->lzw); }

// A code the table does not hold yet is data that makes no sense: the read fails.
ChunkEnd DecodeLzwChunk(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *status) {
    uint32_t consumed = 0;
    uint32_t result = DecodeTiffLzwStrip(&state->lzw, data, size, &target->cursor, &consumed);
    if (result == TIFF_LZW_OVERFLOW) {
        MessageBoxA(GetFocus(), "Internal TIF LZW Error", nullptr, MB_OK);
        return CHUNK_STOPS;
    }
    if (result == TIFF_LZW_BAD_CODE) {
        SetFailureReason("damaged: LZW data with a code its table does not hold (after byte %u of a strip or tile)",
                         consumed);
        *status = CODEC_BAD_DATA;
        return CHUNK_FAILED;
    }
    return CHUNK_DECODED;
}

// The inflate state fails only for want of memory.
uint32_t PrepareDeflate(TiffDecoderState *state, uint32_t) { return PrepareTiffDeflate(&state->deflate); }
void ReleaseDeflate(TiffDecoderState *state) { ReleaseTiffDeflate(&state->deflate); }

ChunkEnd DecodeDeflateChunk(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target,
                            uint32_t *status) {
    if (DecodeTiffDeflate(&state->deflate, data, size, &target->cursor) == TIFF_DEFLATE_NO_MEMORY) {
        *status = CODEC_NO_MEMORY;
        return CHUNK_FAILED;
    }
    return CHUNK_DECODED;
}

// Tables that cannot be had, or not built, leave the strip unread for want of memory.
uint32_t PrepareCcitt(TiffDecoderState *state, uint32_t) {
    return state->ccitt.PrepareTables() == CODEC_OK ? CODEC_OK : CODEC_NO_MEMORY;
}
void ReleaseCcitt(TiffDecoderState *state) { state->ccitt.Release(); }

// Whether nothing but 0 bits follows the bit `mask` of data[at] (the data
// has ended, perhaps with padding).
bool OnlyZerosFrom(const uint8_t *data, uint32_t size, size_t at, uint8_t mask) {
    if (at >= size) return true;
    if (data[at] & uint8_t(mask | (mask - 1))) return false;
    for (size_t i = at + 1; i < size; ++i)
        if (data[i]) return false;
    return true;
}

// Modified Huffman rows start on a byte; Group 3 rows follow end-of-line
// codes, which open a strip, or (as some writers made them) do not: then the
// first row starts at once and each row after it follows its end-of-line
// code if it has one, else the row before.  The data ending (or an end of
// page) ends the strip; a row that makes no sense fails the read.
ChunkEnd DecodeCcittRows(const CcittContext &ccitt, uint8_t *data, uint32_t size, ChunkTarget *target, bool group3,
                         uint32_t *status) {
    const uint8_t *position = data;
    uint8_t mask = CCITT_FIRST_BIT;
    uint32_t options = CCITT_BYTE_ALIGNED;
    if (group3) {
        // Fill of any length may come before the first end-of-line code.
        size_t zeros = 0;
        while (zeros < size && data[zeros] == 0) ++zeros;
        const uint8_t *start = zeros > 1 ? data + zeros - 1 : data;
        options = CCITT_GROUP3;
        position = SkipCcittEol(start, size - size_t(start - data), &mask, false);
        if (position == start && mask == CCITT_FIRST_BIT) {
            position = data;
            options |= CCITT_EOL_OPTIONAL;
        }
    }
    uint8_t *row = target->firstRow;
    for (uint32_t r = 0; r < target->rows; ++r, row += target->rowBytes) {
        size_t left = size - size_t(position - data);
        uint32_t consumed = 0;
        uint32_t result = DecodeCcittRow(ccitt, position, left, row, target->width, &consumed, options, &mask);
        const bool senseless =
            result == CCITT_ROW_BAD_CODE || result == CCITT_ROW_TOO_LONG || result == CCITT_ROW_NO_TERMINATOR;
        position += consumed < left ? consumed : left;
        if (senseless && !OnlyZerosFrom(data, size, size_t(position - data), mask)) {
            SetFailureReason("damaged: %s data that cannot be decoded in row %u of a strip or tile",
                             group3 ? "Group 3" : "Modified Huffman", r);
            *status = CODEC_BAD_DATA;
            return CHUNK_FAILED;
        }
        if (result != CCITT_ROW_OK) break;
    }
    return CHUNK_DECODED;
}

ChunkEnd DecodeModifiedHuffmanChunk(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target,
                                    uint32_t *status) {
    return DecodeCcittRows(state->ccitt, data, size, target, false, status);
}

ChunkEnd DecodeGroup3Chunk(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target,
                           uint32_t *status) {
    return DecodeCcittRows(state->ccitt, data, size, target, true, status);
}

uint32_t PrepareGroup4(TiffDecoderState *state, uint32_t width) {
    if (PrepareCcitt(state, width) != CODEC_OK) return CODEC_NO_MEMORY;
    CodecStatus prepared = state->ccitt.PrepareGroup4(width);
    if (prepared != CODEC_OK) ReleaseCcitt(state);
    return prepared;
}

// Data that ends early leaves the rows it does not reach white; data that
// makes no sense fails the read.
ChunkEnd DecodeGroup4Chunk(TiffDecoderState *state, uint8_t *data, uint32_t size, ChunkTarget *target,
                           uint32_t *status) {
    uint32_t decoded = 0;
    uint32_t result = DecodeGroup4Strip(state->ccitt, data, size, target->firstRow, target->rowBytes, target->width,
                                        target->rows, false, &decoded);
    if (result == CCITT_G4_BAD_CODE) {
        SetFailureReason("damaged: Group 4 data that cannot be decoded in row %u of a strip or tile", decoded);
        *status = CODEC_BAD_DATA;
        return CHUNK_FAILED;
    }
    return CHUNK_DECODED;
}

const TiffDecoder DECODERS[] = {
    {COMPRESSION_PACKBITS, PrepareNothing, DecodePackBitsChunk, ReleaseNothing},
    {COMPRESSION_LZW, PrepareLzw, DecodeLzwChunk, ReleaseLzw},
    {COMPRESSION_ADOBE_DEFLATE, PrepareDeflate, DecodeDeflateChunk, ReleaseDeflate},
    {COMPRESSION_DEFLATE, PrepareDeflate, DecodeDeflateChunk, ReleaseDeflate},
    {COMPRESSION_MODIFIED_HUFFMAN, PrepareCcitt, DecodeModifiedHuffmanChunk, ReleaseCcitt},
    {COMPRESSION_GROUP3, PrepareCcitt, DecodeGroup3Chunk, ReleaseCcitt},
    {COMPRESSION_GROUP4, PrepareGroup4, DecodeGroup4Chunk, ReleaseCcitt},
};

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed. Callers need to test for null before building a PreparedDecoder, which uses the pointer
// unchecked.
const TiffDecoder *FindTiffDecoder(uint32_t compression) {
    for (const TiffDecoder &decoder : DECODERS)
        if (decoder.compression == compression) return &decoder;
    return nullptr;
}

}  // namespace tiff
}  // namespace q9
