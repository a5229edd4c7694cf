// One palette for several images, with and without the system's reserved
// colours, on true-colour and palette screens.
#include <cstdlib>
#include <set>

#include "exports/lifecycle.h"
#include "palette/quantizer.h"
#include "palette/static_colours.h"
#include "q9test.h"

using namespace q9test;

namespace {

// The quantizer keeps its node pool between runs: each test gives it back.
class MultiPalette : public ::testing::Test {
protected:
    void TearDown() override { q9::ReleaseQuantizerPool(); }
};

// Starts the library again as if loaded on a screen of the given depth.
void RestartOn(const char *bits) {
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
    setenv("Q9_DISPLAY_BITS", bits, 1);
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
}

struct Screen {
    explicit Screen(const char *bits) { RestartOn(bits); }
    ~Screen() { RestartOn("24"); }
};

std::vector<PALETTEENTRY> EntriesOf(HPALETTE palette) {
    std::vector<PALETTEENTRY> entries(256);
    EXPECT_EQ(GetPaletteEntries(palette, 0, 0, nullptr), 256u);
    entries.resize(GetPaletteEntries(palette, 0, 256, entries.data()));
    return entries;
}

uint32_t Rgb(const PALETTEENTRY &e) { return uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue; }

// Four images of few colours, of every kind: the palette holds exactly the
// colours of the 8- and 24-bit ones.  Each colour differs from the others in
// its top five bits, so the tree keeps them apart.
struct Set {
    ImageHolder rgb, cmap, gray, bilevel;
    std::set<uint32_t> colors;
    Set() {
        rgb.Reset(MakeImage(IMAGE_RGB, 12, 8, [](uint32_t x, uint32_t y) {
            return x < 6 ? 0xF81008u : y < 4 ? 0x1080F8u : 0x20F040u;
        }));
        std::vector<RGBQUAD> two = {{0x40, 0x40, 0x40, 0}, {0x00, 0xC0, 0xC0, 0}};
        cmap.Reset(MakeImage(
            IMAGE_CMAP256, 9, 9, [](uint32_t x, uint32_t) { return x % 2; }, two));
        gray.Reset(MakeImage(IMAGE_GRAY, 8, 8, [](uint32_t, uint32_t) { return 0x98; }));
        bilevel.Reset(MakeImage(IMAGE_BW, 16, 4, [](uint32_t x, uint32_t) { return x & 1; }));
        colors = {0xF81008, 0x1080F8, 0x20F040, 0x404040, 0xC0C000, 0x989898};
    }
    std::vector<ImageHandle> handles() const { return {rgb.get(), cmap.get(), gray.get(), bilevel.get()}; }
};

TEST_F(MultiPalette, HoldsTheColoursOfEveryEightAndTwentyFourBitImageThenBlack) {
    Set set;
    const std::vector<ImageHandle> images = set.handles();
    const q9::QuantizerState before = q9::quantizerState;
    HPALETTE palette = q9_CreateMultiImagePalette(images.data(), uint32_t(images.size()), Q9_PALETTE_EVERY_PIXEL);
    ASSERT_NE(palette, 0u);
    std::vector<PALETTEENTRY> entries = EntriesOf(palette);
    ASSERT_EQ(entries.size(), 256u);
    std::set<uint32_t> first;
    for (size_t i = 0; i < set.colors.size(); ++i) first.insert(Rgb(entries[i]));
    EXPECT_EQ(first, set.colors);
    for (size_t i = set.colors.size(); i < 256; ++i) ASSERT_EQ(Rgb(entries[i]), 0u) << i;
    for (const PALETTEENTRY &e : entries) EXPECT_EQ(e.peFlags, 0);
    // The most used colour (the grey image's 64 pixels, the red half's 48) comes first.
    EXPECT_EQ(Rgb(entries[0]), 0x989898u);
    // Later lookups through the tree find the positions the palette gives.
    for (size_t i = 0; i < set.colors.size(); ++i)
        EXPECT_EQ(q9::TreeIndexOf(entries[i].peRed, entries[i].peGreen, entries[i].peBlue), int32_t(i));
    // The quantizer's own settings are as they were for the next conversion.
    EXPECT_EQ(q9::quantizerState.maxColors, before.maxColors);
    EXPECT_EQ(q9::quantizerState.sampling, before.sampling);
    DeleteObject(palette);
}

TEST_F(MultiPalette, SamplesEveryFourthPixelUnlessAskedForEvery) {
    // A colour only in odd columns is missed by sampling.
    ImageHolder image(MakeImage(IMAGE_RGB, 16, 16, [](uint32_t x, uint32_t) { return x % 2 ? 0xF0F000u : 0x0000F0u; }));
    ImageHandle handle = image.get();
    for (uint32_t flags : {0u, 1u, 7u, 4u, 0x84u}) {
        HPALETTE palette = q9_CreateMultiImagePalette(&handle, 1, flags);
        ASSERT_NE(palette, 0u);
        std::set<uint32_t> colors;
        for (const PALETTEENTRY &e : EntriesOf(palette)) colors.insert(Rgb(e));
        EXPECT_EQ(colors.count(0xF0F000), (flags & 7) == 4 ? 1u : 0u) << "flags " << flags;
        EXPECT_EQ(colors.count(0x0000F0), 1u);
        DeleteObject(palette);
    }
}

// 300 colours, more than room for them: the quantizer merges some.
uint32_t ManyColours(uint32_t x, uint32_t y) {
    return ((x * 37) & 0xF8) << 16 | ((y * 53) & 0xF8) << 8 | ((x ^ y) * 8 & 0xF8);
}

TEST_F(MultiPalette, ReservedColoursSitAtBothEndsOnEveryScreen) {
    for (const char *bits : {"24", "8"}) {
        SCOPED_TRACE(std::string(bits) + "-bit screen");
        Screen screen(bits);
        ImageHolder image(MakeImage(IMAGE_RGB, 40, 40, ManyColours));
        ImageHandle handle = image.get();
        HPALETTE palette = q9_CreateMultiImagePalette(&handle, 1, Q9_PALETTE_EVERY_PIXEL | Q9_PALETTE_RESERVE_SYSTEM);
        ASSERT_NE(palette, 0u);
        std::vector<PALETTEENTRY> entries = EntriesOf(palette);
        ASSERT_EQ(entries.size(), 256u);
        // The screen's reserved entries on a palette screen, the static table elsewhere.
        std::vector<PALETTEENTRY> reserved(256);
        if (std::string(bits) == "8") {
            HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
            ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, reserved.data()), 256u);
            DeleteDC(dc);
        } else {
            for (uint32_t i = 0; i < 10; ++i) {
                const RGBQUAD &low = q9::STATIC_COLORS[i], &high = q9::STATIC_COLORS[10 + i];
                reserved[i] = {low.rgbRed, low.rgbGreen, low.rgbBlue, 0};
                reserved[246 + i] = {high.rgbRed, high.rgbGreen, high.rgbBlue, 0};
            }
        }
        for (uint32_t i : {0u, 1u, 5u, 9u, 246u, 250u, 255u}) {
            EXPECT_EQ(Rgb(entries[i]), Rgb(reserved[i])) << i;
            EXPECT_EQ(entries[i].peFlags, 0);
        }
        // The generated colours fill positions 10-245, and the tree leads there.
        std::set<uint32_t> generated;
        for (uint32_t i = 10; i < 246; ++i) generated.insert(Rgb(entries[i]));
        EXPECT_GT(generated.size(), 200u);
        EXPECT_EQ(q9::TreeIndexOf(entries[10].peRed, entries[10].peGreen, entries[10].peBlue), 10);
        DeleteObject(palette);
    }
}

