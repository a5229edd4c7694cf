// Writing PNG files: every kind at its own depth read back exactly by us
// and to the same pixels by netpbm; the file each makes; the level; writes
// through a handle at an offset; refusals and failures leave no file.
#include <cstdio>
#include <string>
#include <vector>

#include "core/scope_guards.h"
#include "png_files.h"
#include "q9test.h"
#include "write_faults.h"

using namespace q9test;

namespace {

constexpr uint32_t PNG_AT(uint32_t depth) { return Q9_FILE_TYPE(FORMAT_PNG, depth); }

// A picture without a pattern that a compressor could use. The products wrap at 32 bits, so the
// values are the same on every machine; the shift leaves 27 bits, enough to fill a 24-bit colour.
uint32_t Noise(uint32_t x, uint32_t y) { return ((x * 2654435761u) ^ (y * 40503u + 17)) >> 5; }

// Entries are blue, green, red and a reserved byte, and the channels wrap at 256: entry 100 is
// blue 44, green 155, red 84. Green alone differs from entry to entry, so up to 256 entries stay
// distinct and a wrong index shows as a wrong colour.
std::vector<RGBQUAD> Palette(uint32_t entries) {
    std::vector<RGBQUAD> palette;
    for (uint32_t i = 0; i < entries; ++i)
        palette.push_back(RGBQUAD{uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 29), 0});
    return palette;
}

// Writes the flag and the index straight into the image's record under one lock, which ends when
// the guard leaves scope.
void MakeTransparent(ImageHandle image, uint8_t index) {
    q9::LockedBlock<q9::ImageRecord> record(image);
    record->flags |= q9::FLAG_TRANSPARENT;
    record->transparentIndex = index;
}

struct WriteCase {
    const char *name;
    uint32_t kind, width, height;
    // Gives the value of the pixel at x, y: an index, a grey level or a colour, as the kind needs.
    // A lambda fits here as long as it captures nothing.
    uint32_t (*value)(uint32_t, uint32_t);
    std::vector<RGBQUAD> palette;  // empty: the kind's own
    uint32_t depth;
    int transparentIndex;              // -1: none
    uint8_t fileColorType, fileDepth;  // what the file's header must say
    // False where the depth written loses detail, as grey at 4 bits does; the pixels are then
    // compared but not the record.
    bool sameRecord;                   // read back to the same kind, palette and pixel bytes
};

