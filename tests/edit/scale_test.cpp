// Filtered and nearest-pixel scaling.
#include <algorithm>

#include "core/inverse_maps.h"
#include "core/scope_guards.h"
#include "palette/quantizer.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Palette images are re-quantized; the quantizer keeps its node pool and
// the run-time inverse map for the next run.  Tests give them back.
void ReleaseQuantizerBlocks() {
    q9::ReleaseQuantizerPool();
    q9::ReleaseRuntimeInverseMap();
}

// Reads each row from its own start at y * rowBytes and takes width bytes, so bytes a row may hold
// past its last pixel stay out. The result runs row by row without gaps, the layout GreyImage
// takes its values in, so the two lists can be compared directly.
std::vector<int> GreyValues(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    std::vector<uint8_t> pixels = PixelBytes(image);
    std::vector<int> values;
    for (uint32_t y = 0; y < record.height; ++y)
        for (uint32_t x = 0; x < record.width; ++x) values.push_back(pixels[y * record.rowBytes + x]);
    return values;
}

// values must hold width * height entries, row by row: pixel (x, y) takes entry y * width + x. The
// lambda works on its own copy of the list.
ImageHandle GreyImage(uint32_t width, uint32_t height, std::vector<int> values) {
    return MakeImage(IMAGE_GRAY, width, height,
                     [=](uint32_t x, uint32_t y) { return uint32_t(values[y * width + x]); });
}

