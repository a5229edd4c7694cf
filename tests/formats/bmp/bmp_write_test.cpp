// Writing BMP files: round trips through our reader and through netpbm.
#include <unistd.h>

#include <algorithm>

#include "bmp_files.h"
#include "formats/bmp/bmp.h"

namespace {

using q9test::ImageHolder;

uint32_t Le32At(const std::vector<uint8_t> &bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
}

// Pixel content for each kind: indices spread over the palette, ink, a photo.
ImageHandle TestImage(uint32_t kind, uint32_t width, uint32_t height) {
    switch (kind) {
    case IMAGE_BW:
        return q9test::MakeImage(kind, width, height, [](uint32_t x, uint32_t y) { return (x * 3 + y) % 5 < 2; });
    case IMAGE_16COLOR:
        return q9test::MakeImage(kind, width, height, [](uint32_t x, uint32_t y) { return (x + 5 * y) % 16; });
    case IMAGE_RGB: return q9test::MakeImage(kind, width, height, q9test::PhotoPixel);
    case IMAGE_GRAY:
        return q9test::MakeImage(kind, width, height, [](uint32_t x, uint32_t y) { return (x * 29 + y * 71) % 256; });
    default:
        return q9test::MakeImage(
            kind, width, height, [](uint32_t x, uint32_t y) { return (x * 13 + y * 17) % 256; },
            bmptest::ColourPalette(256));
    }
}

struct RoundTrip {
    uint32_t kind;
    uint32_t depth;
    uint32_t width;
    uint32_t readKind;   // what the file reads back as
    uint32_t readDepth;  // and the depth the reader reports
    uint32_t bitCount;   // of the file
};

// Every kind and depth the writer takes without a conversion, at odd widths.
const RoundTrip ROUND_TRIPS[] = {
    {IMAGE_BW, DEPTH_BW, 1, IMAGE_BW, DEPTH_BW, 1},
    {IMAGE_BW, DEPTH_BW, 3, IMAGE_BW, DEPTH_BW, 1},
    {IMAGE_BW, DEPTH_BW, 33, IMAGE_BW, DEPTH_BW, 1},
    {IMAGE_BW, DEPTH_BW_G4, 9, IMAGE_BW, DEPTH_BW, 1},
    {IMAGE_16COLOR, DEPTH_CMAP16, 1, IMAGE_16COLOR, DEPTH_CMAP16, 4},
    {IMAGE_16COLOR, DEPTH_CMAP16, 3, IMAGE_16COLOR, DEPTH_CMAP16, 4},
    {IMAGE_16COLOR, DEPTH_CMAP16, 33, IMAGE_16COLOR, DEPTH_CMAP16, 4},
    {IMAGE_16COLOR, DEPTH_CMAP256, 5, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_16COLOR, DEPTH_ASIS, 6, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_CMAP256, DEPTH_CMAP256, 1, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_CMAP256, DEPTH_CMAP256, 3, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_CMAP256, DEPTH_CMAP256, 33, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_CMAP256, DEPTH_ASIS, 7, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_GRAY, DEPTH_GRAY8, 3, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_GRAY, DEPTH_GRAY4, 5, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_GRAY, DEPTH_GRAY8_PACKED, 2, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_GRAY, DEPTH_ASIS, 33, IMAGE_CMAP256, DEPTH_CMAP256, 8},
    {IMAGE_RGB, DEPTH_RGB24, 1, IMAGE_RGB, DEPTH_RGB24, 24},
    {IMAGE_RGB, DEPTH_RGB24, 3, IMAGE_RGB, DEPTH_RGB24, 24},
    {IMAGE_RGB, DEPTH_RGB24, 33, IMAGE_RGB, DEPTH_RGB24, 24},
    {IMAGE_RGB, DEPTH_RGB16, 2, IMAGE_RGB, DEPTH_RGB24, 24},
    {IMAGE_RGB, DEPTH_ASIS, 5, IMAGE_RGB, DEPTH_RGB24, 24},
};

TEST(BmpWrite, EveryKindAndDepthRoundTripsThroughOurReaderAndBmptopnm) {
    const bool havePeer = q9test::HaveTool("bmptopnm");
    q9test::TempDir dir;
    int index = 0;
    for (const RoundTrip &c : ROUND_TRIPS) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " depth " + std::to_string(c.depth) + " width " +
                     std::to_string(c.width));
        // Half of the files go out as DIB, which is the same BMP file.  A
        // fresh file each: writing never truncates what is there.
        const bool dib = index % 2 == 1;
        const std::string path = dir.File("out" + std::to_string(index++) + (dib ? ".dib" : ".bmp"));
        const uint32_t height = 7;
        ImageHolder image(TestImage(c.kind, c.width, height));
        ASSERT_TRUE(image);
        q9_SetImageXResolution(image.get(), 2835);
        q9_SetImageYResolution(image.get(), 1417);
        const q9test::RgbPixels original = q9test::ToRgb(image.get());

        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), ((dib ? FORMAT_DIB : FORMAT_BMP) << 8) | c.depth), 0u);
        // The caller's image is untouched.
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(image.get()), original), "");

        // The headers: sizes counted right, the palette the header announces.
        std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
        ASSERT_GE(bytes.size(), 54u);
        const uint32_t entries = c.bitCount == 24 ? 0 : 1u << c.bitCount;
        const uint32_t fileRow = (c.width * c.bitCount + 31) / 32 * 4;
        const size_t info = 14;
        EXPECT_EQ(Le32At(bytes, 2), bytes.size());
        EXPECT_EQ(Le32At(bytes, 10), 54 + 4 * entries);
        EXPECT_EQ(Le32At(bytes, info), 40u);
        EXPECT_EQ(bytes.size(), info + 40 + 4 * entries + fileRow * height);
        EXPECT_EQ(bytes[info + 14], c.bitCount);

        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back) << "error " << q9_GetErrorInfo();
        q9::ImageRecord record = q9test::RecordOf(back.get());
        EXPECT_EQ(record.kind, c.readKind);
        EXPECT_EQ(q9_GetLastReadFormat(), (uint32_t(FORMAT_BMP) << 8) | c.readDepth);
        EXPECT_EQ(record.xResolution, 2835);
        EXPECT_EQ(record.yResolution, 1417);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), original), "");

        if (havePeer) {
            const std::string pnm = dir.File("peer.pnm");
            const std::string command = "bmptopnm " + q9test::ShellQuote(path) + " >" + pnm;
            ASSERT_EQ(q9test::RunCommand(command + " 2>/dev/null"), 0) << command;
            EXPECT_EQ(q9test::FirstDifference(q9test::ReadPnm(pnm), original), "") << command;
        }
    }
}

