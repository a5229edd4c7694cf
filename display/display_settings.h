// The process-wide display settings that steer the rendering path.
#pragma once

#include <cstdint>

#include "q9img.h"

namespace q9 {

// The modes and methods by their names; the values are the documented ones
// the setters take (Q9_SHARE_..., Q9_PALETTE_MODE_..., Q9_METHOD_...).
enum PaletteShareMode : int16_t {
    SHARE_OWN_PALETTE = Q9_SHARE_OWN_PALETTE,
    SHARE_DISPLAY_PALETTE = Q9_SHARE_DISPLAY_PALETTE,
    SHARE_DEFAULT_PALETTE = Q9_SHARE_DEFAULT_PALETTE,
};
enum PaletteMode256 : int32_t {
    PALETTE_MODE_DEFAULT = Q9_PALETTE_MODE_DEFAULT,
    PALETTE_MODE_SAMPLED = Q9_PALETTE_MODE_SAMPLED,
    PALETTE_MODE_EVERY_PIXEL = Q9_PALETTE_MODE_EVERY,
};
enum DisplayMethod : int16_t {
    METHOD_DEVICE = Q9_METHOD_DEVICE,
    METHOD_DIFFUSE = Q9_METHOD_DIFFUSE,
    METHOD_16_OTHER = Q9_METHOD_16_OTHER,
    METHOD_NEAREST = Q9_METHOD_NEAREST,
};

struct DisplaySettings {
    int32_t paletteMode256 = 3;    // 1 default palette, 3 optimised (sampled), 4 optimised (every pixel)
    int32_t displayMethod256 = 5;  // 1 device matching, 3 error diffusion, 5 nearest colour
    int32_t displayMethod16 = 3;   // 3 error diffusion; 1, 4, 5 accepted
    int32_t paletteMode16 = 1;     // 1 or 2, stored only
    int32_t paletteShareMode = 1;  // 1 own palette, 2 runtime inverse map, 3 default palette
    int16_t zoomFactor = 1;
};

extern DisplaySettings displaySettings;

// The settings as the drawing reads them.  The share mode and the 256-colour
// method are compared as 16-bit values, as they always were.
inline PaletteShareMode ShareMode(const DisplaySettings &s) { return PaletteShareMode(int16_t(s.paletteShareMode)); }
inline DisplayMethod Method256(const DisplaySettings &s) { return DisplayMethod(int16_t(s.displayMethod256)); }
inline PaletteMode256 PaletteMode(const DisplaySettings &s) { return PaletteMode256(s.paletteMode256); }

}  // namespace q9
