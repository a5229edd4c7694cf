// Writing TIFF in every variant: libtiff (through tiffinfo and netpbm's
// tifftopnm) and our own reader see exactly the pixels we wrote.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_tags.h"
#include "formats/tiff/tiff_write.h"
#include "q9test.h"
#include "tiff_peer_tools.h"
#include "write_faults.h"

namespace {

using q9test::ImageHolder;
using q9test::RgbPixels;
using namespace q9::tiff;

// RGBQUAD holds blue, green, red and a reserved byte in that order, so the third number in the
// initialisers below is red: {0, 0, 255, 0} is pure red.
const RGBQUAD BLACK{0, 0, 0, 0};
const RGBQUAD WHITE{255, 255, 255, 0};

// Packs the file format above the low byte and the depth code into it, the form q9_WriteImageFile
// takes here.
uint32_t TiffType(uint32_t depth) { return (FORMAT_TIF << 8) | depth; }

// A hash of the coordinates instead of a random generator: the same pixel gets the same value on
// every run, so a failure can be repeated and an expected image rebuilt. Unsigned arithmetic
// wraps, so the overflowing products are well defined.
uint32_t Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Grey content with flat stretches (PackBits runs of 2 to 300, across the
// 128-byte limits) and noisy stretches (literal runs longer than 128).
uint32_t GreyPixel(uint32_t x, uint32_t y) {
    // The row number picks the pattern, so four rows in a row cover all of them. Row type 0 is one
    // run as wide as the image, 400 pixels in the widest PackBits case, which has to be split into
    // several packets.
    switch (y % 4) {
    case 0: return 200;
    case 1: return Noise(x, y) & 0xFF;
    // From the left: a run of 129, one more than a packet holds, then a run of 2, then 128 noisy
    // pixels (131 to 258), then 30 to the right edge. An image must be wider than 259 to reach the
    // last part; at width 37 the row is all tens.
    case 2: return x < 129 ? 10 : x < 131 ? 20 : x < 259 ? Noise(x, y) & 0xFF : 30;
    // Steps whose width changes with the row: 4 pixels in row 3, 1 in row 7, 5 in row 11. The
    // product is taken before the mask, so x = 30 in row 3 gives 7 * 37 = 259, which wraps to 3.
    default: return (x / (1 + y % 7)) * 37 & 0xFF;
    }
}

// Index 0 is white and index 255 black. The cases using it still expect min-is-black and the
// pixels seen through the palette, so the writer has to store 255 - index and cannot copy the
// indices.
std::vector<RGBQUAD> InvertedGreyRamp() {
    std::vector<RGBQUAD> p(256);
    for (int i = 0; i < 256; ++i) p[i] = RGBQUAD{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
    return p;
}

// One row of the table that both the read-back test and the fault sweep go through, so a variant
// added to Variants() is covered by both.
struct VariantCase {
    const char *name;
    uint32_t depth;
    // Matters to the G4 rows, where it decides the expected photometric; the other rows just carry
    // true.
    bool whiteIsZeroForG4;  // TIFF option 2
    // A factory, not an image: each test builds the picture when it reaches the case and owns the
    // handle through an ImageHolder.
    std::function<ImageHandle()> make;
    const char *compression;  // as tiffinfo names it
    const char *photometric;
};

ImageHandle Grey(uint32_t width, uint32_t height, const std::vector<RGBQUAD> &palette = {}) {
    return q9test::MakeImage(IMAGE_GRAY, width, height, GreyPixel, palette);
}

// Bit 7 of the hash becomes the lowest bit; the bits above it stay in the result.
uint32_t NoiseBit(uint32_t x, uint32_t y) { return Noise(x, y) >> 7; }

// Uncompressed bilevel files take their photometric from the palette order, G3 is min-is-white for
// either order, and G4 follows the option whatever the palette. The widths leave partial bytes at
// the row end: 37 pixels is 4 bytes and 5 bits, 1733 is 216 bytes and 5 bits, and 37 four-bit
// samples end on half a byte.
std::vector<VariantCase> Variants() {
    return {
        {"gray4", DEPTH_GRAY4, true, [] { return Grey(37, 9); }, "None", "min-is-black"},
        {"gray8", DEPTH_GRAY8, true, [] { return Grey(37, 9); }, "None", "min-is-black"},
        {"gray8 inverted palette", DEPTH_GRAY8, true, [] { return Grey(37, 9, InvertedGreyRamp()); }, "None",
         "min-is-black"},
        {"gray8-packbits", DEPTH_GRAY8_PACKED, true, [] { return Grey(400, 12); }, "PackBits", "min-is-black"},
        {"gray8-packbits inverted palette", DEPTH_GRAY8_PACKED, true, [] { return Grey(300, 4, InvertedGreyRamp()); },
         "PackBits", "min-is-black"},
        {"cmap256", DEPTH_CMAP256, true,
         [] {
             // Indices count on from row to row because 37 is the image width. The 333 pixels run
             // from 0 to 255 and then from 0 to 76, so every palette entry is used.
             return q9test::MakeImage(IMAGE_CMAP256, 37, 9, [](uint32_t x, uint32_t y) { return (x + 37 * y) & 0xFF; });
         },
         "None", "palette color"},
        {"cmap256 from 16 colours", DEPTH_CMAP256, true,
         [] { return q9test::MakeImage(IMAGE_16COLOR, 21, 5, [](uint32_t x, uint32_t y) { return (x + y) % 16; }); },
         "None", "palette color"},
        {"rgb24", DEPTH_RGB24, true, [] { return q9test::MakeImage(IMAGE_RGB, 37, 9, q9test::PhotoPixel); }, "None",
         "RGB color"},
        {"bw black first", DEPTH_BW, true, [] { return q9test::MakeInkImage(IMAGE_BW, 37, 9, true); }, "None",
         "min-is-black"},
        {"bw white first", DEPTH_BW, true, [] { return q9test::MakeInkImage(IMAGE_BW, 37, 9, false); }, "None",
         "min-is-white"},
        {"bw from 8-bit indices", DEPTH_BW, true, [] { return q9test::MakeInkImage(IMAGE_CMAP256, 37, 9, false); },
         "None", "min-is-white"},
        {"bw-g3 black first", DEPTH_BW_G3, true, [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, true); },
         "CCITT Group 3", "min-is-white"},
        {"bw-g3 white first", DEPTH_BW_G3, true, [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, false); },
         "CCITT Group 3", "min-is-white"},
        {"bw-g3 from 8-bit indices", DEPTH_BW_G3, true, [] { return q9test::MakeInkImage(IMAGE_CMAP256, 45, 6, true); },
         "CCITT Group 3", "min-is-white"},
        {"bw-g4 black first, white is zero", DEPTH_BW_G4, true,
         [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, true); }, "CCITT Group 4", "min-is-white"},
        {"bw-g4 white first, white is zero", DEPTH_BW_G4, true,
         [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, false); }, "CCITT Group 4", "min-is-white"},
        {"bw-g4 black first, black is zero", DEPTH_BW_G4, false,
         [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, true); }, "CCITT Group 4", "min-is-black"},
        {"bw-g4 white first, black is zero", DEPTH_BW_G4, false,
         [] { return q9test::MakeInkImage(IMAGE_BW, 1733, 17, false); }, "CCITT Group 4", "min-is-black"},
        {"bw-g4 noise (the buffer grows)", DEPTH_BW_G4, true,
         [] { return q9test::MakeInkImage(IMAGE_BW, 200, 200, false, NoiseBit); }, "CCITT Group 4", "min-is-white"},
        {"bw-g4 from 8-bit indices", DEPTH_BW_G4, false, [] { return q9test::MakeInkImage(IMAGE_GRAY, 45, 6, false); },
         "CCITT Group 4", "min-is-black"},
    };
}

