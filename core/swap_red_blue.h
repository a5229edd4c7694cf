// A row of 24-bit pixels with red and blue trading places: blue, green, red
// as the image stores them to red, green, blue as PNG, TIFF and the desktop
// keep them, and back.  from and to do not overlap.
#pragma once

#include <cstdint>

namespace q9 {

inline void SwapRedBlue(const uint8_t *from, uint8_t *to, uint64_t pixels) {
    for (uint64_t x = 0; x < pixels; ++x) {
        to[3 * x] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x];
    }
}

}  // namespace q9
