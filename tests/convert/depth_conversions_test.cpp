// Conversions between image kinds, and the writes that rely on them.
#include <cmath>
#include <cstring>

#include "core/inverse_maps.h"
#include "core/scope_guards.h"
#include "core/unpack_bits.h"
#include "display/rendering_state.h"
#include "palette/quantizer.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Takes red, green, blue in reading order and stores them in RGBQUAD's order, blue first, with the
// reserved byte 0.
RGBQUAD Quad(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// q9_RGBToCMap256 leaves the quantizer's pool and its run-time map with the
// library; the tests give them back.
class DepthConversions : public ::testing::Test {
protected:
    // Runs after the test body's own image holders are gone, and also when an ASSERT has left the
    // body early.
    void TearDown() override {
        q9::ReleaseQuantizerPool();
        q9::ReleaseRuntimeInverseMap();
    }
};

// Pixels as one triple per pixel, rows without padding.
std::vector<uint8_t> Triples(ImageHandle image) { return ToRgb(image).rgb; }

// The case starting at bit 5 crosses the byte border: bits 5 to 7 of 0xB4 are 1 0 0 and the first
// three of 0x81 are 1 0 0. Bit 15 is the last one in the row, and a count of 0 must write nothing.
TEST(UnpackBits, StartsAtAnyBitMostSignificantFirst) {
    const uint8_t row[2] = {0xB4, 0x81};  // 1011 0100 1000 0001
    const struct {
        uint32_t first, count;
        std::vector<uint8_t> indices;
    } cases[] = {{0, 8, {1, 0, 1, 1, 0, 1, 0, 0}}, {5, 6, {1, 0, 0, 1, 0, 0}}, {15, 1, {1}}, {3, 0, {}}};
    for (const auto &c : cases) {
        // One element more than count is allocated and filled with 9, a value that none of the
        // outputs can hold, so a write past the end of indices shows up in the check after the
        // loop.
        std::vector<uint8_t> indices(c.count + 1, 9), grey(c.count + 1, 9), inverted(c.count + 1, 9);
        q9::UnpackBitsToIndices(row, indices.data(), c.first, c.count);
        q9::UnpackBitsToGray(row, grey.data(), c.first, c.count, 0);
        // The last argument swaps the two greys: with 1, a set bit gives 0 and a clear bit 255.
        q9::UnpackBitsToGray(row, inverted.data(), c.first, c.count, 1);
        for (uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(indices[i], c.indices[i]) << c.first << "+" << i;
            EXPECT_EQ(grey[i], c.indices[i] ? 255 : 0) << c.first << "+" << i;
            EXPECT_EQ(inverted[i], c.indices[i] ? 0 : 255) << c.first << "+" << i;
        }
        EXPECT_EQ(indices[c.count], 9) << "nothing past count";
    }
}

TEST_F(DepthConversions, ToRgbOfEveryKind) {
    // Both colours have green 0. Since only green counts for bilevel sources, the expected picture
    // is black throughout, however bright the red and blue are.
    std::vector<RGBQUAD> redBlue = {Quad(255, 0, 0), Quad(0, 0, 255)};
    std::vector<RGBQUAD> whiteBlack = {Quad(255, 255, 255), Quad(0, 0, 0)};
    // Green 100 is 0x64, so set bits are expected as the grey 0x646464 and not as the colour 10,
    // 100, 200.
    std::vector<RGBQUAD> greenish = {Quad(0, 0, 0), Quad(10, 100, 200)};
    // Entries other than 7 and 200 stay black, so a lookup with another index cannot pass for one
    // of the two colours.
    std::vector<RGBQUAD> mapped(256, Quad(0, 0, 0));
    mapped[7] = Quad(1, 2, 3);
    mapped[200] = Quad(250, 128, 4);
    // Sets columns 0, 3, 6 and so on; a period of three does not line up with the eight pixels of
    // a byte.
    auto stripes = [](uint32_t x, uint32_t) { return x % 3 == 0 ? 1u : 0u; };
    auto indices = [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 200u : 7u; };
    const struct {
        const char *name;
        uint32_t kind;
        std::function<uint32_t(uint32_t, uint32_t)> value;
        std::vector<RGBQUAD> palette;
        std::function<uint32_t(uint32_t, uint32_t)> expected;  // 0xRRGGBB
        // clang-format off
    } cases[] = {
        // Only the green components of a bilevel palette count.
        {"bilevel red/blue", IMAGE_BW, stripes, redBlue, [](uint32_t, uint32_t) { return 0u; }},
        {"bilevel white/black", IMAGE_BW, stripes, whiteBlack,
         [](uint32_t x, uint32_t) { return x % 3 == 0 ? 0u : 0xFFFFFFu; }},
        {"bilevel grey from green", IMAGE_BW, stripes, greenish,
         [](uint32_t x, uint32_t) { return x % 3 == 0 ? 0x646464u : 0u; }},
        {"256 colours", IMAGE_CMAP256, indices, mapped,
         [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 0xFA8004u : 0x010203u; }},
        {"16 colours", IMAGE_16COLOR, [](uint32_t x, uint32_t) { return x % 16; }, {},
         [](uint32_t x, uint32_t) {
             // This case supplies no palette, so the expected colours are those of the standard
             // 16-entry table.
             const uint32_t standard[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                            0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                            0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
             // The image is 19 pixels wide, so columns 16 to 18 start the table again at entries 0
             // to 2.
             return standard[x % 16];
         }},
        {"grey", IMAGE_GRAY, [](uint32_t x, uint32_t y) { return x * 13 + y; }, {},
         [](uint32_t x, uint32_t y) { return (x * 13 + y) * 0x010101u; }},
    };
    // clang-format on
    for (const auto &c : cases) {
        ImageHolder source(MakeImage(c.kind, 19, 3, c.value, c.palette));
        // Taken before the conversion so that the last check can tell whether the source was
        // changed.
        RgbPixels before = ToRgb(source.get());
        ImageHolder result(q9_ConvertToRGB(source.get()));
        ASSERT_TRUE(result) << c.name;
        q9::ImageRecord record = RecordOf(result.get());
        EXPECT_EQ(record.kind, IMAGE_RGB) << c.name;
        EXPECT_EQ(record.bitsPerPixel, 24) << c.name;
        // 19 pixels of 3 bytes are 57, rounded up to a multiple of four: 60.
        EXPECT_EQ(record.rowBytes, 60u) << c.name;
        std::vector<uint8_t> rgb = Triples(result.get());
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 19; ++x) {
                uint32_t e = c.expected(x, y);
                // Triples has no row padding, so the stride here is the width of 19 and not
                // rowBytes / 3 = 20.
                const uint8_t *p = &rgb[(y * 19 + x) * 3];
                ASSERT_EQ(uint32_t(p[0] << 16 | p[1] << 8 | p[2]), e) << c.name << " at " << x << "," << y;
            }
        EXPECT_EQ(ToRgb(source.get()), before) << c.name << ": the source stays";
    }
}

TEST_F(DepthConversions, ToRgbOfRgbCopiesRowsPaddingIncludedAndTheResolutions) {
    ImageHolder source(MakeImage(IMAGE_RGB, 5, 4, PhotoPixel));
    {
        // The record and its pixels are edited in place. The inner braces end both locks before
        // the converter is called.
        q9::LockedBlock<q9::ImageRecord> record(source.get());
        record->xResolution = 300;
        record->yResolution = -72;
        q9::LockedBlock<uint8_t> pixels(record->hBits);
        // Five pixels fill bytes 0 to 14 of a 16-byte row, leaving byte 15 as padding. Each row
        // gets its own mark, 0xA0 to 0xA3, so rows copied without padding, or in another order,
        // would differ.
        for (uint32_t y = 0; y < 4; ++y) pixels.get()[y * record->rowBytes + 15] = uint8_t(0xA0 + y);  // padding
    }
    ImageHolder copy(q9_ConvertToRGB(source.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(PixelBytes(copy.get()), PixelBytes(source.get()));
    EXPECT_EQ(RecordOf(copy.get()).xResolution, 300);
    // A negative resolution must come through with its sign.
    EXPECT_EQ(RecordOf(copy.get()).yResolution, -72);
}

TEST_F(DepthConversions, ToGrayWeighsTheChannelsAndKeepsAGreyPalette) {
    // Pure red, green and blue give 76, 150 and 28, which add up to 254; white must still reach
    // 255, so the weights have to be applied together before rounding is settled.
    const struct {
        uint32_t colour;
        uint8_t grey;
    } rgb[] = {{0x0000FF, 28}, {0x00FF00, 150}, {0xFF0000, 76}, {0xFFFFFF, 255}, {0x000000, 0}, {0x102030, 28}};
    ImageHolder source(MakeImage(IMAGE_RGB, 6, 1, [&](uint32_t x, uint32_t) { return rgb[x].colour; }));
    ImageHolder grey(q9_ConvertToGray(source.get()));
    ASSERT_TRUE(grey);
    q9::ImageRecord record = RecordOf(grey.get());
    EXPECT_EQ(record.kind, IMAGE_GRAY);
    EXPECT_EQ(record.paletteState, 5u);
    // The new palette is the ramp in which entry i is grey i, so a pixel's index equals its
    // luminance.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(record.palette[i].rgbGreen, i);
    std::vector<uint8_t> pixels = PixelBytes(grey.get());
    for (int x = 0; x < 6; ++x) EXPECT_EQ(pixels[x], rgb[x].grey) << std::hex << rgb[x].colour;

    // Bilevel: a light entry 0 turns bit 1 black; a black entry 0 turns it white.
    const struct {
        std::vector<RGBQUAD> palette;
        uint8_t clear, set;
    } bilevel[] = {{{Quad(255, 255, 255), Quad(0, 0, 0)}, 255, 0},
                   {{Quad(0, 0, 0), Quad(255, 255, 255)}, 0, 255},
                   {{Quad(0, 1, 0), Quad(9, 9, 9)}, 255, 0}};
    for (const auto &b : bilevel) {
        ImageHolder bw(MakeImage(
            IMAGE_BW, 10, 2, [](uint32_t x, uint32_t) { return x & 1; }, b.palette));
        ImageHolder g(q9_ConvertToGray(bw.get()));
        ASSERT_TRUE(g);
        std::vector<uint8_t> p = PixelBytes(g.get());
        EXPECT_EQ(p[0], b.clear);
        EXPECT_EQ(p[1], b.set);
    }

    // A grey image keeps its own palette; its pixels become their entries' luminance.
    std::vector<RGBQUAD> odd(256, Quad(0, 0, 0));
    odd[5] = Quad(255, 0, 0);
    odd[6] = Quad(40, 40, 40);
    // The two pixels hold indices 5 and 6. Red at entry 5 becomes 76 and the grey at entry 6
    // becomes 40, while entry 5 of the palette must still be red afterwards.
    ImageHolder g2(MakeImage(
        IMAGE_GRAY, 2, 1, [](uint32_t x, uint32_t) { return 5 + x; }, odd));
    ImageHolder out(q9_ConvertToGray(g2.get()));
    ASSERT_TRUE(out);
    EXPECT_EQ(PixelBytes(out.get())[0], 76);
    EXPECT_EQ(PixelBytes(out.get())[1], 40);
    EXPECT_EQ(RecordOf(out.get()).palette[5].rgbRed, 255);

    // 256- and 16-colour images go through their palettes.
    ImageHolder sixteen(MakeImage(IMAGE_16COLOR, 16, 1, [](uint32_t x, uint32_t) { return x; }));
    ImageHolder sixteenGrey(q9_ConvertToGray(sixteen.get()));
    ASSERT_TRUE(sixteenGrey);
    EXPECT_EQ(PixelBytes(sixteenGrey.get())[9], 76);   // pure red
    EXPECT_EQ(PixelBytes(sixteenGrey.get())[7], 192);  // light grey
}

TEST_F(DepthConversions, GrayToCMapRelabelsGreyImagesOnly) {
    ImageHolder grey(MakeImage(IMAGE_GRAY, 7, 3, [](uint32_t x, uint32_t y) { return x * 30 + y; }));
    ImageHolder mapped(q9_GrayToCMap(grey.get()));
    ASSERT_TRUE(mapped);
    q9::ImageRecord record = RecordOf(mapped.get());
    EXPECT_EQ(record.kind, IMAGE_CMAP256);
    EXPECT_EQ(record.paletteState, 5u);
    // The label changes but the picture does not: each pixel must show the same colour through the
    // new image's palette.
    EXPECT_EQ(ToRgb(mapped.get()), ToRgb(grey.get()));
    // An image that already has 256 colours is refused like the rest; a caller gets 0 and not a
    // copy.
    for (uint32_t kind : {IMAGE_CMAP256, IMAGE_RGB, IMAGE_BW, IMAGE_16COLOR}) {
        ImageHolder other(MakeImage(kind, 4, 4, [](uint32_t, uint32_t) { return 1u; }));
        EXPECT_EQ(q9_GrayToCMap(other.get()), 0u) << kind;
    }
    // The null handle gives 0 from all four converters.
    EXPECT_EQ(q9_GrayToCMap(0), 0u);
    EXPECT_EQ(q9_ConvertToGray(0), 0u);
    EXPECT_EQ(q9_ConvertToRGB(0), 0u);
    EXPECT_EQ(q9_RGBToCMap256(0, 3), 0u);
}

// Peak signal-to-noise ratio in decibels, over all channel bytes; higher is closer. An error of 10
// in each byte gives a mean square of 100 and 10 * log10(65025 / 100) = 28.1, about the limit used
// below. Equal pictures return 99, which avoids dividing by zero. The loop runs over a, so b must
// be at least as large.
double Psnr(const RgbPixels &a, const RgbPixels &b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += double(a.rgb[i] - b.rgb[i]) * (a.rgb[i] - b.rgb[i]);
    double mse = sum / double(a.rgb.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Red rises over the columns, green over the rows and blue along the diagonal. The divisors fit a
// 128 x 96 image: the last pixel gives 255 in each channel, since 127 + 95 = 222. On a larger
// image a channel would pass 255 and spill into the next one.
uint32_t Smooth(uint32_t x, uint32_t y) {
    uint32_t r = x * 255 / 127, g = y * 255 / 95, b = (x + y) * 255 / 222;
    return r << 16 | g << 8 | b;
}

TEST_F(DepthConversions, RgbTo256BuildsOnePaletteAndDitheringChangesOnlyTheIndices) {
    ImageHolder source(MakeImage(IMAGE_RGB, 128, 96, Smooth));
    {
        // The name and resolution are set so that the checks below can tell whether the conversion
        // carries them over.
        q9::LockedBlock<q9::ImageRecord> record(source.get());
        std::strcpy(record->name, "sunset");
        record->xResolution = 96;
    }
    // The second argument selects the mapping: 0 picks palette entries without dithering, 3
    // dithers.
    ImageHolder plain(q9_RGBToCMap256(source.get(), 0));
    ASSERT_TRUE(plain);
    q9::ImageRecord plainRecord = RecordOf(plain.get());
    ImageHolder dithered(q9_RGBToCMap256(source.get(), 3));
    ASSERT_TRUE(dithered);
    q9::ImageRecord ditheredRecord = RecordOf(dithered.get());
    EXPECT_EQ(ditheredRecord.kind, IMAGE_CMAP256);
    EXPECT_STREQ(ditheredRecord.name, "sunset");
    EXPECT_EQ(ditheredRecord.xResolution, 96);
    EXPECT_EQ(std::memcmp(plainRecord.palette, ditheredRecord.palette, sizeof plainRecord.palette), 0);
    // The conversion also leaves its palette in the shared rendering state, where it must equal
    // the one in the image.
    EXPECT_EQ(std::memcmp(ditheredRecord.palette, q9::renderingState.displayPalette, sizeof ditheredRecord.palette), 0);
    // With equal palettes, a difference in bytes can only come from the choice of entries.
    EXPECT_NE(PixelBytes(plain.get()), PixelBytes(dithered.get()));
    // The quantizer state is shared, so a dithered conversion must not leave its diffusion flag on
    // for the next caller.
    EXPECT_FALSE(q9::quantizerState.errorDiffusion);
    // Both stay close to the source.
    RgbPixels original = ToRgb(source.get());
    EXPECT_GT(Psnr(original, ToRgb(plain.get())), 28.0);
    EXPECT_GT(Psnr(original, ToRgb(dithered.get())), 28.0);
    // Only true-colour sources are taken.
    ImageHolder grey(MakeImage(IMAGE_GRAY, 4, 4, [](uint32_t x, uint32_t) { return x; }));
    EXPECT_EQ(q9_RGBToCMap256(grey.get(), 3), 0u);
}

// Rows wider than 4096 pixels are dithered like narrow ones: a flat grey
// between the two palette colours comes out at its own mean everywhere.
TEST_F(DepthConversions, WideRowsAreDitheredAcrossTheirWholeWidth) {
    // The quantizer settings are global. Two colours and no sampling apply to this one conversion,
    // and their former values are kept for restoring.
    q9::QuantizerState saved = q9::quantizerState;
    q9::quantizerState.maxColors = 2;
    q9::quantizerState.sampling = false;
    const uint32_t width = 4600, height = 16;
    // Rows 0-5 in black and white halves; the rest grey 128, which the
    // quantizer merges with white into one light grey far above 128.
    auto value = [](uint32_t x, uint32_t y) { return y < 6 ? (x < 2300 ? 0u : 0xFFFFFFu) : 0x808080u; };
    ImageHolder source(MakeImage(IMAGE_RGB, width, height, value));
    ImageHolder mapped(q9_RGBToCMap256(source.get(), 3));
    // Restored before the ASSERT below, because a failing ASSERT returns at once and would leave
    // the two-colour setting to later tests. Only the two changed fields are put back.
    q9::quantizerState.maxColors = saved.maxColors;
    q9::quantizerState.sampling = saved.sampling;
    ASSERT_TRUE(mapped);
    RgbPixels out = ToRgb(mapped.get());
    // Averages green over rows 8 to 15, past the black and white rows and the first two grey ones.
    // No palette entry is 128, so only a mix of both entries can average to it; undithered grey
    // would stay at a single entry.
    auto meanGreen = [&](uint32_t from, uint32_t to) {
        double sum = 0;
        for (uint32_t y = 8; y < height; ++y)
            for (uint32_t x = from; x < to; ++x) sum += out.rgb[(y * width + x) * 3 + 1];
        return sum / double((to - from) * (height - 8));
    };
    // Columns 100 to 399 lie well before pixel 4096 and columns 4200 to 4499 beyond it; both must
    // reach the same mean.
    EXPECT_NEAR(meanGreen(100, 400), 128.0, 4.0);
    EXPECT_NEAR(meanGreen(4200, 4500), 128.0, 4.0);
}

TEST_F(DepthConversions, FailuresLeaveNothingBehind) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 21, 9, PhotoPixel));
    ImageHolder bw(MakeImage(IMAGE_BW, 21, 9, TextPixel));
    ImageHolder grey(MakeImage(IMAGE_GRAY, 21, 9, [](uint32_t x, uint32_t y) { return x * y; }));
    const struct {
        const char *name;
        std::function<ImageHandle()> convert;
    } cases[] = {
        {"rgb to 256 dithered", [&] { return q9_RGBToCMap256(rgb.get(), 3); }},
        {"rgb to 256 plain", [&] { return q9_RGBToCMap256(rgb.get(), 0); }},
        {"bilevel to rgb", [&] { return q9_ConvertToRGB(bw.get()); }},
        {"grey to rgb", [&] { return q9_ConvertToRGB(grey.get()); }},
        {"bilevel to grey", [&] { return q9_ConvertToGray(bw.get()); }},
        {"rgb to grey", [&] { return q9_ConvertToGray(rgb.get()); }},
        {"grey to 256", [&] { return q9_GrayToCMap(grey.get()); }},
    };
    for (const auto &c : cases) {
        // A run without faults supplies the pixels that a successful round of the sweep has to
        // reproduce.
        ImageHolder reference(c.convert());
        ASSERT_TRUE(reference) << c.name;
        std::vector<uint8_t> expected = PixelBytes(reference.get());
        // Drops what the reference run left cached, so the first round of the sweep has to
        // allocate and lock those blocks itself.
        q9::ReleaseQuantizerPool();
        q9::ReleaseRuntimeInverseMap();
        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
            int fired = SweepFaults(kind, [&] {
                ImageHandle result = c.convert();
                // Once a fault has fired the converter must give up and return 0, not hand out a
                // partly built image.
                if (q9win_FaultFired()) {
                    EXPECT_EQ(result, 0u) << c.name;
                } else {
                    q9win_ResetFaults();  // the checks below must not meet the armed fault
                }
                if (result) {
                    EXPECT_EQ(PixelBytes(result), expected) << c.name;
                    q9_DestroyImage(result);
                }
                // Repeated in each round: blocks kept from one round would change the number of
                // allocations and locks in the next.
                q9::ReleaseQuantizerPool();
                q9::ReleaseRuntimeInverseMap();
            });
            // Shows that the sweep really reached at least two places where the conversion can
            // fail.
            EXPECT_GE(fired, 2) << c.name << ", kind " << kind;
        }
    }
}

}  // namespace

