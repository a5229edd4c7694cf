// Copying images to the clipboard and taking them back.
#include <cstring>

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "fileio/codec_contract.h"
#include "interop_support.h"
#include "q9test.h"

using namespace q9test;
using interoptest::Le32;

namespace {

using ClipboardCopy = interoptest::ClearedClipboard;

// What the clipboard holds now, read without taking it.
struct Held {
    // Left empty both when the clipboard cannot be opened and when it holds no CF_DIB, so callers
    // check the size or a known value before trusting the bytes.
    std::vector<uint8_t> dib;
    std::vector<PALETTEENTRY> palette;
    // Kept apart from the entry count, so a palette with no entries still differs from no palette
    // at all.
    bool hasPalette = false;
};
// Copies everything out while the clipboard is open, because the handles GetClipboardData returns
// belong to the clipboard: they must not be freed here or used after CloseClipboard.
Held WhatIsHeld() {
    Held held;
    if (!OpenClipboard(0)) return held;
    if (HGLOBAL dib = GetClipboardData(CF_DIB)) {
        q9::LockedBlock<uint8_t> bytes(dib);
        // GlobalSize gives the length, so the exact size check in the round-trip test also catches
        // a block allocated too large.
        held.dib.assign(bytes.get(), bytes.get() + GlobalSize(dib));
    }
    if (HPALETTE palette = GetClipboardData(CF_PALETTE)) {
        held.hasPalette = true;
        // With a null buffer GetPaletteEntries returns the number of entries, which sizes the
        // vector for the second call.
        held.palette.resize(GetPaletteEntries(palette, 0, 0, nullptr));
        GetPaletteEntries(palette, 0, UINT(held.palette.size()), held.palette.data());
    }
    CloseClipboard();
    return held;
}

// Stands in for another program placing a CF_DIB. A failed ASSERT here leaves this helper but not
// the calling test.
void Put(const std::vector<uint8_t> &bytes) {
    HGLOBAL block = GlobalAlloc(GHND, bytes.size());
    {
        // The inner scope ends the lock before the block is handed over.
        q9::LockedBlock<uint8_t> data(block);
        std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    // Once SetClipboardData succeeds the system owns the block, hence no GlobalFree here.
    SetClipboardData(CF_DIB, block);
    CloseClipboard();
}

// Stays within 0 to 255, so every value is a valid index into a 256-colour table. At (5, 3) it
// gives 35 + 39 + 0 = 74, from which Sixteen makes 74 & 15 = 10 and Forty makes 74 % 40 = 34, each
// inside its smaller table.
uint32_t Pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 13 + (x * y) % 5) & 0xFF; }
uint32_t Sixteen(uint32_t x, uint32_t y) { return Pattern(x, y) & 15; }
uint32_t Forty(uint32_t x, uint32_t y) { return Pattern(x, y) % 40; }
uint32_t Bits(uint32_t x, uint32_t y) { return (x + 2 * y) % 3 == 0; }

struct KindCase {
    uint32_t kind;
    uint32_t width;
    uint32_t (*value)(uint32_t, uint32_t);
    uint32_t colors;    // the image's colour count
    uint32_t bitCount;  // of the clipboard's DIB
    // Rows are padded to 4 bytes: 13 pixels of 8 bits take 16, 5 of 4 bits need 3 and take 4, 13
    // of 24 bits need 39 and take 40, and 37 of 1 bit need 5 and take 8.
    uint32_t rowBytes;  // of the DIB
    bool ownPalette;    // the copy makes and offers a palette of its colours
};
// The widths are chosen so that every row needs padding; a copy that ignored the row stride would
// shear the picture.
const KindCase KINDS[] = {
    {IMAGE_CMAP256, 13, Pattern, 256, 8, 16, true}, {IMAGE_CMAP256, 13, Forty, 40, 8, 16, true},
    {IMAGE_16COLOR, 5, Sixteen, 16, 4, 4, true},    {IMAGE_GRAY, 13, Pattern, 256, 8, 16, false},
    {IMAGE_RGB, 13, PhotoPixel, 0, 24, 40, false},  {IMAGE_BW, 37, Bits, 2, 1, 8, false},
};

