// Crop, flips and the quarter turn, at bit level for bilevel images.
#include <cstring>

#include "core/bit_ranges.h"
#include "core/scope_guards.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Pixel (x, y) of an image as its raw value: index, bit, or 0xRRGGBB.
uint32_t ValueAt(const q9::ImageRecord &record, const std::vector<uint8_t> &pixels, uint32_t x, uint32_t y) {
    // Rows are found through rowBytes rather than width, since a stored row may be longer than its
    // pixels need.
    const uint8_t *row = pixels.data() + size_t(y) * record.rowBytes;
    // The leftmost pixel sits in the highest bit of its byte: x = 10 reads byte 1 and shifts by 7
    // - 2 = 5.
    if (record.kind == IMAGE_BW) return (row[x / 8] >> (7 - x % 8)) & 1;
    // Pixels are stored blue first, so byte 3 * x + 2 is red; the result has the same 0xRRGGBB
    // form that the RGB patterns return.
    if (record.kind == IMAGE_RGB) return uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
    // What remains are the palette kinds. IMAGE_16COLOR also takes a whole byte per pixel here,
    // not half of one.
    return row[x];
}

// The product term keeps the pattern from being linear and gives x and y different weights, so a
// shifted or transposed result shows up. Pattern(2, 3) is 14 + 39 + 1 = 54, while Pattern(3, 2) is
// 21 + 26 + 1 = 48.
uint32_t Pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 13 + (x * y) % 5) & 0xFF; }
// The x == y term inverts the diagonal, which breaks the repetition that the modulo 7 stripes
// would have on their own.
uint32_t BitPattern(uint32_t x, uint32_t y) { return ((x * 3 + y * 5) % 7 < 3) ^ (x == y); }
uint32_t RgbPattern(uint32_t x, uint32_t y) { return PhotoPixel(x, y); }

// Pairs an image kind with a generator whose values fit it, so that one loop over KINDS can run
// the same check on all five storage forms.
struct KindCase {
    uint32_t kind;
    uint32_t (*value)(uint32_t, uint32_t);
};
// The mask keeps indices in 0..15, the range of a sixteen-colour palette.
uint32_t SixteenPattern(uint32_t x, uint32_t y) { return Pattern(x, y) & 15; }
// clang-format off
const KindCase KINDS[] = {{IMAGE_BW, BitPattern},           {IMAGE_GRAY, Pattern}, {IMAGE_CMAP256, Pattern},
                          {IMAGE_16COLOR, SixteenPattern}, {IMAGE_RGB, RgbPattern}};
// clang-format on