// What a reader should show: the image through its palette, grey reduced to
// the 16 levels a 4-bit file holds (libtiff spreads them over 0..255 by 17s).
RgbPixels Expected(ImageHandle image, uint32_t depth, bool peer) {
    // Only 4-bit grey loses anything, and the two readers widen it differently. Grey 200 is stored
    // as 12: libtiff shows 12 * 17 = 204, our reader 12 * 16 = 192. At other depths `peer` makes
    // no difference.
    RgbPixels pixels = q9test::ToRgb(image);
    if (depth == DEPTH_GRAY4)
        for (uint8_t &v : pixels.rgb) v = peer ? uint8_t((v >> 4) * 17) : uint8_t(v & 0xF0);
    return pixels;
}

class TiffWrite : public ::testing::Test {
protected:
    // TIFF option 2 outlives a single test, so the value found here is kept and put back in
    // TearDown, which googletest also runs after a failed ASSERT.
    void SetUp() override { previousOption_ = q9_SetTIFFOptions(2, 0); }
    void TearDown() override { q9_SetTIFFOptions(2, previousOption_); }
    // The option takes 2 for on and 1 for off, not 1 and 0. It has to be set before the write it
    // is meant to affect.
    static void SetWhiteIsZeroForG4(bool on) { q9_SetTIFFOptions(2, on ? 2 : 1); }
    int32_t previousOption_ = 2;
    q9test::TempDir dir_;
};

