// The decoder table: each compression's prepare, decode and release.
#include "formats/tiff/tiff_decoders.h"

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

// Fills the prepare slot, so PreparedDecoder can call through the pointer without testing for
// null.
uint32_t PrepareNothing(uint32_t) { return CODEC_OK; }
void ReleaseNothing() {}

// Rows go through the cursor, and the chunk counts as decoded however many of them the data
// filled.
ChunkEnd DecodePackBitsChunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    DecodePackBits(data, size, &target->cursor);
    return CHUNK_DECODED;
}

uint32_t PrepareLzw(uint32_t) { return PrepareTiffLzw(); }

ChunkEnd DecodeLzwChunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    uint32_t consumed = 0;
    // An overflow ends the whole read after the message box is dismissed; any other result lets
    // the reader go on to the next chunk. The consumed count is required by the call but not used.
    if (DecodeTiffLzwStrip(data, size, &target->cursor, &consumed) == TIFF_LZW_OVERFLOW) {
        MessageBoxA(GetFocus(), "Internal TIF LZW Error", nullptr, MB_OK);
        return CHUNK_STOPS;
    }
    return CHUNK_DECODED;
}

// The inflate state fails only for want of memory.
uint32_t PrepareDeflate(uint32_t) { return PrepareTiffDeflate(); }

ChunkEnd DecodeDeflateChunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *status) {
    // Only a memory shortage fails the read. TIFF_DEFLATE_DAMAGED also ends as CHUNK_DECODED, so
    // rows inflated before the damage are kept.
    if (DecodeTiffDeflate(data, size, &target->cursor) == TIFF_DEFLATE_NO_MEMORY) {
        *status = CODEC_NO_MEMORY;
        return CHUNK_FAILED;
    }
    return CHUNK_DECODED;
}

// Tables that cannot be had, or not built, leave the strip unread for want of memory.
uint32_t PrepareCcitt(uint32_t) { return PrepareCcittTables() == CODEC_OK ? CODEC_OK : CODEC_NO_MEMORY; }

// Modified Huffman rows start on a byte; Group 3 rows follow end-of-line
// codes, the first of which opens every strip.
ChunkEnd DecodeCcittRows(uint8_t *data, uint32_t size, ChunkTarget *target, bool group3) {
    // position and mask together mark the next unread bit. Both carry over from row to row, since
    // a row need not end on a byte boundary in Group 3.
    const uint8_t *position = data;
    uint8_t mask = CCITT_FIRST_BIT;
    uint32_t options = CCITT_BYTE_ALIGNED;
    if (group3) {
        // Replaces the byte-aligned option rather than adding to it.
        options = CCITT_GROUP3;
        position = SkipCcittEol(data, size, &mask, false);
    }
    uint8_t *row = target->firstRow;
    for (uint32_t r = 0; r < target->rows; ++r, row += target->rowBytes) {
        size_t left = size - size_t(position - data);
        uint32_t consumed = 0;
        uint32_t result = DecodeCcittRow(position, left, row, target->width, &consumed, options, &mask);
        // The step is held to left so that position never passes the end and the next subtraction
        // cannot wrap: with 10 bytes left and 12 reported consumed, it moves 10 and the next row
        // sees 0.
        position += consumed < left ? consumed : left;
        // A row that fails ends the chunk, and the rows after it are not written.
        if (result != CCITT_ROW_OK) break;
    }
    return CHUNK_DECODED;
}

ChunkEnd DecodeModifiedHuffmanChunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    return DecodeCcittRows(data, size, target, false);
}

ChunkEnd DecodeGroup3Chunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    return DecodeCcittRows(data, size, target, true);
}

uint32_t PrepareGroup4(uint32_t width) {
    if (PrepareCcitt(width) != CODEC_OK) return CODEC_NO_MEMORY;
    CodecStatus prepared = PrepareGroup4Decoder(width);
    // PreparedDecoder calls release only after a successful prepare, so the tables obtained just
    // above must be given back here.
    if (prepared != CODEC_OK) ReleaseCcittTables();
    return prepared;
}

// Undoes both steps of PrepareGroup4, the later one first.
void ReleaseGroup4() {
    ReleaseGroup4Decoder();
    ReleaseCcittTables();
}

ChunkEnd DecodeGroup4Chunk(uint8_t *data, uint32_t size, ChunkTarget *target, uint32_t *) {
    // The rows are written straight through firstRow, so the cursor does not move.
    DecodeGroup4Strip(data, size, target->firstRow, target->rowBytes, target->width, target->rows, false);
    return CHUNK_DECODED;
}

// Each release must undo exactly what the prepare in its entry set up. The two Deflate codes share
// one set of functions.
const TiffDecoder DECODERS[] = {
    {COMPRESSION_PACKBITS, PrepareNothing, DecodePackBitsChunk, ReleaseNothing},
    {COMPRESSION_LZW, PrepareLzw, DecodeLzwChunk, ReleaseTiffLzw},
    {COMPRESSION_ADOBE_DEFLATE, PrepareDeflate, DecodeDeflateChunk, ReleaseTiffDeflate},
    {COMPRESSION_DEFLATE, PrepareDeflate, DecodeDeflateChunk, ReleaseTiffDeflate},
    {COMPRESSION_MODIFIED_HUFFMAN, PrepareCcitt, DecodeModifiedHuffmanChunk, ReleaseCcittTables},
    {COMPRESSION_GROUP3, PrepareCcitt, DecodeGroup3Chunk, ReleaseCcittTables},
    {COMPRESSION_GROUP4, PrepareGroup4, DecodeGroup4Chunk, ReleaseGroup4},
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
