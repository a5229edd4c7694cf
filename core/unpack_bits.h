// Bilevel rows to one byte per pixel, most significant bit first.
#pragma once

#include <cstdint>

namespace q9 {

// destination[i] = 1 where bit (firstBit + i) of the row is set, else 0.
void UnpackBitsToIndices(const uint8_t *source, uint8_t *destination, uint32_t firstBit, uint32_t count);

// destination[i] = 255 for a set bit and 0 for a clear one; the other way
// round when invert is non-zero.
void UnpackBitsToGray(const uint8_t *source, uint8_t *destination, uint32_t firstBit, uint32_t count, int invert);

}  // namespace q9