TEST_F(TiffWrite, EveryVariantReadsBackToTheSamePixelsInLibtiffAndOurReader) {
    // Both tools are needed for every case here, so the whole test is skipped; other tests leave
    // out just their libtiff part.
    if (!q9test::HaveTool("tifftopnm") || !q9test::HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools missing";
    for (const VariantCase &c : Variants()) {
        SCOPED_TRACE(c.name);
        SetWhiteIsZeroForG4(c.whiteIsZeroForG4);
        ImageHolder image(c.make());
        ASSERT_TRUE(image);
        // Several variants need converted pixels (inverted greys, 8-bit indices packed to bits).
        // The copy taken here shows that the writer did not convert in the caller's image.
        const std::vector<uint8_t> before = q9test::PixelBytes(image.get());
        const std::string path = dir_.File("out.tif");
        // Every case writes to the same name. Removing the file first keeps the output of the
        // previous case from being taken for this one's; the result is ignored because the first
        // case finds nothing to remove.
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), TiffType(c.depth)), 0u);
        EXPECT_EQ(q9test::PixelBytes(image.get()), before) << "the source image changed";

        const std::string info = q9test::PeerTiffInfo(path);
        // The pixels alone would not show a file written with the wrong compression or polarity,
        // since a reader undoes both. The tags are therefore checked as text before any pixels are
        // compared.
        EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.compression), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + c.photometric), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        // Both fax codings are written with the lowest bit of each byte first, which a reader has
        // to learn from the FillOrder tag.
        if (c.depth == DEPTH_BW_G3 || c.depth == DEPTH_BW_G4) {
            EXPECT_NE(info.find("FillOrder: lsb-to-msb"), std::string::npos) << info;
        }

        RgbPixels peer = q9test::PeerReadTiff(path);
        RgbPixels expected = Expected(image.get(), c.depth, true);
        EXPECT_TRUE(peer == expected) << "libtiff: " << q9test::FirstDifference(peer, expected);

        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back) << "our reader, error " << q9_GetErrorInfo();
        RgbPixels ours = q9test::ToRgb(back.get());
        // Worked out again because our reader's 4-bit greys differ from libtiff's.
        expected = Expected(image.get(), c.depth, false);
        EXPECT_TRUE(ours == expected) << "our reader: " << q9test::FirstDifference(ours, expected);
    }
}

