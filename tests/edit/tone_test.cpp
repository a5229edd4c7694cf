// Negative, the HSB adjustments and contrast.
#include <cstdint>
#include <functional>

#include "core/scope_guards.h"
#include "edit/hsb.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Channels are int rather than bytes, so that sums of them and values streamed into a failure
// message are plain numbers.
struct Rgb {
    int r, g, b;
};

// Converts the whole image on each call, so palette kinds are seen as colours too. The converted
// rows have no gaps, three bytes per pixel with red first; x and y must lie inside the image.
Rgb PixelOf(ImageHandle image, uint32_t x, uint32_t y) {
    RgbPixels pixels = ToRgb(image);
    const uint8_t *p = &pixels.rgb[(size_t(y) * pixels.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Makes a one-row image with colors[x] at column x, written 0xRRGGBB: 0xC86432 is (200, 100, 50).
// A test can then look up a colour by its place in the list.
ImageHandle Swatch(const std::vector<uint32_t> &colors) {
    return MakeImage(IMAGE_RGB, uint32_t(colors.size()), 1, [&](uint32_t x, uint32_t) { return colors[x]; });
}

TEST(Hsb, PrimaryColoursSitAtTheirHues) {
    // Hue is in degrees, saturation and brightness run to 255, and brightness is the largest
    // channel. Yellow lies halfway between red at 0 and green at 120. Colours with saturation 0
    // have no hue: the grey row expects HUE_UNDEFINED, the black one -1.
    struct Case {
        Rgb colour;
        int hue, saturation, brightness;
    } cases[] = {{{255, 0, 0}, 0, 255, 255},
                 {{0, 255, 0}, 120, 255, 255},
                 {{0, 0, 255}, 240, 255, 255},
                 {{255, 255, 0}, 60, 255, 255},
                 {{128, 128, 128}, q9::HUE_UNDEFINED, 0, 128},
                 {{0, 0, 0}, -1, 0, 0}};
    for (const Case &c : cases) {
        q9::Hsb hsb = q9::RgbToHsb(c.colour.r, c.colour.g, c.colour.b);
        EXPECT_EQ(hsb.hue, c.hue) << c.colour.r << "," << c.colour.g << "," << c.colour.b;
        EXPECT_EQ(hsb.saturation, c.saturation);
        EXPECT_EQ(hsb.brightness, c.brightness);
    }
}

TEST(SetHue, ShiftsTurnPrimariesAndAFullTurnChangesNothing) {
    ImageHolder image(Swatch({0xFF0000, 0x00FF00, 0xC86432}));
    ASSERT_EQ(q9_SetHue(image.get(), 120), 1);
    // A third of a turn moves red (0) to green (120) and green to blue (240). Channels cannot be
    // negative, so a sum of 0 below proves both are 0.
    Rgb red = PixelOf(image.get(), 0, 0), green = PixelOf(image.get(), 1, 0);
    EXPECT_EQ(red.g, 255);
    EXPECT_EQ(red.r + red.b, 0);
    EXPECT_EQ(green.b, 255);
    EXPECT_EQ(green.r + green.g, 0);

    // Whole turns in either direction must act like a shift of 0; the negative one checks that the
    // hue is brought back into range from below as well.
    for (int32_t shift : {0, 360, 720, -720}) {
        ImageHolder again(Swatch({0xFF0000, 0xC86432}));
        ASSERT_EQ(q9_SetHue(again.get(), shift), 1);
        Rgb r = PixelOf(again.get(), 0, 0), o = PixelOf(again.get(), 1, 0);
        EXPECT_EQ(r.r, 255) << shift;
        EXPECT_EQ(r.g + r.b, 0) << shift;
        // The round trip is not exact: (200, 100, 50) comes back as (200, 99, 50).
        EXPECT_EQ(o.r, 200) << shift;
        EXPECT_EQ(o.g, 99) << shift;
        EXPECT_EQ(o.b, 50) << shift;
    }
}

TEST(SetHsb, GreysStayGreyAndSaturationDownToZeroGreysEverything) {
    ImageHolder greys(Swatch({0x101010, 0x808080, 0xF0F0F0}));
    ASSERT_EQ(q9_SetHSB(greys.get(), 77, 50, 20), 1);
    // A grey has no hue, so the shift of 77 and the added saturation of 50 must not tint it; just
    // the brightness counts. 0xF0 + 20 is 260, which is held at 255.
    const int expected[] = {0x10 + 20, 0x80 + 20, 255};
    for (uint32_t x = 0; x < 3; ++x) {
        Rgb p = PixelOf(greys.get(), x, 0);
        EXPECT_EQ(p.r, expected[x]);
        EXPECT_EQ(p.g, expected[x]);
        EXPECT_EQ(p.b, expected[x]);
    }
    ImageHolder colors(Swatch({0xC86432, 0x2040F0}));
    // Taking away 255 brings any saturation to 0. What remains is the brightness, the largest
    // channel, in all three: (200, 100, 50) becomes 200 throughout, and 0x2040F0 becomes 0xF0.
    ASSERT_EQ(q9_SetSaturation(colors.get(), -255), 1);
    Rgb a = PixelOf(colors.get(), 0, 0), b = PixelOf(colors.get(), 1, 0);
    EXPECT_EQ(a.r, 200);
    EXPECT_EQ(a.g, 200);
    EXPECT_EQ(a.b, 200);
    EXPECT_EQ(b.g, 0xF0);
    EXPECT_EQ(b.r, 0xF0);
}

TEST(SetHsb, PaletteImagesChangeTheirPaletteAndOtherKindsAreRefused) {
    ImageHolder grey(MakeImage(IMAGE_GRAY, 4, 1, [](uint32_t x, uint32_t) { return x * 60; }));
    std::vector<uint8_t> pixels = PixelBytes(grey.get());
    ASSERT_EQ(q9_SetBrightness(grey.get(), 10), 1);
    EXPECT_EQ(PixelBytes(grey.get()), pixels);
    EXPECT_EQ(RecordOf(grey.get()).palette[0].rgbRed, 10);
    // 250 + 10 would be 260, so the entry stops at 255. The entry is changed although no pixel of
    // this image uses it: the pixels are 0, 60, 120 and 180.
    EXPECT_EQ(RecordOf(grey.get()).palette[250].rgbGreen, 255);
    for (uint32_t kind : {IMAGE_16COLOR, IMAGE_BW}) {
        ImageHolder refused(MakeImage(kind, 4, 1, [](uint32_t x, uint32_t) { return x & 1; }));
        EXPECT_EQ(q9_SetHSB(refused.get(), 10, 10, 10), 0) << kind;
    }
    EXPECT_EQ(q9_SetHue(0, 10), 0);
}

TEST(Negative, TwiceRestoresAndPaletteImagesChangeOnlyThePalette) {
    for (uint32_t kind : {IMAGE_BW, IMAGE_RGB, IMAGE_CMAP256, IMAGE_GRAY, IMAGE_16COLOR}) {
        ImageHolder image(MakeImage(kind, 13, 3, [&](uint32_t x, uint32_t y) {
            return kind == IMAGE_RGB ? PhotoPixel(x, y) : kind == IMAGE_BW ? (x + y) & 1 : (x * 5 + y) & 15;
        }));
        RgbPixels before = ToRgb(image.get());
        std::vector<uint8_t> bytes = PixelBytes(image.get());
        // The answer is 0 on success, and the export table of the bad image tests expects 0 for an
        // unusable image too, so it proves little by itself; the colours checked next do.
        ASSERT_EQ(q9_Negative(image.get()), 0);
        RgbPixels once = ToRgb(image.get());
        for (size_t i = 0; i < before.rgb.size(); ++i) ASSERT_EQ(once.rgb[i], 255 - before.rgb[i]) << kind << " " << i;
        // RGB images have no palette to change, so their bytes do differ after the call. For the
        // three kinds left here, the indexes must be the same and the new colours come from the
        // palette alone.
        if (kind != IMAGE_BW && kind != IMAGE_RGB) {
            EXPECT_EQ(PixelBytes(image.get()), bytes);
        }
        // 255 - (255 - v) is v for each channel, so the second call restores the colours without
        // rounding loss.
        ASSERT_EQ(q9_Negative(image.get()), 0);
        EXPECT_EQ(ToRgb(image.get()), before);
    }
}

TEST(SetContrast, TablesForRaisedLoweredAndNeutralContrast) {
    // The raised rows fit (v - c) * 256 / (256 - 2c), held within 0 to 255: at 64, value 100 gives
    // 72, 191 gives 254, and 192 gives 256, cut to 255. The lowered rows fit c + v * (256 - 2c) /
    // 256 with c the amount taken away: at -64, value 255 gives 64 + 127 = 191. The row for 1000
    // fits a contrast of 127, where 128 gives 128 and 129 already reaches the top.
    struct Case {
        int32_t contrast;
        std::vector<std::pair<int, int>> mapping;
    } cases[] = {
        {0, {{0, 0}, {1, 1}, {100, 100}, {255, 255}}},
        {64, {{0, 0}, {64, 0}, {65, 2}, {100, 72}, {191, 254}, {192, 255}, {255, 255}}},
        {-127, {{0, 127}, {127, 127}, {128, 128}, {255, 128}}},
        {-64, {{0, 64}, {255, 191}}},
        {1000, {{126, 0}, {127, 0}, {128, 128}, {129, 255}}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> values;
        // The factor repeats the value in all three channels: 100 becomes 0x646464.
        for (auto &m : c.mapping) values.push_back(uint32_t(m.first) * 0x010101u);
        ImageHolder image(Swatch(values));
        ASSERT_EQ(q9_SetContrast(image.get(), c.contrast), 0);
        for (size_t x = 0; x < c.mapping.size(); ++x) {
            Rgb p = PixelOf(image.get(), uint32_t(x), 0);
            EXPECT_EQ(p.r, c.mapping[x].second) << "contrast " << c.contrast << " of " << c.mapping[x].first;
            EXPECT_EQ(p.b, c.mapping[x].second);
        }
    }
    ImageHolder bilevel(MakeImage(IMAGE_BW, 8, 1, [](uint32_t x, uint32_t) { return x & 1; }));
    // Unlike the HSB calls, this one answers 0 for success: 2 is its answer for a bilevel image,
    // and 1, below, for a null handle.
    EXPECT_EQ(q9_SetContrast(bilevel.get(), 64), 2);
    ImageHolder grey(MakeImage(IMAGE_GRAY, 4, 1, [](uint32_t x, uint32_t) { return x; }));
    std::vector<uint8_t> pixels = PixelBytes(grey.get());
    EXPECT_EQ(q9_SetContrast(grey.get(), 64), 0);  // through the palette; pixels stay
    EXPECT_EQ(RecordOf(grey.get()).palette[100].rgbRed, 72);
    EXPECT_EQ(PixelBytes(grey.get()), pixels);
    EXPECT_EQ(q9_SetContrast(0, 64), 1);
}

// Shifts and contrasts at the ends of their range act as the largest ones
// that still mean something: the clamps, a turn reduced modulo 360.
TEST(ToneAdjustments, ExtremeArgumentsActAsTheLargestMeaningfulOnes) {
    using Adjust = std::function<int32_t(ImageHandle, int32_t)>;
    // Each row pairs an argument at the end of the int32_t range with a moderate one that must
    // give the same image. The function object lets exports and the lambda for q9_SetHSB share one
    // table.
    struct Case {
        const char *name;
        Adjust adjust;
        int32_t extreme, equivalent;
    };
    const Adjust brightness = q9_SetBrightness, saturation = q9_SetSaturation, hue = q9_SetHue,
                 contrast = q9_SetContrast;
    const Adjust hsbBrightness = [](ImageHandle i, int32_t v) { return q9_SetHSB(i, 0, 0, v); };
    // INT32_MIN has no positive counterpart in 32 bits, so an adjustment that negated it before
    // clamping would overflow. The remainder keeps the sign of the dividend: the two hue rows come
    // to 127 and -128 degrees.
    const Case cases[] = {
        {"brightness up", brightness, INT32_MAX, 255},     {"brightness down", brightness, INT32_MIN, -255},
        {"saturation up", saturation, INT32_MAX, 255},     {"saturation down", saturation, INT32_MIN, -255},
        {"HSB brightness", hsbBrightness, INT32_MAX, 255}, {"hue forward", hue, INT32_MAX, INT32_MAX % 360},
        {"hue back", hue, INT32_MIN, INT32_MIN % 360},     {"contrast up", contrast, INT32_MAX, 127},
        {"contrast down", contrast, INT32_MIN, -127},
    };
    // RGB takes the way through the pixels, IMAGE_CMAP256 the way through the palette.
    for (uint32_t kind : {IMAGE_RGB, IMAGE_CMAP256}) {
        ImageHolder image(MakeImage(kind, 23, 3, [&](uint32_t x, uint32_t y) {
            return kind == IMAGE_RGB ? PhotoPixel(x * 11, y * 37) : (x * 11 + y) & 255;
        }, kind == IMAGE_RGB ? std::vector<RGBQUAD>{} : [] {
            std::vector<RGBQUAD> palette(256);
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = PhotoPixel(i * 3, i);
                // RGBQUAD stores blue first, which is the low byte of a 0xRRGGBB colour.
                palette[i] = RGBQUAD{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            }
            return palette;
        }()));
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Each case starts from two fresh copies, so adjustments do not pile up and image
            // stays the original to compare with.
            ImageHolder extreme(q9_CopyImage(image.get())), equivalent(q9_CopyImage(image.get()));
            ASSERT_TRUE(extreme && equivalent);
            // The answers are compared with each other, not with a constant, because success is 0
            // for contrast and 1 for the HSB calls.
            EXPECT_EQ(c.adjust(extreme.get(), c.extreme), c.adjust(equivalent.get(), c.equivalent));
            EXPECT_EQ(FirstDifference(ToRgb(extreme.get()), ToRgb(equivalent.get())), "") << "kind " << kind;
            // Without this, an adjustment that ignored both arguments would pass as equal.
            EXPECT_NE(FirstDifference(ToRgb(extreme.get()), ToRgb(image.get())), "") << "kind " << kind;
        }
    }
}

TEST(ToneAdjustments, TheHsbCacheFailingLeavesTheImageAlone) {
    ImageHolder image(MakeImage(IMAGE_RGB, 17, 5, PhotoPixel));
    RgbPixels before = ToRgb(image.get());
    q9win_FailNth(Q9WIN_FAULT_ALLOC, 1);
    // The answer is still 1 although nothing was adjusted, so a caller cannot tell this failure
    // from the return value. The fired flag shows that the allocation was really reached.
    EXPECT_EQ(q9_SetHSB(image.get(), 40, 10, 10), 1);
    EXPECT_TRUE(q9win_FaultFired());
    EXPECT_EQ(ToRgb(image.get()), before);
    // Locks are counted from here: the first one succeeds and the second fails, which gives answer
    // 3.
    q9win_FailNth(Q9WIN_FAULT_LOCK, 2);  // the pixel rows
    EXPECT_EQ(q9_SetContrast(image.get(), 30), 3);
    EXPECT_EQ(ToRgb(image.get()), before);
}

TEST(ToneAdjustments, UnderFailuresEveryKindEndsUnchangedOrFullyAdjusted) {
    using Adjust = std::function<void(ImageHandle)>;
    const Adjust adjustments[] = {[](ImageHandle i) { q9_SetHSB(i, 30, 20, 10); },
                                  [](ImageHandle i) { q9_SetContrast(i, 20); }, [](ImageHandle i) { q9_Negative(i); }};
    for (uint32_t kind : {IMAGE_BW, IMAGE_RGB, IMAGE_CMAP256, IMAGE_GRAY, IMAGE_16COLOR}) {
        ImageHolder image(MakeImage(kind, 19, 4, [&](uint32_t x, uint32_t y) {
            return kind == IMAGE_RGB ? PhotoPixel(x, y) : kind == IMAGE_BW ? (x + y) & 1 : (x * 3 + y) & 15;
        }));
        const RgbPixels before = ToRgb(image.get());
        for (const Adjust &adjust : adjustments) {
            // Adjusted before a fault is set, so it holds the complete result that the swept runs
            // are measured against.
            ImageHolder reference(q9_CopyImage(image.get()));
            adjust(reference.get());
            const RgbPixels adjusted = ToRgb(reference.get());
            for (int fault : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK})
                SweepFaults(fault, [&] {
                    // The copy is made under the fault too and may fail itself; then there is
                    // nothing to adjust in this pass.
                    ImageHolder work(q9_CopyImage(image.get()));
                    if (!work) return;
                    adjust(work.get());
                    q9win_FailNth(fault, 0);  // look at the result without further faults
                    RgbPixels after = ToRgb(work.get());
                    // An image with some rows or palette entries adjusted and others not would
                    // match neither side.
                    EXPECT_TRUE(after == before || after == adjusted) << "kind " << kind;
                });
        }
    }
}

}  // namespace
