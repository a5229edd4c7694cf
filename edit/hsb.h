// Hue, saturation and brightness: the colour space of the tone adjustments.
#pragma once

#include <cstdint>

namespace q9 {

constexpr int32_t HUE_UNDEFINED = -1;

struct Hsb {
    int32_t hue;         // 0..359 (360 may appear after a shift), or HUE_UNDEFINED for greys
    int32_t saturation;  // 0..255
    int32_t brightness;  // 0..255
};

Hsb RgbToHsb(int32_t red, int32_t green, int32_t blue);
// Shifts the three values; the hue is turned once and may land on 360 (a
// hue shift is at most a full turn either way); saturation and brightness
// shifts may be any value.
Hsb AdjustHsb(Hsb colour, int32_t hueShift, int32_t saturationShift, int32_t brightnessShift);
void HsbToRgb(Hsb colour, uint8_t *red, uint8_t *green, uint8_t *blue);

}  // namespace q9
