// Reductions to the standard 16 colours and to black and white.
#include <cstring>

#include "core/palettes.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Each row holds rowBytes bytes, of which only the first width are pixels at one byte each.
// Dropping the padding lets a test reach pixel (x, y) at y * width + x and compare two images
// whole. It does not suit packed rows; those go through Bits.
std::vector<uint8_t> Indices(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    std::vector<uint8_t> pixels = PixelBytes(image), values;
    for (uint32_t y = 0; y < record.height; ++y)
        values.insert(values.end(), pixels.begin() + y * record.rowBytes,
                      pixels.begin() + y * record.rowBytes + record.width);
    return values;
}

// Unpacks one bit per pixel, the leftmost pixel in the top bit: x = 9 is read from byte 1, shifted
// right by 6. Padding bits after width are skipped, so the result has width * height entries, each
// 0 or 1.
std::vector<int> Bits(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    std::vector<uint8_t> pixels = PixelBytes(image);
    std::vector<int> bits;
    for (uint32_t y = 0; y < record.height; ++y)
        for (uint32_t x = 0; x < record.width; ++x)
            bits.push_back((pixels[y * record.rowBytes + x / 8] >> (7 - x % 8)) & 1);
    return bits;
}

// Colours are written 0xRRGGBB and matched to entries of the standard palette: 0xFF0000 must give
// index 9, whose rgbRed is 255. The ten colours stand side by side, so x / 4 picks both the input
// and the expected entry.
TEST(ConvertTo16Color, PureColoursMapToTheirEntriesWithoutError) {
    const uint32_t colors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF, 0xFF00FF,
                               0xFFFF00, 0x000000, 0xFFFFFF, 0x808080, 0xC0C0C0};
    const uint8_t expected[] = {9, 10, 12, 14, 13, 11, 0, 15, 8, 7};
    // Each colour fills a 4 x 3 block: no error is left to spill into its neighbours.
    ImageHolder image(MakeImage(IMAGE_RGB, 40, 3, [&](uint32_t x, uint32_t) { return colors[x / 4]; }));
    ImageHolder converted(q9_ConvertTo16Color(image.get(), 3));
    ASSERT_TRUE(converted);
    q9::ImageRecord record = RecordOf(converted.get());
    EXPECT_EQ(record.kind, IMAGE_16COLOR);
    EXPECT_EQ(record.paletteState, 5u);
    EXPECT_EQ(record.palette[9].rgbRed, 255);
    std::vector<uint8_t> indices = Indices(converted.get());
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 40; ++x) ASSERT_EQ(indices[y * 40 + x], expected[x / 4]) << x << "," << y;
}

// Grey 100 lies between black (entry 0) and 0x808080 (entry 8), so only those two may appear. To
// average 100, about 100 / 128 or 78% of the 1024 pixels must be eights, near 800; the tolerance
// of 3 admits 776 to 824.
TEST(ConvertTo16Color, FlatGreyDithersBetweenLevelsToItsAverage) {
    ImageHolder grey(MakeImage(IMAGE_GRAY, 64, 16, [](uint32_t, uint32_t) { return 100; }));
    ImageHolder converted(q9_ConvertTo16Color(grey.get(), 3));
    ASSERT_TRUE(converted);
    std::vector<uint8_t> indices = Indices(converted.get());
    double sum = 0;
    int eights = 0, zeros = 0;
    for (uint8_t index : indices) {
        ASSERT_TRUE(index == 0 || index == 8) << int(index);
        sum += index == 8 ? 128 : 0;
        (index == 8 ? eights : zeros)++;
    }
    EXPECT_GT(zeros, 0);
    EXPECT_GT(eights, zeros);
    EXPECT_NEAR(sum / indices.size(), 100.0, 3.0);
}

// A bilevel source is converted by the colour its palette gives each bit, not by the bit itself. A
// 16-colour source skips colour matching and keeps its own palette.
TEST(ConvertTo16Color, BilevelFollowsItsPaletteAndSixteenColoursAreCopied) {
    std::vector<RGBQUAD> whiteFirst = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ImageHolder bilevel(MakeImage(
        IMAGE_BW, 10, 2, [](uint32_t x, uint32_t) { return x & 1; }, whiteFirst));
    ImageHolder converted(q9_ConvertTo16Color(bilevel.get(), 3));
    std::vector<uint8_t> indices = Indices(converted.get());
    EXPECT_EQ(indices[0], 15);  // a 0 bit is white here
    EXPECT_EQ(indices[1], 0);

    // All sixteen entries are the same colour, so matching by colour would fold the indices into
    // one; equal indices show they were copied. RGBQUAD starts with blue, so the 3 is the red
    // checked below.
    std::vector<RGBQUAD> own(16, RGBQUAD{1, 2, 3, 0});
    ImageHolder sixteen(MakeImage(
        IMAGE_16COLOR, 7, 3, [](uint32_t x, uint32_t y) { return (x + y) & 15; }, own));
    ImageHolder copy(q9_ConvertTo16Color(sixteen.get(), 3));
    EXPECT_EQ(Indices(copy.get()), Indices(sixteen.get()));
    EXPECT_EQ(RecordOf(copy.get()).palette[5].rgbRed, 3);
}

