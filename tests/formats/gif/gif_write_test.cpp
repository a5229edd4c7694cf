// Writing GIF files: what giftopnm reads back, the header bytes, kinds the
// writer refuses, failures on the way.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/gif/gif.h"
#include "pnm_write.h"
#include "q9test.h"
#include "write_faults.h"

using namespace q9test;

namespace {

// The format sits above the low byte and the depth inside it, so a depth must stay below 256 or it
// would change the format number.
constexpr uint32_t GIF_AT(uint32_t depth) { return (FORMAT_GIF << 8) | depth; }

// Green falls by one per entry, so no two of up to 256 entries are equal and a pixel that comes
// back with the wrong index shows as a wrong colour. The other channels wrap: entry 10 holds 30,
// 245 and 290 - 256 = 34.
std::vector<RGBQUAD> Palette(uint32_t entries) {
    std::vector<RGBQUAD> palette;
    for (uint32_t i = 0; i < entries; ++i)
        palette.push_back(RGBQUAD{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 29), 0});
    return palette;
}

// What giftopnm makes of a file; width 0 when it refuses it.
RgbPixels PeerRead(const std::string &gif) { return PeerPixels("giftopnm " + ShellQuote(gif)); }

// What giflib's gif2rgb makes of a file of the given size; width 0 when it refuses it.
RgbPixels GiflibRead(const TempDir &dir, const std::string &gif, uint32_t width, uint32_t height) {
    // Raw RGB output carries no dimensions, so the result takes the size the caller expects; only
    // the pixel bytes come from the tool. Each call overwrites the same peer.rgb in the test's
    // folder.
    std::string rgb = dir.File("peer.rgb");
    if (RunCommand("gif2rgb -1 -o " + ShellQuote(rgb) + " " + ShellQuote(gif) + " >/dev/null 2>&1") != 0) return {};
    return RgbPixels{width, height, ReadFileBytes(rgb)};
}

// Depends on the position alone, so every run writes the same image. The multiplications wrap
// modulo 2^32 and the result can exceed a byte: Noise(0, 1) is 40520 >> 5 = 1266, whose low byte
// is 242.
uint32_t Noise(uint32_t x, uint32_t y) { return ((x * 2654435761u) ^ (y * 40503u + 17)) >> 5; }

struct WriteCase {
    const char *name;
    uint32_t kind, width, height, colors;  // colors: palette entries (0: the kind's own)
    std::function<uint32_t(uint32_t, uint32_t)> value;
    uint32_t depth;
    // In packed, 0x80 announces a global table, the low three bits n give 2 << n entries, and bits
    // 4 to 6 repeat n in these cases. Five colours need 3 bits, so n is 2, the table has 8 entries
    // and the byte is 0xA2. The code size equals the index bits but is at least 2, which is why
    // one and two colours expect 2.
    uint8_t packed, minimumCodeSize;  // expected in the file
};

