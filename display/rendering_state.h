// The display palette: the 256 colours the display path currently draws with.
// The colour quantizer writes it when it builds a palette for an image, and
// the conversions that read colours through the display palette copy into it.
#pragma once

#include "q9win.h"

namespace q9 {

struct RenderingState {
    RGBQUAD displayPalette[256];
};

extern RenderingState renderingState;

}  // namespace q9
