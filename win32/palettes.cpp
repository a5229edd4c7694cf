// Logical palettes, the screen's system palette and how colours become
// pixel values.
//
// A 4-bit screen shows the 16 standard colours and nothing else; an 8-bit
// screen has a system palette of 256 entries whose first and last ten are the
// static colours, and whose 236 entries in between take the colours of the
// palette realised in the foreground.  A true-colour screen shows every
// colour as it is.
#include <cstring>

#include "gdi_internal.h"

#include "faults.h"

namespace q9win {
namespace {

// Maps colours to pixel values and back for each screen depth, and implements the GDI palette
// calls on top of that. One system palette, reached through ScreenPalette(), is shared by all
// device contexts; foreground realisation, SetSystemPaletteUse and q9win_ResetScreen change it.
// SelectPalette only records a choice, and RealizePalette then fills the palette's deviceIndex,
// which maps each logical entry to a system entry. PrepareColorMatch copies that mapping and the
// reserved system entries into a ColorMatch, whose Match picks the nearest and caches it. A
// prepared ColorMatch is therefore a snapshot, to be prepared again after a realisation.
constexpr PALETTEENTRY STANDARD_16[16] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0}, {128, 0, 128, 0},
    {0, 128, 128, 0}, {192, 192, 192, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0}, {255, 255, 0, 0},
    {0, 0, 255, 0},   {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

// The 20 static colours of an 8-bit screen (red, green, blue): the first ten
// sit at entries 0-9 of the system palette, the last ten at 246-255.
constexpr PALETTEENTRY STATIC_20[20] = {
    {0, 0, 0, 0},       {191, 0, 0, 0},     {0, 191, 0, 0},     {191, 191, 0, 0},   {0, 0, 191, 0},
    {191, 0, 191, 0},   {0, 191, 191, 0},   {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
    {255, 251, 240, 0}, {160, 160, 164, 0}, {128, 128, 128, 0}, {255, 0, 0, 0},     {0, 255, 0, 0},
    {255, 255, 0, 0},   {0, 0, 255, 0},     {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
};

constexpr int STATIC_LOW_END = 10;      // entries 0-9
constexpr int STATIC_HIGH_START = 246;  // entries 246-255

struct SystemPalette {
    PALETTEENTRY entries[256];
    bool used[256];  // holds a colour someone placed (the static ones always)
    // Decides which entries a realisation may overwrite; see FirstFree and EndFree.
    UINT use = SYSPAL_STATIC;
};

SystemPalette InitialSystemPalette() {
    // The braces zero everything, so the 236 entries in between start black and not used, and
    // Nearest passes over them.
    SystemPalette p{};
    for (int i = 0; i < 10; ++i) {
        p.entries[i] = STATIC_20[i];
        p.entries[STATIC_HIGH_START + i] = STATIC_20[10 + i];
        p.used[i] = p.used[STATIC_HIGH_START + i] = true;
    }
    p.use = SYSPAL_STATIC;
    return p;
}

// Built on the first call and handed out by reference, so a write through it is seen by every
// later caller.
SystemPalette &ScreenPalette() {
    static SystemPalette palette = InitialSystemPalette();
    return palette;
}

// The free entries, [first, end), under the current use.
int FirstFree() { return ScreenPalette().use == SYSPAL_STATIC ? STATIC_LOW_END : 1; }
// Exclusive end. With SYSPAL_NOSTATIC the range is 1 to 254, so entry 0 (black) and entry 255
// (white) stay reserved under either use.
int EndFree() { return ScreenPalette().use == SYSPAL_STATIC ? STATIC_HIGH_START : 255; }

// Stays 0 until AddStockPalette runs, so read it through StockPalette(), which makes the stock
// objects first.
HPALETTE stockPalette = 0;

// A zero in dc.palette stands for the stock palette; SelectPalette stores it that way.
HPALETTE SelectedPalette(const DeviceContext &dc) { return dc.palette ? dc.palette : StockPalette(); }

// At most 3 * 255 * 255 = 195075, so the int sum cannot overflow.
uint32_t SquaredDistance(const PALETTEENTRY &e, int red, int green, int blue) {
    int r = int(e.peRed) - red, g = int(e.peGreen) - green, b = int(e.peBlue) - blue;
    return uint32_t(r * r + g * g + b * b);
}

// peFlags is left out on purpose: entries that differ only in flags count as the same colour.
bool SameColor(const PALETTEENTRY &a, const PALETTEENTRY &b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// The first of n entries nearest to the colour, among those marked used (all when used is null).
int Nearest(const PALETTEENTRY *entries, const bool *used, int n, int red, int green, int blue) {
    int best = -1;
    uint32_t bestDistance = 0;
    for (int i = 0; i < n; ++i) {
        if (used && !used[i]) continue;
        uint32_t d = SquaredDistance(entries[i], red, green, blue);
        // The strict comparison keeps the lowest index when two entries are equally near.
        if (best < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    // With no entry to choose from the answer is 0, so the result can index a table without a
    // check.
    return best < 0 ? 0 : best;
}

int NearestSystemEntry(int red, int green, int blue) {
    const SystemPalette &system = ScreenPalette();
    return Nearest(system.entries, system.used, 256, red, green, blue);
}

int NearestStandard(int red, int green, int blue) { return Nearest(STANDARD_16, nullptr, 16, red, green, blue); }

// Gives 1 for white and 0 for black, the values ShownColor reads back. Grey 128 is 49152 from
// black and 48387 from white, so it becomes 1; grey 127 becomes 0.
uint32_t NearestMonochrome(int red, int green, int blue) {
    uint32_t toBlack = uint32_t(red * red + green * green + blue * blue);
    uint32_t toWhite =
        uint32_t((255 - red) * (255 - red) + (255 - green) * (255 - green) + (255 - blue) * (255 - blue));
    return toWhite < toBlack ? 1 : 0;
}

COLORREF ColorOf(const PALETTEENTRY &e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

// A foreground realisation on an 8-bit screen: the free entries go to this
// palette, in its order.
UINT RealiseForeground(GdiObject &palette) {
    SystemPalette &system = ScreenPalette();
    int first = FirstFree(), end = EndFree();
    palette.deviceIndex.assign(palette.entries.size(), 0);
    UINT changed = 0;
    // Entries from first up to next were claimed by this realisation; those from next on still
    // hold older colours and may be overwritten.
    int next = first;
    for (size_t k = 0; k < palette.entries.size(); ++k) {
        const PALETTEENTRY &entry = palette.entries[k];
        int found = -1;
        for (int i = 0; i < 256 && found < 0; ++i) {
            if (i == first) i = end;  // the reserved entries only
            if (i < 256 && SameColor(system.entries[i], entry)) found = i;
        }
        // A colour repeated in the palette shares the entry it already got. Under static use, a
        // first new colour takes entry 10, its repeat is given 10 again, and the next new colour
        // takes 11.
        for (int i = first; i < next && found < 0; ++i)
            if (SameColor(system.entries[i], entry)) found = i;
        if (found < 0 && next < end) {
            // Counts only entries whose content really changes, so realising the same palette
            // twice in a row returns 0 the second time and sends no notice.
            if (!system.used[next] || !SameColor(system.entries[next], entry)) ++changed;
            system.entries[next] = entry;
            system.entries[next].peFlags = 0;
            system.used[next] = true;
            found = next++;
        }
        // The free range is full: the remaining colours settle for the nearest used entry, which
        // may be one placed earlier in this same loop.
        if (found < 0) found = NearestSystemEntry(entry.peRed, entry.peGreen, entry.peBlue);
        palette.deviceIndex[k] = uint8_t(found);
    }
    return changed;
}

// Leaves the system palette untouched and maps each entry to the nearest colour already there, so
// it has no change to report.
void RealiseBackground(GdiObject &palette) {
    palette.deviceIndex.resize(palette.entries.size());
    for (size_t k = 0; k < palette.entries.size(); ++k) {
        const PALETTEENTRY &e = palette.entries[k];
        palette.deviceIndex[k] = uint8_t(NearestSystemEntry(e.peRed, e.peGreen, e.peBlue));
    }
}

}  // namespace

// Fills deviceIndex here because RealizePalette returns early for a stock palette. Colours 0 to 9
// map to themselves, and colour 10 maps to entry 246.
HPALETTE AddStockPalette(HandleTable<GdiObject> &table) {
    GdiObject object;
    object.kind = GDI_PALETTE;
    object.stock = true;
    object.entries.assign(STATIC_20, STATIC_20 + 20);
    // Always realised: the static colours sit where they always sit.
    for (int i = 0; i < 20; ++i) object.deviceIndex.push_back(uint8_t(i < 10 ? i : STATIC_HIGH_START + i - 10));
    stockPalette = table.Add(std::move(object));
    return stockPalette;
}

HPALETTE StockPalette() {
    GdiObjects();  // makes the stock objects
    return stockPalette;
}

// The mask wraps an index outside the table, so 256 reads entry 0.
PALETTEENTRY SystemEntry(int index) { return ScreenPalette().entries[index & 255]; }
PALETTEENTRY StandardEntry(int index) { return STANDARD_16[index & 15]; }

// The way back from a pixel value to a colour. At 8 bits it reads the live system palette, so the
// same value shows another colour after a realisation. In the default case the value holds red in
// its high byte, while a COLORREF holds it in the low one: 0xFF8000 becomes RGB(255, 128, 0).
COLORREF ShownColor(int surfaceBits, uint32_t value) {
    switch (surfaceBits) {
    case 1: return value ? RGB(255, 255, 255) : RGB(0, 0, 0);
    case 4: return ColorOf(STANDARD_16[value & 15]);
    case 8: return ColorOf(ScreenPalette().entries[value & 255]);
    default: return RGB((value >> 16) & 255, (value >> 8) & 255, value & 255);
    }
}

void PrepareColorMatch(ColorMatch &match, const DeviceContext *dc, int surfaceBits) {
    match.surfaceBits = surfaceBits;
    match.candidates.clear();
    // Values cached under an earlier palette or depth would be wrong now; an empty cache makes
    // Match allocate a fresh one.
    match.cacheColor.clear();
    match.cacheValue.clear();
    if (surfaceBits == 8) {
        // The realised palette's entries first, so that an exact colour finds
        // its own entry; then the static colours, reachable from any palette.
        GdiObject *palette = dc ? FindPalette(SelectedPalette(*dc)) : nullptr;
        // Equal sizes mean the palette is realised. CreatePalette leaves deviceIndex empty and
        // UnrealizeObject clears it, and then only the reserved entries are candidates.
        if (palette && palette->deviceIndex.size() == palette->entries.size()) {
            for (size_t k = 0; k < palette->entries.size(); ++k) {
                const PALETTEENTRY &e = palette->entries[k];
                // Pairs the colour the palette asked for with the entry it was given, even if that
                // entry shows only a near colour. A request for the exact logical colour thus
                // lands on the realised entry.
                match.candidates.push_back({e.peRed, e.peGreen, e.peBlue, palette->deviceIndex[k]});
            }
        }
        const SystemPalette &system = ScreenPalette();
        int first = FirstFree(), end = EndFree();
        for (int i = 0; i < 256; ++i) {
            // Jumps over the free range, so colours placed there by another palette are not
            // candidates.
            if (i == first) i = end;
            if (i > 255) break;
            const PALETTEENTRY &e = system.entries[i];
            match.candidates.push_back({e.peRed, e.peGreen, e.peBlue, uint8_t(i)});
        }
    }
}

uint32_t ColorMatch::Match(uint8_t red, uint8_t green, uint8_t blue) {
    if (surfaceBits == 24) return uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    if (surfaceBits == 1) return NearestMonochrome(red, green, blue);
    // Allocated at the first lookup that needs it; 24-bit and 1-bit surfaces have returned by now
    // and never pay for it.
    if (cacheColor.empty()) {
        cacheColor.assign(32768, 0);
        cacheValue.assign(32768, 0);
    }
    // Five high bits of each channel give 32 * 32 * 32 = 32768 slots. Red 255, green 128, blue 8
    // gives 31744 + 512 + 1 = 32257. Colours that share a slot replace each other.
    uint32_t key = uint32_t(red >> 3) << 10 | uint32_t(green >> 3) << 5 | uint32_t(blue >> 3);
    // The full colour tells apart colours sharing a slot. Bit 24 keeps the tag from being 0, so
    // black does not match an empty slot.
    uint32_t tag = (uint32_t(red) << 16 | uint32_t(green) << 8 | blue) | 1u << 24;
    if (cacheColor[key] == tag) return cacheValue[key];
    uint32_t value;
    if (surfaceBits == 4) {
        value = uint32_t(NearestStandard(red, green, blue));
    } else {
        uint32_t best = 0, bestDistance = UINT32_MAX;
        for (const Candidate &c : candidates) {
            int dr = int(c.red) - red, dg = int(c.green) - green, db = int(c.blue) - blue;
            uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            // On a tie the earlier candidate wins, which is why the order set by PrepareColorMatch
            // matters.
            if (d < bestDistance) {
                best = c.value, bestDistance = d;
                if (d == 0) break;
            }
        }
        value = best;
    }
    cacheColor[key] = tag;
    cacheValue[key] = uint8_t(value);
    return value;
}

}  // namespace q9win

using namespace q9win;

extern "C" {

// Only the default palette is served here; any other stock object number gives 0.
HGDIOBJ WINAPI GetStockObject(int object) { return object == DEFAULT_PALETTE ? StockPalette() : 0; }

HPALETTE WINAPI CreatePalette(const LOGPALETTE *palette) {
    // The limit of 256 keeps one deviceIndex byte per entry and every count within an 8-bit
    // screen's range.
    if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 256) return 0;
    if (ShouldFail(Q9WIN_FAULT_GDI)) return 0;
    GdiObject object;
    object.kind = GDI_PALETTE;
    object.entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
    // The entries are copied and deviceIndex is still empty, so the palette counts as unrealised
    // until RealizePalette.
    return GdiObjects().Add(std::move(object));
}

HPALETTE WINAPI SelectPalette(HDC handle, HPALETTE palette, BOOL forceBackground) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || !FindPalette(palette)) return 0;
    // Read before the change. It is the stock palette's handle when nothing else was selected, so
    // a 0 from this function means failure.
    HPALETTE previous = SelectedPalette(*dc);
    dc->palette = palette == StockPalette() ? 0 : palette;
    dc->paletteBackground = forceBackground != FALSE;
    return previous;
}

UINT WINAPI RealizePalette(HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return GDI_ERROR;
    GdiObject *palette = FindPalette(SelectedPalette(*dc));
    if (!palette || palette->stock) return 0;
    if (dc->bitsPerPixel == 4) {
        // The 16 colours never change; each entry goes to the nearest of them.
        palette->deviceIndex.resize(palette->entries.size());
        for (size_t k = 0; k < palette->entries.size(); ++k) {
            const PALETTEENTRY &e = palette->entries[k];
            palette->deviceIndex[k] = uint8_t(NearestStandard(e.peRed, e.peGreen, e.peBlue));
        }
        return 0;
    }
    // 1-bit and 24-bit surfaces compute pixel values straight from the colour, without a palette.
    if (dc->bitsPerPixel != 8) return 0;
    if (dc->paletteBackground) {
        RealiseBackground(*palette);
        return 0;
    }
    UINT changed = RealiseForeground(*palette);
    // Called after the system palette and deviceIndex are both up to date, and only when an entry
    // changed.
    if (changed > 0) SystemPaletteChanged(WindowOf(*dc));
    return changed;
}

BOOL WINAPI UnrealizeObject(HGDIOBJ handle) {
    GdiObject *palette = FindPalette(handle);
    if (!palette) return FALSE;
    // Emptying the map makes the size test in PrepareColorMatch fail until the next realisation. A
    // stock palette keeps its map, since nothing would refill it, yet the call still succeeds.
    if (!palette->stock) palette->deviceIndex.clear();
    return TRUE;
}

COLORREF WINAPI GetNearestColor(HDC handle, COLORREF color) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return CLR_INVALID;
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    if (dc->bitsPerPixel == 4) return ColorOf(STANDARD_16[NearestStandard(r, g, b)]);
    // Searches every used system entry, including colours placed by other palettes, which Match
    // does not consider.
    if (dc->bitsPerPixel == 8) return ColorOf(ScreenPalette().entries[NearestSystemEntry(r, g, b)]);
    return color & 0x00FFFFFFu;
}

UINT WINAPI GetNearestPaletteIndex(HPALETTE handle, COLORREF color) {
    GdiObject *palette = FindPalette(handle);
    if (!palette || palette->entries.empty()) return CLR_INVALID;
    // The result indexes the logical palette, not the system palette, so the palette need not be
    // realised.
    return UINT(Nearest(palette->entries.data(), nullptr, int(palette->entries.size()), GetRValue(color),
                        GetGValue(color), GetBValue(color)));
}

UINT WINAPI GetPaletteEntries(HPALETTE handle, UINT start, UINT count, PALETTEENTRY *entries) {
    GdiObject *palette = FindPalette(handle);
    if (!palette) return 0;
    UINT size = UINT(palette->entries.size());
    if (!entries) return size;
    if (start >= size) return 0;
    // Since start is below size, the subtraction cannot wrap, and comparing this way avoids
    // overflow in start + count. With size 256, start 250 and count 10, six entries are copied.
    UINT n = count < size - start ? count : size - start;
    std::memcpy(entries, palette->entries.data() + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT WINAPI GetSystemPaletteEntries(HDC handle, UINT start, UINT count, PALETTEENTRY *entries) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return 0;
    // Other depths have size 0, so the start test below returns 0 before a source table is chosen.
    UINT size = dc->bitsPerPixel == 8 ? 256 : dc->bitsPerPixel == 4 ? 16 : 0;
    if (!entries) return size;
    if (start >= size) return 0;
    UINT n = count < size - start ? count : size - start;
    const PALETTEENTRY *source = dc->bitsPerPixel == 8 ? ScreenPalette().entries : STANDARD_16;
    std::memcpy(entries, source + start, n * sizeof(PALETTEENTRY));
    return n;
}

UINT WINAPI SetSystemPaletteUse(HDC handle, UINT use) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || dc->bitsPerPixel != 8 || (use != SYSPAL_STATIC && use != SYSPAL_NOSTATIC)) return SYSPAL_ERROR;
    SystemPalette &system = ScreenPalette();
    UINT previous = system.use;
    if (use == SYSPAL_STATIC && previous != SYSPAL_STATIC) {
        // The static colours come back to their entries.
        for (int i = 1; i < 10; ++i) system.entries[i] = STATIC_20[i], system.used[i] = true;
        // Stops before entry 255, as the first loop starts after entry 0: those two are never in
        // the free range, so they still hold black and white.
        for (int i = 0; i < 9; ++i)
            system.entries[STATIC_HIGH_START + i] = STATIC_20[10 + i], system.used[STATIC_HIGH_START + i] = true;
        // Set before the notice goes out, so that code reacting to it already sees the new free
        // range.
        system.use = use;
        SystemPaletteChanged(WindowOf(*dc));
    }
    // Going to SYSPAL_NOSTATIC changes no colours at once; only the next foreground realisation
    // uses the wider range.
    system.use = use;
    return previous;
}

UINT WINAPI GetSystemPaletteUse(HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || dc->bitsPerPixel != 8) return SYSPAL_ERROR;
    return ScreenPalette().use;
}

void WINAPI q9win_ResetScreen(void) {
    // Assigns into the existing object, so references from ScreenPalette() stay valid; the use
    // returns to SYSPAL_STATIC as well.
    ScreenPalette() = InitialSystemPalette();
    ResetScreenSurface();
}

}  // extern "C"
