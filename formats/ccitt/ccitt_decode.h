// CCITT decoding: Modified Huffman rows (T.4 one-dimensional, with or without
// end-of-line codes) and Group 4 strips (T.6).
//
// Bits are read most significant first; with the reversed fill order every
// byte is first bit-reversed through the shared bit-reversal table.  Output
// rows are bilevel, most significant bit first, white 0 and black 1.
//
// Every decoder works in a CcittContext that one read owns: the code tables,
// prepared before its first row, and for Group 4 the changing-element lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/ccitt/ccitt_tables.h"

namespace q9 {

// What one read decodes with.  Its blocks are the stand-in's movable memory,
// locked while the read lives and freed when it is released or goes.
class CcittContext {
public:
    CcittContext() = default;
    CcittContext(const CcittContext &) = delete;
    CcittContext &operator=(const CcittContext &) = delete;

    // The code tables (CcittTableBlock::Prepare).
    CodecStatus PrepareTables() { return tables_.Prepare(); }
    // Group 4: the changing-element lists for rows of width pixels.  CODEC_OK,
    // CODEC_NO_MEMORY when they cannot be allocated, CODEC_LOCK_FAILED when
    // they cannot be locked.
    CodecStatus PrepareGroup4(uint32_t width);
    void ReleaseGroup4();
    void Release() {
        ReleaseGroup4();
        tables_.Release();
    }

    // The prepared tables, or null.
    const CcittCodeTables *tables() const { return tables_.get(); }
    // The two Group 4 lists, group4Capacity() entries each, one after the other; null when not prepared.
    uint32_t *group4Lists() const { return group4_.get(); }
    uint32_t group4Capacity() const { return group4Capacity_; }

private:
    CcittTableBlock tables_;
    HeldBlock<uint32_t> group4_;
    uint32_t group4Capacity_ = 0;
};

// Results of the one-row decoder.
enum CcittRowResult : uint32_t {
    CCITT_ROW_OK = 0,             // exactly width pixels (and the end-of-line code after them)
    CCITT_ROW_BAD_CODE = 1,       // no valid code in the middle of a row
    CCITT_ROW_TOO_LONG = 2,       // the runs add up to more than width
    CCITT_ROW_NO_TERMINATOR = 3,  // a make-up code ended the row without the terminating run 0
    CCITT_ROW_NO_EOL = 4,         // the row was not followed by a valid end-of-line code
    CCITT_ROW_EARLY_EOL = 5,      // an end-of-line code before the row was complete
    CCITT_ROW_NO_DATA = 6,        // no valid code at the start of a row: the data has ended
};

// Row decoder options.
constexpr uint32_t CCITT_FILL_REVERSED = 1;  // least significant bit first
constexpr uint32_t CCITT_GROUP3 = 2;         // Group 3 data (no effect on decoding)
constexpr uint32_t CCITT_BYTE_ALIGNED = 4;   // rows start on a byte, no end-of-line codes
constexpr uint32_t CCITT_EOL_OPTIONAL =
    8;  // an end-of-line code after a row is skipped if there; else the next row follows at once

// A bit position inside the input: the mask of the next bit of the current
// byte (0x80 is the byte's first bit).
constexpr uint8_t CCITT_FIRST_BIT = 0x80;

// Decodes one Modified Huffman row of width pixels into row ((width + 7) / 8
// bytes, fully rewritten).  input holds available bytes; bits past them read
// as 0.  *bitMask is the position in input[0] on entry; on exit *consumed is
// the whole bytes passed and *bitMask the position in the byte that follows.
// Runs past width are not written.
uint32_t DecodeCcittRow(const CcittContext &context, const uint8_t *input, size_t available, uint8_t *row,
                        uint32_t width, uint32_t *consumed, uint32_t options, uint8_t *bitMask);

// Positions just past an end-of-line code that starts at *bitMask of
// input[0]: the rest of the current byte and 11 or more further bits are 0
// (0xFF bytes at a byte boundary are skipped first), then a 1.  Returns the
// byte holding the next bit and updates *bitMask; returns input with *bitMask
// unchanged when no such code is there.
const uint8_t *SkipCcittEol(const uint8_t *input, size_t available, uint8_t *bitMask, bool fillReversed);

// The number of pixels in the first coded row at *bitMask of input[0]: runs
// are counted up to an end-of-line code or an invalid code, at most 8192;
// 0 when nothing can be decoded.
uint32_t MeasureCcittFirstRow(const CcittContext &context, const uint8_t *input, size_t available, bool fillReversed,
                              uint8_t bitMask);

// Results of the Group 4 strip decoder.
enum CcittGroup4Result : uint32_t {
    CCITT_G4_OK = 0,          // every row decoded
    CCITT_G4_BAD_CODE = 1,    // an invalid code, or a row that does not fit width
    CCITT_G4_DATA_ENDED = 2,  // the data ended (nothing but 0 bits, or an end-of-block) before the rows did
};

// Decodes (with the context's tables and lists, prepared for at least width
// pixels) rows rows of one Group 4 strip into the rows at firstRow (rowBytes
// apart; each row's (width + 7) / 8 bytes are rewritten).  The reference line
// starts all white; runs of no pixels stay in it as two changes at one
// place.  With fillReversed the strip is bit-reversed in place first.  Rows
// not reached are left as they were; *rowsDecoded (when given) counts the
// rows decoded whole.
uint32_t DecodeGroup4Strip(const CcittContext &context, uint8_t *strip, size_t bytes, uint8_t *firstRow,
                           uint32_t rowBytes, uint32_t width, uint32_t rows, bool fillReversed,
                           uint32_t *rowsDecoded = nullptr);

}  // namespace q9
