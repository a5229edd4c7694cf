// The T.4 and T.6 code sets, spread into look-ahead tables.
#include "formats/ccitt/ccitt_tables.h"

#include <cstring>

#include "core/scope_guards.h"

namespace q9 {
namespace {

// Turns code strings written as text into arrays that a decoder can index directly with the next
// bits of its input. Each string is converted to a number and copied to the slots whose leading
// bits match it, so one look-up gives both the meaning and the number of bits to consume. The two
// run tables and the mode table sit in one structure, which must be zeroed before filling because
// a zero slot means free. A slot claimed twice stops the build, and the block holder then frees
// the half-filled tables.
struct RunCode {
    uint16_t run;
    const char *bits;  // the code, most significant bit first
};

// clang-format off
// T.4 terminating codes, runs 0-63.
const char *const WHITE_TERMINATING[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

// The position in the array is the run length, so the order must not change. Black needs a table
// of its own because the same bits mean other runs in white: 11 is black run 2 but also starts
// white run 5, 1100.
const char *const BLACK_TERMINATING[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// Make-up codes, runs 64-1728 in steps of 64.
const char *const WHITE_MAKEUP[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

// Entry i stands for a run of (i + 1) * 64. The longest codes here have 13 bits, exactly the
// look-ahead width; a longer one would make the shift in Spread wrap below zero.
const char *const BLACK_MAKEUP[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};

// Extended make-up codes shared by both colours, runs 1792-2560.
const char *const EXTENDED_MAKEUP[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

const char *const END_OF_LINE = "000000000001";

struct ModeCode {
    CcittMode mode;
    const char *bits;
};

// T.6 two-dimensional mode codes.
const ModeCode MODE_CODES[] = {
    {CCITT_MODE_V0, "1"},        {CCITT_MODE_VR1, "011"},    {CCITT_MODE_VL1, "010"},
    {CCITT_MODE_HORIZONTAL, "001"}, {CCITT_MODE_PASS, "0001"}, {CCITT_MODE_VR2, "000011"},
    {CCITT_MODE_VL2, "000010"},  {CCITT_MODE_VR3, "0000011"}, {CCITT_MODE_VL3, "0000010"},
};
// clang-format on

uint32_t CodeValue(const char *bits, uint32_t *length) {
    uint32_t value = 0, n = 0;
    // The length is returned apart from the value because leading zeros vanish in the number: 0111
    // and 111 both give 7.
    for (; bits[n]; ++n) value = (value << 1) | uint32_t(bits[n] == '1');
    *length = n;
    return value;
}

// Spreads one code over every look-ahead value that starts with it.
bool Spread(uint32_t *table, const char *bits, uint32_t entry) {
    uint32_t length = 0;
    uint32_t value = CodeValue(bits, &length);
    // The bits left over after the code may hold anything, so each of their values gets a slot.
    // White run 2, 0111, has value 7 and shift 9, and fills slots 3584 to 4095 with 0x40002.
    uint32_t shift = CCITT_LOOKAHEAD_BITS - length;
    entry |= length << CCITT_LENGTH_SHIFT;
    for (uint32_t low = 0; low < (1u << shift); ++low) {
        uint32_t &slot = table[(value << shift) | low];
        // An occupied slot means this code equals, starts or extends an earlier one. Run 0 is
        // still seen as occupied, since its entry carries the code length.
        if (slot != 0) return false;
        slot = entry;
    }
    return true;
}

bool SpreadColor(uint32_t *table, const char *const *terminating, const char *const *makeup) {
    for (uint32_t run = 0; run < 64; ++run)
        if (!Spread(table, terminating[run], run)) return false;
    // The largest run, 2560, stays below bit 13, so the flag never mixes with the length.
    for (uint32_t i = 0; i < 27; ++i)
        if (!Spread(table, makeup[i], (i + 1) * 64 | CCITT_MAKEUP)) return false;
    for (uint32_t i = 0; i < 13; ++i)
        if (!Spread(table, EXTENDED_MAKEUP[i], (1792 + i * 64) | CCITT_MAKEUP)) return false;
    // Slots 0 and 1 stay zero, as the end-of-line code takes only 2 and 3.
    return Spread(table, END_OF_LINE, CCITT_EOL);
}

}  // namespace

// On false the tables are left partly filled and must not be used.
bool BuildCcittTables(CcittCodeTables *tables) {
    std::memset(tables, 0, sizeof *tables);
    if (!SpreadColor(tables->white, WHITE_TERMINATING, WHITE_MAKEUP)) return false;
    if (!SpreadColor(tables->black, BLACK_TERMINATING, BLACK_MAKEUP)) return false;
    for (const ModeCode &code : MODE_CODES) {
        uint32_t length = 0;
        uint32_t value = CodeValue(code.bits, &length);
        uint32_t shift = CCITT_MODE_BITS - length;
        for (uint32_t low = 0; low < (1u << shift); ++low) {
            uint8_t &slot = tables->modes[(value << shift) | low];
            if (slot != 0) return false;
            // Mode and length share a byte: V0, code 1, stores 0x13 in slots 64 to 127. The
            // longest code, 7 bits, still fits the high half.
            slot = uint8_t(code.mode | (length << 4));
        }
    }
    return true;
}

CodecStatus CcittTableBlock::Prepare() {
    if (block_.Allocate(sizeof(CcittCodeTables)) != CODEC_OK) return CODEC_NO_MEMORY;
    if (!BuildCcittTables(block_.get())) {
        // Frees the partly filled block, so that get() does not hand it out after a failure.
        Release();
        return CODEC_DECODE_FAILED;
    }
    return CODEC_OK;
}

}  // namespace q9