TEST(BitRanges, CopyAndPutAtEveryOffsetAndLength) {
    uint8_t source[6] = {0xA5, 0x3C, 0xF0, 0x0F, 0x96, 0x69};
    auto bit = [](const uint8_t *bytes, uint32_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; };
    // Sixteen start positions cover each bit alignment twice, in the first and in the second byte.
    // The bound of 48 keeps every range inside the six source bytes.
    for (uint32_t first = 0; first < 16; ++first)
        for (uint32_t count = 1; first + count <= 48; ++count) {
            uint8_t copied[7] = {};
            // The two functions are opposites: this one moves bits from position first down to bit
            // 0, and PutBitRange moves bits from 0 up to position first.
            q9::CopyBitRange(source, copied, first, count);
            for (uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(bit(copied, i), bit(source, first + i)) << first << "+" << count;
            // Eight bytes leave at least 16 bits behind the longest range, so a write past the end
            // is noticed. The fill 0x5A mixes ones and zeros, so that stray bits of either value
            // can show.
            uint8_t target[8];
            std::memset(target, 0x5A, sizeof target);
            q9::PutBitRange(source, target, first, count);
            uint8_t untouched[8];
            std::memset(untouched, 0x5A, sizeof untouched);
            for (uint32_t i = 0; i < 64; ++i) {
                // With first = 3 and count = 4, bits 3 to 6 take the top source bits 1010 from
                // 0xA5 and the others keep 0x5A, which makes the first target byte 01010100.
                uint32_t want = i >= first && i < first + count ? bit(source, i - first) : bit(untouched, i);
                ASSERT_EQ(bit(target, i), want) << "put " << first << "+" << count << " bit " << i;
            }
        }
}

// Right and bottom are exclusive, so the rectangle (5, 2, 30, 9) gives 25 by 7 pixels. Its left
// edge is no multiple of 8, which forces a bilevel crop to shift bits instead of copying whole
// bytes.
TEST(Crop, EveryKindAtOddOffsetsKeepsPixelsPaletteAndResolution) {
    for (const KindCase &k : KINDS) {
        ImageHolder image(MakeImage(k.kind, 37, 11, k.value));
        q9_SetImageXResolution(image.get(), 300);
        RECT rect{5, 2, 30, 9};
        ImageHolder cropped(q9_Crop(image.get(), &rect));
        ASSERT_TRUE(cropped) << k.kind;
        q9::ImageRecord source = RecordOf(image.get()), result = RecordOf(cropped.get());
        // The sizes are asserted before the pixel loop because the loop indexes the result with
        // these fixed bounds.
        ASSERT_EQ(result.width, 25u);
        ASSERT_EQ(result.height, 7u);
        EXPECT_EQ(result.xResolution, 300);
        EXPECT_EQ(result.colorCount, source.colorCount);
        std::vector<uint8_t> from = PixelBytes(image.get()), to = PixelBytes(cropped.get());
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 25; ++x)
                ASSERT_EQ(ValueAt(result, to, x, y), ValueAt(source, from, x + 5, y + 2))
                    << k.kind << " " << x << "," << y;
    }
}

TEST(Crop, RectanglesAreClippedAndOnesOutsideFail) {
    ImageHolder image(MakeImage(IMAGE_GRAY, 10, 10, Pattern));
    // The first is cut at the image edge to 10 - 6 = 4 by 10 - 7 = 3 pixels. The second starts at
    // column 10, one past the last, so nothing is left of it; the third has its right edge before
    // its left.
    RECT beyond{6, 7, 50, 50}, outside{10, 0, 20, 5}, inverted{5, 5, 2, 8};
    ImageHolder clipped(q9_Crop(image.get(), &beyond));
    ASSERT_TRUE(clipped);
    EXPECT_EQ(q9_GetImageWidth(clipped.get()), 4u);
    EXPECT_EQ(q9_GetImageHeight(clipped.get()), 3u);
    // All four operations must refuse the same rectangles: those returning a handle give 0, and
    // the flips, which work in place, return 0 as well.
    for (RECT *rect : {&outside, &inverted}) {
        EXPECT_EQ(q9_Crop(image.get(), rect), 0u);
        EXPECT_EQ(q9_FlipLeftRight(image.get(), rect), 0);
        EXPECT_EQ(q9_FlipTopBottom(image.get(), rect), 0);
        EXPECT_EQ(q9_Rotate(image.get(), rect), 0u);
    }
    EXPECT_EQ(q9_Crop(0, nullptr), 0u);
    EXPECT_EQ(q9_FlipLeftRight(0, nullptr), 0);
}

