// The grey an RGB colour becomes: 30% red, 59% green, 11% blue, rounded down,
// the weighting every grey conversion and bilevel threshold of the library uses.
#pragma once

#include <cstdint>

namespace q9 {

inline uint8_t Luminance(uint8_t red, uint8_t green, uint8_t blue) {
    return uint8_t((11u * blue + 59u * green + 30u * red) / 100u);
}

}  // namespace q9