// The little-endian directory of a file we wrote: tag -> (type, count, value).
struct DirectoryEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

// Goes from the last byte down to the first, so the bytes 2C 01 give 0x012C = 300. The at() call
// throws on a position past the end, so a truncated file fails the test instead of reading outside
// the buffer.
uint32_t Little(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
    return v;
}

std::vector<DirectoryEntry> ReadDirectory(const std::vector<uint8_t> &file) {
    std::vector<DirectoryEntry> entries;
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, which starts with a
    // 2-byte entry count.
    const uint32_t at = Little(file, 4, 4);
    const uint32_t n = Little(file, at, 2);
    for (uint32_t i = 0; i < n; ++i) {
        size_t e = at + 2 + 12 * i;
        DirectoryEntry d{uint16_t(Little(file, e, 2)), uint16_t(Little(file, e + 2, 2)), Little(file, e + 4, 4), 0};
        // A single SHORT fills just the first two of the four value bytes, so only those are read.
        // Other entries give all four: a LONG itself, or the offset of data that does not fit,
        // such as the three BitsPerSample values of RGB.
        d.value = Little(file, e + 8, d.type == TYPE_SHORT && d.count == 1 ? 2 : 4);
        entries.push_back(d);
    }
    // The four bytes after the last entry link to the next directory, and 0 ends the chain. A
    // failure is recorded without stopping, so the caller still gets the entries.
    EXPECT_EQ(Little(file, at + 2 + 12 * n, 4), 0u) << "a second directory";
    return entries;
}

// Tag numbers as a line of text, for readable failures.
std::string Tags(const std::vector<uint16_t> &tags) {
    std::string s;
    for (uint16_t tag : tags) s += (s.empty() ? "" : " ") + std::to_string(tag);
    return s;
}

// Both sides of the comparison become the same kind of text, so a missing, extra, repeated or
// misplaced tag shows up as a difference.
std::string Tags(const std::vector<DirectoryEntry> &entries) {
    std::vector<uint16_t> tags;
    for (const DirectoryEntry &e : entries) tags.push_back(e.tag);
    return Tags(tags);
}