TEST(PngWrite, EveryKindReadsBackExactlyAndNetpbmReadsTheSamePixels) {
    // RGBQUAD starts with blue. The black and white palette must come out as 1-bit grey, colour
    // type 0, while the white and blue pair below it needs a palette in the file, type 3.
    const std::vector<RGBQUAD> blackWhite = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RGBQUAD> coloured = {{255, 255, 255, 0}, {200, 30, 0, 0}};
    const WriteCase cases[] = {
        {"256 colours as they are, transparent", IMAGE_CMAP256, 301, 203,
         [](uint32_t x, uint32_t y) { return PhotoPixel(x, y) % 200; }, Palette(200), DEPTH_ASIS, 7, 3, 8, true},
        {"256 colours of noise", IMAGE_CMAP256, 700, 300, Noise, Palette(256), DEPTH_CMAP256, -1, 3, 8, true},
        {"16 colours as they are",
         IMAGE_16COLOR,
         97,
         41,
         [](uint32_t x, uint32_t y) { return (x * y) % 16; },
         {},
         DEPTH_ASIS,
         3,
         3,
         4,
         true},
        {"16 colours at their depth",
         IMAGE_16COLOR,
         33,
         7,
         [](uint32_t x, uint32_t y) { return (x + y) % 16; },
         {},
         DEPTH_CMAP16,
         -1,
         3,
         4,
         true},
        {"RGB photo", IMAGE_RGB, 257, 129, PhotoPixel, {}, DEPTH_ASIS, -1, 2, 8, true},
        {"RGB noise", IMAGE_RGB, 1000, 300, Noise, {}, DEPTH_RGB24, -1, 2, 8, true},
        {"grey",
         IMAGE_GRAY,
         63,
         17,
         [](uint32_t x, uint32_t y) { return (x * 4 + y) & 255; },
         {},
         DEPTH_ASIS,
         9,
         0,
         8,
         true},
        {"grey at 4 bits",
         IMAGE_GRAY,
         63,
         17,
         [](uint32_t x, uint32_t y) { return (x * 4 + y) & 255; },
         {},
         DEPTH_GRAY4,
         -1,
         0,
         4,
         false},
        {"bilevel black and white", IMAGE_BW, 77, 19, [](uint32_t x, uint32_t y) { return TextPixel(x, y); },
         blackWhite, DEPTH_ASIS, -1, 0, 1, true},
        {"bilevel in two colours", IMAGE_BW, 77, 19, [](uint32_t x, uint32_t y) { return TextPixel(x, y); }, coloured,
         DEPTH_BW, 1, 3, 1, true},
    };
    TempDir dir;
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image(MakeImage(c.kind, c.width, c.height, c.value, c.palette));
        ASSERT_TRUE(image);
        if (c.transparentIndex >= 0) MakeTransparent(image.get(), uint8_t(c.transparentIndex));
        // The two resolutions differ, so that axes swapped by the writer or by the reader are
        // seen.
        q9_SetImageXResolution(image.get(), 3780);
        q9_SetImageYResolution(image.get(), 2835);
        const std::string path = dir.File("out.png");
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), PNG_AT(c.depth)), 0u);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        // Guards the two reads below, which take the colour type and depth from IHDR.
        ASSERT_GE(bytes.size(), 29u);
        EXPECT_EQ(bytes[25], c.fileColorType);
        EXPECT_EQ(bytes[24], c.fileDepth);

        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        RgbPixels expected = ToRgb(image.get());
        // At 4 bits a grey level goes to the nearest of 16 steps and is spread back over 0 to 255:
        // level 100 becomes (1500 + 127) / 255 = 6, and 6 * 17 = 102.
        if (c.depth == DEPTH_GRAY4)
            for (uint8_t &v : expected.rgb) v = uint8_t((v * 15 + 127) / 255 * 17);
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), expected), "");
        EXPECT_EQ(q9_SetImageXResolution(back.get(), -1), 3780);
        EXPECT_EQ(q9_SetImageYResolution(back.get(), -1), 2835);
        if (c.sameRecord) {
            const q9::ImageRecord want = RecordOf(image.get()), got = RecordOf(back.get());
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(PixelBytes(back.get()), PixelBytes(image.get()));
            // Status and colour are both compared, so an image without a transparent index must
            // come back without one. The colours start equal, in case neither call stores one.
            uint32_t wantColour = 0, gotColour = 0;
            EXPECT_EQ(q9_GetImageTransparencyColor(back.get(), &gotColour),
                      q9_GetImageTransparencyColor(image.get(), &wantColour));
            EXPECT_EQ(gotColour, wantColour);
        }
        // Our reader could share a mistake with our writer and so hide it; netpbm's reading is a
        // check from outside.
        if (HaveTool("pngtopam")) {
            EXPECT_EQ(FirstDifference(PngtopamPixels(path), expected), "");
        }
    }
}

TEST(PngWrite, TheLevelIsTheCallersAndEveryLevelReadsBackAlike) {
    // The level outlives the call that sets it, so this expects that no earlier test has left
    // another one behind.
    EXPECT_EQ(q9_SetPNGOptions(0), 2);  // the default, only read
    // 10 and -1 are outside the levels and are answered with 0, which no valid setting is.
    EXPECT_EQ(q9_SetPNGOptions(10), 0);
    EXPECT_EQ(q9_SetPNGOptions(-1), 0);
    ImageHolder image(MakeImage(IMAGE_RGB, 400, 300, PhotoPixel));
    TempDir dir;
    std::vector<size_t> sizes;
    // The level trades time for size, so the pixels read back must be the same at both ends of the
    // range.
    for (int32_t level : {1, 9}) {
        q9_SetPNGOptions(level);
        const std::string path = dir.File("level" + std::to_string(level) + ".png");
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), PNG_AT(DEPTH_ASIS)), 0u);
        sizes.push_back(ReadFileBytes(path).size());
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(PixelBytes(back.get()), PixelBytes(image.get()));
    }
    // The call returns the level it replaces, here the 9 left by the loop. It also puts the
    // default back for the writes below and for later tests.
    EXPECT_EQ(q9_SetPNGOptions(2), 9);
    EXPECT_LT(sizes[1], sizes[0]);
    // Far smaller than the same image as a BMP file at the default level.
    const std::string png = dir.File("default.png"), bmp = dir.File("same.bmp");
    ASSERT_EQ(q9_WriteImageFile(image.get(), png.c_str(), PNG_AT(DEPTH_ASIS)), 0u);
    ASSERT_EQ(q9_WriteImageFile(image.get(), bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)), 0u);
    EXPECT_LT(ReadFileBytes(png).size() * 3, ReadFileBytes(bmp).size());
}