// A write that needs a conversion goes through a temporary 256-colour copy,
// which is destroyed; the caller's image stays as it was.
TEST(BmpWrite, RgbAtDepth11WritesATemporaryPaletteCopyAndLeavesTheImageAlone) {
    q9test::TempDir dir;
    ImageHolder image(TestImage(IMAGE_RGB, 24, 9));
    const q9test::RgbPixels original = q9test::ToRgb(image.get());
    const std::string path = dir.File("reduced.bmp");
    // The colour quantizer keeps its node pool and error rows for the next
    // call: the first write builds them, the second must leave no more behind.
    const uint32_t before = q9win_LiveBlockCount();
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_BMP << 8) | DEPTH_CMAP256), 0u);
    const uint32_t blocks = q9win_LiveBlockCount();
    q9test::ExpectKept(int(blocks - before));
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_BMP << 8) | DEPTH_CMAP256), 0u);
    EXPECT_EQ(q9win_LiveBlockCount(), blocks) << "the temporary copy was not destroyed";

    EXPECT_EQ(q9test::RecordOf(image.get()).kind, IMAGE_RGB);
    EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(image.get()), original), "");
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(q9test::RecordOf(back.get()).kind, IMAGE_CMAP256);
    EXPECT_EQ(q9_GetLastReadFormat(), 5u * 256 + 11);
    if (q9test::HaveTool("bmptopnm")) {
        const std::string pnm = dir.File("peer.pnm");
        ASSERT_EQ(q9test::RunCommand("bmptopnm " + q9test::ShellQuote(path) + " >" + pnm + " 2>/dev/null"), 0);
        EXPECT_EQ(q9test::FirstDifference(q9test::ReadPnm(pnm), q9test::ToRgb(back.get())), "");
    }
}