// The directory layout each variant carries, and where its pieces sit.
TEST_F(TiffWrite, DirectoriesHoldTheEntriesOfTheirVariantInOrder) {
    // TIFF wants directory entries in ascending tag order, and these lists follow it. FillOrder is
    // the one tag that falls between the two shared groups, hence the separate `before` argument
    // of layout.
    const std::vector<uint16_t> common = {TAG_NEW_SUBFILE_TYPE, TAG_SUBFILE_TYPE, TAG_IMAGE_WIDTH, TAG_IMAGE_LENGTH,
                                          TAG_BITS_PER_SAMPLE,  TAG_COMPRESSION,  TAG_PHOTOMETRIC};
    const std::vector<uint16_t> strips = {TAG_STRIP_OFFSETS,     TAG_SAMPLES_PER_PIXEL, TAG_ROWS_PER_STRIP,
                                          TAG_STRIP_BYTE_COUNTS, TAG_X_RESOLUTION,      TAG_Y_RESOLUTION};
    auto layout = [&](std::vector<uint16_t> before, std::vector<uint16_t> after) {
        std::vector<uint16_t> tags = common;
        tags.insert(tags.end(), before.begin(), before.end());
        tags.insert(tags.end(), strips.begin(), strips.end());
        tags.insert(tags.end(), after.begin(), after.end());
        return Tags(tags);
    };
    struct {
        uint32_t depth;
        std::string tags;
    } cases[] = {
        {DEPTH_GRAY4, layout({}, {TAG_RESOLUTION_UNIT})},
        {DEPTH_GRAY8_PACKED, layout({}, {TAG_RESOLUTION_UNIT})},
        {DEPTH_CMAP256, layout({}, {TAG_RESOLUTION_UNIT, TAG_COLOR_MAP})},
        {DEPTH_RGB24, layout({}, {TAG_PLANAR_CONFIGURATION, TAG_RESOLUTION_UNIT})},
        {DEPTH_BW, layout({}, {TAG_RESOLUTION_UNIT})},
        {DEPTH_BW_G3, layout({TAG_FILL_ORDER}, {TAG_T4_OPTIONS, TAG_RESOLUTION_UNIT})},
        {DEPTH_BW_G4, layout({TAG_FILL_ORDER}, {TAG_RESOLUTION_UNIT})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.depth);
        // Each depth gets an image it accepts. The last choice counts on the bilevel depth codes
        // being numerically at or above DEPTH_BW and the grey ones below it.
        ImageHolder image(c.depth == DEPTH_CMAP256
                              ? q9test::MakeImage(IMAGE_CMAP256, 5, 3, [](uint32_t x, uint32_t) { return x; })
                          : c.depth == DEPTH_RGB24 ? q9test::MakeImage(IMAGE_RGB, 5, 3, q9test::PhotoPixel)
                          : c.depth >= DEPTH_BW    ? q9test::MakeInkImage(IMAGE_BW, 5, 3, true)
                                                   : Grey(5, 3));
        const std::string path = dir_.File("layout.tif");
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), TiffType(c.depth)), 0u);
        const std::vector<uint8_t> file = q9test::ReadFileBytes(path);
        std::vector<DirectoryEntry> entries = ReadDirectory(file);
        EXPECT_EQ(Tags(entries), c.tags);
        // The strip follows the directory, the resolutions and the colour map,
        // and (RGB) the three BitsPerSample values follow the strip.
        uint32_t resolutions = 8 + 2 + 12 * uint32_t(entries.size()) + 4, strip = 0, stripBytes = 0;
        // The start value is the 8-byte header, the 2-byte count, 12 bytes an entry and the 4-byte
        // link. Grey with 14 entries gives 8 + 2 + 168 + 4 = 182, so its strip is expected at 198.
        for (const DirectoryEntry &e : entries) {
            if (e.tag == TAG_X_RESOLUTION) {
                EXPECT_EQ(e.value, resolutions);
            }
            if (e.tag == TAG_Y_RESOLUTION) {
                EXPECT_EQ(e.value, resolutions + 8);
            }
            if (e.tag == TAG_COLOR_MAP) {
                EXPECT_EQ(e.value, resolutions + 16);
            }
            if (e.tag == TAG_STRIP_OFFSETS) strip = e.value;
            if (e.tag == TAG_STRIP_BYTE_COUNTS) stripBytes = e.value;
        }
        // Two 8-byte rationals come first, then for palette files 3 * 256 two-byte values, 1536
        // bytes. With 15 entries the resolutions start at 194, the colour map at 210 and the strip
        // at 1746.
        EXPECT_EQ(strip, resolutions + 16 + (c.depth == DEPTH_CMAP256 ? 1536 : 0));
        // An exact size, so stray padding or leftover bytes at the end fail too.
        EXPECT_EQ(file.size(), strip + stripBytes + (c.depth == DEPTH_RGB24 ? 6 : 0));
        if (c.depth == DEPTH_RGB24) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(Little(file, strip + stripBytes + 2 * i, 2), 8u);
        }
    }
}

