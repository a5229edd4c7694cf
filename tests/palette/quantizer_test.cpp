// The octree quantizer: palettes it writes, the mapping onto them, and the
// pool and list cells on every way out.
#include <set>

#include "core/inverse_maps.h"
#include "core/scope_guards.h"
#include "palette/quantizer.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Runs leave the node pool and the run-time map to the library; each test
// gives them back and puts the switches as they were.
class Quantizer : public ::testing::Test {
protected:
    // Copies the whole state, though TearDown puts back only the three switches, since nodePool
    // and leafCount belong to the runs in between.
    void SetUp() override { saved_ = q9::quantizerState; }
    void TearDown() override {
        // The pool and map go before the switches come back. Assigning all of saved_ instead would
        // overwrite nodePool with whatever handle was there before the test.
        q9::ReleaseQuantizerPool();
        q9::ReleaseRuntimeInverseMap();
        q9::quantizerState.maxColors = saved_.maxColors;
        q9::quantizerState.sampling = saved_.sampling;
        q9::quantizerState.errorDiffusion = saved_.errorDiffusion;
    }
    q9::QuantizerState saved_;
};

// RGBQUAD stores blue first, so the arguments are turned round here and the tests can write red,
// green, blue.
RGBQUAD Quad(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// Leaves rgbReserved out, so a difference in the fourth byte does not count.
bool Same(const RGBQUAD &a, const RGBQUAD &b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

TEST_F(Quantizer, ASingleColourGivesOneEntryWithAndWithoutSampling) {
    for (bool sampling : {true, false}) {
        q9::quantizerState.sampling = sampling;
        ImageHolder image(MakeImage(IMAGE_RGB, 9, 7, [](uint32_t, uint32_t) { return 0x336699u; }));
        ImageHandle handle = image.get();
        RGBQUAD palette[256];
        // The filler is neither black nor the image's colour, so the check on entry 1 passes only
        // if Quantize wrote the entry itself.
        std::fill(std::begin(palette), std::end(palette), Quad(1, 2, 3));
        ASSERT_EQ(q9::Quantize(1, &handle, palette, 0), 0);
        EXPECT_EQ(q9::quantizerState.leafCount, 1u);
        EXPECT_TRUE(Same(palette[0], Quad(0x33, 0x66, 0x99))) << sampling;
        EXPECT_TRUE(Same(palette[1], Quad(0, 0, 0))) << "the rest is black";
    }
}

TEST_F(Quantizer, ExactlyMaxColoursComeBackExactlyInOrderOfUse) {
    q9::quantizerState.sampling = false;
    q9::quantizerState.maxColors = 6;
    // Six colours that differ in their top five bits, used 1..6 times per row.
    const uint32_t colors[6] = {0x102030, 0xF00808, 0x08F008, 0x0808F0, 0x808080, 0xC8A058};
    // Maps a column to its colour, colour i filling i + 1 columns. For x = 4, i and edge go 0,0
    // then 1,1 then 2,3, and 4 < 3 + 3 stops the loop at colors[2]. The width of 21 keeps i at 5
    // or less.
    auto value = [&](uint32_t x, uint32_t) {
        uint32_t i = 0, edge = 0;
        while (x >= edge + i + 1) edge += ++i;
        return colors[i];
    };  // columns 0 | 1-2 | 3-5 | 6-9 | 10-14 | 15-20
    ImageHolder image(MakeImage(IMAGE_RGB, 21, 3, value));
    ImageHandle source = image.get();
    RGBQUAD palette[256];
    ASSERT_EQ(q9::Quantize(1, &source, palette, 0), 0);
    ASSERT_EQ(q9::quantizerState.leafCount, 6u);
    // The most used colour comes first: colors[5] covers 6 columns in 3 rows, 18 pixels, and is
    // entry 0, while colors[0] with 3 pixels is entry 5. None of the six has all channels below 8
    // or all at 0xF8 and above, so the snapping to black and white tested further down leaves them
    // alone.
    for (int i = 0; i < 6; ++i) {
        uint32_t c = colors[5 - i];
        EXPECT_TRUE(Same(palette[i], Quad(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)))) << i;
        EXPECT_EQ(q9::TreeIndexOf(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)), i);
    }
}

