// Copying a string forward from an earlier place in the same output, as the
// LZW decoders do when a code's string is copied from where it last came
// out.  The bytes read lie before `to`, so 16-byte steps are safe while the
// last step still fits before `limit`; what they write past n is overwritten
// by the strings that follow (or cleared at the end).  Short strings (LZW's
// are 2 to 3 bytes on photos) then cost one fixed load and store.
#pragma once

#include <cstdint>
#include <cstring>

namespace q9 {

inline void CopyEarlier(uint8_t *to, const uint8_t *from, uint32_t n, const uint8_t *limit) {
    if (to + ((n + 15) & ~15u) <= limit) {
        for (uint32_t i = 0; i < n; i += 16) {
            uint64_t a, b;
            std::memcpy(&a, from + i, 8);
            std::memcpy(&b, from + i + 8, 8);
            std::memcpy(to + i, &a, 8);
            std::memcpy(to + i + 8, &b, 8);
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace q9