TEST_F(TiffWrite, ResolutionIsWrittenInDotsPerInchAndTheColorMapInSixteenBits) {
    // Every channel has a different value, in entry 0 as well as in the rest, so swapped colour
    // planes cannot pass unnoticed.
    std::vector<RGBQUAD> palette(256, RGBQUAD{3, 2, 1, 0});
    palette[0] = RGBQUAD{0x10, 0x20, 0xAB, 0};  // red 0xAB
    ImageHolder image(q9test::MakeImage(
        IMAGE_CMAP256, 4, 2, [](uint32_t x, uint32_t) { return x; }, palette));
    // The image holds dots per metre: 11811 * 0.0254 = 299.9994 and 3937 * 0.0254 = 99.9998. The
    // writer has to round, as cutting off the fraction would give 299 and 99.
    q9_SetImageXResolution(image.get(), 11811);
    q9_SetImageYResolution(image.get(), 3937);
    const std::string path = dir_.File("res.tif");
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), TiffType(DEPTH_CMAP256)), 0u);
    const std::vector<uint8_t> file = q9test::ReadFileBytes(path);
    for (const DirectoryEntry &e : ReadDirectory(file)) {
        if (e.tag == TAG_X_RESOLUTION) {
            EXPECT_EQ(Little(file, e.value, 4), 300u);
        }
        if (e.tag == TAG_Y_RESOLUTION) {
            EXPECT_EQ(Little(file, e.value, 4), 100u);
        }
        // A rational is a numerator followed by a denominator, so whole dots per inch have 1 in
        // the second four bytes.
        if (e.tag == TAG_X_RESOLUTION || e.tag == TAG_Y_RESOLUTION) {
            EXPECT_EQ(Little(file, e.value + 4, 4), 1u);
        }
        // Unit 2 is the inch; without it the 300 and 100 would have no fixed meaning.
        if (e.tag == TAG_RESOLUTION_UNIT) {
            EXPECT_EQ(e.value, 2u);
        }
        // The map holds all reds, then all greens, then all blues, 256 two-byte values each, so
        // the planes start at 0, 512 and 1024. An 8-bit value v becomes v * 257, which repeats the
        // byte: 0xAB gives 0xABAB.
        if (e.tag == TAG_COLOR_MAP) {
            EXPECT_EQ(e.count, 768u);
            EXPECT_EQ(Little(file, e.value, 2), 0xABABu);             // red of entry 0
            EXPECT_EQ(Little(file, e.value + 512, 2), 0x2020u);       // green of entry 0
            EXPECT_EQ(Little(file, e.value + 1024 + 2, 2), 0x0303u);  // blue of entry 1
        }
    }
    if (q9test::HaveTool("tiffinfo")) {
        EXPECT_NE(q9test::PeerTiffInfo(path).find("Resolution: 300, 100 pixels/inch"), std::string::npos);
    }
}

// Depth codes with no TIFF variant, and images that do not suit their depth,
// are refused before a file is created.
TEST_F(TiffWrite, DepthsWithoutAVariantAndUnsuitableImagesAreRefused) {
    ImageHolder grey(Grey(8, 2));
    ImageHolder rgb(q9test::MakeImage(IMAGE_RGB, 8, 2, q9test::PhotoPixel));
    // x % 3 uses all three entries, so the picture cannot be reduced to two colours for G4.
    ImageHolder threeColours(q9test::MakeImage(IMAGE_CMAP256, 8, 2, [](uint32_t x, uint32_t) { return x % 3; },
                                               {BLACK, WHITE, RGBQUAD{0, 0, 255, 0}}));
    // The table borrows its handles; the holders above own them and outlive the loop.
    struct {
        ImageHandle image;
        uint32_t depth;
    } cases[] = {{grey.get(), 0},           {grey.get(), DEPTH_CMAP16}, {grey.get(), DEPTH_RGB16},
                 {grey.get(), DEPTH_ASIS},  {grey.get(), 99},           {rgb.get(), DEPTH_GRAY8},
                 {grey.get(), DEPTH_RGB24}, {rgb.get(), DEPTH_CMAP256}, {threeColours.get(), DEPTH_BW_G4}};
    const std::string path = dir_.File("refused.tif");
    for (const auto &c : cases) {
        q9::ImageRecord record = q9test::RecordOf(c.image);
        RGBQUAD palette[256];
        // Copies 256 entries whatever the image's colour count, so the record's palette must have
        // room for that many.
        std::memcpy(palette, record.palette, sizeof palette);
        // WriteTiff is called directly to see the codec's own status. It gets the depth from
        // codecState and not as an argument, so this has to be set before each call.
        q9::codecState.writeDepth = c.depth;
        EXPECT_EQ(q9::WriteTiff(path.c_str(), 0, 0, &record, palette), q9::CODEC_BAD_FORMAT) << c.depth;
        EXPECT_TRUE(q9test::ReadFileBytes(path).empty()) << "a file was created for depth " << c.depth;
    }
}

