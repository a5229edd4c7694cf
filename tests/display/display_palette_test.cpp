// The application's side of the palette negotiation: setting and reading the
// display palette, the system palette, and the palette-change message.
#include "drawing_support.h"

using namespace drawing;
using namespace q9test;

namespace {

// Laid out like LOGPALETTE, whose own array is declared with a single entry, but with room for the
// 256 colours a palette can hold here.
struct Logical {
    WORD version, entries;
    PALETTEENTRY colors[256];
};

// The copy is not bounded, so callers must pass at most 256 colours. 0x300 is the version number
// that GDI requires in a logical palette.
HPALETTE MakePalette(const std::vector<PALETTEENTRY> &colors) {
    Logical logical{0x300, WORD(colors.size()), {}};
    std::copy(colors.begin(), colors.end(), logical.colors);
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
    std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
    GetPaletteEntries(palette, 0, UINT(entries.size()), entries.data());
    return entries;
}

TEST(DisplayPalette, SettingWhatWasReadBackChangesNothingAndKeepsTheMaps) {
    // RGBQUAD starts with blue, so entry i has red i, green 255 - i and blue 7; entry 3 must read
    // back as red 3 and green 252.
    for (int i = 0; i < 256; ++i) q9::renderingState.displayPalette[i] = RGBQUAD{7, uint8_t(255 - i), uint8_t(i), 0};
    ASSERT_TRUE(q9::CreateRuntimeInverseMap());
    ASSERT_NE(q9::AcquireDefaultInverseMap(), nullptr);
    // Kept to prove below that the same map survives, not merely that some map exists after a
    // rebuild.
    HGLOBAL map = q9::inverseMaps.runtimeMap;

    HPALETTE read = q9_GetQ9DisplayPalette();
    ASSERT_NE(read, 0u);
    std::vector<PALETTEENTRY> entries = EntriesOf(read);
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[3].peRed, 3);
    EXPECT_EQ(entries[3].peGreen, 252);
    EXPECT_EQ(q9_SetQ9DisplayPalette(read, 0), 0);
    EXPECT_EQ(q9::inverseMaps.runtimeMap, map);
    EXPECT_NE(q9::inverseMaps.defaultMap, nullptr);
    // The owner changes to 3 even though no colour did, so the unchanged case still takes note of
    // who set the palette.
    EXPECT_EQ(q9::renderingState.displayPaletteOwner, 3u);
    DeleteObject(read);

    // Sixteen entries replace the first sixteen and let both maps go.
    std::vector<PALETTEENTRY> sixteen(16, PALETTEENTRY{200, 100, 50, 0});
    HPALETTE few = MakePalette(sixteen);
    EXPECT_EQ(q9_SetQ9DisplayPalette(few, 0), 0);
    EXPECT_EQ(q9::renderingState.displayPalette[15].rgbRed, 200);
    EXPECT_EQ(q9::renderingState.displayPalette[15].rgbBlue, 50);
    // The first entry past the sixteen keeps the red of 16 it got from the loop at the top.
    EXPECT_EQ(q9::renderingState.displayPalette[16].rgbRed, 16);
    EXPECT_EQ(q9::inverseMaps.runtimeMap, 0u);
    EXPECT_EQ(q9::inverseMaps.defaultMap, nullptr);
    // The flags count as a difference: they land in the reserved bytes.
    sixteen[0].peFlags = 1;
    HPALETTE flagged = MakePalette(sixteen);
    q9_SetQ9DisplayPalette(flagged, 0);
    EXPECT_EQ(q9::renderingState.displayPalette[0].rgbReserved, 1);
    DeleteObject(few);
    DeleteObject(flagged);

