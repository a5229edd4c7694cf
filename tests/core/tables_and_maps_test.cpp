// The start-up tables, the built-in maps, the run-time map and the error rows.
#include "core/error_rows.h"
#include "core/inverse_maps.h"
#include "core/library_state.h"
#include "core/lookup_tables.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9test.h"

namespace {

TEST(LookupTables, TellingValues) {
    // The pointer is indexed from -256 to 511, so it must point at least 256 entries into its
    // table; a pointer to the start would make the negative rows read outside it.
    const uint8_t *clamp = q9::lookupTables.clamp();
    const struct {
        int v;
        int clamped;
    } clamps[] = {{-256, 0}, {-1, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {511, 255}};
    for (auto c : clamps) EXPECT_EQ(clamp[c.v], c.clamped) << c.v;

    // In the pairs column each source bit is doubled in place: 0xA5 is 10100101, which becomes
    // 11001100 00110011, or 0xCC33.
    const struct {
        int v, reversed, pairs;
    } bits[] = {
        {0x01, 0x80, 0x0003}, {0x0F, 0xF0, 0x00FF}, {0xA5, 0xA5, 0xCC33}, {0x80, 0x01, 0xC000}, {0xFF, 0xFF, 0xFFFF}};
    for (auto c : bits) {
        EXPECT_EQ(q9::lookupTables.bitReverseTable[c.v], c.reversed) << c.v;
        EXPECT_EQ(q9::lookupTables.bitPairTable[c.v], c.pairs) << c.v;
    }

    // The rows sit on both sides of each threshold: 64, 160 and 224. The index does not rise with
    // brightness, because in the 16-colour palette 8 is the darker grey (128) and 7 the lighter
    // one (192).
    const struct {
        int grey, level, index;
    } greys[] = {{0, 0, 0},     {63, 0, 0},    {64, 128, 8},   {159, 128, 8},
                 {160, 192, 7}, {223, 192, 7}, {224, 255, 15}, {255, 255, 15}};
    for (auto c : greys) {
        EXPECT_EQ(q9::lookupTables.grayLevels16[c.grey][0], c.level) << c.grey;
        EXPECT_EQ(q9::lookupTables.grayLevels16[c.grey][1], c.index) << c.grey;
    }
}

TEST(BuiltInInverseMap, IsFoundAsAResourceAndGivesTheTellingRows) {
    const uint16_t *map = q9::AcquireDefaultInverseMap();
    ASSERT_NE(map, nullptr);
    // The top bit marks an entry as known and the bits below it hold the palette index. Key 0x7C00
    // is full red, and its entry 0x8007 means index 7, the cube's (224, 0, 0).
    const struct {
        uint32_t key;
        uint16_t entry;
    } rows[] = {{0x0000, 0x8000}, {0x7FFF, 0x8001}, {0x7C00, 0x8007}, {0x03E0, 0x8032}, {0x001F, 0x809B}};
    for (auto r : rows) EXPECT_EQ(map[r.key], r.entry) << std::hex << r.key;
    EXPECT_EQ(map[q9::ColorKey(255, 255, 255)] & 0xFF, 1);
    EXPECT_EQ(map[q9::ColorKey(0, 0, 0)] & 0xFF, 0);
    // Every key is known, lands on one of the 204 distinct colours, and is the
    // library's own nearest colour for the key's colour.
    RGBQUAD palette[256];
    q9::FillDefaultPalette(palette);
    for (uint32_t key = 0; key < q9::COLOR_KEYS; ++key) {
        ASSERT_TRUE(map[key] & 0x8000) << key;
        // Entries from 204 up only repeat earlier colours, and the search takes the first of
        // equals, so a higher index here would be wrong.
        ASSERT_LE(map[key] & 0x7FFF, 203) << key;
        uint32_t nearest =
            q9::NearestColor(q9::ColorValue(q9::KeyRed(key), q9::KeyGreen(key), q9::KeyBlue(key)), palette);
        ASSERT_EQ(map[key] & 0xFF, nearest) << key;
    }
    // Loaded once, kept until released.
    EXPECT_EQ(q9::AcquireDefaultInverseMap(), map);
    q9::ReleaseDefaultInverseMap();
    EXPECT_EQ(q9::inverseMaps.defaultMap, nullptr);
}

// Packs three 5-bit levels with red on top, so (8, 8, 8) gives 0x2108. Arguments must be 0 to 31,
// as a larger one would spill into the neighbouring channel; q9::ColorKey is the one that takes
// 8-bit components.
uint32_t Key5(int r, int g, int b) { return uint32_t(r << 10 | g << 5 | b); }

TEST(BuiltInRgb16Map, ReproducesTheFixedRows) {
    q9::Rgb16ColorMapLock lock = q9::AcquireRgb16ColorMap();
    ASSERT_NE(lock.map, nullptr);
    struct Run {
        const char *row;
        int green, blue;  // -1: the grey diagonal (green = blue = red)
        int from, to, index;
    } runs[] = {
        {"grey", -1, -1, 0, 7, 0},       {"grey", -1, -1, 8, 19, 8},   {"grey", -1, -1, 20, 27, 7},
        {"grey", -1, -1, 28, 31, 15},    {"red axis", 0, 0, 0, 7, 0},  {"red axis", 0, 0, 8, 23, 1},
        {"red axis", 0, 0, 24, 31, 9},   {"green 8", 8, 0, 0, 4, 2},   {"green 8", 8, 0, 5, 15, 3},
        {"green 8", 8, 0, 16, 23, 1},    {"green 8", 8, 0, 24, 31, 9}, {"green 31", 31, 0, 0, 15, 10},
        {"green 31", 31, 0, 16, 31, 11}, {"cyan", 31, 31, 0, 15, 14},  {"cyan", 31, 31, 16, 31, 15},
    };
    for (const Run &run : runs) {
        // Both ends of a run are included. On the grey diagonal red 10 looks up (10, 10, 10); in a
        // "green 8" run it looks up (10, 8, 0).
        for (int r = run.from; r <= run.to; ++r) {
            int g = run.green < 0 ? r : run.green, b = run.blue < 0 ? r : run.blue;
            EXPECT_EQ(lock.map[Key5(r, g, b)], run.index) << run.row << ", red " << r;
        }
    }
    // The pure colours and the greys of the standard palette map onto themselves.
    RGBQUAD standard[16];
    q9::FillStandard16Palette(standard);
    for (int i = 0; i < 16; ++i) {
        uint32_t key = q9::ColorKey(standard[i].rgbRed, standard[i].rgbGreen, standard[i].rgbBlue);
        // This holds only while the 16 standard colours fall on 16 different keys.
        EXPECT_EQ(lock.map[key], i) << i;
    }
    for (uint32_t key = 0; key < q9::COLOR_KEYS; ++key) ASSERT_LT(lock.map[key], 16) << key;
    q9::ReleaseRgb16ColorMap(lock);
    EXPECT_EQ(lock.map, nullptr);
}

TEST(RuntimeInverseMap, FillsLazilyAndStartsEmptyEachTime) {
    RGBQUAD palette[256];
    q9::FillDefaultPalette(palette);
    ASSERT_TRUE(q9::CreateRuntimeInverseMap());
    HGLOBAL first = q9::inverseMaps.runtimeMap;
    {
        q9::LockedBlock<uint16_t> map(first);
        ASSERT_TRUE(map.ok());
        uint32_t key = q9::ColorKey(250, 250, 250);
        // Zero means not looked up yet. It cannot be confused with palette index 0, which is
        // stored as 0x8000 once known.
        EXPECT_EQ(map.get()[key], 0);
        EXPECT_EQ(q9::LookupLazily(map.get(), 250, 250, 250, palette), 1);
        EXPECT_EQ(map.get()[key], 0x8001);
        // A known entry is used as it is, whatever the palette says now.
        palette[1] = RGBQUAD{0, 0, 0, 0};
        EXPECT_EQ(q9::LookupLazily(map.get(), 250, 250, 250, palette), 1);
    }
    // A fresh map for a changed palette knows nothing of the old one.
    ASSERT_TRUE(q9::CreateRuntimeInverseMap());
    // Counted after the second map exists, so the drop by one at the end is that map's own block.
    uint32_t blocks = q9win_LiveBlockCount();
    {
        q9::LockedBlock<uint16_t> map(q9::inverseMaps.runtimeMap);
        ASSERT_TRUE(map.ok());
        for (uint32_t key = 0; key < q9::COLOR_KEYS; ++key) ASSERT_EQ(map.get()[key], 0) << key;
        // Entry 1 was turned black above, so a near-white colour must now find another entry;
        // getting 1 again would mean an answer left over from the first map.
        EXPECT_NE(q9::LookupLazily(map.get(), 250, 250, 250, palette), 1);
    }
    q9::ReleaseRuntimeInverseMap();
    EXPECT_EQ(q9win_LiveBlockCount(), blocks - 1);
}

TEST(ErrorRows, StatusesSizingAndReset) {
    q9win_FailNth(Q9WIN_FAULT_ALLOC, 1);
    EXPECT_EQ(q9::AllocateErrorRows(100), q9::CODEC_NO_MEMORY);
    // Here the allocation succeeds and the lock fails, so the zero handle below shows that a block
    // which could not be locked is not kept in errorRows.
    q9win_FailNth(Q9WIN_FAULT_LOCK, 1);
    EXPECT_EQ(q9::AllocateErrorRows(100), q9::CODEC_LOCK_FAILED);
    EXPECT_EQ(q9::errorRows.block, 0u);
    q9win_ResetFaults();

    // The length is the width plus one, but at least 4096: 4095 still fits the minimum, while 4096
    // needs 4097.
    const struct {
        uint64_t width;
        uint32_t length;
    } sizes[] = {{1, 4096}, {4095, 4096}, {4096, 4097}, {20000, 20001}};
    for (auto s : sizes) {
        ASSERT_EQ(q9::AllocateErrorRows(s.width), q9::CODEC_OK) << s.width;
        EXPECT_EQ(q9::errorRows.length, s.length) << s.width;
        EXPECT_GE(GlobalSize(q9::errorRows.block), size_t(s.length) * 6) << s.width;
        // The three rows lie back to back in one block, red, green, blue, each of them length
        // entries long.
        EXPECT_EQ(q9::errorRows.green, q9::errorRows.red + s.length);
        EXPECT_EQ(q9::errorRows.blue, q9::errorRows.red + 2 * s.length);
    }
    q9::errorRows.red[5] = 7;
    // The last blue entry is the end of all three rows, so a reset that cleared too little would
    // leave the -3 behind. The length is still 20001 from the last pass of the loop.
    q9::errorRows.blue[q9::errorRows.length - 1] = -3;
    q9::errorRows.position = 9;
    q9::ResetErrorRows();
    EXPECT_EQ(q9::errorRows.red[5], 0);
    EXPECT_EQ(q9::errorRows.blue[q9::errorRows.length - 1], 0);
    EXPECT_EQ(q9::errorRows.position, 0u);
    q9::FreeErrorRows();
    EXPECT_EQ(q9::errorRows.block, 0u);
    q9::FreeErrorRows();  // harmless twice
}

}  // namespace
