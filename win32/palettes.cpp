// Logical palettes, the screen's system palette and the screen's device context.
//
// A 4-bit screen shows the 16 standard colours and nothing else; an 8-bit
// screen has a system palette of 256 entries whose first and last ten are the
// static colours, and whose 236 entries in between take the colours of the
// palettes realised on it.  A true-colour screen shows every colour as it is.
#include <cstring>

#include "gdi_internal.h"

namespace q9win {
namespace {

constexpr PALETTEENTRY STANDARD_16[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},   {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

// The 20 static colours of an 8-bit screen (red, green, blue): the first ten
// sit at entries 0-9 of the system palette, the last ten at 246-255.
constexpr PALETTEENTRY STATIC_20[20] = {
    {0, 0, 0, 0},       {191, 0, 0, 0},     {0, 191, 0, 0},     {191, 191, 0, 0},   {0, 0, 191, 0},
    {191, 0, 191, 0},   {0, 191, 191, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

constexpr int FIRST_FREE_ENTRY = 10;
constexpr int END_FREE_ENTRIES = 246;

struct SystemPalette {
    PALETTEENTRY entries[256];
    bool used[256];
};

SystemPalette &ScreenPalette() {
    static SystemPalette palette = [] {
        SystemPalette p{};
        for (int i = 0; i < 10; ++i) {
            p.entries[i] = STATIC_20[i];
            p.entries[END_FREE_ENTRIES + i] = STATIC_20[10 + i];
            p.used[i] = p.used[END_FREE_ENTRIES + i] = true;
        }
        return p;
    }();
    return palette;
}

HPALETTE stockPalette = 0;

HPALETTE StockPalette() {
    if (!GdiObjects().Find(stockPalette)) {
        GdiObject object;
        object.kind = GDI_PALETTE;
        object.stock = true;
        object.entries.assign(STATIC_20, STATIC_20 + 20);
        stockPalette = GdiObjects().Add(object);
    }
    return stockPalette;
}

GdiObject *FindPalette(HPALETTE handle) {
    GdiObject *object = GdiObjects().Find(handle);
    return object && object->kind == GDI_PALETTE ? object : nullptr;
}

HPALETTE SelectedPalette(const DeviceContext &dc) { return dc.palette ? dc.palette : StockPalette(); }

uint32_t SquaredDistance(const PALETTEENTRY &e, COLORREF color) {
    int r = int(e.peRed) - GetRValue(color), g = int(e.peGreen) - GetGValue(color), b = int(e.peBlue) - GetBValue(color);
    return uint32_t(r * r + g * g + b * b);
}

bool SameColour(const PALETTEENTRY &a, const PALETTEENTRY &b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// The first of n entries nearest to the colour, among those marked used (all when used is null).
int Nearest(const PALETTEENTRY *entries, const bool *used, int n, COLORREF color) {
    int best = -1;
    uint32_t bestDistance = 0;
    for (int i = 0; i < n; ++i) {
        if (used && !used[i]) continue;
        uint32_t d = SquaredDistance(entries[i], color);
        if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

COLORREF ColourOf(const PALETTEENTRY &e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

}  // namespace

HandleTable<GdiObject> &GdiObjects() {
    // Never destroyed: the image library's unload destructor still frees
    // its blocks after this library's static objects would have gone.
    static HandleTable<GdiObject> &table = *new HandleTable<GdiObject>(TAG_GDI_OBJECT);
    return table;
}

uint32_t StockObjectCount() { return GdiObjects().Find(stockPalette) ? 1 : 0; }

}  // namespace q9win

using namespace q9win;

extern "C" {

HGDIOBJ WINAPI GetStockObject(int object) { return object == DEFAULT_PALETTE ? StockPalette() : 0; }

HPALETTE WINAPI CreatePalette(const LOGPALETTE *palette) {
    if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 256) return 0;
    GdiObject object;
    object.kind = GDI_PALETTE;
    object.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    return GdiObjects().Add(object);
}

HPALETTE WINAPI SelectPalette(HDC handle, HPALETTE palette, BOOL /*forceBackground*/) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || !FindPalette(palette)) return 0;
    HPALETTE previous = SelectedPalette(*dc);
    dc->palette = palette == StockPalette() ? 0 : palette;
    return previous;
}

UINT WINAPI RealizePalette(HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return GDI_ERROR;
    if (dc->bitsPerPixel != 8) return 0;
    GdiObject *palette = FindPalette(SelectedPalette(*dc));
    if (!palette || palette->stock) return 0;
    // Realising in the foreground gives this palette every free entry; the
    // static colours never move.
    SystemPalette &system = ScreenPalette();
    for (int i = FIRST_FREE_ENTRY; i < END_FREE_ENTRIES; ++i) system.used[i] = false;
    UINT placed = 0;
    int next = FIRST_FREE_ENTRY;
    for (const PALETTEENTRY &entry : palette->entries) {
        bool present = false;
        for (int i = 0; i < 256 && !present; ++i) present = system.used[i] && SameColour(system.entries[i], entry);
        if (present || next >= END_FREE_ENTRIES) continue;
        system.entries[next] = entry;
        system.entries[next].peFlags = 0;
        system.used[next++] = true;
        ++placed;
    }
    return placed;
}

COLORREF WINAPI GetNearestColor(HDC handle, COLORREF color) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return CLR_INVALID;
    color &= 0x00FFFFFFu;
    if (dc->bitsPerPixel == 4) return ColourOf(STANDARD_16[Nearest(STANDARD_16, nullptr, 16, color)]);
    if (dc->bitsPerPixel == 8) {
        const SystemPalette &system = ScreenPalette();
        return ColourOf(system.entries[Nearest(system.entries, system.used, 256, color)]);
    }
    return color;
}

UINT WINAPI GetNearestPaletteIndex(HPALETTE handle, COLORREF color) {
    GdiObject *palette = FindPalette(handle);
    if (!palette || palette->entries.empty()) return CLR_INVALID;
    return UINT(Nearest(palette->entries.data(), nullptr, int(palette->entries.size()), color & 0x00FFFFFFu));
}

UINT WINAPI GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY *entries) {
    GdiObject *palette = FindPalette(handle);
    if (!palette) return 0;
    UINT size = UINT(palette->entries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    UINT n = count < size - start ? count : size - start;
    std::memcpy(entries, palette->entries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT WINAPI GetSystemPaletteEntries(HDC handle, UINT start, UINT count, PALETTEENTRY *entries) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return 0;
    UINT size = dc->bitsPerPixel == 8 ? 256 : dc->bitsPerPixel == 4 ? 16 : 0;
    if (!entries) return size;
    if (start >= size) return 0;
    UINT n = count < size - start ? count : size - start;
    const PALETTEENTRY *source = dc->bitsPerPixel == 8 ? ScreenPalette().entries : STANDARD_16;
    std::memcpy(entries, source + start, n * sizeof(PALETTEENTRY));
    return n;
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
    GdiObject *object = GdiObjects().Find(handle);
    if (!object) return FALSE;
    if (object->stock) return TRUE;
    DeviceContexts().ForEachLive([&](uint32_t, DeviceContext &dc) {
        if (dc.palette == handle) dc.palette = 0;
    });
    return GdiObjects().Remove(handle) ? TRUE : FALSE;
}

HDC WINAPI GetDC(HWND window) {
    if (window != 0) return 0;  // stand-in windows keep their own contexts
    DeviceContext dc;
    dc.kind = DEVICE_SCREEN;
    dc.bitsPerPixel = ScreenBitsPerPixel();
    return DeviceContexts().Add(dc);
}

int WINAPI ReleaseDC(HWND /*window*/, HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || dc->kind != DEVICE_SCREEN) return 0;
    return DeviceContexts().Remove(handle) ? 1 : 0;
}

}  // extern "C"
