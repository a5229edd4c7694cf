// Small process-wide tables built once at start-up and never changed.
#pragma once

#include <cstdint>

namespace q9 {

struct LookupTables {
    // 0 x 256, then 0..255, then 255 x 256; address it through clamp() so that
    // any v in -256..511 comes out clamped to 0..255.
    uint8_t clampTable[768];
    // (level, index) pairs reducing a grey value to the four greys of the standard 16 colours.
    uint8_t grayLevels16[256][2];
    // Each bit doubled: widens a bilevel row to twice its width.
    uint16_t bitPairTable[256];
    // The bits of each byte in reverse order (fill order 2, bilevel flips).
    uint8_t bitReverseTable[256];

    const uint8_t *clamp() const { return clampTable + 256; }
};

extern LookupTables lookupTables;

// Builds the clamp table, the 16-colour grey levels, the bit pairs and the
// bit reversal, in that order.
void BuildLookupTables();

}  // namespace q9
