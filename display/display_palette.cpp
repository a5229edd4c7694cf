// The application's side of the palette negotiation: setting and reading the
// display palette, reading the system palette, and realising the display
// palette again when the palette-change messages arrive.
#include <cstring>

#include "core/inverse_maps.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "q9img.h"

namespace q9 {
namespace {

// Every logical palette made here: version 0x300, 256 entries.
struct LogicalPalette256 {
    WORD version;
    WORD entries;
    PALETTEENTRY colours[256];
};

HPALETTE MakePalette256(const PALETTEENTRY *colours) {
    ScratchBlock<LogicalPalette256> logical(sizeof(LogicalPalette256));
    if (!logical.ok()) return 0;
    LogicalPalette256 &p = *logical.get();
    p.version = 0x300;
    p.entries = 256;
    std::memcpy(p.colours, colours, sizeof p.colours);
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(logical.get()));
}

// The context of the active window (the screen's while there is none).
struct ActiveWindowDc {
    HWND window = GetActiveWindow();
    HDC dc = GetDC(window);
    ~ActiveWindowDc() {
        if (dc) ReleaseDC(window, dc);
    }
};

}  // namespace
}  // namespace q9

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
        ActiveWindowDc active;
        if (active.dc) {
            HPALETTE previous = SelectPalette(active.dc, palette, FALSE);
            if (previous) UnrealizeObject(previous);
            RealizePalette(active.dc);
            if (previous) SelectPalette(active.dc, previous, TRUE);
            RealizePalette(active.dc);
        }
    }
    return 0;
}

HPALETTE Q9API q9_GetQ9DisplayPalette(void) {
    PALETTEENTRY colours[256];
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD &e = renderingState.displayPalette[i];
        colours[i] = {e.rgbRed, e.rgbGreen, e.rgbBlue, e.rgbReserved};
    }
    return MakePalette256(colours);
}

HPALETTE Q9API q9_GetSystemPalette(void) {
    PALETTEENTRY colours[256] = {};
    ActiveWindowDc active;
    // A screen without a system palette answers none: those entries stay black.
    if (active.dc) GetSystemPaletteEntries(active.dc, 0, 256, colours);
    return MakePalette256(colours);
}

int32_t Q9API q9_ProcessPaletteChangeMsg(HWND window, int32_t erase) {
    HPALETTE palette = renderingState.displayPaletteObject;
    if (!palette) return 0;
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HPALETTE previous = SelectPalette(dc, palette, FALSE);
    int16_t changed = int16_t(RealizePalette(dc));
    if (previous) SelectPalette(dc, previous, FALSE);
    ReleaseDC(window, dc);
    if (changed >= 1) InvalidateRect(window, nullptr, erase ? TRUE : FALSE);
    return changed;
}

}  // extern "C"