TEST(ScaleImage, PassesOnTinyGreyImagesGiveTheirKnownValues) {
    // When shrinking, a target pixel is the average of the source it covers, cut down to a whole
    // number: 200 and 255 give 227. Three columns to two share out by thirds, so 30 and 60 give (2
    // * 30 + 60) / 3 = 40. When enlarging, target column x lies at x * sw / dw: column 1 of 4 from
    // 2 lies at 0.5 and gives 50, while column 3, at 1.5, has no right neighbour and gives 100.
    struct Case {
        uint32_t sw, sh;
        std::vector<int> source;
        uint32_t dw, dh;
        std::vector<int> expected;
    } cases[] = {
        {4, 1, {0, 100, 200, 255}, 2, 1, {50, 227}},         // truncated area averages
        {2, 1, {0, 100}, 4, 1, {0, 50, 100, 100}},           // the last column repeats
        {1, 2, {0, 100}, 1, 4, {0, 50, 100, 100}},           // every target row written
        {3, 1, {30, 60, 90}, 2, 1, {40, 80}},                // overlaps weighted by thirds
        {2, 2, {0, 100, 200, 40}, 4, 1, {100, 85, 70, 70}},  // wider and shorter
        {2, 2, {10, 20, 30, 40}, 2, 2, {10, 20, 30, 40}},    // same size: unchanged
    };
    // The 2x2 to 4x1 case goes both ways at once: its columns average down to 100 and 70, which
    // then widen to 100, 85, 70, 70.
    for (const Case &c : cases) {
        ImageHolder source(GreyImage(c.sw, c.sh, c.source));
        ImageHolder scaled(q9_ScaleImage(source.get(), nullptr, c.dw, c.dh));
        // A failed scale ends the test here, before RecordOf and GreyValues are given handle 0.
        ASSERT_TRUE(scaled) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
        q9::ImageRecord record = RecordOf(scaled.get());
        EXPECT_EQ(record.kind, IMAGE_GRAY);
        EXPECT_EQ(record.paletteState, 5u);
        EXPECT_EQ(GreyValues(scaled.get()), c.expected) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

// The area average of a source, computed the plain way: every source pixel
// weighted by its overlap with the target pixel, the sum divided by sw x sh.
std::vector<uint8_t> AreaAverage(ImageHandle image, uint32_t dw, uint32_t dh) {
    q9::ImageRecord record = RecordOf(image);
    std::vector<uint8_t> pixels = PixelBytes(image);
    // 64 bits keep the products of sizes and the weighted sums from wrapping. Anything but RGB
    // counts as one byte per pixel.
    const uint64_t sw = record.width, sh = record.height, ch = record.kind == IMAGE_RGB ? 3 : 1;
    std::vector<uint8_t> out;
    for (uint64_t j = 0; j < dh; ++j)
        for (uint64_t i = 0; i < dw; ++i)
            for (uint64_t k = 0; k < ch; ++k) {
                uint64_t sum = 0;
                for (uint64_t y = 0; y < sh; ++y)
                    for (uint64_t x = 0; x < sw; ++x) {
                        // Both pixels are laid on one axis of sw * dw units, where a source pixel
                        // is dw units long and a target pixel sw, so overlaps are whole numbers.
                        // For 3 columns to 2, source column 1 covers 2 to 4 and target column 0
                        // covers 0 to 3: they share 1 unit, while source column 0 shares 2.
                        auto overlap = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
                            uint64_t from = std::max(a0, b0), to = std::min(a1, b1);
                            // The values are unsigned, so pixels that do not meet must give 0
                            // here; to - from would wrap to a huge weight.
                            return to > from ? to - from : 0;
                        };
                        uint64_t weight = overlap(x * dw, (x + 1) * dw, i * sw, (i + 1) * sw) *
                                          overlap(y * dh, (y + 1) * dh, j * sh, (j + 1) * sh);
                        sum += weight * pixels[y * record.rowBytes + x * ch + k];
                    }
                // The weights of one target pixel add up to sw * sh, so the quotient stays within
                // 0 to 255. The division drops the fraction.
                out.push_back(uint8_t(sum / (sw * sh)));
            }
    return out;
}

TEST(ScaleImage, ShrinkingAveragesAreasExactlyInWholeAndInPartRatios) {
    // Whole ratios (every target pixel the same block of source pixels) take
    // a way of their own; part ratios and one dimension whole the general one.
    const uint32_t sizes[][4] = {{12, 9, 4, 3}, {12, 9, 3, 9}, {12, 9, 5, 4}, {16, 8, 4, 3}, {7, 5, 7, 1}};
    // 12x9 to 5x4 divides evenly in neither direction and 16x8 to 4x3 only across (16 / 4 is 4, 8
    // / 3 is not whole); the other three divide evenly in both.
    for (uint32_t kind : {IMAGE_RGB, IMAGE_GRAY})
        for (const auto &size : sizes) {
            ImageHolder image(MakeImage(kind, size[0], size[1], [&](uint32_t x, uint32_t y) {
                return kind == IMAGE_RGB ? PhotoPixel(x, y) : (x * 37 + y * 91) & 0xFF;
            }));
            ImageHolder scaled(q9_ScaleImage(image.get(), nullptr, size[2], size[3]));
            ASSERT_TRUE(scaled);
            q9::ImageRecord record = RecordOf(scaled.get());
            std::vector<uint8_t> pixels = PixelBytes(scaled.get()), seen;
            const uint32_t ch = kind == IMAGE_RGB ? 3 : 1;
            // Rows are joined without the bytes past width * ch, because AreaAverage builds its
            // list without gaps and the two are compared whole.
            for (uint32_t y = 0; y < record.height; ++y)
                seen.insert(seen.end(), pixels.begin() + y * record.rowBytes,
                            pixels.begin() + y * record.rowBytes + record.width * ch);
            EXPECT_EQ(seen, AreaAverage(image.get(), size[2], size[3]))
                << kind << " " << size[0] << "x" << size[1] << " to " << size[2] << "x" << size[3];
        }
}

TEST(ScaleImage, EnlargingAColumnWorksForEveryFilteredKind) {
    std::vector<RGBQUAD> palette(256, RGBQUAD{0, 0, 0, 0});
    palette[1] = RGBQUAD{100, 100, 100, 0};
    for (uint32_t kind : {IMAGE_RGB, IMAGE_GRAY}) {
        // y * 0x646464 puts 100 in each channel of row 1, so both kinds hold 0 above 100 and share
        // one list of expected values.
        ImageHolder source(
            MakeImage(kind, 1, 2, [&](uint32_t, uint32_t y) { return kind == IMAGE_RGB ? y * 0x646464u : y * 100; }));
        ImageHolder scaled(q9_ScaleImage(source.get(), nullptr, 1, 4));
        ASSERT_TRUE(scaled);
        RgbPixels pixels = ToRgb(scaled.get());
        // Target row y lies at y * 2 / 4: rows 0 and 2 hit the source rows, row 1 falls halfway,
        // and row 3, at 1.5, repeats the last row.
        const int expected[] = {0, 50, 100, 100};
        for (int y = 0; y < 4; ++y) EXPECT_EQ(pixels.rgb[y * 3], expected[y]) << kind << " row " << y;
    }
}

TEST(ScaleImage, SameSizeKeepsRgbAndRequantizesPaletteImages) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 9, 7, PhotoPixel));
    ImageHolder same(q9_ScaleImage(rgb.get(), nullptr, 9, 7));
    EXPECT_EQ(ToRgb(same.get()), ToRgb(rgb.get()));
    // Both palette kinds come back as IMAGE_CMAP256 with a new palette, so the indexes may differ
    // and the colours are compared through ToRgb instead.
    for (uint32_t kind : {IMAGE_CMAP256, IMAGE_16COLOR}) {
        ImageHolder image(MakeImage(kind, 9, 7, [](uint32_t x, uint32_t y) { return (x + y) % 16; }));
        ImageHolder scaled(q9_ScaleImage(image.get(), nullptr, 9, 7));
        ASSERT_TRUE(scaled) << kind;
        q9::ImageRecord record = RecordOf(scaled.get());
        EXPECT_EQ(record.kind, IMAGE_CMAP256) << kind;
        // Sixteen colours fit a palette of their own exactly.
        EXPECT_EQ(FirstDifference(ToRgb(scaled.get()), ToRgb(image.get())), "") << kind;
    }
    ReleaseQuantizerBlocks();
}

