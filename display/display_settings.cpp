#include "display_settings.h"

#include "core/inverse_maps.h"
#include "q9img.h"

namespace q9 {

DisplaySettings displaySettings;

namespace {

// Stores value when it is one of the accepted ones and returns the previous
// setting; 0 reads the setting; anything else returns 0 and changes nothing.
template <size_t N>
int32_t SetOneOf(int32_t &setting, int32_t value, const int32_t (&accepted)[N]) {
    if (value == 0) return setting;
    for (int32_t candidate : accepted) {
        if (value == candidate) {
            int32_t previous = setting;
            setting = value;
            return previous;
        }
    }
    return 0;
}

}  // namespace
}  // namespace q9

using q9::displaySettings;

extern "C" {

int32_t Q9API q9_Set256ColorPaletteMode(int32_t mode) {
    return q9::SetOneOf(displaySettings.paletteMode256, mode,
                        {q9::PALETTE_MODE_DEFAULT, q9::PALETTE_MODE_SAMPLED, q9::PALETTE_MODE_EVERY_PIXEL});
}

int32_t Q9API q9_Set256ColorDisplayMethod(int32_t method) {
    // Compared as a 16-bit value, as the setting always was.
    return q9::SetOneOf(displaySettings.displayMethod256, int16_t(method),
                        {q9::METHOD_DEVICE, q9::METHOD_DIFFUSE, q9::METHOD_NEAREST});
}

int32_t Q9API q9_Set16ColorDisplayMethod(int32_t method) {
    return q9::SetOneOf(displaySettings.displayMethod16, method,
                        {q9::METHOD_DEVICE, q9::METHOD_DIFFUSE, q9::METHOD_16_OTHER, q9::METHOD_NEAREST});
}

int32_t Q9API q9_Set16ColorPaletteMode(int32_t mode) {
    return q9::SetOneOf(displaySettings.paletteMode16, mode, {1, 2});
}

int32_t Q9API q9_SetPaletteShareMode(int32_t mode) {
    int16_t value = int16_t(mode);
    if (value == q9::SHARE_OWN_PALETTE) {
        // Going back to per-image palettes drops the map the mode being left used.
        if (displaySettings.paletteShareMode == q9::SHARE_DISPLAY_PALETTE) q9::ReleaseRuntimeInverseMap();
        if (displaySettings.paletteShareMode == q9::SHARE_DEFAULT_PALETTE) q9::ReleaseDefaultInverseMap();
    }
    return q9::SetOneOf(displaySettings.paletteShareMode, value,
                        {q9::SHARE_OWN_PALETTE, q9::SHARE_DISPLAY_PALETTE, q9::SHARE_DEFAULT_PALETTE});
}

int32_t Q9API q9_SetDisplayZoomFactor(int32_t factor) {
    int16_t previous = displaySettings.zoomFactor;
    if (factor != 0) displaySettings.zoomFactor = int16_t(factor);
    return previous;
}

}  // extern "C"