TEST(FlipLeftRight, MirrorsTheRectangleOnlyForEveryKind) {
    // The areas vary how the edges meet byte boundaries: a width with padding bits, a full aligned
    // width, a short unaligned run, a run aligned at both ends, and a long run with ragged ends.
    // When whole is set the call gets a null rectangle, and rect only serves the expectation.
    struct Area {
        uint32_t width;
        RECT rect;
        bool whole;
        // clang-format off
    } areas[] = {{12, {0, 0, 12, 4}, true}, {16, {0, 0, 16, 4}, true}, {19, {3, 1, 8, 3}, false},
                 {40, {8, 0, 24, 4}, false}, {33, {1, 0, 32, 4}, false}};
    // clang-format on
    for (const KindCase &k : KINDS)
        for (const Area &a : areas) {
            ImageHolder image(MakeImage(k.kind, a.width, 4, k.value));
            std::vector<uint8_t> before = PixelBytes(image.get());
            // The flip happens in place, so one record describes the layout of both the earlier
            // and the later bytes.
            q9::ImageRecord record = RecordOf(image.get());
            ASSERT_EQ(q9_FlipLeftRight(image.get(), a.whole ? nullptr : &a.rect), 1);
            std::vector<uint8_t> after = PixelBytes(image.get());
            for (uint32_t y = 0; y < 4; ++y) {
                bool inRows = y >= uint32_t(a.rect.top) && y < uint32_t(a.rect.bottom);
                for (uint32_t x = 0; x < a.width; ++x) {
                    bool inside = inRows && x >= uint32_t(a.rect.left) && x < uint32_t(a.rect.right);
                    // Columns swap around the centre of the rectangle: with left 3 and right 8,
                    // column 3 reads from 3 + 8 - 1 - 3 = 7 and column 5 from itself. Pixels
                    // outside it must be unchanged.
                    uint32_t from = inside ? a.rect.left + a.rect.right - 1 - x : x;
                    ASSERT_EQ(ValueAt(record, after, x, y), ValueAt(record, before, from, y))
                        << "kind " << k.kind << " width " << a.width << " at " << x << "," << y;
                }
            }
            // Twelve pixels fill byte 0 and the high half of byte 1. The pixel loop stops at x =
            // 11 and would not notice a change in the low half.
            if (k.kind == IMAGE_BW && a.width == 12) {  // the padding bits of the last byte stay
                for (uint32_t y = 0; y < 4; ++y)
                    EXPECT_EQ(after[y * record.rowBytes + 1] & 0x0F, before[y * record.rowBytes + 1] & 0x0F);
            }
        }
}

// The odd height gives a row without a partner: row 3 maps to 6 - 3 = 3, while the others change
// places.
TEST(FlipTopBottom, TwiceRestoresAndTheMiddleRowStays) {
    for (const KindCase &k : KINDS) {
        ImageHolder image(MakeImage(k.kind, 13, 7, k.value));
        std::vector<uint8_t> before = PixelBytes(image.get());
        q9::ImageRecord record = RecordOf(image.get());
        ASSERT_EQ(q9_FlipTopBottom(image.get(), nullptr), 1);
        std::vector<uint8_t> once = PixelBytes(image.get());
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(ValueAt(record, once, x, y), ValueAt(record, before, x, 6 - y));
        ASSERT_EQ(q9_FlipTopBottom(image.get(), nullptr), 1);
        // Comparing the raw buffers also covers bytes behind the last pixel of each row.
        EXPECT_EQ(PixelBytes(image.get()), before);
    }
}

TEST(Rotate, AQuarterTurnClockwiseForEveryKind) {
    for (const KindCase &k : KINDS) {
        uint32_t width = k.kind == IMAGE_BW ? 45 : 13, height = k.kind == IMAGE_BW ? 26 : 6;
        ImageHolder image(MakeImage(k.kind, width, height, k.value));
        q9_SetImageXResolution(image.get(), 200);
        q9_SetImageYResolution(image.get(), 100);
        ImageHolder turned(q9_Rotate(image.get(), nullptr));
        ASSERT_TRUE(turned);
        q9::ImageRecord source = RecordOf(image.get()), result = RecordOf(turned.get());
        // Bilevel images turn in blocks of eight by eight, and an incomplete block at the right or
        // bottom is dropped: 45 by 26 becomes 40 by 24 before the turn, so the result is 24 wide
        // and 40 high.
        uint32_t w = k.kind == IMAGE_BW ? width & ~7u : width, h = k.kind == IMAGE_BW ? height & ~7u : height;
        ASSERT_EQ(result.width, h);
        ASSERT_EQ(result.height, w);
        // The resolutions keep their axes and are not exchanged along with width and height.
        EXPECT_EQ(result.xResolution, 200);
        EXPECT_EQ(result.yResolution, 100);
        std::vector<uint8_t> from = PixelBytes(image.get()), to = PixelBytes(turned.get());
        // A source row becomes a column counted from the right. In the 13 by 6 case the top left
        // pixel (0, 0) lands at (5, 0), and (12, 0) at (5, 12).
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(ValueAt(result, to, h - 1 - y, x), ValueAt(source, from, x, y))
                    << k.kind << " " << x << "," << y;
    }
}