// An image written into a larger file at an offset counts its offsets from
// there, and the caller's handle stays open.
TEST_F(TiffWrite, EmbeddedWriteCountsOffsetsFromTheBaseOffset) {
    ImageHolder image(q9test::MakeInkImage(IMAGE_BW, 61, 7, false));
    const std::string path = dir_.File("embedded.bin");
    q9test::WriteFileBytes(path, std::vector<uint8_t>(1000, 0xEE));
    // OPEN_ALWAYS keeps the 1000 bytes already in the file, where CREATE_ALWAYS would empty it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // An arbitrary mark: a write of a single image is expected to leave the caller's page number
    // alone.
    uint32_t page = 77;
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, file, 1000, TiffType(DEPTH_BW_G4), &page), 0u);
    EXPECT_EQ(page, 77u);
    // Closing succeeds only if the writer left the handle open.
    EXPECT_TRUE(CloseHandle(file));

    std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 1000u);
    const std::string alone = dir_.File("alone.tif");
    // Without its first 1000 bytes the rest must be a complete TIFF. Offsets counted from the
    // start of the outer file would all be 1000 too high here and the libtiff read would fail.
    q9test::WriteFileBytes(alone, std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()));
    RgbPixels expected = q9test::ToRgb(image.get());
    if (q9test::HaveTool("tifftopnm")) {
        RgbPixels peer = q9test::PeerReadTiff(alone);
        EXPECT_TRUE(peer == expected) << q9test::FirstDifference(peer, expected);
    }
    ImageHolder back(q9_ReadEmbeddedImageFile(path.c_str(), 0, 1000, FORMAT_TIF));
    ASSERT_TRUE(back);
    EXPECT_TRUE(q9test::ToRgb(back.get()) == expected);
}

// Every failing allocation, lock, open, write or seek of every variant is
// reported and leaves no block and no file open.
TEST_F(TiffWrite, FailuresInEveryVariantAreReportedAndLeaveNothingBehind) {
    const std::string path = dir_.File("faults.tif");
    for (const VariantCase &c : Variants()) {
        SCOPED_TRACE(c.name);
        SetWhiteIsZeroForG4(c.whiteIsZeroForG4);
        // Made once, outside the swept call, so the repeated writes all start from the same
        // picture and the faults strike the writer, not the making of the image.
        ImageHolder image(c.make());
        q9test::WriteSweep write;
        write.write = [&] { return q9_WriteImageFile(image.get(), path.c_str(), TiffType(c.depth)); };
        write.removeFirst = {path};
        // A fault after the file was complete (freeing a converted copy) may
        // leave the write a success: then the file is whole.
        write.mayAbsorb = true;
        // The lambdas capture by reference, which holds because the sweep finishes inside this
        // loop pass, while the image, path and case still exist.
        write.checkWritten = [&] {
            ImageHolder back(q9_ReadImageFile(path.c_str()));
            // The null test comes first, so a file that cannot be read back counts as a failure
            // and ToRgb is not called on nothing.
            EXPECT_TRUE(back && q9test::ToRgb(back.get()) == Expected(image.get(), c.depth, false))
                << "a write reported as done left a bad file";
        };
        q9test::SweepWriteFaults(write, q9test::WriteFaultKinds(), {Q9WIN_FAULT_SEEK});
    }
}

}  // namespace
