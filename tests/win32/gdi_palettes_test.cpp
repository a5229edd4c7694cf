// Logical palettes, the screen's context and the colours each screen can show.
#include <cstdlib>

#include "q9test.h"

namespace {

// Has the layout of a LOGPALETTE with space for all 256 entries, and lets a test write a wrong
// count into the header by hand.
struct Logical {
    WORD version, entries;
    PALETTEENTRY colors[256];
};

// The colours keep the order of the list, which the index tests depend on. The caller deletes the
// palette.
HPALETTE MakePalette(std::initializer_list<PALETTEENTRY> colors) {
    Logical logical{0x300, WORD(colors.size()), {}};
    int i = 0;
    for (const PALETTEENTRY &c : colors) logical.colors[i++] = c;
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

// A screen context on a screen of the given depth.
HDC ScreenOf(const char *bits) {
    // The depth is taken when the context is made and stays with it, so the variable can go
    // straight back to 24. That lets one test hold contexts of three depths side by side.
    setenv("Q9_DISPLAY_BITS", bits, 1);
    HDC dc = GetDC(0);
    setenv("Q9_DISPLAY_BITS", "24", 1);
    return dc;
}

TEST(GdiPalettes, CreateReadSelectAndDeleteAreCounted) {
    uint32_t objects = q9win_GdiObjectCount();
    HPALETTE palette = MakePalette({{10, 20, 30, 0}, {200, 100, 50, 0}});
    ASSERT_NE(palette, 0u);
    EXPECT_EQ(q9win_GdiObjectCount(), objects + 1);
    PALETTEENTRY read[4] = {};
    // With no buffer and a count of 0 the call only tells how many entries there are.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 2u);
    // Four entries are asked for from index 1 of a palette of two, so one is copied, and it lands
    // at the start of the buffer.
    EXPECT_EQ(GetPaletteEntries(palette, 1, 4, read), 1u);
    EXPECT_EQ(read[0].peRed, 200);
    EXPECT_EQ(read[0].peBlue, 50);

    HDC screen = GetDC(0);
    ASSERT_NE(screen, 0u);
    EXPECT_EQ(q9win_GdiObjectCount(), objects + 2);
    HPALETTE stock = HPALETTE(GetStockObject(DEFAULT_PALETTE));
    // A new context holds the default palette, and each SelectPalette returns the one it replaces.
    EXPECT_EQ(SelectPalette(screen, palette, FALSE), stock);
    EXPECT_EQ(SelectPalette(screen, stock, FALSE), palette);
    // Deleting a stock object reports success but does nothing, as the 20 entries read next show.
    EXPECT_TRUE(DeleteObject(stock));  // stock objects stay
    EXPECT_EQ(GetPaletteEntries(stock, 0, 0, nullptr), 20u);

    EXPECT_TRUE(DeleteObject(palette));
    EXPECT_FALSE(DeleteObject(palette));
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0u);
    EXPECT_EQ(SelectPalette(screen, palette, FALSE), 0u);
    EXPECT_EQ(ReleaseDC(0, screen), 1);
    EXPECT_EQ(ReleaseDC(0, screen), 0);
    EXPECT_EQ(q9win_GdiObjectCount(), objects);
}

TEST(GdiPalettes, MalformedPalettesAreRefused) {
    // An entry count of 0 is refused, and so is 257, one above the limit. The struct holds 256
    // entries, so the count has to be checked before the colours are read.
    Logical logical{0x300, 0, {}};
    EXPECT_EQ(CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical)), 0u);
    logical.entries = 257;
    EXPECT_EQ(CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical)), 0u);
    EXPECT_EQ(CreatePalette(nullptr), 0u);
    EXPECT_EQ(GetNearestPaletteIndex(0, RGB(1, 2, 3)), CLR_INVALID);
    EXPECT_EQ(GetNearestColor(0, RGB(1, 2, 3)), CLR_INVALID);
}