TEST(GifWrite, FilesWeWriteReadInGiftopnmToOurPixels) {
    if (!HaveTool("giftopnm")) GTEST_SKIP() << "giftopnm is not installed";
    // The expected bytes follow the largest index as well as the palette: x * 5 reaches 195 at x =
    // 39, which needs 8 bits although only 16 colours are given.
    const WriteCase cases[] = {
        {"256 colours", IMAGE_CMAP256, 301, 203, 256, [](uint32_t x, uint32_t y) { return PhotoPixel(x, y) & 0xFF; },
         DEPTH_CMAP256, 0xF7, 8},
        // Random pixels fill the string table many times over: clear codes and
        // every code width.
        {"noise", IMAGE_CMAP256, 700, 300, 256, Noise, DEPTH_CMAP256, 0xF7, 8},
        {"two colours", IMAGE_CMAP256, 97, 41, 2, [](uint32_t x, uint32_t y) { return TextPixel(x, y); }, DEPTH_CMAP256,
         0x80, 2},
        {"one colour", IMAGE_CMAP256, 20, 10, 1, [](uint32_t, uint32_t) { return 0u; }, DEPTH_CMAP256, 0x80, 2},
        {"five colours", IMAGE_CMAP256, 33, 33, 5, [](uint32_t x, uint32_t y) { return (x + y) % 5; }, DEPTH_CMAP256,
         0xA2, 3},
        // Indexes past the colour count widen the table; the extra entries are black.
        {"indexes past the colours", IMAGE_CMAP256, 40, 7, 16, [](uint32_t x, uint32_t) { return x * 5; },
         DEPTH_CMAP256, 0xF7, 8},
        {"one pixel", IMAGE_CMAP256, 1, 1, 4, [](uint32_t, uint32_t) { return 3u; }, DEPTH_CMAP256, 0x91, 2},
        {"one pixel wide", IMAGE_CMAP256, 1, 500, 16, [](uint32_t, uint32_t y) { return y % 3; }, DEPTH_CMAP256, 0xB3,
         4},
        {"16 colours relabelled", IMAGE_16COLOR, 77, 19, 0, [](uint32_t x, uint32_t y) { return (x ^ y) & 15; },
         DEPTH_CMAP256, 0xF7, 8},
        {"grey as it is", IMAGE_GRAY, 64, 64, 0, [](uint32_t x, uint32_t y) { return x * 4 + y / 16; }, DEPTH_ASIS,
         0xF7, 8},
        {"256 colours as they are", IMAGE_CMAP256, 50, 3, 256, Noise, DEPTH_ASIS, 0xF7, 8},
        {"two colours at the bilevel depth", IMAGE_CMAP256, 31, 9, 2, [](uint32_t x, uint32_t) { return x & 1; },
         DEPTH_BW, 0x80, 2},
    };
    TempDir dir;
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image(
            MakeImage(c.kind, c.width, c.height, c.value, c.colors ? Palette(c.colors) : std::vector<RGBQUAD>{}));
        ASSERT_TRUE(image);
        std::string path = dir.File("out.gif");
        // All cases share one path. Without the removal, a write that reported success but
        // produced nothing could be judged by the previous case's file.
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), GIF_AT(c.depth)), 0u);
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        ASSERT_GT(bytes.size(), 14u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
        EXPECT_EQ(bytes[10], c.packed);
        // The signature and screen descriptor take 13 bytes and the table 3 bytes an entry: 0xF7
        // puts the image descriptor at 13 + 768 = 781, 0x80 at 19. This holds only while no
        // extension stands between the table and the image.
        size_t descriptor = 13 + 3 * (2u << (bytes[10] & 7));
        ASSERT_LT(descriptor + 10, bytes.size());
        EXPECT_EQ(bytes[descriptor], 0x2C);
        // The descriptor is ten bytes long, and with no local table the code size follows it
        // directly.
        EXPECT_EQ(bytes[descriptor + 10], c.minimumCodeSize);
        EXPECT_EQ(bytes.back(), 0x3B);
        // The source image is the reference for each reader in turn: giftopnm, gif2rgb where
        // installed, then the library's own reader. A fault shared by our writer and reader would
        // still show in the outside tools.
        RgbPixels ours = ToRgb(image.get());
        EXPECT_EQ(FirstDifference(PeerRead(path), ours), "");
        if (HaveTool("gif2rgb")) {
            EXPECT_EQ(GiflibRead(dir, path, c.width, c.height), ours) << "giflib";
        }
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back) << q9_GetErrorInfo();
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), ours), "");
    }
}

// On a single colour each string sent is one pixel longer than the last. Sending one of every
// length from 1 to 4091 takes 4091 * 4092 / 2 = 8,370,186 pixels, just under the 8,410,000 here,
// so a smaller image would not reach the longest strings.
TEST(GifWrite, StringsLongerThanFourThousandBytesRoundTrip) {
    // One colour over 2900 x 2900 pixels: with a minimum code size of 2 the
    // table holds strings up to 4091 bytes long before it fills.
    ImageHolder image(MakeImage(
        IMAGE_CMAP256, 2900, 2900, [](uint32_t, uint32_t) { return 1u; }, Palette(2)));
    ASSERT_TRUE(image);
    TempDir dir;
    std::string path = dir.File("solid.gif");
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), GIF_AT(DEPTH_CMAP256)), 0u);
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back);
    EXPECT_EQ(PixelBytes(back.get()), PixelBytes(image.get()));
    if (HaveTool("giftopnm")) {
        EXPECT_EQ(FirstDifference(PeerRead(path), ToRgb(image.get())), "");
    }
}