TEST(PngWrite, AnEmbeddedWriteLandsAtItsOffsetInTheCallersFile) {
    // The largest index is 11 * 4 = 44, inside the 64 entries.
    ImageHolder image(MakeImage(
        IMAGE_CMAP256, 12, 5, [](uint32_t x, uint32_t y) { return x * y; }, Palette(64)));
    std::vector<uint8_t> prefix(300, 0xEE);
    HANDLE file = q9win_CreateMemoryFile(prefix.data(), DWORD(prefix.size()));
    uint32_t page = 0;
    // Offset 300 is the end of the bytes already there, so the write must extend the file and
    // leave the prefix as it was.
    EXPECT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, file, 300, PNG_AT(DEPTH_CMAP256), &page), 0u);
    const void *data;
    DWORD size;
    ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 300), prefix);
    EXPECT_EQ(std::vector<uint8_t>(bytes + 300, bytes + 308), Signature());
    ImageHolder back(q9_ReadEmbeddedImageFile(nullptr, file, 300, FORMAT_DETECT));
    ASSERT_TRUE(back);
    EXPECT_EQ(PixelBytes(back.get()), PixelBytes(image.get()));
    // The handle is the caller's: this close shows that the write and the read left it open.
    EXPECT_TRUE(CloseHandle(file));
}

TEST(PngWrite, DepthsWithoutAPngFormAreRefusedAndLeaveNoFile) {
    ImageHolder image(MakeImage(IMAGE_BW, 16, 16, [](uint32_t x, uint32_t) { return x & 1; }));
    TempDir dir;
    const std::string path = dir.File("refused.png");
    // The bilevel image itself can be written as PNG; it is the depth asked for that has no PNG
    // form.
    for (uint32_t depth : {uint32_t(DEPTH_BW_G3), uint32_t(DEPTH_BW_G4), 7u}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(q9_WriteImageFile(image.get(), path.c_str(), PNG_AT(depth)), uint32_t(Q9_ERROR_FORMAT));
        // The whole folder is listed, so a temporary file under another name would count as left
        // behind too.
        EXPECT_TRUE(ListNames(dir.path()).empty());
    }
    char reason[256];
    q9_GetErrorReason(reason, sizeof reason);
    EXPECT_NE(std::string(reason).find("depth"), std::string::npos) << reason;
}

TEST(PngWrite, EveryFailingOperationIsReportedAndLeavesNoFileBehind) {
    ImageHolder image(MakeImage(IMAGE_CMAP256, 200, 150, Noise, Palette(256)));
    // A palette with a transparent index gives the writer both tables to store, so failures there
    // are part of the sweep.
    MakeTransparent(image.get(), 3);
    TempDir dir;
    const std::string path = dir.File("sweep.png");
    WriteSweep write;
    // The sweep gets the write itself, the file to remove before an attempt, and one check for
    // each outcome, written or failed.
    write.write = [&] { return q9_WriteImageFile(image.get(), path.c_str(), PNG_AT(DEPTH_ASIS)); };
    write.removeFirst = {path};
    write.checkWritten = [&] {
        // A write that reports success must leave a whole file, so the pixels are compared and not
        // just the file's presence.
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(PixelBytes(back.get()), PixelBytes(image.get()));
    };
    write.checkFailed = [&](int, uint32_t) {
        EXPECT_TRUE(ListNames(dir.path()).empty()) << "a failed write left a file";
    };
    SweepWriteFaults(write, WriteFaultKinds());
}

}  // namespace
