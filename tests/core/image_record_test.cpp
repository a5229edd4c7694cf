/*
 * Checks how images are allocated, read through their getters, changed, copied and destroyed.
 * Images come from q9::AllocateImage, or from MakeImage when pixels and a palette matter, and
 * ImageHolder keeps them for the length of a test. Results are read both through the q9_ functions
 * and straight from the record, so that a getter which narrows a value can be told from a wrong
 * field. The last tests turn to handles that name no image and to copies made while allocations or
 * locks fail.
 */
#include "core/image_record.h"

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Rows are rounded up to a multiple of four bytes: 33 bilevel pixels need 5 bytes and take 8, 5
// RGB pixels need 15 and take 16. The pixel block is four bytes longer than its rows, so that last
// RGB case has 16 * 3 + 4 = 52.
TEST(ImageRecord, RowBytesFollowTheKindAndRoundToFour) {
    struct Case {
        uint32_t kind, width, rowBytes;
    } cases[] = {
        {IMAGE_BW, 1, 4},   {IMAGE_BW, 32, 4},     {IMAGE_BW, 33, 8},  {IMAGE_RGB, 5, 16},
        {IMAGE_RGB, 4, 12}, {IMAGE_CMAP256, 5, 8}, {IMAGE_GRAY, 8, 8}, {IMAGE_16COLOR, 1, 4},
    };
    for (const Case &c : cases) {
        ImageHolder image(q9::AllocateImage(c.width, 3, c.kind));
        ASSERT_TRUE(image);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.rowBytes, c.rowBytes) << "kind " << c.kind << " width " << c.width;
        EXPECT_EQ(GlobalSize(record.hBits), size_t(c.rowBytes) * 3 + 4);
    }
}

// The sizes must be worked out in more than 32 bits. The first row, 0x7FFFFFFF * 3, would wrap to
// 0x7FFFFFFD and look possible; in the second case the 300000-byte row fits and only the product
// with the height is too large.
TEST(ImageRecord, AllocatorRefusesRowsAndBuffersThatDoNotFit) {
    EXPECT_EQ(q9::AllocateImage(0x7FFFFFFFu, 1, IMAGE_RGB), 0u);  // 6 GB row
    EXPECT_EQ(q9::AllocateImage(100000, 100000, IMAGE_RGB), 0u);  // beyond the block limit
    EXPECT_EQ(q9::AllocateImage(10, 10, 2), 0u);                  // not a kind
}

// The height getter keeps the low 16 bits, so 65546 is answered as 10; q9_GetImageFullHeight gives
// the whole number. Bilevel images keep these long shapes small.
TEST(ImageRecord, HeightGetterAnswersSixteenBitsAndWidthThirtyTwo) {
    ImageHolder tall(q9::AllocateImage(1, 65536 + 10, IMAGE_BW));
    ImageHolder wide(q9::AllocateImage(65536 + 10, 1, IMAGE_BW));
    EXPECT_EQ(q9_GetImageHeight(tall.get()), 10u);
    EXPECT_EQ(q9_GetImageWidth(wide.get()), 65546u);
    EXPECT_EQ(q9_GetImageBitsPerPixel(wide.get()), 1u);
}

TEST(ImageRecord, KindColourCountFullHeightAndPaletteGetters) {
    ImageHolder tall(q9::AllocateImage(3, 65536 + 10, IMAGE_16COLOR));
    ASSERT_TRUE(tall);
    EXPECT_EQ(q9_GetImageKind(tall.get()), uint32_t(IMAGE_16COLOR));
    EXPECT_EQ(q9_GetImageFullHeight(tall.get()), 65546u);

    std::vector<RGBQUAD> grey16(16);
    q9::FillGrayRamp(grey16.data(), 16);
    ImageHolder grey(MakeImage(
        IMAGE_GRAY, 2, 2, [](uint32_t x, uint32_t) { return x; }, grey16));
    EXPECT_EQ(q9_GetImageColorCount(grey.get()), 16u);
    // With no buffer the call answers how many entries there are, so a caller can size one. With a
    // buffer it answers how many it copied, the smaller of the capacity and the colour count.
    EXPECT_EQ(q9_GetImagePalette(grey.get(), nullptr, 0), 16u);
    RGBQUAD entries[20] = {};
    entries[5].rgbRed = 0xEE;  // beyond what the capacity lets it copy
    EXPECT_EQ(q9_GetImagePalette(grey.get(), entries, 5), 5u);
    EXPECT_EQ(entries[4].rgbGreen, grey16[4].rgbGreen);
    EXPECT_EQ(entries[5].rgbRed, 0xEE);
    EXPECT_EQ(q9_GetImagePalette(grey.get(), entries, 20), 16u);
    EXPECT_EQ(entries[15].rgbBlue, grey16[15].rgbBlue);

    ImageHolder rgb(q9::AllocateImage(2, 2, IMAGE_RGB));
    EXPECT_EQ(q9_GetImagePalette(rgb.get(), entries, 20), 0u);
}

