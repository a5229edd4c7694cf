// The T.4 run-length codes and the T.6 mode codes, as lookup tables for the
// CCITT decoders.  The tables live in one movable block that is prepared
// before an image is decoded and released after it.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "core/scope_guards.h"

namespace q9 {

// One entry of a run-length table: 0 when the look-ahead bits start no code.
//   bits 0-12  the run length
//   bit 13     a make-up code (the run goes on in the same colour)
//   bit 14     the end-of-line code
//   bits 16-19 the code length in bits
constexpr uint32_t CCITT_RUN_MASK = 0x1FFF;
constexpr uint32_t CCITT_MAKEUP = 0x2000;
constexpr uint32_t CCITT_EOL = 0x4000;
constexpr uint32_t CCITT_LENGTH_SHIFT = 16;

// Every run code fits 13 bits, so one look-up over 13 bits of look-ahead
// resolves any code.
constexpr int CCITT_LOOKAHEAD_BITS = 13;
constexpr uint32_t CCITT_LOOKAHEAD_ENTRIES = 1u << CCITT_LOOKAHEAD_BITS;

// Group 4 modes, looked up over 7 bits of look-ahead.
enum CcittMode : uint8_t {
    CCITT_MODE_INVALID = 0,
    CCITT_MODE_PASS,
    CCITT_MODE_HORIZONTAL,
    CCITT_MODE_V0,
    CCITT_MODE_VR1,
    CCITT_MODE_VR2,
    CCITT_MODE_VR3,
    CCITT_MODE_VL1,
    CCITT_MODE_VL2,
    CCITT_MODE_VL3,
};
constexpr int CCITT_MODE_BITS = 7;

struct CcittCodeTables {
    uint32_t white[CCITT_LOOKAHEAD_ENTRIES];
    uint32_t black[CCITT_LOOKAHEAD_ENTRIES];
    // low 4 bits: the mode; high 4 bits: the code length
    uint8_t modes[1u << CCITT_MODE_BITS];
};

// One read's tables: built into a block of their own, kept locked until
// released (or the holder goes).
class CcittTableBlock {
public:
    // CODEC_OK, CODEC_DECODE_FAILED if the tables could not be built (a code
    // clashed with another), CODEC_NO_MEMORY if the block could not be
    // allocated or locked.
    CodecStatus Prepare();
    void Release() { block_.Free(); }
    // The prepared tables, or null when none are prepared.
    const CcittCodeTables *get() const { return block_.get(); }

private:
    HeldBlock<CcittCodeTables> block_;
};

// Fills the tables (exposed so tests can check the code set for clashes):
// false when two codes claim the same look-ahead value.
bool BuildCcittTables(CcittCodeTables *tables);

}  // namespace q9