TEST_F(MultiPalette, WithoutReservingAllPositionsAreGenerated) {
    ImageHolder image(MakeImage(IMAGE_RGB, 40, 40, ManyColours));
    ImageHandle handle = image.get();
    HPALETTE palette = q9_CreateMultiImagePalette(&handle, 1, Q9_PALETTE_EVERY_PIXEL);
    std::set<uint32_t> colors;
    for (const PALETTEENTRY &e : EntriesOf(palette)) colors.insert(Rgb(e));
    EXPECT_GT(colors.size(), 236u) << "the 20 reserved places are the quantizer's too";
    DeleteObject(palette);
}

TEST_F(MultiPalette, BadArgumentsGiveZeroAndKeepNothing) {
    Set set;
    std::vector<ImageHandle> images = set.handles();
    EXPECT_EQ(q9_CreateMultiImagePalette(images.data(), 0, 0), 0u);
    EXPECT_EQ(q9_CreateMultiImagePalette(nullptr, 3, 0), 0u);
    HGLOBAL freed = GlobalAlloc(GHND, sizeof(q9::ImageRecord));
    GlobalFree(freed);
    for (ImageHandle bad : {ImageHandle(0x7654321u), freed}) {
        images[1] = bad;
        EXPECT_EQ(q9_CreateMultiImagePalette(images.data(), uint32_t(images.size()), 4), 0u);
    }
    // Images of no contributing kind: a palette of black.
    ImageHandle bilevel = set.bilevel.get();
    HPALETTE black = q9_CreateMultiImagePalette(&bilevel, 1, 4);
    ASSERT_NE(black, 0u);
    for (const PALETTEENTRY &e : EntriesOf(black)) ASSERT_EQ(Rgb(e), 0u);
    DeleteObject(black);
}

TEST_F(MultiPalette, FailedAllocationsLocksAndPalettesGiveZeroAndLeaveNothing) {
    Set set;
    const std::vector<ImageHandle> images = set.handles();
    for (const char *bits : {"24", "8"}) {
        Screen screen(bits);
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_GDI}) {
            SCOPED_TRACE(std::string(bits) + "-bit screen, fault kind " + std::to_string(kind));
            int fired = SweepFaults(kind, [&] {
                HPALETTE palette = q9_CreateMultiImagePalette(images.data(), uint32_t(images.size()),
                                                              Q9_PALETTE_EVERY_PIXEL | Q9_PALETTE_RESERVE_SYSTEM);
                if (!q9win_FaultFired()) {
                    EXPECT_NE(palette, 0u);
                }
                if (palette) DeleteObject(palette);
                q9::ReleaseQuantizerPool();
            });
            EXPECT_GT(fired, 0);
        }
    }
}

}  // namespace
