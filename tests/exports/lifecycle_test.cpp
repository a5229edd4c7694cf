// Start-up on screens of every depth.
#include <cstdlib>

#include "core/lookup_tables.h"
#include "display/display_settings.h"
#include "exports/lifecycle.h"
#include "q9test.h"

namespace {

// Starts the library again as if loaded on a screen of the given depth.
BOOL RestartOn(const char *bits) {
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
    setenv("Q9_DISPLAY_BITS", bits, 1);
    BOOL loaded = q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
    // Put back straight after the start, so that the next plain restart sees 24 bits; the
    // classification already made stays in libraryState.
    setenv("Q9_DISPLAY_BITS", "24", 1);
    return loaded;
}

// Sets no depth itself: it relies on RestartOn having left the variable at 24.
void RestoreTrueColour() {
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
}

TEST(Lifecycle, ScreensAreClassifiedByDepth) {
    // Depths 15, 16 and 32 are all expected to be reported as 24 bits with 0 colours. Only 8 bits
    // has a colour count, and 2 and 48 leave everything at 0 and unclassified.
    struct Case {
        const char *bits;
        int displayBits, displayColors, displayClass;
    } cases[] = {
        {"8", 8, 256, q9::DISPLAY_PALETTE256}, {"15", 24, 0, q9::DISPLAY_TRUECOLOR},
        {"16", 24, 0, q9::DISPLAY_TRUECOLOR},  {"24", 24, 0, q9::DISPLAY_TRUECOLOR},
        {"32", 24, 0, q9::DISPLAY_TRUECOLOR},  {"48", 0, 0, q9::DISPLAY_UNCLASSIFIED},
        {"2", 0, 0, q9::DISPLAY_UNCLASSIFIED},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(RestartOn(c.bits)) << c.bits;
        EXPECT_EQ(q9::libraryState.display.displayBits, c.displayBits) << c.bits;
        EXPECT_EQ(q9::libraryState.display.displayColors, c.displayColors) << c.bits;
        EXPECT_EQ(q9::libraryState.display.displayClass, c.displayClass) << c.bits;
    }
    // An unclassified depth still loads without a message, unlike the depth of 0 in the next test.
    EXPECT_EQ(q9win_MessageBoxCount(), 0u);
    RestoreTrueColour();
}

TEST(Lifecycle, AScreenWithoutDepthFailsTheLoadWithAMessageBox) {
    EXPECT_FALSE(RestartOn("0"));
    // Stops here if there is no box, since the next step reads box 0.
    ASSERT_EQ(q9win_MessageBoxCount(), 1u);
    char text[128];
    q9win_GetMessageBox(0, text, sizeof text);
    EXPECT_STREQ(text, "Q9IMG32.DLL: Error: DLL initialization");
    RestoreTrueColour();
}

TEST(Lifecycle, AnEightBitScreenSetsPaletteModeThreeAndStartUpSetsTheTiffDefaults) {
    // Values that differ from those expected after the restart, so the checks below cannot pass on
    // leftovers.
    q9::displaySettings.paletteMode256 = 1;
    q9_SetTIFFOptions(2, 1);
    q9_SetTIFFOptions(3, 7);
    ASSERT_TRUE(RestartOn("8"));
    EXPECT_EQ(q9::displaySettings.paletteMode256, 3);
    // The setter answers the previous value, so this 2 and the 1 below are what start-up stored in
    // place of 1 and 7.
    EXPECT_EQ(q9_SetTIFFOptions(2, 0), 2);
    EXPECT_EQ(q9_SetTIFFOptions(3, 1), 1);
    q9::displaySettings.paletteMode256 = 1;
    RestoreTrueColour();
    EXPECT_EQ(q9::displaySettings.paletteMode256, 1);  // only an 8-bit screen changes it
    q9::displaySettings.paletteMode256 = 3;
}

TEST(Lifecycle, TablesAreBuiltAtStartUp) {
    // The pointer lies inside the table, so negative indexes are valid: sums and differences from
    // -256 to 511 can be looked up without a test.
    const uint8_t *clamp = q9::lookupTables.clamp();
    EXPECT_EQ(clamp[-256], 0);
    EXPECT_EQ(clamp[-1], 0);
    EXPECT_EQ(clamp[0], 0);
    EXPECT_EQ(clamp[255], 255);
    EXPECT_EQ(clamp[256], 255);
    EXPECT_EQ(clamp[511], 255);
    EXPECT_EQ(q9::lookupTables.bitReverseTable[0x01], 0x80);
    EXPECT_EQ(q9::lookupTables.bitReverseTable[0x0F], 0xF0);
    EXPECT_EQ(q9::lookupTables.bitReverseTable[0xA5], 0xA5);
    // Each bit is doubled: the top bit 0x80 becomes the top two bits, 0xC000.
    EXPECT_EQ(q9::lookupTables.bitPairTable[0x80], 0xC000);
    EXPECT_EQ(q9::lookupTables.bitPairTable[0x01], 0x0003);
    EXPECT_EQ(q9::lookupTables.bitPairTable[0xFF], 0xFFFF);
    // Each row is a grey value, its level and its colour index. 63 and 64, like 159 and 160, lie
    // on either side of a step; indexes do not rise with the levels, as 128 has 8 but 192 has 7.
    const int greys[][3] = {{63, 0, 0}, {64, 128, 8}, {159, 128, 8}, {160, 192, 7}, {224, 255, 15}};
    for (const auto &g : greys) {
        EXPECT_EQ(q9::lookupTables.grayLevels16[g[0]][0], g[1]) << g[0];
        EXPECT_EQ(q9::lookupTables.grayLevels16[g[0]][1], g[2]) << g[0];
    }
}

}  // namespace
