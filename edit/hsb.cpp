/*
 * Converts colours between 8-bit red, green, blue and hue in degrees with saturation and
 * brightness up to 255, in integers except for the hue's sector. A tone change runs RgbToHsb,
 * AdjustHsb, HsbToRgb; greys carry HUE_UNDEFINED with saturation 0 throughout.
 */
#include "edit/hsb.h"

#include <cmath>

namespace q9 {
namespace {
// Shifts come from the caller unchecked: the sums are taken in 64 bits.
int32_t Clamp255(int64_t v) { return int32_t(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

Hsb RgbToHsb(int32_t r, int32_t g, int32_t b) {
    int32_t max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    int32_t min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    Hsb colour{HUE_UNDEFINED, max == 0 ? 0 : (max - min) * 255 / max, max};
    // Greys leave here, before the divisions by max - min, which is 0 for them.
    if (colour.saturation == 0) return colour;
    int32_t d = max - min;
    int32_t rc = ((max - r) * 256) / d, gc = ((max - g) * 256) / d, bc = ((max - b) * 256) / d;
    // 256 units are 60 degrees.
    int32_t h = max == r ? bc - gc : max == g ? 512 + rc - bc : 1024 + gc - rc;
    colour.hue = h * 15 / 64;
    // Hues between magenta and red come out negative: (255, 0, 128) gives h = -129, then -30,
    // stored as 330.
    if (colour.hue < 0) colour.hue += 360;
    return colour;
}

Hsb AdjustHsb(Hsb colour, int32_t dh, int32_t ds, int32_t dv) {
    if (colour.hue != HUE_UNDEFINED) {
        colour.hue += dh;
        if (colour.hue > 360)
            colour.hue -= 360;
        else if (colour.hue < 0)
            colour.hue += 360;
    }
    colour.saturation = Clamp255(int64_t(colour.saturation) + ds);
    // A grey has no hue to strengthen, so raising its saturation leaves it grey.
    if (colour.hue == HUE_UNDEFINED) colour.saturation = 0;
    if (colour.saturation == 0) colour.hue = HUE_UNDEFINED;
    colour.brightness = Clamp255(int64_t(colour.brightness) + dv);
    return colour;
}

void HsbToRgb(Hsb colour, uint8_t *red, uint8_t *green, uint8_t *blue) {
    int32_t s = colour.saturation, v = colour.brightness;
    if (s == 0) {
        *red = *green = *blue = uint8_t(v);
        return;
    }
    // Left at 360, the hue would fall into the default case and turn red into magenta.
    int32_t hue = colour.hue == 360 ? 0 : colour.hue;
    // The sector position is a single-precision quotient rounded towards zero,
    // so that a hue of 20 gives a fraction just below a third, as it always has.
    double exact = double(hue) / 60.0;
    float f = float(exact);
    if (double(f) > exact) f = std::nextafter(f, 0.0f);
    int32_t sector = int32_t(f);
    int32_t frac = int32_t(double(f - float(sector)) * 255.0);
    // p is the lowest channel, q falls and t rises across a sector: hue 20 at full saturation and
    // brightness has frac 84, giving (255, 84, 0).
    int32_t p = v * (255 - s) / 255;
    int32_t q = v * (255 - s * frac / 255) / 255;
    int32_t t = v * (255 - s * (255 - frac) / 255) / 255;
    int32_t r, g, b;
    switch (sector) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    *red = uint8_t(r);
    *green = uint8_t(g);
    *blue = uint8_t(b);
}

}  // namespace q9
