// Drawing an image, or a rectangle of it, into a device context: the palette
// choice, the band header, colour table and logical palette, and the bands.
#pragma once

#include <cstdint>

#include "q9img.h"

namespace q9 {

// Failure codes of the rendering path (q9_DisplayImage's results).
enum RenderStatus : int32_t {
    RENDER_OK = 0,
    RENDER_NO_IMAGE = 1,    // the image handle is null, not an image or cannot be locked
    RENDER_NO_SCRATCH = 2,  // a scratch image, the run-time map or the error rows cannot be had
    RENDER_NO_PALETTE = 3,  // the colour quantizer failed
    RENDER_NO_MAP = 4,  // the built-in map cannot be loaded, the share-mode-2 map or the 16-colour map cannot be had
    RENDER_NO_BAND_INFO = 5,  // the band header or its logical palette cannot be had
    RENDER_NO_BAND = 6,       // the band buffer cannot be had, or a band cannot be handed to the device
};

// The largest band buffer one drawing takes before it splits the output
// into more bands (a bitmap rendering takes a single band whatever its size).
// Each band also passes through a bitmap of its own size, so a drawing holds
// about twice this beyond the image and the window.  8 MB keeps a 48 MP
// photo within 25 MB of that floor on every screen depth, and its bands are
// still few enough (18 on a 24-bit screen) that splitting costs nothing.
constexpr uint64_t BAND_BUDGET_BYTES = uint64_t(8) << 20;

// The shared path of the three drawing calls: draws the rectangle (null: the
// whole image) with its top-left corner at (x, y), or, in DDB mode, leaves
// the bitmap in renderingState.ddbBitmap.
int32_t RenderImage(ImageHandle image, const RECT *rect, HDC dc, int32_t x, int32_t y);

}  // namespace q9
