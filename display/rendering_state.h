// The rendering state: the display palette the display is drawn with, the
// logical palette made from it, and the band header and buffer of the last
// drawing.  Each drawing replaces them; shutdown frees them.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

struct RenderingState {
    RGBQUAD displayPalette[256];
    // Who filled displayPalette: 1 the default palette, 3 or 4 the quantizer
    // under that 256-colour palette mode, otherwise the paletteState of the
    // image that supplied it (3 also for a palette the application set).
    uint32_t displayPaletteOwner = 0;
    // The logical palette made from the colour table of the last drawing;
    // the palette-change message realises it again.
    HPALETTE displayPaletteObject = 0;
    HGLOBAL bandInfo = 0;    // BITMAPINFOHEADER and colour table
    HGLOBAL bandBuffer = 0;  // bandRows + 1 rows of the band's pixel format
    uint16_t bandRows = 0;
    // Set only for the length of one overlay drawing, one bitmap rendering.
    bool overlayMode = false;
    RGBQUAD overlayColor{};
    bool ddbMode = false;
    HBITMAP ddbBitmap = 0;  // the bitmap a rendering in DDB mode made
    // Share mode 3 draws a bilevel image whose entry 0 is not black with its
    // bits inverted, so that it looks the same in black and white.
    bool invertBilevel = false;
};

extern RenderingState renderingState;

// Frees the band blocks and deletes the display palette object (shutdown).
void ReleaseRenderingState();

}  // namespace q9