// Since -1 means read only, it can never be stored, while 0 is an ordinary value that clears the
// resolution. A new image starts at 0.
TEST(ImageRecord, ResolutionSettersReturnThePreviousValueAndMinusOneOnlyReads) {
    ImageHolder image(q9::AllocateImage(4, 4, IMAGE_GRAY));
    EXPECT_EQ(q9_SetImageXResolution(image.get(), 2835), 0);
    EXPECT_EQ(q9_SetImageXResolution(image.get(), -1), 2835);
    EXPECT_EQ(q9_SetImageXResolution(image.get(), 0), 2835);
    EXPECT_EQ(q9_SetImageXResolution(image.get(), -1), 0);
    EXPECT_EQ(q9_SetImageYResolution(image.get(), 72), 0);
    EXPECT_EQ(q9_SetImageYResolution(image.get(), -1), 72);
}

TEST(ImageRecord, CopyCarriesPixelsPaletteAndNameButNotTransparency) {
    std::vector<RGBQUAD> grey16(16);
    q9::FillGrayRamp(grey16.data(), 16);
    ImageHolder source(MakeImage(
        IMAGE_GRAY, 7, 5, [](uint32_t x, uint32_t y) { return (x + y) & 15; }, grey16));
    {
        // The inner block ends the life of this guard before the q9_ functions are called on the
        // same handle.
        q9::LockedBlock<q9::ImageRecord> record(source.get());
        record->flags = q9::FLAG_TRANSPARENT;
        record->transparentIndex = 3;
        record->xResolution = 300;
        std::snprintf(record->name, sizeof record->name, "ramp");
    }
    uint32_t colour = 0;
    // Status 0 means the colour was written, 1 a bad handle, 2 an image without transparency. The
    // 16-step ramp rises by 16, so entry 3 is 48, or 0x30 in each channel, and entry 15 is 240,
    // not 255.
    EXPECT_EQ(q9_GetImageTransparencyColor(source.get(), &colour), 0);
    EXPECT_EQ(colour, 0x303030u);

    ImageHolder copy(q9_CopyImage(source.get()));
    ASSERT_TRUE(copy);
    q9::ImageRecord record = RecordOf(copy.get());
    EXPECT_EQ(record.colorCount, 16u);
    EXPECT_EQ(record.xResolution, 300);
    EXPECT_STREQ(record.name, "ramp");
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.paletteState, 0u);
    EXPECT_EQ(record.palette[15].rgbRed, 240);
    EXPECT_EQ(PixelBytes(copy.get()), PixelBytes(source.get()));
    EXPECT_EQ(q9_GetImageTransparencyColor(copy.get(), &colour), 2);
}

// A stray entry is planted in the source, whose colour count is 0. Were the palette copied
// regardless of the count, the copy would show blue 1 instead of 0.
TEST(ImageRecord, CopyOfAnRgbImageCopiesNoPalette) {
    ImageHolder source(MakeImage(IMAGE_RGB, 3, 2, PhotoPixel));
    { q9::LockedBlock<q9::ImageRecord>(source.get())->palette[0] = RGBQUAD{1, 2, 3, 0}; }
    ImageHolder copy(q9_CopyImage(source.get()));
    q9::ImageRecord record = RecordOf(copy.get());
    EXPECT_EQ(record.colorCount, 0u);
    EXPECT_EQ(record.palette[0].rgbBlue, 0);
    EXPECT_EQ(ToRgb(copy.get()), ToRgb(source.get()));
}

TEST(ImageRecord, BadHandlesFailCleanlyEverywhere) {
    // Nothing is allocated between this destroy and the loop, so the stale number has had no
    // chance to name a new image.
    ImageHandle freed = q9::AllocateImage(2, 2, IMAGE_GRAY);
    ASSERT_EQ(q9_DestroyImage(freed), 1);
    const ImageHandle bad[] = {0, freed, 0x12345678u, 0xFFFFFFFFu};
    for (ImageHandle image : bad) {
        // The 7 is a marker: a failed call must leave the caller's variable as it was.
        uint32_t colour = 7;
        EXPECT_EQ(q9_GetImageWidth(image), 0u);
        EXPECT_EQ(q9_GetImageHeight(image), 0u);
        EXPECT_EQ(q9_GetImageBitsPerPixel(image), 0u);
        EXPECT_EQ(q9_GetImageKind(image), 0u);
        EXPECT_EQ(q9_GetImageColorCount(image), 0u);
        EXPECT_EQ(q9_GetImageFullHeight(image), 0u);
        EXPECT_EQ(q9_GetImagePalette(image, nullptr, 0), 0u);
        EXPECT_EQ(q9_SetImageXResolution(image, 5), 0);
        EXPECT_EQ(q9_GetImageTransparencyColor(image, &colour), 1);
        EXPECT_EQ(colour, 7u);
        EXPECT_EQ(q9_CopyImage(image), 0u);
        EXPECT_EQ(q9_DestroyImage(image), 0);
    }
}

// The source is made before the sweep, so faults strike only the copying. A copy must fail exactly
// when a fault fired, never hand back a half-made image.
TEST(ImageRecord, CopyUnderFailingAllocationsAndLocksLeavesNothingBehind) {
    ImageHolder source(MakeImage(IMAGE_CMAP256, 9, 4, [](uint32_t x, uint32_t y) { return x * y; }));
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
        int failures = SweepFaults(kind, [&] {
            ImageHandle copy = q9_CopyImage(source.get());
            if (q9win_FaultFired())
                EXPECT_EQ(copy, 0u);
            else
                EXPECT_NE(copy, 0u);
            if (copy) q9_DestroyImage(copy);
        });
        // An image is a record block and a separate pixel block, so copying has at least two
        // places to fail for either kind of fault.
        EXPECT_GE(failures, 2);
    }
}

}  // namespace
