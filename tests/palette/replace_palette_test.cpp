// Re-expressing an 8-bit image in a palette the application supplies.
#include <cstring>

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Has the layout of LOGPALETTE, whose own entry array is declared with one element, but with room
// for 256 entries.
struct Logical {
    WORD version;
    WORD count;
    PALETTEENTRY entries[256];
};

// Takes at most 256 colours, the size of the entry array. The caller owns the returned palette and
// must pass it to DeleteObject.
HPALETTE PaletteOf(const std::vector<RGBQUAD> &colors) {
    Logical logical{0x300, WORD(colors.size()), {}};
    for (size_t i = 0; i < colors.size(); ++i)
        logical.entries[i] = {colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue, 0};
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

// The nearest entry by the sum of channel differences, the first of equals:
// worked out here the slow way.
uint32_t Nearest(const RGBQUAD &colour, const std::vector<RGBQUAD> &palette) {
    // Distances reach at most 3 * 255 = 765, so entry 0 replaces the starting value at once. An
    // empty palette gives 0.
    uint32_t best = 0, bestDistance = ~0u;
    for (uint32_t i = 0; i < palette.size(); ++i) {
        // The bytes are promoted to int before the subtraction, so a negative difference reaches
        // std::abs intact.
        uint32_t d =
            uint32_t(std::abs(colour.rgbRed - palette[i].rgbRed) + std::abs(colour.rgbGreen - palette[i].rgbGreen) +
                     std::abs(colour.rgbBlue - palette[i].rgbBlue));
        // The strict comparison is what keeps the first of equally near entries; with <= the last
        // would win.
        if (d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

// Scatters indices over the whole byte: x = 10, y = 3 gives 370 + 33 = 403, and 403 & 0xFF = 147.
// As 37 is odd, no index comes twice within 256 columns of a row.
uint32_t Spread(uint32_t x, uint32_t y) { return (x * 37 + y * 11) & 0xFF; }
uint32_t Spread16(uint32_t x, uint32_t y) { return Spread(x, y) & 15; }

std::vector<RGBQUAD> Sixteen() {
    std::vector<RGBQUAD> colors(16);
    q9::FillStandard16Palette(colors.data());
    return colors;
}

TEST(ReplacePalette, EveryPixelTakesTheNearestNewColourAndThePositionsPastThemAreBlack) {
    std::vector<RGBQUAD> original(256);
    q9::FillDefaultPalette(original.data());
    // The 16-colour image uses only indices 0 to 15, hence Spread16, and the gray one is made
    // without a palette of its own.
    for (uint32_t kind : {IMAGE_CMAP256, IMAGE_GRAY, IMAGE_16COLOR}) {
        SCOPED_TRACE(kind);
        ImageHolder image(MakeImage(kind, 23, 9, kind == IMAGE_16COLOR ? Spread16 : Spread,
                                    kind == IMAGE_GRAY ? std::vector<RGBQUAD>{} : original));
        {
            // Sets transparency so that the checks below can tell kept fields from cleared ones.
            // The lock ends with the braces, before the image is read and converted.
            q9::LockedBlock<q9::ImageRecord> record(image.get());
            record->flags = q9::FLAG_TRANSPARENT;
            record->transparentIndex = 7;
        }
        // The old palette and pixels must be copied now: the call overwrites both, and the
        // expected result is worked out from them.
        const q9::ImageRecord before = RecordOf(image.get());
        const std::vector<uint8_t> pixels = PixelBytes(image.get());
        const std::vector<RGBQUAD> sixteen = Sixteen();
        HPALETTE palette = PaletteOf(sixteen);
        ASSERT_EQ(q9_ReplaceImagePalette(image.get(), palette, 0), 0);

        const q9::ImageRecord after = RecordOf(image.get());
        EXPECT_EQ(after.kind, before.kind);
        EXPECT_EQ(after.colorCount, before.colorCount);
        EXPECT_EQ(after.paletteState, before.paletteState);
        EXPECT_EQ(after.flags, before.flags);
        // The index stays 7 as a number, even though the pixels that held 7 may now hold another
        // index.
        EXPECT_EQ(after.transparentIndex, 7);
        EXPECT_EQ(std::memcmp(after.palette, sixteen.data(), 16 * 4), 0);
        for (uint32_t i = 16; i < 256; ++i)
            ASSERT_EQ(after.palette[i].rgbRed | after.palette[i].rgbGreen | after.palette[i].rgbBlue, 0) << i;
        const std::vector<uint8_t> now = PixelBytes(image.get());
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 23; ++x) {
                // Each of the three kinds keeps one byte per pixel, the 16-colour one included, so
                // x is also the byte offset within the row.
                const size_t at = y * before.rowBytes + x;
                // Nearest sees only the 16 supplied colours, so a pixel mapped to one of the black
                // positions from 16 up would fail here.
                ASSERT_EQ(now[at], Nearest(before.palette[pixels[at]], sixteen)) << x << "," << y;
            }
        // Without a buffer GetPaletteEntries returns the number of entries, so 16 shows that the
        // handle is still alive.
        EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 16u) << "the caller's palette is left alone";
        DeleteObject(palette);
    }
}

TEST(ReplacePalette, TheSameDistinctColoursInTheSameOrderChangeNoPixel) {
    std::vector<RGBQUAD> colors(256);
    // Blue equals i, so all 256 colours differ even where i * 7 wraps, as 40 * 7 = 280 becomes 24.
    // Each old colour then has exactly one entry at distance 0, its own.
    for (uint32_t i = 0; i < 256; ++i) colors[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    ImageHolder image(MakeImage(IMAGE_CMAP256, 31, 8, Spread, colors));
    const std::vector<uint8_t> pixels = PixelBytes(image.get());
    HPALETTE palette = PaletteOf(colors);
    // The third argument is nonzero here, unlike in the other tests, and the outcome must still be
    // a plain success.
    ASSERT_EQ(q9_ReplaceImagePalette(image.get(), palette, 12345), 0);
    EXPECT_EQ(PixelBytes(image.get()), pixels);
    EXPECT_EQ(std::memcmp(RecordOf(image.get()).palette, colors.data(), 1024), 0);
    DeleteObject(palette);
}

TEST(ReplacePalette, OtherDepthsBadImagesAndBadPalettesChangeNothing) {
    HPALETTE palette = PaletteOf(Sixteen());
    HPALETTE deleted = PaletteOf(Sixteen());
    DeleteObject(deleted);
    ImageHolder rgb(MakeImage(IMAGE_RGB, 5, 5, PhotoPixel));
    ImageHolder bilevel(MakeImage(IMAGE_BW, 9, 5, [](uint32_t x, uint32_t y) { return (x + y) & 1; }));
    ImageHolder cmap(MakeImage(IMAGE_CMAP256, 5, 5, Spread));
    // A real, live block that is too small to hold an image record, unlike the two handles in the
    // table that name no block.
    HGLOBAL notAnImage = GlobalAlloc(GHND, 16);
    struct Case {
        ImageHandle image;
        HPALETTE palette;
        // The expected results are 1 for a handle that is no image, 2 for a depth the call does
        // not handle and 3 for a palette that cannot be used.
        int32_t result;
    } cases[] = {
        {rgb.get(), palette, 2},  {bilevel.get(), palette, 2},
        {0, palette, 1},          {ImageHandle(0x1234567u), palette, 1},
        {notAnImage, palette, 1}, {cmap.get(), 0, 3},
        {cmap.get(), deleted, 3}, {cmap.get(), HPALETTE(0x7777777u), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.image) + " " + std::to_string(c.palette));
        std::vector<uint8_t> pixels, record;
        // PixelBytes needs a real image record, so the bad handles are left out by size, and an
        // empty vector then skips the comparison below.
        if (GlobalSize(c.image) >= sizeof(q9::ImageRecord)) pixels = PixelBytes(c.image);
        EXPECT_EQ(q9_ReplaceImagePalette(c.image, c.palette, 0), c.result);
        if (!pixels.empty()) {
            EXPECT_EQ(PixelBytes(c.image), pixels);
        }
    }
    GlobalFree(notAnImage);
    DeleteObject(palette);
}

TEST(ReplacePalette, AFailedLockChangesNothing) {
    HPALETTE palette = PaletteOf(Sixteen());
    ImageHolder image(MakeImage(IMAGE_CMAP256, 13, 6, Spread));
    DWORD n = 0;
    int fired = SweepFaults(Q9WIN_FAULT_LOCK, [&] {
        // RecordOf and PixelBytes read a locked image too, so the fault is switched off while the
        // copies are taken and armed again for the call alone. The counter n makes pass 1 fail the
        // first lock, pass 2 the second, and pass 3 run through.
        q9win_FailNth(Q9WIN_FAULT_LOCK, 0);
        const q9::ImageRecord before = RecordOf(image.get());
        const std::vector<uint8_t> pixels = PixelBytes(image.get());
        q9win_FailNth(Q9WIN_FAULT_LOCK, ++n);
        int32_t result = q9_ReplaceImagePalette(image.get(), palette, 0);
        const bool faulted = q9win_FaultFired() != FALSE;
        // Disarmed before the comparisons, which read the image again, but only after the fired
        // flag has been saved.
        q9win_FailNth(Q9WIN_FAULT_LOCK, 0);
        if (faulted) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(PixelBytes(image.get()), pixels);
            EXPECT_EQ(std::memcmp(RecordOf(image.get()).palette, before.palette, 1024), 0);
        } else {
            EXPECT_EQ(result, 0);
        }
    });
    EXPECT_EQ(fired, 2);  // the record, then its pixels
    DeleteObject(palette);
}

}  // namespace
