// The application's side of the palette negotiation: setting and reading the
// display palette, reading the system palette, and realising the display
// palette again when the palette-change messages arrive.
#include <cstring>

#include "core/inverse_maps.h"
#include "core/logical_palette.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "q9img.h"

using namespace q9;

extern "C" {

int32_t Q9API q9_SetQ9DisplayPalette(HPALETTE palette, int32_t realize) {
    PALETTEENTRY entries[256] = {};
    UINT count = GetPaletteEntries(palette, 0, 0, nullptr);
    if (count == 0) return 0;  // not a palette: nothing changes
    if (count > 256) count = 256;
    GetPaletteEntries(palette, 0, count, entries);
    RGBQUAD *display = renderingState.displayPalette;
    bool same = true;
    for (UINT i = 0; i < count && same; ++i)
        same = entries[i].peRed == display[i].rgbRed && entries[i].peGreen == display[i].rgbGreen &&
               entries[i].peBlue == display[i].rgbBlue && entries[i].peFlags == display[i].rgbReserved;
    if (!same) {
        for (UINT i = 0; i < count; ++i)
            display[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, entries[i].peFlags};
        // Both maps belong to the colours drawn with until now.
        ReleaseRuntimeInverseMap();
        ReleaseDefaultInverseMap();
    }
    renderingState.displayPaletteOwner = 3;
    if (realize) {
        WindowContext active(GetActiveWindow());  // the screen's while there is no active window
        if (active) {
            HPALETTE previous = SelectPalette(active.get(), palette, FALSE);
            if (previous) UnrealizeObject(previous);
            RealizePalette(active.get());
            if (previous) SelectPalette(active.get(), previous, TRUE);
            RealizePalette(active.get());
        }
    }
    return 0;
}

HPALETTE Q9API q9_GetQ9DisplayPalette(void) {
    return MakeLogicalPalette(renderingState.displayPalette, 256, true, PALETTE_IN_BLOCK);
}

HPALETTE Q9API q9_GetSystemPalette(void) {
    PALETTEENTRY colors[256] = {};
    WindowContext active(GetActiveWindow());
    // A screen without a system palette answers none: those entries stay black.
    if (active) GetSystemPaletteEntries(active.get(), 0, 256, colors);
    return MakeLogicalPalette(colors, 256, PALETTE_IN_BLOCK);
}

int32_t Q9API q9_ProcessPaletteChangeMsg(HWND window, int32_t erase) {
    HPALETTE palette = renderingState.displayPaletteObject;
    if (!palette) return 0;
    int16_t changed;
    {
        WindowContext dc(window);
        if (!dc) return 0;
        HPALETTE previous = SelectPalette(dc.get(), palette, FALSE);
        changed = int16_t(RealizePalette(dc.get()));
        if (previous) SelectPalette(dc.get(), previous, FALSE);
    }
    if (changed >= 1) InvalidateRect(window, nullptr, erase ? TRUE : FALSE);
    return changed;
}

}  // extern "C"
