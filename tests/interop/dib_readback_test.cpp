// Every DIB the library makes, of every kind of image its own calls make,
// reads back through every call that takes a DIB: the copy, the header and
// rows apart, the converting call and the clipboard.
#include <cstring>
#include <string>
#include <vector>

#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "interop_support.h"
#include "q9test.h"

using namespace q9test;
using interoptest::BlockBytes;
using interoptest::BlockOf;
using interoptest::Le32;

namespace {

using DibReadBack = interoptest::ClearedClipboard;

std::string Reason() {
    char reason[256] = "";
    q9_GetErrorReason(reason, sizeof reason);
    return reason;
}

constexpr uint32_t WIDTH = 13, HEIGHT = 5;  // odd: 4-bit rows end in half a byte

uint32_t Index(uint32_t x, uint32_t y) { return (x * 7 + y * 13 + (x * y) % 5) & 0xFF; }

ImageHandle Photo() { return MakeImage(IMAGE_RGB, WIDTH, HEIGHT, PhotoPixel); }

// A 4-bit BMP file whose 16 colours are grey reads as a grey image of 16
// colours.
ImageHandle SixteenGreysReadFromABmpFile() {
    std::vector<RGBQUAD> greys(16);
    for (uint8_t i = 0; i < 16; ++i) greys[i] = RGBQUAD{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i), 0};
    ImageHolder image(MakeImage(
        IMAGE_16COLOR, WIDTH, HEIGHT, [](uint32_t x, uint32_t y) { return Index(x, y) & 15; }, greys));
    TempDir dir;
    const std::string path = dir.File("greys.bmp");
    if (q9_WriteImageFile(image.get(), path.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP16)) != 0) return 0;
    return q9_ReadImageFile(path.c_str());
}

// The images the table goes over: each kind, with the colour counts the
// library's own calls give them.
struct Source {
    const char *name;
    uint32_t kind;
    uint32_t colorCount;  // what the call that makes it gives
    ImageHandle (*make)();
};
const Source SOURCES[] = {
    {"256 colours", IMAGE_CMAP256, 256, [] { return MakeImage(IMAGE_CMAP256, WIDTH, HEIGHT, Index); }},
    {"40 colours", IMAGE_CMAP256, 40,
     [] {
         std::vector<RGBQUAD> colors(40);
         for (uint8_t i = 0; i < 40; ++i) colors[i] = RGBQUAD{i, uint8_t(6 * i), uint8_t(255 - i), 0};
         return MakeImage(
             IMAGE_CMAP256, WIDTH, HEIGHT, [](uint32_t x, uint32_t y) { return Index(x, y) % 40; }, colors);
     }},
    {"quantized photo", IMAGE_CMAP256, 256, [] { return q9_RGBToCMap256(ImageHolder(Photo()).get(), 3); }},
    {"16 colours", IMAGE_16COLOR, 16,
     [] { return MakeImage(IMAGE_16COLOR, WIDTH, HEIGHT, [](uint32_t x, uint32_t y) { return Index(x, y) & 15; }); }},
    {"16-colour conversion", IMAGE_16COLOR, 256, [] { return q9_ConvertTo16Color(ImageHolder(Photo()).get(), 3); }},
    {"grey", IMAGE_GRAY, 256, [] { return MakeImage(IMAGE_GRAY, WIDTH, HEIGHT, Index); }},
    {"grey conversion", IMAGE_GRAY, 256, [] { return q9_ConvertToGray(ImageHolder(Photo()).get()); }},
    {"16 greys from a file", IMAGE_GRAY, 16, SixteenGreysReadFromABmpFile},
    {"photo", IMAGE_RGB, 0, Photo},
    {"bilevel", IMAGE_BW, 2,
     [] { return MakeImage(IMAGE_BW, WIDTH, HEIGHT, [](uint32_t x, uint32_t y) { return (x + 2 * y) % 3 == 0; }); }},
    {"bilevel conversion", IMAGE_BW, 2, [] { return q9_ConvertToBW(ImageHolder(Photo()).get(), 3); }},
};

// The calls that make a DIB of an image.  Each gives a new block the test
// owns, or 0.
enum Maker { COPY_IMAGE_TO_DIB, CONVERT_IMAGE_TO_DIB, COPY_IMAGE_TO_CLIPBOARD };
const char *const MAKER_NAMES[] = {"q9_CopyImageToDIB", "q9_ConvertImageToDIB", "q9_CopyImageToClipboard"};