// Only IMAGE_CMAP256 gets an explicit table; the other kinds pass an empty one to MakeImage. The
// three channels run differently (entry 100 is red 100, green 300 wrapped to 44, blue 155), so
// swapped channels show up.
ImageHandle KindImage(const KindCase &k) {
    std::vector<RGBQUAD> colors;
    if (k.kind == IMAGE_CMAP256) {
        colors.resize(k.colors);
        for (uint32_t i = 0; i < k.colors; ++i) colors[i] = RGBQUAD{uint8_t(i), uint8_t(3 * i), uint8_t(255 - i), 0};
    }
    return MakeImage(k.kind, k.width, 6, k.value, colors);
}

TEST_F(ClipboardCopy, EveryKindGoesOutAsADibAndComesBackButBilevel) {
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE("kind " + std::to_string(k.kind) + " colours " + std::to_string(k.colors));
        // Earlier rows leave a display palette object behind, and the later rows expect none, so
        // each pass has to start from a cleared state.
        Clear();
        ImageHolder image(KindImage(k));
        // A nonzero resolution makes the zero expected in the DIB header meaningful.
        q9_SetImageXResolution(image.get(), 3780);
        const q9::ImageRecord source = RecordOf(image.get());
        ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
        EXPECT_EQ(q9::codecState.stagingRecord.hBits, 0u) << "the staging record still names the image's pixels";

        const Held held = WhatIsHeld();
        // Stops before the header reads below could run past a short block.
        ASSERT_GE(held.dib.size(), 40u);
        EXPECT_EQ(Le32(held.dib, 0), 40u);
        EXPECT_EQ(Le32(held.dib, 4), k.width);
        EXPECT_EQ(Le32(held.dib, 8), 6u);
        EXPECT_EQ(held.dib[14], k.bitCount);
        EXPECT_EQ(Le32(held.dib, 20), 0u);
        EXPECT_EQ(Le32(held.dib, 24), 0u) << "the clipboard's bitmap carries no resolution";
        EXPECT_EQ(Le32(held.dib, 32), k.colors);
        // Header, colour table, then six padded rows: the 40-colour image gives 40 + 160 + 96 =
        // 296 bytes, and the RGB one, with no table, 40 + 0 + 240 = 280.
        EXPECT_EQ(held.dib.size(), 40 + 4 * k.colors + k.rowBytes * 6);
        EXPECT_EQ(std::memcmp(&held.dib[40], source.palette, 4 * k.colors), 0);

        // A palette of the image's first 236 colours, also the display's now.
        EXPECT_EQ(held.hasPalette, k.ownPalette);
        if (k.ownPalette) {
            ASSERT_EQ(held.palette.size(), std::min(k.colors, 236u));
            // PALETTEENTRY stores red first and RGBQUAD blue first, so both are packed into one
            // number instead of being compared as memory.
            for (size_t i = 0; i < held.palette.size(); ++i)
                ASSERT_EQ(held.palette[i].peRed << 16 | held.palette[i].peGreen << 8 | held.palette[i].peBlue,
                          source.palette[i].rgbRed << 16 | source.palette[i].rgbGreen << 8 | source.palette[i].rgbBlue)
                    << i;
            ASSERT_NE(q9::renderingState.displayPaletteObject, 0u);
            EXPECT_EQ(GetPaletteEntries(q9::renderingState.displayPaletteObject, 0, 0, nullptr), held.palette.size());
        } else {
            EXPECT_EQ(q9::renderingState.displayPaletteObject, 0u);
        }

        ImageHolder back(q9_GetImageFromClipboard(0));
        if (k.kind == IMAGE_BW) {
            EXPECT_FALSE(back) << "1-bit bitmaps are not taken from the clipboard";
            continue;
        }
        ASSERT_TRUE(back);
        const q9::ImageRecord record = RecordOf(back.get());
        // An 8-bit DIB has a colour table but nothing that marks it as grey, so a grey image
        // returns as a palette image.
        EXPECT_EQ(record.kind, k.kind == IMAGE_GRAY ? uint32_t(IMAGE_CMAP256) : k.kind);
        EXPECT_EQ(record.colorCount, k.kind == IMAGE_16COLOR ? 16u : k.colors);
        EXPECT_EQ(record.paletteState, k.kind == IMAGE_RGB ? 0u : uint32_t(q9::PALETTE_OWN));
        if (k.kind == IMAGE_16COLOR) {
            // The image's own row is wider than the DIB's 4 bytes: 5 pixels take 8 here, as one
            // byte a pixel padded to 4 would.
            EXPECT_EQ(record.rowBytes, 8u);
        }
        // Compared as RGB because the kind may have changed on the way.
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(image.get())), "");
        // For RGB the length is 0 and this passes without comparing anything.
        EXPECT_EQ(std::memcmp(q9::renderingState.displayPalette, source.palette, 4 * k.colors), 0);
        EXPECT_EQ(q9::codecState.stagingRecord.hBits, 0u);
        EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB)) << "taking a copy leaves the clipboard's";
    }
}

