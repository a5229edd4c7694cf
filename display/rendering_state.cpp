/*
 * Defines the rendering state the drawing calls share and releases the blocks and palette it keeps
 * between them.
 */
#include "display/rendering_state.h"

namespace q9 {

RenderingState renderingState;

void ReleaseRenderingState() {
    RenderingState &state = renderingState;
    if (state.bandInfo) GlobalFree(state.bandInfo);
    if (state.bandBuffer) GlobalFree(state.bandBuffer);
    if (state.displayPaletteObject) DeleteObject(state.displayPaletteObject);
    // Cleared handles make a repeated call free nothing.
    state.bandInfo = state.bandBuffer = 0;
    state.bandRows = 0;
    state.displayPaletteObject = 0;
    // Owner 0 differs from 1, so palette mode 1 loads the default palette afresh.
    state.displayPaletteOwner = 0;
}

}  // namespace q9
