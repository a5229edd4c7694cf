// Copying runs of bits between bilevel rows at any bit offset.
#pragma once

#include <cstdint>

namespace q9 {

// Writes (count + 7) / 8 bytes to destination: the count bits of source
// starting at bit `first` (most significant bit first), aligned to bit 0.
// Source bytes beyond the last bit covered are never read; the unused low
// bits of the last output byte carry whatever source bits follow in the
// bytes that were read, or zeros.
void CopyBitRange(const uint8_t *source, uint8_t *destination, uint32_t first, uint32_t count);

// Writes the first count bits of source (from its most significant bit) into
// destination starting at bit `first`; every other bit of destination keeps
// its value.
void PutBitRange(const uint8_t *source, uint8_t *destination, uint32_t first, uint32_t count);

}  // namespace q9

namespace q9 {

// One bit per source byte, set when the byte is non-zero, from the most
// significant bit on; the unused low bits of a last, partial byte are 0.
void PackBytesToBits(const uint8_t *source, uint8_t *destination, uint32_t count);

}  // namespace q9