TEST_F(ClipboardCopy, TrueColourOffersTheDisplayPaletteObjectOnlyWhenThereIsOne) {
    // The photo must go first, while no display palette object exists; the copy of the palette
    // image below creates one.
    ImageHolder photo(MakeImage(IMAGE_RGB, 8, 4, PhotoPixel));
    ASSERT_EQ(q9_CopyImageToClipboard(photo.get(), 0), 0);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));

    // After a palette image went out, its palette goes with the photo too.
    ImageHolder mapped(MakeImage(IMAGE_CMAP256, 8, 4, Pattern));
    ASSERT_EQ(q9_CopyImageToClipboard(mapped.get(), 0), 0);
    const HPALETTE display = q9::renderingState.displayPaletteObject;
    ASSERT_EQ(q9_CopyImageToClipboard(photo.get(), 0), 0);
    EXPECT_EQ(q9::renderingState.displayPaletteObject, display) << "a photo leaves the display palette alone";
    const Held held = WhatIsHeld();
    ASSERT_TRUE(held.hasPalette);
    EXPECT_EQ(held.palette.size(), 236u);
    EXPECT_EQ(held.dib[14], 24);
}

TEST_F(ClipboardCopy, APaletteImageWhosePaletteCannotBeMadeOffersNoneRatherThanAnothers) {
    ImageHolder first(MakeImage(IMAGE_CMAP256, 8, 4, Pattern));
    // Leaves a palette both on the clipboard and with the display, so reusing either for the
    // second image would be noticed.
    ASSERT_EQ(q9_CopyImageToClipboard(first.get(), 0), 0);
    const HPALETTE display = q9::renderingState.displayPaletteObject;
    ASSERT_NE(display, 0u);
    std::vector<RGBQUAD> grey(256);
    q9::FillGrayRamp(grey.data(), 256);
    ImageHolder second(MakeImage(IMAGE_CMAP256, 8, 4, Forty, grey));
    // Makes the first GDI operation fail, which is the creation of the second image's palette. The
    // copy still succeeds, just without a palette.
    q9win_FailNth(Q9WIN_FAULT_GDI, 1);
    ASSERT_EQ(q9_CopyImageToClipboard(second.get(), 0), 0);
    // Disarmed before the clipboard is read back, so the fault cannot reach the checks.
    q9win_FailNth(Q9WIN_FAULT_GDI, 0);
    const Held held = WhatIsHeld();
    EXPECT_FALSE(held.hasPalette);
    EXPECT_EQ(std::memcmp(&held.dib[40], grey.data(), 1024), 0) << "the second image's DIB";
    EXPECT_EQ(q9::renderingState.displayPaletteObject, display) << "the display keeps the palette it had";
}