HGLOBAL MakeDib(Maker maker, const Source &source, ImageHandle image) {
    switch (maker) {
    case COPY_IMAGE_TO_DIB: return q9_CopyImageToDIB(image, nullptr);
    case CONVERT_IMAGE_TO_DIB: {
        // An image of its own, made as the source was (a copy would not keep
        // the grey image's own palette: copies go out with the grey ramp).
        ImageHolder own(source.make());
        HGLOBAL dib = q9_ConvertImageToDIB(own.get(), nullptr);
        if (dib) own.Release();  // the image went into the DIB
        return dib;
    }
    case COPY_IMAGE_TO_CLIPBOARD: {
        if (q9_CopyImageToClipboard(image, 0) != 0 || !OpenClipboard(0)) return 0;
        HGLOBAL held = GetClipboardData(CF_DIB);
        HGLOBAL dib = held ? BlockOf(BlockBytes(held)) : 0;
        CloseClipboard();
        return dib;
    }
    }
    return 0;
}

// The calls that take one.  Each is handed its own copy of the DIB.
enum Reader { COPY_DIB_TO_IMAGE, COPY_BMI_AND_BITS_TO_IMAGE, CONVERT_DIB_TO_IMAGE, GET_IMAGE_FROM_CLIPBOARD };
const char *const READER_NAMES[] = {"q9_CopyDIBToImage", "q9_CopyBmiAndBitsToImage", "q9_ConvertDIBToImage",
                                    "q9_GetImageFromClipboard"};

ImageHandle ReadDib(Reader reader, const std::vector<uint8_t> &bytes) {
    switch (reader) {
    case COPY_DIB_TO_IMAGE: {
        HGLOBAL dib = BlockOf(bytes);
        ImageHandle image = q9_CopyDIBToImage(dib, nullptr);
        GlobalFree(dib);
        return image;
    }
    case COPY_BMI_AND_BITS_TO_IMAGE: {
        // The rows start after the colour table the header counts, as a
        // program holding the two apart finds them.
        const uint32_t bits = bytes[14];
        const uint32_t entries = Le32(bytes, 32) ? Le32(bytes, 32) : bits <= 8 ? 1u << bits : 0;
        const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 40 + 4 * entries);
        const std::vector<uint8_t> rows(bytes.begin() + 40 + 4 * entries, bytes.end());
        return q9_CopyBmiAndBitsToImage(reinterpret_cast<const BITMAPINFO *>(header.data()), rows.data(), nullptr);
    }
    case CONVERT_DIB_TO_IMAGE: {
        HGLOBAL dib = BlockOf(bytes);
        ImageHandle image = q9_ConvertDIBToImage(dib, nullptr);
        if (!image) GlobalFree(dib);  // on success the image owns it
        return image;
    }
    case GET_IMAGE_FROM_CLIPBOARD: {
        if (!OpenClipboard(0)) return 0;
        EmptyClipboard();
        SetClipboardData(CF_DIB, BlockOf(bytes));
        CloseClipboard();
        return q9_GetImageFromClipboard(0);
    }
    }
    return 0;
}

// 1-bit bitmaps are taken only by the copying calls: the converting call
// cannot widen them in place, and the clipboard does not take them.
bool RefusesOneBit(Reader reader) { return reader == CONVERT_DIB_TO_IMAGE || reader == GET_IMAGE_FROM_CLIPBOARD; }

