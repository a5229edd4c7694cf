/*
 * Computes the shared clamping, gray-level, bit-doubling and bit-reversal tables;
 * BuildLookupTables must run before they are read, and running it again writes the same values.
 */
#include "core/lookup_tables.h"

namespace q9 {

LookupTables lookupTables;

void BuildLookupTables() {
    LookupTables &t = lookupTables;
    for (int v = 0; v < 256; ++v) {
        // Indexed by value + 256, for values from -256 to 511: -10 reads entry 246 and gives 0,
        // 300 reads entry 556 and gives 255.
        t.clampTable[v] = 0;
        t.clampTable[256 + v] = uint8_t(v);
        t.clampTable[512 + v] = 255;
    }
    for (int g = 0; g < 256; ++g) {
        uint8_t level, index;
        if (g < 64)
            level = 0, index = 0;
        else if (g < 160)
            level = 128, index = 8;
        else if (g < 224)
            level = 192, index = 7;
        else
            level = 255, index = 15;
        t.grayLevels16[g][0] = level;
        t.grayLevels16[g][1] = index;
    }
    for (int v = 0; v < 256; ++v) {
        uint32_t pairs = 0;
        // Each bit becomes two equal bits, so 0x05 gives 0x0033.
        for (int mask = 0x80; mask; mask >>= 1) pairs = pairs * 4 + ((v & mask) ? 3 : 0);
        t.bitPairTable[v] = uint16_t(pairs);
    }
    for (int v = 0; v < 256; ++v) {
        uint8_t reversed = 0, rest = uint8_t(v);
        for (int bit = 0; bit < 8; ++bit) {
            reversed = uint8_t((reversed << 1) | (rest & 1));
            rest >>= 1;
        }
        t.bitReverseTable[v] = reversed;
    }
}

}  // namespace q9