TEST_F(ClipboardCopy, DibsOtherProgramsPutThereAreRead) {
    // 8 bits with colours used 0: a full table of 256.
    std::vector<uint8_t> full(40 + 1024 + 4 * 2, 0);
    // A 3 x 2 bitmap with 1 plane and 8 bits. Values under 256 fit the low byte of each
    // little-endian field, and the colours-used field at offset 32 stays 0.
    full[0] = 40, full[4] = 3, full[8] = 2, full[12] = 1, full[14] = 8;
    for (int i = 0; i < 256; ++i) full[40 + 4 * i] = uint8_t(i), full[40 + 4 * i + 2] = uint8_t(255 - i);
    const uint8_t rows[8] = {200, 201, 202, 0, 100, 101, 102, 0};  // bottom row first
    std::memcpy(&full[40 + 1024], rows, 8);
    // The same stored top-down with a table of 3 colours.
    std::vector<uint8_t> shortTable(40 + 12 + 8, 0);
    shortTable[0] = 40, shortTable[4] = 3, shortTable[12] = 1, shortTable[14] = 8, shortTable[32] = 3;
    const int32_t topDown = -2;
    // A negative height marks a top-down DIB.
    std::memcpy(&shortTable[8], &topDown, 4);
    // Entries are blue, green, red, reserved, so entry 2 has blue 3 and red 7.
    const uint8_t three[12] = {1, 0, 9, 0, 2, 0, 8, 0, 3, 0, 7, 0};
    std::memcpy(&shortTable[40], three, 12);
    const uint8_t indices[8] = {0, 1, 2, 0, 2, 2, 1, 0};  // top row first
    std::memcpy(&shortTable[52], indices, 8);

    Put(full);
    ImageHolder image(q9_GetImageFromClipboard(0));
    ASSERT_TRUE(image);
    q9::ImageRecord record = RecordOf(image.get());
    EXPECT_EQ(record.colorCount, 256u);
    EXPECT_EQ(record.palette[255].rgbBlue, 255);
    std::vector<uint8_t> pixels = PixelBytes(image.get());
    // The row stored last in a bottom-up DIB is the top one, and it comes first in the image.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3), (std::vector<uint8_t>{100, 101, 102}));

    Put(shortTable);
    image.Reset(q9_GetImageFromClipboard(0));
    ASSERT_TRUE(image);
    record = RecordOf(image.get());
    EXPECT_EQ(record.colorCount, 3u);
    EXPECT_EQ(record.palette[2].rgbRed, 7);
    pixels = PixelBytes(image.get());
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 3), (std::vector<uint8_t>{0, 1, 2}));

    // Refused: 1 bit, 16 and 32 bits, compressed, rows past the block.
    for (int mutation = 0; mutation < 5; ++mutation) {
        // Each pass starts from the valid DIB and spoils one thing, so a refusal has a single
        // cause.
        std::vector<uint8_t> bad = full;
        if (mutation < 3) bad[14] = uint8_t(mutation == 0 ? 1 : mutation == 1 ? 16 : 32);
        if (mutation == 3) bad[16] = 1;
        // The DIB needs 40 + 1024 + 8 = 1072 bytes; 1071 leaves the last row one byte short.
        if (mutation == 4) bad.resize(bad.size() - 1);
        Put(bad);
        EXPECT_EQ(q9_GetImageFromClipboard(0), 0u) << mutation;
    }
}

TEST_F(ClipboardCopy, AClipboardHeldElsewhereOrEmptyGivesNothingAndKeepsNothing) {
    ImageHolder image(MakeImage(IMAGE_CMAP256, 8, 4, Pattern));
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    const Held before = WhatIsHeld();
    ImageHolder other(MakeImage(IMAGE_RGB, 5, 5, PhotoPixel));
    // Counted after both images exist, so any change comes from the two calls below.
    const uint32_t blocks = q9win_LiveBlockCount(), objects = q9win_GdiObjectCount();
    q9win_SetClipboardUnavailable(TRUE);
    // The result is 0 even though nothing reaches the clipboard; the counts below show that the
    // prepared block and objects were released.
    EXPECT_EQ(q9_CopyImageToClipboard(other.get(), 0), 0) << "prepared, and dropped";
    EXPECT_EQ(q9_GetImageFromClipboard(0), 0u);
    EXPECT_EQ(q9win_LiveBlockCount(), blocks);
    EXPECT_EQ(q9win_GdiObjectCount(), objects);
    q9win_SetClipboardUnavailable(FALSE);
    EXPECT_EQ(WhatIsHeld().dib, before.dib);

    // A window that is gone cannot open it either; a live one can.
    HWND window = q9win_CreateWindow(3, 3);
    ASSERT_EQ(q9_CopyImageToClipboard(other.get(), window), 0);
    EXPECT_EQ(GetClipboardOwner(), window);
    DestroyWindow(window);
    // The previous copy had put a DIB there, so the missing image is due to the destroyed window,
    // not to an empty clipboard.
    EXPECT_EQ(q9_GetImageFromClipboard(window), 0u);

    Clear();
    EXPECT_EQ(q9_GetImageFromClipboard(0), 0u) << "nothing on it";
}