TEST(ScaleImageFast, KeepsTheKindAndPicksTheNearestPixels) {
    // The pattern has a period of three columns, so two neighbouring pixels of a row are never
    // both set, and picking an odd column for an even one would show.
    ImageHolder bilevel(MakeImage(IMAGE_BW, 30, 3, [](uint32_t x, uint32_t y) { return (x * 7 + y) % 3 == 0; }));
    ImageHolder half(q9_ScaleImageFast(bilevel.get(), nullptr, 15, 3));
    ASSERT_TRUE(half);
    q9::ImageRecord source = RecordOf(bilevel.get()), record = RecordOf(half.get());
    std::vector<uint8_t> from = PixelBytes(bilevel.get()), to = PixelBytes(half.get());
    EXPECT_EQ(record.kind, IMAGE_BW);
    // The leftmost pixel is the top bit of a byte. Target column 9 is bit 6 of byte 1 and must
    // equal source column 18, bit 5 of byte 2.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 15; ++x)  // exactly the even columns
            ASSERT_EQ((to[y * record.rowBytes + x / 8] >> (7 - x % 8)) & 1,
                      (from[y * source.rowBytes + (2 * x) / 8] >> (7 - (2 * x) % 8)) & 1)
                << x << "," << y;

    ImageHolder sixteen(MakeImage(IMAGE_16COLOR, 5, 4, [](uint32_t x, uint32_t y) { return x + 4 * y; }));
    // Wider and shorter at once, one byte per pixel: target column x takes source column x * 5 /
    // 10. In row 0, columns 0 and 1 both take column 0, value 0, and column 9 takes column 4,
    // value 4.
    ImageHolder larger(q9_ScaleImageFast(sixteen.get(), nullptr, 10, 2));
    ASSERT_TRUE(larger);
    q9::ImageRecord big = RecordOf(larger.get());
    std::vector<uint8_t> pixels = PixelBytes(larger.get());
    EXPECT_EQ(big.kind, IMAGE_16COLOR);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[9], 4);
    EXPECT_EQ(pixels[big.rowBytes + 2], 1 + 8);  // row (1 * 4) / 2 = 2, column 2 / 2 = 1

    ImageHolder scaledBilevel(q9_ScaleImage(bilevel.get(), nullptr, 15, 3));  // handed to the fast path
    EXPECT_EQ(PixelBytes(scaledBilevel.get()), to);
}

