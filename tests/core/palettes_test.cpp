/*
 * Checks the fixed palettes the library can fill in and the nearest-colour search over a 256-entry
 * palette. Each test fills its own local array, so no state passes from one test to another. The
 * search test starts from the default palette, so a change in that palette's order can show up
 * there as well as in the palette's own test.
 */
#include "core/palettes.h"
#include <cstring>

#include "q9test.h"

namespace {

struct Rgb {
    int red, green, blue;
};

Rgb At(const RGBQUAD *palette, int i) { return {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue}; }

TEST(Palettes, DefaultPaletteIsTheColourCubeWithBlackAndWhiteFirst) {
    RGBQUAD palette[256] = {};
    q9::FillDefaultPalette(palette);
    struct Case {
        int index;
        Rgb colour;
    } cases[] = {{0, {0, 0, 0}},   {1, {255, 255, 255}}, {2, {64, 0, 0}},
                 {7, {224, 0, 0}}, {8, {32, 32, 0}},     {203, {224, 224, 192}}};
    for (const Case &c : cases) {
        Rgb got = At(palette, c.index);
        EXPECT_EQ(got.red, c.colour.red) << c.index;
        EXPECT_EQ(got.green, c.colour.green) << c.index;
        EXPECT_EQ(got.blue, c.colour.blue) << c.index;
    }
    // The last 52 entries repeat colours from entry 8 on: 204 equals 8 and 255 equals 59. Three
    // bytes are compared, which leaves out the reserved byte.
    for (int i = 204; i < 256; ++i) EXPECT_EQ(std::memcmp(&palette[i], &palette[i - 196], 3), 0) << i;
}

TEST(Palettes, GreyRampSteps) {
    RGBQUAD ramp[256] = {};
    q9::FillGrayRamp(ramp, 4);
    EXPECT_EQ(ramp[0].rgbRed, 0);
    EXPECT_EQ(ramp[1].rgbGreen, 64);
    // Steps are 256 divided by the count, so four greys end at 3 * 64 = 192, not at 255.
    EXPECT_EQ(ramp[3].rgbBlue, 192);
    q9::FillGrayRamp(ramp, 16);
    EXPECT_EQ(ramp[0].rgbRed, 0);
    EXPECT_EQ(ramp[15].rgbRed, 240);
    q9::FillGrayRamp(ramp, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(ramp[i].rgbGreen, i);
}

TEST(Palettes, NearestColourTakesTheFirstOfEqualCandidates) {
    RGBQUAD palette[256] = {};
    q9::FillDefaultPalette(palette);
    EXPECT_EQ(q9::NearestColor(q9::ColorValue(255, 255, 255), palette), 1u);
    EXPECT_EQ(q9::NearestColor(q9::ColorValue(0, 0, 0), palette), 0u);
    RGBQUAD two[256] = {};
    for (RGBQUAD &entry : two) entry = RGBQUAD{200, 200, 200, 0};
    // RGBQUAD lists blue first, so this entry is red 10.
    two[5] = RGBQUAD{0, 0, 10, 0};
    two[9] = RGBQUAD{0, 0, 30, 0};
    EXPECT_EQ(q9::NearestColor(q9::ColorValue(20, 0, 0), two), 5u);  // both 10 away: the lower index
    EXPECT_EQ(q9::NearestColor(q9::ColorValue(21, 0, 0), two), 9u);
}

TEST(Palettes, StandardSixteenColours) {
    RGBQUAD palette[16];
    q9::FillStandard16Palette(palette);
    EXPECT_EQ(At(palette, 7).red, 192);
    EXPECT_EQ(At(palette, 8).green, 128);
    EXPECT_EQ(At(palette, 12).blue, 255);
    EXPECT_EQ(At(palette, 12).red, 0);
    EXPECT_EQ(At(palette, 15).green, 255);
}

}  // namespace
