// The process-wide display settings that steer the rendering path.
#pragma once

#include <cstdint>

namespace q9 {

struct DisplaySettings {
    int32_t paletteMode256 = 3;    // 1 default palette, 3 optimised (sampled), 4 optimised (every pixel)
    int32_t displayMethod256 = 5;  // 1 device matching, 3 error diffusion, 5 nearest colour
    int32_t displayMethod16 = 3;   // 3 error diffusion; 1, 4, 5 accepted
    int32_t paletteMode16 = 1;     // 1 or 2, stored only
    int32_t paletteShareMode = 1;  // 1 own palette, 2 runtime inverse map, 3 default palette
    int16_t zoomFactor = 1;
};

extern DisplaySettings displaySettings;

}  // namespace q9