TEST(Scaling, TheSourceRectIsRecordedAndBadSizesAreRefused) {
    ImageHolder image(MakeImage(IMAGE_RGB, 20, 10, PhotoPixel));
    // The rectangle runs past the 20 columns of the image and is cut at the edge, so right is
    // recorded as 20, not 40. The record that keeps it is the source's, not the scaled image's.
    RECT rect{15, 2, 40, 6};
    ImageHolder part(q9_ScaleImage(image.get(), &rect, 10, 8));
    ASSERT_TRUE(part);
    q9::ImageRect recorded = RecordOf(image.get()).rect;
    EXPECT_EQ(recorded.left, 15);
    EXPECT_EQ(recorded.right, 20);
    EXPECT_EQ(recorded.bottom, 6);
    ImageHolder whole(q9_ScaleImageFast(image.get(), nullptr, 3, 3));
    recorded = RecordOf(image.get()).rect;
    // A call without a rectangle clears what the earlier call recorded; the OR is 0 only if the
    // four sides are.
    EXPECT_EQ(recorded.left | recorded.top | recorded.right | recorded.bottom, 0);
    EXPECT_EQ(q9_ScaleImage(image.get(), nullptr, 0, 5), 0u);
    EXPECT_EQ(q9_ScaleImageFast(image.get(), nullptr, 5, 0), 0u);
    // Begins at column 30 of an image with 20, so nothing is left after cutting.
    RECT outside{30, 0, 40, 5};
    EXPECT_EQ(q9_ScaleImage(image.get(), &outside, 5, 5), 0u);
}

TEST(Scaling, FailuresLeakNothingAndNeverTouchTheSource) {
    for (uint32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_CMAP256, IMAGE_BW}) {
        ImageHolder image(MakeImage(kind, 12, 9, [&](uint32_t x, uint32_t y) {
            return kind == IMAGE_RGB ? PhotoPixel(x, y) : kind == IMAGE_BW ? (x ^ y) & 1 : (x * y) & 0xFF;
        }));
        std::vector<uint8_t> before = PixelBytes(image.get());
        const uint32_t sizes[][2] = {{5, 4}, {20, 4}, {12, 15}, {30, 20}};
        for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK})
            for (const auto &size : sizes) {
                SweepFaults(fault, [&] {
                    ImageHandle scaled = q9_ScaleImage(image.get(), nullptr, size[0], size[1]);
                    // Taken before the fast call, so the flag speaks of q9_ScaleImage alone.
                    bool failed = q9win_FaultFired() != FALSE;
                    ImageHandle fast = failed ? 0 : q9_ScaleImageFast(image.get(), nullptr, size[0], size[1]);
                    // A fault may fire where the call recovers (freeing an intermediate
                    // image locks it again), but a call never fails without one.
                    if (!failed) {
                        EXPECT_TRUE(fast != 0 || q9win_FaultFired()) << kind;
                    }
                    EXPECT_TRUE(scaled != 0 || failed) << kind;
                    if (scaled) q9_DestroyImage(scaled);
                    if (fast) q9_DestroyImage(fast);
                    // Released inside the swept body, so the next pass has to allocate these
                    // blocks again instead of finding them kept.
                    ReleaseQuantizerBlocks();
                });
                // Compares pixel bytes only; the source's record may change, since scaling notes
                // its rectangle there.
                EXPECT_EQ(PixelBytes(image.get()), before);
            }
    }
}

}  // namespace