// The writer's own refusals, which the write call's conversions normally
// keep from it: nothing is opened, nothing is created.
TEST(BmpWrite, KindsThatDoNotSuitTheDepthAreRefusedBeforeAnyFileIsCreated) {
    struct Case {
        uint32_t kind;
        uint32_t depth;
        uint32_t colorCount;  // 0: the kind's own
    } cases[] = {
        {IMAGE_CMAP256, DEPTH_CMAP16, 0}, {IMAGE_GRAY, DEPTH_CMAP16, 0}, {IMAGE_RGB, DEPTH_CMAP256, 0},
        {IMAGE_BW, DEPTH_CMAP256, 0},     {IMAGE_GRAY, DEPTH_RGB24, 0},  {IMAGE_CMAP256, DEPTH_BW, 16},
    };
    q9test::TempDir dir;
    const std::string path = dir.File("refused.bmp");
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " depth " + std::to_string(c.depth));
        ImageHolder image(TestImage(c.kind, 4, 4));
        q9::ImageRecord staging = q9test::RecordOf(image.get());
        if (c.colorCount) staging.colorCount = c.colorCount;
        q9::codecState.writeDepth = c.depth;
        EXPECT_EQ(q9::WriteBmp(path.c_str(), 0, 0, &staging, staging.palette), uint32_t(q9::CODEC_BAD_FORMAT));
        EXPECT_EQ(access(path.c_str(), F_OK), -1);
    }
}

// An embedded write goes into the file as it stands (a plain write makes
// the file the image alone).
TEST(BmpWrite, AnEmbeddedWriteIntoALongerFileKeepsItsLengthAndItsTail) {
    q9test::TempDir dir;
    const std::string path = dir.File("long.bmp");
    q9test::WriteFileBytes(path, std::vector<uint8_t>(10000, 0x5A));
    ImageHolder image(TestImage(IMAGE_CMAP256, 10, 3));
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, 0, (FORMAT_BMP << 8) | DEPTH_CMAP256, nullptr),
              0u);

    std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
    const uint32_t written = 54 + 1024 + 12 * 3;
    ASSERT_EQ(bytes.size(), 10000u);
    EXPECT_EQ(Le32At(bytes, 2), written);
    EXPECT_TRUE(std::all_of(bytes.begin() + written, bytes.end(), [](uint8_t b) { return b == 0x5A; }));
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
}

// Entries past the image's colour count are written black, not left to
// whatever an earlier image put in the staging palette.
TEST(BmpWrite, PaletteEntriesPastTheColourCountAreBlack) {
    q9test::TempDir dir;
    const std::string path = dir.File("two.bmp");
    ImageHolder image(TestImage(IMAGE_CMAP256, 4, 2));
    q9::ImageRecord staging = q9test::RecordOf(image.get());
    staging.colorCount = 2;
    std::vector<RGBQUAD> palette(256, RGBQUAD{9, 9, 9, 9});
    palette[0] = RGBQUAD{1, 2, 3, 0};
    palette[1] = RGBQUAD{4, 5, 6, 0};
    q9::codecState.writeDepth = DEPTH_CMAP256;
    ASSERT_EQ(q9::WriteBmp(path.c_str(), 0, 0, &staging, palette.data()), uint32_t(q9::CODEC_OK));
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
    ASSERT_GE(bytes.size(), 54u + 1024);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.begin() + 62),
              (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0}));
    EXPECT_TRUE(std::all_of(bytes.begin() + 62, bytes.begin() + 54 + 1024, [](uint8_t b) { return b == 0; }));
}

}  // namespace