TEST(GifWrite, ATransparentColourGivesTheGraphicControlExtension) {
    ImageHolder image(MakeImage(
        IMAGE_CMAP256, 30, 20, [](uint32_t x, uint32_t y) { return (x + y) % 200; }, Palette(200)));
    {
        // The inner braces destroy this lock holder before the write is given the same image
        // handle.
        q9::LockedBlock<q9::ImageRecord> record(image.get());
        // Bit 0 of flags marks transparentIndex as in use; the same bit is checked again after
        // reading back.
        record->flags |= 1;
        record->transparentIndex = 7;
    }
    TempDir dir;
    std::string path = dir.File("transparent.gif");
    ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), GIF_AT(DEPTH_CMAP256)), 0u);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
    // 200 colours round up to a table of 256 entries, so the extension starts at 13 + 768 = 781,
    // between the table and the image descriptor.
    size_t control = 13 + 3 * 256;
    ASSERT_GT(bytes.size(), control + 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(control), bytes.begin() + long(control) + 8),
              (std::vector<uint8_t>{0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 7, 0x00}));
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back);
    q9::ImageRecord record = RecordOf(back.get());
    EXPECT_EQ(record.flags & 1, 1u);
    EXPECT_EQ(record.transparentIndex, 7);
    if (HaveTool("giftopnm")) {
        EXPECT_EQ(FirstDifference(PeerRead(path), ToRgb(image.get())), "");
        // giftopnm sees the same transparent colour.
        std::string alpha = dir.File("alpha.pgm");
        ASSERT_EQ(RunCommand("giftopnm -alphaout=" + ShellQuote(alpha) + " " + ShellQuote(path) + " >/dev/null 2>&1"),
                  0);
        RgbPixels mask = ReadPnm(alpha);
        ASSERT_EQ(mask.width, 30u);
        // x + y is at most 48, so the remainder never wraps and index 7 lies on one diagonal of 8
        // pixels. The comparison goes both ways: those pixels must be 0 in the mask and every
        // other pixel nonzero. The factor 3 is there because the mask is held as RGB triples.
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 30; ++x)
                ASSERT_EQ(mask.rgb[(y * 30 + x) * 3] == 0, (x + y) % 200 == 7) << x << "," << y;
    }
}

TEST(GifWrite, KindsOtherThanPaletteAndGreyAreRefusedBeforeAnyFileIsOpened) {
    TempDir dir;
    std::string path = dir.File("refused.gif");
    // The first three fail on their kind, the last two on their size: GIF stores width and height
    // in 16 bits, so 65536 is the first value that does not fit.
    struct Case {
        uint32_t kind, width, height;
    } cases[] = {
        {IMAGE_RGB, 8, 8}, {IMAGE_BW, 8, 8}, {IMAGE_16COLOR, 8, 8}, {IMAGE_CMAP256, 70000, 1}, {IMAGE_GRAY, 1, 65536},
    };
    for (const Case &c : cases) {
        ImageHolder image(MakeImage(c.kind, c.width, c.height, [](uint32_t, uint32_t) { return 1u; }));
        ASSERT_TRUE(image);
        // Calling WriteGif directly skips the depth conversion, so the writer's own refusal is
        // tested and its codec status is seen, where q9_WriteImageFile reports error 3.
        q9::ImageRecord staging = RecordOf(image.get());
        RGBQUAD palette[256] = {};
        EXPECT_EQ(q9::WriteGif(path.c_str(), 0, 0, &staging, palette), uint32_t(q9::CODEC_BAD_FORMAT)) << c.kind;
        EXPECT_TRUE(ReadFileBytes(path).empty()) << c.kind;
    }
    // Through the dispatch: a 16-colour image at the 16-colour depth stays 16-colour.
    ImageHolder image(MakeImage(IMAGE_16COLOR, 8, 8, [](uint32_t x, uint32_t) { return x; }));
    EXPECT_EQ(q9_WriteImageFile(image.get(), path.c_str(), GIF_AT(DEPTH_CMAP16)), 3u);
    EXPECT_TRUE(ReadFileBytes(path).empty());
}