// Grey 240 is the lowest tried that must come out wholly white, although it is 15 short of 255. At
// 239 some black must appear, but over 80% stays white: more than 211 of the 33 * 8 = 264 pixels.
// Grey 127 must give about half.
TEST(ConvertToBW, ThresholdAndDiffusionOnFlatGreys) {
    struct Case {
        uint32_t grey;
        bool allWhite;
        bool firstBlack;
    } cases[] = {{240, true, false}, {239, false, false}, {127, false, true}, {0, false, true}};
    for (const Case &c : cases) {
        ImageHolder grey(MakeImage(IMAGE_GRAY, 33, 8, [&](uint32_t, uint32_t) { return c.grey; }));
        ImageHolder converted(q9_ConvertToBW(grey.get(), 3));
        ASSERT_TRUE(converted);
        q9::ImageRecord record = RecordOf(converted.get());
        EXPECT_EQ(record.colorCount, 2u);
        EXPECT_EQ(record.palette[1].rgbGreen, 255);
        std::vector<int> bits = Bits(converted.get());
        int white = 0;
        for (int bit : bits) white += bit;
        if (c.allWhite)
            EXPECT_EQ(white, int(bits.size())) << c.grey;
        else
            EXPECT_LT(white, int(bits.size())) << c.grey;
        if (c.grey == 239) {
            EXPECT_GT(white, int(bits.size()) * 8 / 10);
        }
        if (c.grey == 127) {
            EXPECT_NEAR(double(white) / bits.size(), 0.5, 0.1);
        }
        // No error has reached the first pixel yet, so its own grey decides: 127 is already black.
        if (c.firstBlack) {
            EXPECT_EQ(bits[0], 0) << c.grey;
        }
    }
}

// Ten pixels fill one byte and the top two bits of the next. Pixels 0 and 1 are read with the mask
// 0xC0, and the second byte is compared whole so that stray low bits would show.
TEST(ConvertToBW, RowsPackFromTheTopBitAndLeaveTheRestZero) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 10, 1, [](uint32_t x, uint32_t) { return x < 2 ? 0x0000FFu : 0xFFFFFFu; }));
    ImageHolder converted(q9_ConvertToBW(rgb.get(), 3));
    std::vector<uint8_t> bytes = PixelBytes(converted.get());
    EXPECT_EQ(bytes[0] & 0xC0, 0x00);  // pure blue is grey 28: black
    EXPECT_EQ(bytes[1], 0xC0);         // pixels 9 and 10 white, the low six bits 0
    // Unlike q9_ConvertTo16Color, this conversion ignores the palette of a bilevel source: the
    // bits stay and entry 0 turns from white to black.
    std::vector<RGBQUAD> whiteFirst = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ImageHolder bilevel(MakeImage(
        IMAGE_BW, 13, 2, [](uint32_t x, uint32_t y) { return (x + y) % 3 == 0; }, whiteFirst));
    ImageHolder copy(q9_ConvertToBW(bilevel.get(), 3));
    EXPECT_EQ(Bits(copy.get()), Bits(bilevel.get()));  // bit for bit: the picture shows inverted
    EXPECT_EQ(RecordOf(copy.get()).palette[0].rgbRed, 0);
}

TEST(Conversions, SixteenColourAndBilevelFailuresLeakNothing) {
    for (uint32_t kind : {IMAGE_RGB, IMAGE_GRAY, IMAGE_CMAP256, IMAGE_BW, IMAGE_16COLOR}) {
        // Values are kept within what each kind can hold: full colours for RGB, 0 or 1 for
        // bilevel, 0 to 15 for the rest.
        ImageHolder image(MakeImage(kind, 21, 6, [&](uint32_t x, uint32_t y) {
            return kind == IMAGE_RGB ? PhotoPixel(x, y) : kind == IMAGE_BW ? (x ^ y) & 1 : (x * y) & 15;
        }));
        // Taken before the sweeps, to show that neither a finished nor a failed conversion writes
        // to its source.
        std::vector<uint8_t> before = PixelBytes(image.get());
        for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK})
            SweepFaults(fault, [&] {
                // Returning 0 is allowed under a fault. A handle that does come back is destroyed
                // here, so the test itself leaves no image behind.
                for (auto convert : {q9_ConvertTo16Color, q9_ConvertToBW}) {
                    ImageHandle converted = convert(image.get(), 3);
                    if (converted) q9_DestroyImage(converted);
                }
            });
        EXPECT_EQ(PixelBytes(image.get()), before) << kind;
    }
}

}  // namespace