TEST(Rotate, ARectangleOfAColourImageAndTheSmallCases) {
    // The pixels are numbered 1 2 3 over 4 5 6, so every position can be told from its value.
    ImageHolder rgb(MakeImage(IMAGE_RGB, 3, 2, [](uint32_t x, uint32_t y) { return y * 3 + x + 1; }));
    ImageHolder turned(q9_Rotate(rgb.get(), nullptr));
    q9::ImageRecord result = RecordOf(turned.get());
    std::vector<uint8_t> to = PixelBytes(turned.get());
    EXPECT_EQ(result.width, 2u);
    EXPECT_EQ(result.height, 3u);
    EXPECT_EQ(ValueAt(result, to, 0, 0), 4u);  // the top row is bottom-left, top-left
    EXPECT_EQ(ValueAt(result, to, 1, 0), 1u);

    ImageHolder bilevel(MakeImage(IMAGE_BW, 13, 10, BitPattern));
    ImageHolder small(q9_Rotate(bilevel.get(), nullptr));
    EXPECT_EQ(q9_GetImageWidth(small.get()), 8u);
    EXPECT_EQ(q9_GetImageHeight(small.get()), 8u);

    ImageHolder grey(MakeImage(IMAGE_GRAY, 9, 9, Pattern));
    // Five columns by two rows turn into two by five. Source (2, 3) is the rectangle's top left
    // and lands at (1, 0); (6, 4) is its bottom right and lands at (0, 4).
    RECT rect{2, 3, 7, 5};
    ImageHolder part(q9_Rotate(grey.get(), &rect));
    ASSERT_TRUE(part);
    q9::ImageRecord partRecord = RecordOf(part.get());
    std::vector<uint8_t> partPixels = PixelBytes(part.get());
    EXPECT_EQ(partRecord.width, 2u);
    EXPECT_EQ(partRecord.height, 5u);
    EXPECT_EQ(ValueAt(partRecord, partPixels, 1, 0), Pattern(2, 3));
    EXPECT_EQ(ValueAt(partRecord, partPixels, 0, 4), Pattern(6, 4));
}

TEST(Geometry, FailuresLeaveTheSourceUntouchedAndLeakNothing) {
    using Flip = int32_t (*)(ImageHandle, const RECT *);
    using Make = ImageHandle (*)(ImageHandle, const RECT *);
    const Flip flips[] = {q9_FlipLeftRight, q9_FlipTopBottom};
    const Make makers[] = {q9_Crop, q9_Rotate};
    for (const KindCase &k : KINDS) {
        ImageHolder image(MakeImage(k.kind, 21, 9, k.value));
        const std::vector<uint8_t> before = PixelBytes(image.get());
        RECT rect{3, 1, 14, 8};
        for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
            for (Make make : makers)
                SweepFaults(fault, [&] {
                    ImageHandle result = make(image.get(), &rect);
                    // The equality works both ways: a fired fault must make the call fail, and
                    // without one the call must succeed.
                    EXPECT_EQ(result == 0, q9win_FaultFired() != FALSE);
                    if (result) q9_DestroyImage(result);
                });
            for (Flip flip : flips)
                SweepFaults(fault, [&] {
                    int32_t done = flip(image.get(), &rect);
                    EXPECT_EQ(done == 0, q9win_FaultFired() != FALSE);
                    // Disarms the fault once the first flip has been judged, so that neither the
                    // restoring flip nor PixelBytes can be hit by it.
                    q9win_FailNth(fault, 0);
                    if (done) {
                        EXPECT_EQ(flip(image.get(), &rect), 1);  // mirrored twice: back as it was
                    }
                    // Holds on both paths: a failed flip changed nothing and a successful one was
                    // undone. The image is shared by all rounds, so each must hand it on in its
                    // first state.
                    EXPECT_EQ(PixelBytes(image.get()), before) << k.kind;
                });
        }
        EXPECT_EQ(PixelBytes(image.get()), before);
    }
}

}  // namespace