// Runs one photo-like image through several limits in turn, each run starting with the pool the
// previous one left behind.
TEST_F(Quantizer, MoreColoursThanAllowedAreMerged) {
    const struct {
        uint32_t maxColors;
        bool sampling;
    } cases[] = {{236, true}, {236, false}, {16, false}, {2, false}};
    ImageHolder image(MakeImage(IMAGE_RGB, 96, 64, PhotoPixel));
    ImageHandle source = image.get();
    for (auto c : cases) {
        q9::quantizerState.maxColors = c.maxColors;
        q9::quantizerState.sampling = c.sampling;
        RGBQUAD palette[256];
        ASSERT_EQ(q9::Quantize(1, &source, palette, 0), 0);
        // Merging need not end exactly on the limit, so the test accepts 1 to maxColors leaves and
        // then uses the real count to find where the black entries begin.
        EXPECT_LE(q9::quantizerState.leafCount, c.maxColors) << c.maxColors;
        EXPECT_GE(q9::quantizerState.leafCount, 1u) << c.maxColors;
        for (uint32_t i = q9::quantizerState.leafCount; i < 256; ++i) ASSERT_TRUE(Same(palette[i], Quad(0, 0, 0)));
    }
}

// The cases sit on both sides of the limits. 0x070707 has every channel below 8 and turns black,
// but 0x080000 has red at 8 and stays. 0xF8F8F8 turns white, but 0xF7FFFF has red just under 0xF8
// and stays.
TEST_F(Quantizer, DarkestAndBrightestEntriesSnapToBlackAndWhite) {
    const struct {
        uint32_t dark, bright;  // two colours, the darker used more
        RGBQUAD darkOut, brightOut;
    } cases[] = {
        {0x030507, 0xFAF9FF, Quad(0, 0, 0), Quad(255, 255, 255)},
        {0x080000, 0xF8F8F8, Quad(8, 0, 0), Quad(255, 255, 255)},
        {0x070707, 0xF7FFFF, Quad(0, 0, 0), Quad(247, 255, 255)},
        {0x000000, 0xFFFFFF, Quad(0, 0, 0), Quad(255, 255, 255)},
    };
    q9::quantizerState.sampling = false;
    for (auto c : cases) {
        // Two dark pixels against one bright one fix the order of use, so the dark colour must be
        // entry 0 and the bright one entry 1.
        ImageHolder image(MakeImage(IMAGE_RGB, 3, 1, [&](uint32_t x, uint32_t) { return x < 2 ? c.dark : c.bright; }));
        ImageHandle source = image.get();
        RGBQUAD palette[256];
        ASSERT_EQ(q9::Quantize(1, &source, palette, 0), 0);
        EXPECT_TRUE(Same(palette[0], c.darkOut)) << std::hex << c.dark;
        EXPECT_TRUE(Same(palette[1], c.brightOut)) << std::hex << c.bright;
    }
}

TEST_F(Quantizer, SamplingReadsEveryFourthPixelOfEveryFourthRow) {
    // Red lies only where x and y are both 0, 4 or 8, which is 9 of the 81 pixels. A sampled run
    // therefore sees red alone and makes one leaf. A full run counts 72 blue pixels as well and
    // puts blue first.
    auto value = [](uint32_t x, uint32_t y) { return x % 4 == 0 && y % 4 == 0 ? 0xFF0000u : 0x0000FFu; };
    ImageHolder image(MakeImage(IMAGE_RGB, 9, 9, value));
    ImageHandle source = image.get();
    const struct {
        bool sampling;
        uint32_t leaves;
    } cases[] = {{true, 1}, {false, 2}};
    for (auto c : cases) {
        q9::quantizerState.sampling = c.sampling;
        RGBQUAD palette[256];
        ASSERT_EQ(q9::Quantize(1, &source, palette, 0), 0);
        EXPECT_EQ(q9::quantizerState.leafCount, c.leaves) << c.sampling;
        EXPECT_TRUE(Same(palette[0], c.sampling ? Quad(255, 0, 0) : Quad(0, 0, 255))) << c.sampling;
    }
}