    // Anything but a palette is refused and changes nothing.
    q9::renderingState.displayPaletteOwner = 1;
    RGBQUAD before[256];
    std::memcpy(before, q9::renderingState.displayPalette, sizeof before);
    // The three bad handles are null, a palette already deleted and a made-up value. The return
    // value is 0 just as on success, so only the unchanged state tells a refusal apart.
    for (HPALETTE bad : {HPALETTE(0), few, HPALETTE(0x7123ABCDu)}) EXPECT_EQ(q9_SetQ9DisplayPalette(bad, 1), 0);
    EXPECT_EQ(std::memcmp(before, q9::renderingState.displayPalette, sizeof before), 0);
    EXPECT_EQ(q9::renderingState.displayPaletteOwner, 1u);
}

TEST(DisplayPalette, SharedModeTwoDrawsWithThePaletteTheApplicationSet) {
    OnScreen screen("8");
    Window window(16, 16);
    std::vector<PALETTEENTRY> colors = {{0, 0, 0, 0}, {255, 255, 255, 0}, {200, 30, 30, 0}, {30, 200, 30, 0}};
    // All 252 remaining entries repeat one blue, which leaves five distinct colours that a drawn
    // pixel may show.
    colors.resize(256, PALETTEENTRY{30, 30, 200, 0});
    HPALETTE application = MakePalette(colors);
    ASSERT_EQ(q9_SetQ9DisplayPalette(application, 1), 0);
    // Realised in the active window: its colours are on the screen.
    PALETTEENTRY system[256];
    GetSystemPaletteEntries(window.dc, 0, 256, system);
    // Windows keeps the first ten system entries for static colours, and black and white match
    // static ones. The three new colours therefore take entries 10, 11 and 12, and the repeated
    // blues share the last of these.
    EXPECT_EQ(system[10].peRed, 200);
    EXPECT_EQ(system[11].peGreen, 200);
    EXPECT_EQ(system[12].peBlue, 200);

    q9_SetPaletteShareMode(2);
    ImageHolder photo(MakeImage(IMAGE_RGB, 16, 16, PhotoPixel));
    ASSERT_EQ(q9_DisplayImage(photo.get(), nullptr, window.dc, 0, 0), 0);
    RgbPixels seen = window.Seen();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            uint32_t c = PixelAt(seen, x, y);
            // The five colours of the application's palette as 0xRRGGBB, for example 0xC81E1E for
            // (200, 30, 30). Any other static colour would mean that the photo was not drawn
            // through that palette.
            EXPECT_TRUE(c == 0 || c == 0xFFFFFF || c == 0xC81E1E || c == 0x1EC81E || c == 0x1E1EC8) << std::hex << c;
        }
    // The share mode outlasts the window and the test, so it is set back to 1.
    q9_SetPaletteShareMode(1);
    DeleteObject(application);
    ReleaseDrawingState();
}

