/*
 * Expands packed one-bit pixels to a byte each, starting at any bit offset.
 */
#include "core/unpack_bits.h"

namespace q9 {

void UnpackBitsToIndices(const uint8_t *source, uint8_t *destination, uint32_t firstBit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Added in 64 bits so that a large firstBit cannot wrap; bit 10 is read from byte 1,
        // shifted down by 5.
        uint64_t bit = uint64_t(firstBit) + i;
        destination[i] = uint8_t((source[bit >> 3] >> (7 - (bit & 7))) & 1);
    }
}

void UnpackBitsToGray(const uint8_t *source, uint8_t *destination, uint32_t firstBit, uint32_t count, int invert) {
    // Inversion is settled once here, leaving the loop the same for both cases.
    const uint8_t set = invert ? 0 : 255, clear = invert ? 255 : 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t bit = uint64_t(firstBit) + i;
        destination[i] = ((source[bit >> 3] >> (7 - (bit & 7))) & 1) ? set : clear;
    }
}

}  // namespace q9