TEST_F(DibReadBack, EveryDibTheLibraryMakesReadsBackThroughEveryCallThatTakesItsBitCount) {
    // The colour quantizer keeps its node pool and error rows for the next
    // call: let it build them once, and count them as the library's.
    const uint32_t start = q9win_LiveBlockCount();
    ImageHolder(q9_RGBToCMap256(ImageHolder(Photo()).get(), 3));
    ExpectKept(int(q9win_LiveBlockCount() - start));
    for (const Source &source : SOURCES) {
        ImageHolder image(source.make());
        ASSERT_TRUE(image) << source.name;
        const q9::ImageRecord record = RecordOf(image.get());
        ASSERT_EQ(record.kind, source.kind) << source.name;
        ASSERT_EQ(record.colorCount, source.colorCount) << source.name;
        const RgbPixels want = ToRgb(image.get());

        for (Maker maker : {COPY_IMAGE_TO_DIB, CONVERT_IMAGE_TO_DIB, COPY_IMAGE_TO_CLIPBOARD}) {
            SCOPED_TRACE(std::string(source.name) + " through " + MAKER_NAMES[maker]);
            HGLOBAL dib = MakeDib(maker, source, image.get());
            if (maker == CONVERT_IMAGE_TO_DIB && source.kind == IMAGE_BW) {
                // It hands over only 8- and 24-bit pixel blocks.
                EXPECT_EQ(dib, 0u);
                continue;
            }
            ASSERT_NE(dib, 0u);
            const std::vector<uint8_t> bytes = BlockBytes(dib);
            GlobalFree(dib);
            ASSERT_GE(bytes.size(), 40u);
            const uint32_t bitCount = bytes[14];

            for (Reader reader :
                 {COPY_DIB_TO_IMAGE, COPY_BMI_AND_BITS_TO_IMAGE, CONVERT_DIB_TO_IMAGE, GET_IMAGE_FROM_CLIPBOARD}) {
                SCOPED_TRACE(READER_NAMES[reader]);
                ImageHolder back(ReadDib(reader, bytes));
                if (bitCount == 1 && RefusesOneBit(reader)) {
                    EXPECT_FALSE(back);
                    EXPECT_NE(Reason().find("1-bit bitmap"), std::string::npos) << Reason();
                    continue;
                }
                ASSERT_TRUE(back) << Reason();
                EXPECT_EQ(FirstDifference(ToRgb(back.get()), want), "");
            }
        }
        Clear();
    }
}

TEST_F(DibReadBack, AColourTableLongerThanTheBitCountNeedsGivesItsFirstEntriesAndIsSkipped) {
    // A 4-bit DIB of 3 x 2 with 256 colours, 1-bit of 9 x 2 with 4: the rows
    // follow the whole table, the image takes the entries its pixels index.
    struct Case {
        uint32_t bitCount, width, colorsUsed;
        std::vector<uint8_t> rows;   // bottom row first, 4 bytes each
        std::vector<uint32_t> want;  // top row first, 0xRRGGBB
    };
    auto colour = [](uint32_t i) { return RGBQUAD{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0}; };
    auto rgb = [&](uint32_t i) { return uint32_t(255 - i) << 16 | uint32_t(uint8_t(i * 3)) << 8 | uint8_t(i); };
    const Case cases[] = {
        {4, 3, 256, {0x12, 0x30, 0, 0, 0xFE, 0xD0, 0, 0}, {rgb(15), rgb(14), rgb(13), rgb(1), rgb(2), rgb(3)}},
        {1,
         9,
         4,
         {0x80, 0x80, 0, 0, 0x01, 0x00, 0, 0},
         {rgb(0), rgb(0), rgb(0), rgb(0), rgb(0), rgb(0), rgb(0), rgb(1), rgb(0), rgb(1), rgb(0), rgb(0), rgb(0),
          rgb(0), rgb(0), rgb(0), rgb(0), rgb(1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bitCount);
        std::vector<uint8_t> bytes(40 + 4 * c.colorsUsed, 0);
        bytes[0] = 40, bytes[4] = uint8_t(c.width), bytes[8] = 2, bytes[12] = 1, bytes[14] = uint8_t(c.bitCount);
        bytes[32] = uint8_t(c.colorsUsed), bytes[33] = uint8_t(c.colorsUsed >> 8);
        for (uint32_t i = 0; i < c.colorsUsed; ++i) {
            const RGBQUAD entry = colour(i);
            std::memcpy(&bytes[40 + 4 * i], &entry, 4);
        }
        bytes.insert(bytes.end(), c.rows.begin(), c.rows.end());
        const RgbPixels want =
            MakeRgbPixels(c.width, 2, [&](uint32_t x, uint32_t y) { return c.want[y * c.width + x]; });
        for (Reader reader :
             {COPY_DIB_TO_IMAGE, COPY_BMI_AND_BITS_TO_IMAGE, CONVERT_DIB_TO_IMAGE, GET_IMAGE_FROM_CLIPBOARD}) {
            if (c.bitCount == 1 && RefusesOneBit(reader)) continue;
            SCOPED_TRACE(READER_NAMES[reader]);
            ImageHolder back(ReadDib(reader, bytes));
            ASSERT_TRUE(back) << Reason();
            EXPECT_EQ(FirstDifference(ToRgb(back.get()), want), "");
        }
    }
}

}  // namespace