TEST_F(ClipboardCopy, BadImagesAreRefusedAndLeaveTheClipboardAlone) {
    ImageHolder image(MakeImage(IMAGE_RGB, 5, 5, PhotoPixel));
    ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
    const Held before = WhatIsHeld();
    HGLOBAL freed = GlobalAlloc(GHND, sizeof(q9::ImageRecord));
    GlobalFree(freed);
    HGLOBAL notAnImage = GlobalAlloc(GHND, 40);
    // A null handle, a number that was not allocated here, a block already freed, and a live
    // zero-filled block that holds no image.
    for (ImageHandle bad : {ImageHandle(0), ImageHandle(0x2345678u), freed, notAnImage})
        EXPECT_EQ(q9_CopyImageToClipboard(bad, 0), 1) << bad;
    GlobalFree(notAnImage);
    EXPECT_EQ(WhatIsHeld().dib, before.dib);
}

TEST_F(ClipboardCopy, FailuresGiveTheDocumentedResultAndLeaveNothingBehind) {
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        ImageHolder image(KindImage(k));
        const std::vector<uint8_t> pixels = PixelBytes(image.get());
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_GDI}) {
            SCOPED_TRACE(kind);
            int fired = SweepFaults(kind, [&] {
                int32_t result = q9_CopyImageToClipboard(image.get(), 0);
                // Read before the fault is disarmed, and disarmed before the read-back, which must
                // run without faults.
                const bool faulted = q9win_FaultFired() != FALSE;
                q9win_FailNth(kind, 0);
                // Failure is allowed only when a fault fired, but success is allowed with one too,
                // since a palette that cannot be made does not fail the copy.
                EXPECT_TRUE(result == 0 || (faulted && result == 1)) << result;
                // Whatever went out, a DIB on the clipboard is the whole image.
                if (result == 0 && k.kind != IMAGE_BW) {
                    ImageHolder back(q9_GetImageFromClipboard(0));
                    ASSERT_TRUE(back);
                    EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(image.get())), "");
                }
                EXPECT_EQ(PixelBytes(image.get()), pixels);
                // Gives the next run an empty clipboard again, so a DIB found there cannot be left
                // over from this one.
                Clear();
            });
            // Only palette images make palettes (no display palette object exists here).
            if (kind != Q9WIN_FAULT_GDI || k.ownPalette)
                EXPECT_GT(fired, 0);
            else
                EXPECT_EQ(fired, 0);
        }
        // Taking it back under faults: an image or nothing, nothing left over.
        if (k.kind == IMAGE_BW) continue;
        // One copy serves the whole sweep, because reading leaves the clipboard's DIB in place.
        ASSERT_EQ(q9_CopyImageToClipboard(image.get(), 0), 0);
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
            int fired = SweepFaults(kind, [&] {
                ImageHolder back(q9_GetImageFromClipboard(0));
                const bool faulted = q9win_FaultFired() != FALSE;
                q9win_FailNth(kind, 0);
                // Without a fault an image is required; with one, either outcome is accepted, but
                // an image that does come back must be complete.
                if (!faulted) {
                    ASSERT_TRUE(back);
                }
                if (back) {
                    EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(image.get())), "");
                }
                EXPECT_EQ(q9::codecState.stagingRecord.hBits, 0u);
            });
            // Zero would mean the sweep never hit an allocation or lock and so tested nothing.
            EXPECT_GT(fired, 0);
        }
        Clear();
    }
}

}  // namespace
