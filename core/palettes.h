// The fixed palettes and the nearest-colour search.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

void FillDefaultPalette(RGBQUAD *destination);        // 256 entries
void FillStandard16Palette(RGBQUAD *destination);     // 16 entries
void FillGrayRamp(RGBQUAD *destination, uint32_t n);  // 1 <= n <= 256
void CopyPalette(RGBQUAD *destination, const RGBQUAD *source, uint32_t n);

// The first of the 256 entries nearest to colour (blue in bits 0-7, green
// 8-15, red 16-23) by the sum of the absolute channel differences.
uint32_t NearestColor(uint32_t color, const RGBQUAD *palette);

inline uint32_t ColorValue(uint8_t red, uint8_t green, uint8_t blue) {
    return uint32_t(blue) | (uint32_t(green) << 8) | (uint32_t(red) << 16);
}

}  // namespace q9
