// The stand-in's clipboard: opening, emptying, setting and getting with the
// Windows meanings, and who frees what.
#include "q9test.h"

namespace {

// Laid out as a LOGPALETTE, whose own array is declared with one entry, with room here for four.
struct Logical {
    WORD version;
    WORD count;
    PALETTEENTRY entries[4];
};

HPALETTE SomePalette() {
    // The count of 2 limits what is read to the first two entries.
    Logical logical{0x300, 2, {{1, 2, 3, 0}, {4, 5, 6, 0}}};
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

class Clipboard : public ::testing::Test {
protected:
    // Runs after a failed test too. Availability comes back first, or the clipboard could not be
    // opened. The first close ends an opening the test left behind, and emptying then frees what
    // the clipboard still holds.
    void TearDown() override {
        q9win_SetClipboardUnavailable(FALSE);
        CloseClipboard();
        if (OpenClipboard(0)) {
            EmptyClipboard();
            CloseClipboard();
        }
    }
};

TEST_F(Clipboard, OpensOnceForALiveWindowOrNoneAndNotWhileHeldElsewhere) {
    HWND window = q9win_CreateWindow(4, 4);
    HWND gone = q9win_CreateWindow(4, 4);
    DestroyWindow(gone);
    // A destroyed window's handle is refused as firmly as a number that never came from
    // q9win_CreateWindow.
    EXPECT_FALSE(OpenClipboard(gone));
    EXPECT_FALSE(OpenClipboard(HWND(0x5555555u)));
    EXPECT_TRUE(OpenClipboard(window));
    EXPECT_FALSE(OpenClipboard(window)) << "it is open already";
    EXPECT_FALSE(OpenClipboard(0));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(CloseClipboard());
    q9win_SetClipboardUnavailable(TRUE);
    EXPECT_FALSE(OpenClipboard(0));
    q9win_SetClipboardUnavailable(FALSE);
    EXPECT_TRUE(OpenClipboard(0));
    CloseClipboard();
    DestroyWindow(window);
}

TEST_F(Clipboard, DataSetOnItIsItsOwnUntilEmptied) {
    // Counted before anything is made, so the end of the test can show that all of it was freed.
    const uint32_t blocks = q9win_LiveBlockCount(), objects = q9win_GdiObjectCount();
    HGLOBAL dib = GlobalAlloc(GHND, 64), other = GlobalAlloc(GHND, 64);
    HPALETTE palette = SomePalette();
    // Closed: nothing is set, got or emptied.
    EXPECT_EQ(SetClipboardData(CF_DIB, dib), 0u);
    EXPECT_FALSE(EmptyClipboard());
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(EmptyClipboard());
    // Success gives the handle back, and from then on the clipboard owns it.
    EXPECT_EQ(SetClipboardData(CF_DIB, dib), dib);
    EXPECT_EQ(SetClipboardData(CF_PALETTE, palette), palette);
    EXPECT_EQ(SetClipboardData(2, other), 0u) << "only the bitmap and the palette";
    // A refused handle stays with the caller: `other` is still good and is set as the bitmap
    // further down.
    EXPECT_EQ(SetClipboardData(CF_PALETTE, other), 0u) << "a block is not a palette";
    EXPECT_EQ(SetClipboardData(CF_DIB, palette), 0u) << "a palette is not a block";
    EXPECT_EQ(GetClipboardData(CF_DIB), dib);
    EXPECT_EQ(GetClipboardData(CF_PALETTE), palette);
    // Setting a format again frees what it held.
    EXPECT_EQ(SetClipboardData(CF_DIB, other), other);
    EXPECT_EQ(GlobalFlags(dib), GMEM_INVALID_HANDLE);
    EXPECT_TRUE(CloseClipboard());

    // Availability needs no opening; getting does.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_PALETTE));
    EXPECT_FALSE(IsClipboardFormatAvailable(2));
    EXPECT_EQ(GetClipboardData(CF_DIB), 0u);
    // Of the two blocks only `other` is left, since `dib` was freed when it was replaced; the
    // palette is the one object.
    EXPECT_EQ(q9win_LiveBlockCount(), blocks + 1);
    EXPECT_EQ(q9win_GdiObjectCount(), objects + 1);

    // Emptying frees both, and the window that opened it owns it.
    HWND window = q9win_CreateWindow(2, 2);
    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(GetClipboardOwner(), window);
    EXPECT_EQ(GetClipboardData(CF_DIB), 0u);
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
    EXPECT_EQ(GlobalFlags(other), GMEM_INVALID_HANDLE);
    // With no buffer the call gives the number of entries, so 0 shows that the palette itself is
    // gone.
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 0u);
    DestroyWindow(window);
    EXPECT_EQ(q9win_LiveBlockCount(), blocks);
    EXPECT_EQ(q9win_GdiObjectCount(), objects);
}

}  // namespace