TEST_F(Quantizer, PaletteImagesContributeTheirPaletteColoursAndOtherDepthsNothing) {
    q9::quantizerState.sampling = false;
    // The 254 other entries are black and no pixel uses them. Two leaves at the end show that
    // colours are counted through the pixels, not read off the whole palette.
    std::vector<RGBQUAD> colors(256, Quad(0, 0, 0));
    colors[3] = Quad(200, 10, 10);
    colors[4] = Quad(10, 10, 200);
    ImageHolder mapped(MakeImage(
        IMAGE_CMAP256, 4, 2, [](uint32_t x, uint32_t) { return x < 3 ? 3u : 4u; }, colors));
    ImageHolder bilevel(MakeImage(IMAGE_BW, 16, 2, [](uint32_t x, uint32_t) { return x & 1; }));
    RGBQUAD palette[256];
    // The bilevel image goes first, so the run must pass over it and still reach the mapped one,
    // where index 3 has 6 pixels and index 4 has 2.
    ImageHandle both[2] = {bilevel.get(), mapped.get()};
    ASSERT_EQ(q9::Quantize(2, both, palette, 0), 0);
    ASSERT_EQ(q9::quantizerState.leafCount, 2u);
    EXPECT_TRUE(Same(palette[0], Quad(200, 10, 10)));
    EXPECT_TRUE(Same(palette[1], Quad(10, 10, 200)));

    // Only images of other depths: no palette is written and nothing is mapped.
    std::fill(std::begin(palette), std::end(palette), Quad(9, 9, 9));
    // The target fits the bilevel image in size and has the right depth, so the run is not
    // refused; it returns 0 and leaves the target's bytes alone because there are no leaves.
    ImageHolder target(q9::AllocateImage(16, 2, IMAGE_CMAP256));
    std::vector<uint8_t> before = PixelBytes(target.get());
    ImageHandle onlyBilevel = bilevel.get();
    EXPECT_EQ(q9::Quantize(1, &onlyBilevel, palette, target.get()), 0);
    EXPECT_EQ(q9::quantizerState.leafCount, 0u);
    for (const RGBQUAD &entry : palette) ASSERT_TRUE(Same(entry, Quad(9, 9, 9)));
    EXPECT_EQ(PixelBytes(target.get()), before);
}

TEST_F(Quantizer, RefusesNoImagesAndATargetOfAnotherShape) {
    RGBQUAD palette[256];
    ImageHandle none = 0;
    EXPECT_EQ(q9::Quantize(0, &none, palette, 0), q9::QUANTIZE_NO_IMAGES);
    ImageHolder image(MakeImage(IMAGE_RGB, 8, 8, PhotoPixel));
    ImageHandle source = image.get();
    // One row too many is enough for a refusal. The next target has the right size but the wrong
    // depth, so each condition is tried by itself.
    ImageHolder wrongSize(q9::AllocateImage(8, 9, IMAGE_CMAP256));
    EXPECT_EQ(q9::Quantize(1, &source, palette, wrongSize.get()), q9::QUANTIZE_BAD_TARGET);
    ImageHolder wrongDepth(q9::AllocateImage(8, 8, IMAGE_RGB));
    EXPECT_EQ(q9::Quantize(1, &source, palette, wrongDepth.get()), q9::QUANTIZE_BAD_TARGET);
    // A failed run gives its pool back.
    EXPECT_EQ(q9::quantizerState.nodePool, 0u);
}

TEST_F(Quantizer, ShiftingLeafIndicesMovesLookupsThroughTheTree) {
    q9::quantizerState.sampling = false;
    // Three green pixels and one red one give the leaves indices 0 and 1, which the shift by 10
    // must turn into 10 and 11.
    ImageHolder image(MakeImage(IMAGE_RGB, 4, 1, [](uint32_t x, uint32_t) { return x < 3 ? 0x20F020u : 0xF02020u; }));
    ImageHandle source = image.get();
    RGBQUAD palette[256];
    ASSERT_EQ(q9::Quantize(1, &source, palette, 0), 0);
    EXPECT_EQ(q9::TreeIndexOf(0x20, 0xF0, 0x20), 0);
    EXPECT_EQ(q9::TreeIndexOf(0xF0, 0x20, 0x20), 1);
    q9::ShiftLeafIndices(10);
    EXPECT_EQ(q9::TreeIndexOf(0x20, 0xF0, 0x20), 10);
    EXPECT_EQ(q9::TreeIndexOf(0xF0, 0x20, 0x20), 11);
    // Blue was never in the image, so the lookup finds no leaf and gives -1, and the shift does
    // not change that.
    EXPECT_EQ(q9::TreeIndexOf(0x00, 0x00, 0xFF), -1);
}