namespace {

// A record whose rows claim fewer bytes than its pixels need, or more rows
// than its pixel block holds, is refused rather than read past its block.
TEST_F(DepthConversions, RecordsThatDoNotFitTheirPixelBlockAreRefused) {
    // Each image is really 16 x 4. An RGB row needs 48 bytes but claims 8, a bilevel row needs 2
    // but claims 1, and 500 rows are claimed for blocks that hold 4.
    const struct {
        const char *name;
        uint32_t kind;
        uint32_t rowBytes, height;  // 0: keep the real value
    } damaged[] = {
        {"rgb rows too short", IMAGE_RGB, 8, 0},
        {"rgb too many rows", IMAGE_RGB, 0, 500},
        {"grey too many rows", IMAGE_GRAY, 0, 500},
        {"bilevel rows too short", IMAGE_BW, 1, 0},
    };
    for (const auto &d : damaged) {
        ImageHolder image(MakeImage(d.kind, 16, 4, [](uint32_t x, uint32_t) { return x; }));
        {
            // Only the record is altered, not the pixel block, so the two disagree when the
            // converters see them. The lock ends with the braces.
            q9::LockedBlock<q9::ImageRecord> record(image.get());
            if (d.rowBytes) record->rowBytes = d.rowBytes;
            if (d.height) record->height = d.height;
        }
        EXPECT_EQ(q9_ConvertToRGB(image.get()), 0u) << d.name;
        EXPECT_EQ(q9_ConvertToGray(image.get()), 0u) << d.name;
        // Sound images of other kinds are refused by this converter too, so only a grey one shows
        // that the damage was the reason. The RGB check below is limited likewise.
        if (d.kind == IMAGE_GRAY) {
            EXPECT_EQ(q9_GrayToCMap(image.get()), 0u) << d.name;
        }
        if (d.kind == IMAGE_RGB) {
            EXPECT_EQ(q9_RGBToCMap256(image.get(), 3), 0u) << d.name;
        }
    }
}

}  // namespace
