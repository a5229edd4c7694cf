// The six display setters: accepted values, reads, refusals, and the maps
// released when the palette share mode goes back to per-image palettes.
#include "display/display_settings.h"
#include "core/inverse_maps.h"
#include "q9test.h"

namespace {

using Setter = int32_t (*)(int32_t);

struct Step {
    int32_t argument;
    int32_t returned;
};

struct SetterCase {
    const char *name;
    Setter setter;
    std::vector<Step> steps;  // run in order on the values the library has at load
};

TEST(DisplaySettings, SettersStoreAcceptedValuesReadOnZeroAndRefuseTheRest) {
    const SetterCase cases[] = {
        {"256 palette mode", q9_Set256ColorPaletteMode, {{0, 3}, {2, 0}, {5, 0}, {4, 3}, {1, 4}, {0, 1}, {3, 1}}},
        {"256 display method",
         q9_Set256ColorDisplayMethod,
         {{0, 5}, {2, 0}, {0, 5}, {1, 5}, {0, 1}, {3, 1}, {0x10005, 3}, {0, 5}}},
        {"16 display method", q9_Set16ColorDisplayMethod, {{0, 3}, {2, 0}, {6, 0}, {1, 3}, {4, 1}, {5, 4}, {3, 5}}},
        {"16 palette mode", q9_Set16ColorPaletteMode, {{0, 1}, {3, 0}, {2, 1}, {0, 2}, {1, 2}}},
        {"share mode", q9_SetPaletteShareMode, {{0, 1}, {4, 0}, {0, 1}, {2, 1}, {3, 2}, {0x10001, 3}, {0, 1}}},
        {"zoom", q9_SetDisplayZoomFactor, {{2, 1}, {0, 2}, {0, 2}, {-3, 2}, {0x10004, -3}, {1, 4}}},
    };
    for (const SetterCase &c : cases) {
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(c.setter(c.steps[i].argument), c.steps[i].returned) << c.name << ", step " << i;
    }
}

TEST(DisplaySettings, LeavingShareModeTwoFreesTheRuntimeMap) {
    uint32_t blocks = q9win_LiveBlockCount();
    ASSERT_EQ(q9_SetPaletteShareMode(2), 1);
    ASSERT_TRUE(q9::CreateRuntimeInverseMap());
    EXPECT_EQ(q9_SetPaletteShareMode(3), 2);  // 3 releases nothing
    EXPECT_NE(q9::inverseMaps.runtimeMap, 0u);
    EXPECT_EQ(q9_SetPaletteShareMode(2), 3);
    EXPECT_EQ(q9_SetPaletteShareMode(1), 2);
    EXPECT_EQ(q9::inverseMaps.runtimeMap, 0u);
    EXPECT_EQ(q9win_LiveBlockCount(), blocks);
}

TEST(DisplaySettings, LeavingShareModeThreeReleasesTheBuiltInMap) {
    ASSERT_EQ(q9_SetPaletteShareMode(3), 1);
    ASSERT_NE(q9::AcquireDefaultInverseMap(), nullptr);
    ASSERT_TRUE(q9::CreateRuntimeInverseMap());
    EXPECT_EQ(q9_SetPaletteShareMode(1), 3);
    EXPECT_EQ(q9::inverseMaps.defaultMap, nullptr);
    // Only the map of the mode being left goes.
    EXPECT_NE(q9::inverseMaps.runtimeMap, 0u);
    q9::ReleaseRuntimeInverseMap();
}

}  // namespace