TEST(GifWrite, EveryKindAndDepthGoesThroughItsConversionOrIsRefused) {
    // The writer takes what the conversion of the depth yields: palette and
    // grey images are written, 16-colour, RGB and bilevel ones refused (3).
    struct Case {
        uint32_t kind, depth;
        bool written;
    } cases[] = {
        {IMAGE_RGB, DEPTH_GRAY8, true},       {IMAGE_BW, DEPTH_GRAY8, true},       {IMAGE_RGB, DEPTH_CMAP256, true},
        {IMAGE_GRAY, DEPTH_CMAP256, true},    {IMAGE_BW, DEPTH_CMAP256, true},     {IMAGE_BW, DEPTH_ASIS, true},
        {IMAGE_CMAP256, DEPTH_CMAP16, false}, {IMAGE_CMAP256, DEPTH_RGB24, false}, {IMAGE_RGB, DEPTH_ASIS, false},
        {IMAGE_BW, DEPTH_BW, false},
    };
    TempDir dir;
    // The colour quantizer keeps its node pool and error rows for the next
    // call: let it build them once, and count them as the library's.
    uint32_t start = q9win_LiveBlockCount();
    {
        ImageHolder rgb(MakeImage(IMAGE_RGB, 4, 4, PhotoPixel));
        EXPECT_EQ(q9_WriteImageFile(rgb.get(), dir.File("warm.gif").c_str(), GIF_AT(DEPTH_CMAP256)), 0u);
    }
    // Counted after the braces have released the image, so the difference is what the library
    // retains and not the test's own block.
    ExpectKept(int(q9win_LiveBlockCount() - start));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at depth " + std::to_string(c.depth));
        // One function feeds every kind. The left 20 columns hold photo values, with the top bit
        // of each channel set where TextPixel is 0 (0x35 becomes 0x8080B5); the rest is plain
        // TextPixel output.
        ImageHolder image(MakeImage(c.kind, 45, 30, [](uint32_t x, uint32_t y) {
            return x < 20 ? (PhotoPixel(x, y) & 0xFF) | (TextPixel(x, y) ? 0 : 0x808080) : TextPixel(x, y);
        }));
        ASSERT_TRUE(image);
        std::string path = dir.File("converted.gif");
        std::remove(path.c_str());
        EXPECT_EQ(q9_WriteImageFile(image.get(), path.c_str(), GIF_AT(c.depth)), c.written ? 0u : 3u);
        if (!c.written) continue;
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(q9_GetImageWidth(back.get()), 45u);
        if (HaveTool("giftopnm")) {
            // Compared with the image read back, not the source, because the conversion to the
            // requested depth may change colours.
            EXPECT_EQ(FirstDifference(PeerRead(path), ToRgb(back.get())), "");
        }
    }
}

TEST(GifWrite, AnEmbeddedWriteLandsAtItsOffsetInTheCallersFile) {
    ImageHolder image(MakeImage(
        IMAGE_CMAP256, 12, 5, [](uint32_t x, uint32_t y) { return x * y; }, Palette(64)));
    // The prefix is exactly as long as the write offset, so the GIF begins where the existing data
    // ends. Byte 299 is checked afterwards to show that the write did not start early.
    std::vector<uint8_t> prefix(300, 0xEE);
    HANDLE file = q9win_CreateMemoryFile(prefix.data(), DWORD(prefix.size()));
    uint32_t page = 12345;
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, file, 300, GIF_AT(DEPTH_CMAP256), &page), 0u);
    EXPECT_EQ(page, 12345u);  // only a DCX write reports a page
    const void *data;
    DWORD size;
    ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    EXPECT_EQ(bytes[299], 0xEE);
    EXPECT_EQ(std::memcmp(bytes + 300, "GIF87a", 6), 0);
    ImageHolder back(q9_ReadEmbeddedImageFile(nullptr, file, 300, FORMAT_DETECT));
    ASSERT_TRUE(back);
    EXPECT_EQ(ToRgb(back.get()), ToRgb(image.get()));
    // Closing must still succeed here: neither the write nor the read may close a handle the
    // caller passed in.
    EXPECT_TRUE(CloseHandle(file));
}

TEST(GifWrite, EveryFailingOperationGivesItsStatusAndLeavesNothingBehind) {
    ImageHolder image(MakeImage(IMAGE_CMAP256, 200, 150, Noise, Palette(256)));
    ASSERT_TRUE(image);
    TempDir dir;
    std::string path = dir.File("sweep.gif");
    q9::ImageRecord staging = RecordOf(image.get());
    std::vector<RGBQUAD> palette = Palette(256);
    WriteSweep write;
    write.write = [&] {
        // Each run works on a fresh copy, so nothing a failed run does to the record carries over
        // into the next.
        q9::ImageRecord copy = staging;
        return q9::WriteGif(path.c_str(), 0, 0, &copy, palette.data());
    };
    write.removeFirst = {path};
    write.checkFailed = [](int kind, uint32_t status) {
        // Indexed by fault kind, so the order must match the kinds in WriteFaultKinds() and kind
        // must lie in 0 to 5. Entry 3 expects status 0: that fault must not turn the write into a
        // failure.
        const uint32_t expected[] = {q9::CODEC_NO_MEMORY,   q9::CODEC_LOCK_FAILED, q9::CODEC_OPEN_FAILED, 0,
                                     q9::CODEC_SHORT_WRITE, q9::CODEC_SEEK_FAILED};
        EXPECT_EQ(status, expected[kind]);
    };
    SweepWriteFaults(write, WriteFaultKinds());
    // The last run succeeded: the file is whole.
    if (HaveTool("giftopnm")) {
        EXPECT_EQ(FirstDifference(PeerRead(path), ToRgb(image.get())), "");
    }
}

}  // namespace