TEST(DisplayPalette, ThePaletteChangeMessageRealisesTheLastDrawingsPaletteAgain) {
    OnScreen screen("8");
    q9win_ClearInvalidations();
    Window window(24, 8);
    // Before anything was drawn there is nothing to realise.
    EXPECT_EQ(q9_ProcessPaletteChangeMsg(window.window, 1), 0);
    EXPECT_EQ(q9win_InvalidationCount(), 0u);

    std::vector<RGBQUAD> palette(256, Quad(0));
    // Each step adds 7 to red, 5 to green and 3 to blue without a carry between channels. Entry 16
    // is (16 + 112, 48 + 80, 80 + 48), which is (128, 128, 128), the static grey that lowers the
    // count below to 23. The unused entries stay black, another static colour.
    for (uint32_t i = 0; i < 24; ++i) palette[i] = Quad(0x103050 + i * 0x070503);
    ImageHolder image(MakeImage(
        IMAGE_CMAP256, 24, 8, [](uint32_t x, uint32_t) { return x; }, palette));
    ASSERT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, 0, 0), 0);
    const RgbPixels drawn = window.Seen();
    EXPECT_EQ(FirstDifference(drawn, ToRgb(image.get())), "");

    // Another window's palette takes the free entries: the drawing changes colour.
    Window other(2, 2);
    std::vector<PALETTEENTRY> others(40);
    for (int i = 0; i < 40; ++i) others[i] = {BYTE(250 - i), BYTE(i * 3), 90, 0};
    HPALETTE foreign = MakePalette(others);
    HPALETTE previous = SelectPalette(other.dc, foreign, FALSE);
    EXPECT_EQ(RealizePalette(other.dc), 40u);
    // Nothing was redrawn. The window's pixels are indices into the system palette, so new colours
    // in those entries change what is seen.
    EXPECT_NE(FirstDifference(window.Seen(), drawn), "");

    // The message puts the drawing's colours back and asks for a repaint: 23
    // entries, as its 17th colour (128, 128, 128) is a static one.
    EXPECT_EQ(q9_ProcessPaletteChangeMsg(window.window, 1), 23);
    EXPECT_EQ(FirstDifference(window.Seen(), drawn), "");
    ASSERT_EQ(q9win_InvalidationCount(), 1u);
    HWND invalidated = 0;
    RECT area{};
    BOOL erase = FALSE;
    q9win_GetInvalidation(0, &invalidated, &area, &erase);
    EXPECT_EQ(invalidated, window.window);
    EXPECT_EQ(area.right, 24);
    EXPECT_EQ(area.bottom, 8);
    EXPECT_TRUE(erase);
    // Nothing changed since: no count, no repaint.
    EXPECT_EQ(q9_ProcessPaletteChangeMsg(window.window, 0), 0);
    EXPECT_EQ(q9win_InvalidationCount(), 1u);
    EXPECT_EQ(q9_ProcessPaletteChangeMsg(0x81234567u, 0), 0);  // not a window

    // The old palette goes back into the context first, because a palette must not be deleted
    // while it is selected.
    SelectPalette(other.dc, previous, FALSE);
    DeleteObject(foreign);
    q9win_ClearInvalidations();
    ReleaseDrawingState();
}

TEST(DisplayPalette, TheSystemPaletteHas256EntriesOnEveryScreen) {
    for (const char *bits : {"4", "8", "24"}) {
        OnScreen screen(bits);
        Window window(2, 2);  // the active window
        HPALETTE system = q9_GetSystemPalette();
        ASSERT_NE(system, 0u) << bits;
        std::vector<PALETTEENTRY> entries = EntriesOf(system);
        ASSERT_EQ(entries.size(), 256u) << bits;
        // Zeroed because the call fills only what the screen has: 16 entries at 4 bits and none at
        // 24. The loop then requires the rest of the returned palette to be black, in red and blue
        // at least.
        PALETTEENTRY screenEntries[256] = {};
        UINT count = GetSystemPaletteEntries(window.dc, 0, 256, screenEntries);
        EXPECT_EQ(count, std::string(bits) == "8" ? 256u : std::string(bits) == "4" ? 16u : 0u);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(entries[i].peRed, screenEntries[i].peRed) << bits << " entry " << i;
            EXPECT_EQ(entries[i].peBlue, screenEntries[i].peBlue) << bits << " entry " << i;
        }
        DeleteObject(system);
    }
}

TEST(DisplayPalette, ReadingThePalettesFailsCleanlyWithoutMemory) {
    for (int kind : {int(Q9WIN_FAULT_ALLOC), int(Q9WIN_FAULT_LOCK), int(Q9WIN_FAULT_GDI)}) {
        // Both calls take no argument and return a new palette, so one sweep body serves them
        // through a function pointer.
        for (HPALETTE (*read)() : {q9_GetQ9DisplayPalette, q9_GetSystemPalette}) {
            int fired = SweepFaults(kind, [&] {
                HPALETTE palette = read();
                if (q9win_FaultFired()) {
                    // An injected failure must end in a null handle, never in a palette that is
                    // only partly filled; without one, all 256 entries must be there.
                    EXPECT_EQ(palette, 0u);
                } else {
                    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
                }
                if (palette) DeleteObject(palette);
            });
            // Each call has to meet each kind of failure at least once, otherwise the sweep would
            // have tested nothing.
            EXPECT_GE(fired, 1) << kind;
        }
    }
}

}  // namespace