TEST(GdiPalettes, NearestPaletteIndexTakesTheFirstOfEqualDistances) {
    // Red 50 is equally far from entries 0 and 1 and gets 0; 51 is 51 from the one and 49 from the
    // other and gets 1. Entries 1 and 3 are the same colour, and the lower index wins.
    HPALETTE palette = MakePalette({{0, 0, 0, 0}, {100, 0, 0, 0}, {200, 0, 0, 0}, {100, 0, 0, 0}});
    const struct {
        COLORREF colour;
        UINT index;
    } cases[] = {{RGB(0, 0, 0), 0}, {RGB(50, 0, 0), 0}, {RGB(51, 0, 0), 1}, {RGB(100, 0, 0), 1}, {RGB(255, 0, 0), 2}};
    for (auto c : cases) EXPECT_EQ(GetNearestPaletteIndex(palette, c.colour), c.index) << std::hex << c.colour;
    DeleteObject(palette);
}

TEST(GdiPalettes, EachScreenShowsTheColoursItCan) {
    HDC vga = ScreenOf("4"), palette8 = ScreenOf("8"), trueColour = ScreenOf("24");
    // In the 8-bit case (250, 250, 245) the cream (255, 251, 240) wins over white: the squared
    // differences are 25 + 1 + 25 = 51 against 25 + 25 + 100 = 150.
    const struct {
        HDC dc;
        COLORREF asked, shown;
        // clang-format off
    } cases[] = {
        {vga, RGB(250, 10, 10), RGB(255, 0, 0)},       {vga, RGB(100, 100, 100), RGB(128, 128, 128)},
        {vga, RGB(200, 190, 180), RGB(192, 192, 192)}, {vga, RGB(20, 30, 40), RGB(0, 0, 0)},
        {palette8, RGB(250, 250, 245), RGB(255, 251, 240)},
        {palette8, RGB(190, 5, 5), RGB(191, 0, 0)},
        {trueColour, RGB(17, 34, 51), RGB(17, 34, 51)},
    };
    // clang-format on
    for (auto c : cases) EXPECT_EQ(GetNearestColor(c.dc, c.asked), c.shown) << std::hex << c.asked;
    PALETTEENTRY system[256];
    // 256 entries are asked for, but a 4-bit screen has only 16 to give.
    EXPECT_EQ(GetSystemPaletteEntries(vga, 0, 256, system), 16u);
    EXPECT_EQ(system[9].peRed, 255);
    EXPECT_EQ(GetSystemPaletteEntries(palette8, 0, 256, system), 256u);
    EXPECT_EQ(system[255].peRed, 255);
    EXPECT_EQ(system[255].peBlue, 255);
    for (HDC dc : {vga, palette8, trueColour}) ReleaseDC(0, dc);
}

TEST(GdiPalettes, RealisingOnAnEightBitScreenAddsTheNewColoursOnly) {
    HDC screen = ScreenOf("8");
    HPALETTE palette = MakePalette({{0, 0, 0, 0}, {10, 200, 30, 0}, {255, 255, 255, 0}, {90, 80, 70, 0}});
    SelectPalette(screen, palette, FALSE);
    // Black and white are static colours already.
    EXPECT_EQ(RealizePalette(screen), 2u);
    // After realising, the nearest match includes the palette's own colours and not just the
    // static ones.
    EXPECT_EQ(GetNearestColor(screen, RGB(12, 198, 33)), RGB(10, 200, 30));
    PALETTEENTRY system[256];
    GetSystemPaletteEntries(screen, 0, 256, system);
    // The two new colours take the first free entries, 10 and 11, in palette order; black and
    // white use up none.
    EXPECT_EQ(system[10].peGreen, 200);
    EXPECT_EQ(system[11].peRed, 90);
    HDC vga = ScreenOf("4");
    SelectPalette(vga, palette, FALSE);
    EXPECT_EQ(RealizePalette(vga), 0u);  // a 4-bit screen's colours never change
    // A null context gives GDI_ERROR and not 0, which would mean that no entry had to change.
    EXPECT_EQ(RealizePalette(0), GDI_ERROR);
    // Both contexts still have the palette selected, so they are released before it is deleted.
    ReleaseDC(0, vga);
    ReleaseDC(0, screen);
    DeleteObject(palette);
}

}  // namespace