TEST_F(Quantizer, MappingUsesAFreshRuntimeMapAndTheTreesLeaves) {
    q9::quantizerState.sampling = true;
    ImageHolder image(MakeImage(IMAGE_RGB, 33, 17, PhotoPixel));
    ImageHandle source = image.get();
    ImageHolder target(q9::AllocateImage(33, 17, IMAGE_CMAP256));
    RGBQUAD palette[256];
    ASSERT_EQ(q9::Quantize(1, &source, palette, target.get()), 0);
    HGLOBAL firstMap = q9::inverseMaps.runtimeMap;
    ASSERT_NE(firstMap, 0u);
    q9::ImageRecord record = RecordOf(target.get());
    std::vector<uint8_t> pixels = PixelBytes(target.get());
    uint32_t leaves = q9::quantizerState.leafCount;
    {
        // Without error diffusion every pixel is what the map says for its key.
        q9::LockedBlock<uint16_t> map(q9::inverseMaps.runtimeMap);
        // The enclosing braces end this lock before the next Quantize, which frees the map and
        // makes another.
        ASSERT_TRUE(map.ok());
        for (uint32_t y = 0; y < 17; ++y) {
            for (uint32_t x = 0; x < 33; ++x) {
                uint32_t c = PhotoPixel(x, y);
                // Rows are rowBytes apart, which may be more than the 33 pixels of a row, so the
                // width must not be used as the step.
                uint8_t index = pixels[y * record.rowBytes + x];
                ASSERT_LT(index, leaves);
                // An entry is compared whole: the palette index in the low byte and bit 15 set, so
                // index 5 must read 0x8005.
                EXPECT_EQ(map.get()[q9::ColorKey(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))], 0x8000 | index);
            }
        }
    }
    // Counted while the first run's pool and map are still held. The second run must free as many
    // blocks as it leaves, or the count would grow.
    uint32_t blocks = q9win_LiveBlockCount();
    ASSERT_EQ(q9::Quantize(1, &source, palette, target.get()), 0);
    EXPECT_NE(q9::inverseMaps.runtimeMap, firstMap);  // a fresh map, the old one freed
    EXPECT_EQ(q9win_LiveBlockCount(), blocks);
    EXPECT_EQ(PixelBytes(target.get()), pixels);
}

TEST_F(Quantizer, NoFailureLosesThePoolOrTheListCells) {
    // Both images are made before the sweep, so the injected faults strike the quantizer and not
    // the setup.
    ImageHolder image(MakeImage(IMAGE_RGB, 40, 30, PhotoPixel));
    ImageHandle source = image.get();
    ImageHolder target(q9::AllocateImage(40, 30, IMAGE_CMAP256));
    for (bool diffuse : {false, true}) {
        q9::quantizerState.errorDiffusion = diffuse;
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
            int fired = SweepFaults(kind, [&] {
                RGBQUAD palette[256];
                int32_t status = q9::Quantize(1, &source, palette, target.get());
                if (q9win_FaultFired()) {
                    EXPECT_LT(status, 0);
                    // On failure Quantize itself must have dropped the pool, so this is checked
                    // before the release below could hide a leftover handle.
                    EXPECT_EQ(q9::quantizerState.nodePool, 0u);
                } else {
                    EXPECT_EQ(status, 0);
                }
                // A successful pass leaves a pool and a map; without these calls the next pass
                // would start from a different state.
                q9::ReleaseQuantizerPool();
                q9::ReleaseRuntimeInverseMap();
            });
            // Guards against a sweep that injects nothing, in which case the lambda would only
            // ever test the successful path.
            EXPECT_GE(fired, 3) << kind << " " << diffuse;
        }
    }
}

}  // namespace
