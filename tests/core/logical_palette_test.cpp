/*
 * Checks that colour tables become GDI palettes and come back entry for entry. Each valid count
 * runs with and without flags, and that choice also picks the scratch kind, so both kinds see the
 * smallest and the largest count. The palette is read back, copied and read again, and the two
 * lists must match byte for byte. Counts 0 and 257 and a null palette must give a null handle.
 */
#include "core/logical_palette.h"

#include <vector>

#include "core/scope_guards.h"
#include "q9test.h"

namespace {

std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
    std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
    if (!entries.empty()) GetPaletteEntries(palette, 0, UINT(entries.size()), entries.data());
    return entries;
}

TEST(LogicalPalette, HoldsOneTo256EntriesWithTheFlagsAsked) {
    RGBQUAD colors[257];
    // RGBQUAD lists blue, green, red, reserved: entry 201 gets blue 201, green 91 (603 mod 256),
    // red 54 and reserved 1. A swapped channel would therefore show.
    for (int i = 0; i < 257; ++i) colors[i] = RGBQUAD{BYTE(i), BYTE(i * 3), BYTE(255 - i), BYTE(i % 5)};
    for (uint32_t count : {1u, 16u, 236u, 256u})
        for (bool flags : {false, true}) {
            const q9::PaletteScratch scratch = flags ? q9::PALETTE_IN_BLOCK : q9::PALETTE_ON_STACK;
            q9::OwnedGdiObject palette(q9::MakeLogicalPalette(colors, count, flags, scratch));
            ASSERT_TRUE(palette) << count;
            std::vector<PALETTEENTRY> entries = EntriesOf(HPALETTE(palette.get()));
            ASSERT_EQ(entries.size(), count);
            for (uint32_t i = 0; i < count; ++i) {
                const RGBQUAD &c = colors[i];
                EXPECT_EQ(entries[i].peRed, c.rgbRed);
                EXPECT_EQ(entries[i].peGreen, c.rgbGreen);
                EXPECT_EQ(entries[i].peBlue, c.rgbBlue);
                EXPECT_EQ(entries[i].peFlags, flags ? c.rgbReserved : 0) << count << " " << i;
            }
            q9::OwnedGdiObject copy(q9::CopyLogicalPalette(HPALETTE(palette.get()), scratch));
            ASSERT_TRUE(copy);
            std::vector<PALETTEENTRY> copied = EntriesOf(HPALETTE(copy.get()));
            ASSERT_EQ(copied.size(), count);
            EXPECT_EQ(0, memcmp(copied.data(), entries.data(), count * sizeof(PALETTEENTRY)));
        }
    EXPECT_EQ(q9::MakeLogicalPalette(colors, 0, false), HPALETTE(0));
    EXPECT_EQ(q9::MakeLogicalPalette(colors, 257, true, q9::PALETTE_IN_BLOCK), HPALETTE(0));
    PALETTEENTRY entries[257] = {};
    EXPECT_EQ(q9::MakeLogicalPalette(entries, 257), HPALETTE(0));
    EXPECT_EQ(q9::CopyLogicalPalette(HPALETTE(0)), HPALETTE(0));
}

}  // namespace
