#include "core/bit_ranges.h"

#include <cstring>

namespace q9 {

void CopyBitRange(const uint8_t *source, uint8_t *destination, uint32_t first, uint32_t count) {
    if (count == 0) return;
    const uint8_t *from = source + first / 8;
    uint32_t shift = first % 8;
    uint32_t outputBytes = (count + 7) / 8;
    if (shift == 0) {
        std::memcpy(destination, from, outputBytes);
        return;
    }
    // The source bytes covered run from first / 8 to (first + count - 1) / 8.
    uint32_t lastSourceByte = (first + count - 1) / 8 - first / 8;
    for (uint32_t i = 0; i < outputBytes; ++i) {
        uint32_t high = from[i];
        uint32_t low = i + 1 <= lastSourceByte ? from[i + 1] : 0;
        destination[i] = uint8_t(((high << 8 | low) << shift) >> 8);
    }
}

void PutBitRange(const uint8_t *source, uint8_t *destination, uint32_t first, uint32_t count) {
    if (count == 0) return;
    uint8_t *to = destination + first / 8;
    uint32_t shift = first % 8;
    if (shift == 0) {
        uint32_t whole = count / 8;
        std::memcpy(to, source, whole);
        uint32_t rest = count % 8;
        if (rest) {
            uint8_t mask = uint8_t(0xFF00u >> rest);
            to[whole] = uint8_t((to[whole] & ~mask) | (source[whole] & mask));
        }
        return;
    }
    // Bit k of the run lands at destination bit first + k: each source byte
    // straddles two destination bytes.
    uint32_t end = shift + count;  // bit position after the run, relative to `to`
    uint32_t spanned = (end + 7) / 8;
    for (uint32_t j = 0; j < spanned; ++j) {
        // The 8 run bits that fall into destination byte j, aligned to it.
        uint32_t previous = j > 0 ? source[j - 1] : 0;
        uint32_t current = j * 8 < shift + count && j < (count + 7) / 8 ? source[j] : 0;
        uint8_t bits = uint8_t(((previous << 8 | current) >> shift) & 0xFF);
        // Which bits of destination byte j belong to the run.
        uint32_t from = j == 0 ? shift : 0;
        uint32_t to_ = (j + 1) * 8 <= end ? 8 : end - j * 8;
        uint8_t mask = uint8_t((0xFFu >> from) & (0xFF00u >> to_));
        to[j] = uint8_t((to[j] & ~mask) | (bits & mask));
    }
}

}  // namespace q9

namespace q9 {

void PackBytesToBits(const uint8_t *source, uint8_t *destination, uint32_t count) {
    uint32_t whole = count / 8;
    for (uint32_t i = 0; i < whole; ++i, source += 8) {
        uint8_t bits = 0;
        for (int b = 0; b < 8; ++b) bits = uint8_t(bits << 1 | (source[b] != 0));
        destination[i] = bits;
    }
    if (uint32_t rest = count % 8) {
        uint8_t bits = 0;
        for (uint32_t b = 0; b < rest; ++b) bits |= uint8_t((source[b] != 0) << (7 - b));
        destination[whole] = bits;
    }
}

}  // namespace q9
