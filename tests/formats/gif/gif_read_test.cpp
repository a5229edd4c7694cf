// Reading GIF files: peer-written files, hand-built streams, the corpus.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/codec_contract.h"
#include "formats/gif/gif.h"
#include "gif_streams.h"
#include "memory_read.h"
#include "pnm_write.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;
using namespace giftest;

namespace {

// A photo-like image restricted to `colors` colours.
RgbPixels LimitedColors(uint32_t width, uint32_t height, uint32_t colors) {
    // Row y's pixels follow row y - 1's with no padding, three bytes each in red, green, blue
    // order, which is the layout that ToRgb's results are compared with.
    RgbPixels image{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t index = (PhotoPixel(x, y) * 2654435761u >> 8) % colors;
            // The runs are blocks of 5 by 3 pixels, one block in four along each row. In row 0
            // with 16 colours, x = 20 to 24 gives 20 / 5 = 4, so all five pixels take index 4.
            // Palettes of four colours or fewer keep the scattered indexes everywhere.
            if (colors > 4 && (x / 5 + y / 3) % 4 == 0) index = (x / 5) % colors;  // runs for the string table
            // 37 is odd, so index * 37 modulo 256 differs for every index below 256, and the red
            // byte alone keeps the colours apart. Index 7 gives red 259 - 256 = 3, green 178 and
            // blue 135. An even factor would let two indexes share a red value.
            image.rgb.push_back(uint8_t(index * 37));
            image.rgb.push_back(uint8_t(255 - index * 11));
            image.rgb.push_back(uint8_t(index * 5 + (index & 1) * 100));
        }
    return image;
}

std::vector<uint8_t> Rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b}; }

// The caller owns the handle that comes back: tests that expect an image put it in an ImageHolder,
// and tests that expect a refusal compare it with 0. The status is stored in both cases.
ImageHandle ReadBytes(const std::vector<uint8_t> &bytes, uint32_t *status) {
    MemoryRead read = ReadFromMemory(bytes, FORMAT_GIF);
    *status = read.status;
    return read.image;
}

// Cuts each stored row down to its width, because rowBytes may include padding that must not take
// part in a comparison. It takes one byte per pixel, so it suits only 8-bit images. The result is
// width * height bytes in stored row order.
std::vector<uint8_t> IndexesOf(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    std::vector<uint8_t> raw = PixelBytes(image), out;
    for (uint32_t y = 0; y < record.height; ++y)
        out.insert(out.end(), raw.begin() + long(y) * record.rowBytes,
                   raw.begin() + long(y) * record.rowBytes + record.width);
    return out;
}

// Gives the text of the newest box, or an empty string when there is none. The early return
// matters because the count is unsigned, and n - 1 would wrap for zero.
std::string LastMessageBox() {
    DWORD n = q9win_MessageBoxCount();
    if (n == 0) return "";
    char text[200];
    q9win_GetMessageBox(n - 1, text, sizeof text);
    return text;
}

// ---- files written by the peers ---------------------------------------------------------

struct PeerCase {
    const char *tool;  // "pamtogif", "ppmtogif" or "convert"
    // Goes into the shell command unquoted, so one string can carry several options, as
    // "-comment=hello -aspect=0.5" does.
    const char *options;
    // colors is an upper limit on the distinct colours of the source, not a count that the file
    // must reach: a 9 x 1 image made with 8 colours may use fewer.
    uint32_t width, height, colors;
    uint32_t kind;
};

TEST(GifRead, PeerWrittenFilesReadToTheirPixels) {
    // One missing tool skips the whole test, including the cases of the tools that are installed.
    for (const char *tool : {"pamtogif", "ppmtogif", "convert"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    const PeerCase cases[] = {
        {"pamtogif", "", 203, 77, 256, IMAGE_CMAP256},
        {"pamtogif", "-interlace", 203, 77, 256, IMAGE_CMAP256},
        {"pamtogif", "-interlace", 9, 1, 8, IMAGE_CMAP256},  // interlace passes 2 to 4 are empty
        {"pamtogif", "-interlace", 7, 3, 8, IMAGE_CMAP256},  // passes 2 and 3 are empty
        {"pamtogif", "-interlace", 6, 10, 16, IMAGE_16COLOR},
        {"pamtogif", "", 1, 300, 2, IMAGE_CMAP256},  // one pixel wide
        {"pamtogif", "", 600, 1, 4, IMAGE_CMAP256},
        {"pamtogif", "-noclear", 500, 400, 64, IMAGE_CMAP256},  // a full table that is never cleared
        {"pamtogif", "-nolzw", 150, 90, 200, IMAGE_CMAP256},
        {"pamtogif", "-comment=hello -aspect=0.5", 40, 30, 32, IMAGE_CMAP256},
        {"ppmtogif", "", 120, 45, 100, IMAGE_CMAP256},
        {"ppmtogif", "-interlace", 120, 45, 100, IMAGE_CMAP256},
        {"convert", "", 180, 60, 256, IMAGE_CMAP256},
        {"convert", "-interlace GIF", 180, 61, 256, IMAGE_CMAP256},
        {"convert", "-colors 2", 333, 17, 2, IMAGE_CMAP256},
    };
    TempDir dir;
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.options + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        RgbPixels source = LimitedColors(c.width, c.height, c.colors);
        std::string ppm = dir.File("in.ppm"), gif = dir.File("out.gif");
        WritePpm(ppm, source);
        // convert names its output file itself and takes its options between input and output. The
        // other two write the GIF to standard output, so they need the redirection, and their
        // messages are thrown away.
        std::string command = std::string(c.tool) == "convert"
                                  ? "convert " + ShellQuote(ppm) + " " + c.options + " " + ShellQuote(gif)
                                  : std::string(c.tool) + " " + c.options + " " + ShellQuote(ppm) + " > " +
                                        ShellQuote(gif) + " 2>/dev/null";
        // All cases share the same two paths, so a failed command has to end the test here; going
        // on could read a file left by the case before.
        ASSERT_EQ(RunCommand(command), 0) << command;
        ImageHolder image(q9_ReadImageFile(gif.c_str()));
        ASSERT_TRUE(image) << "error " << q9_GetErrorInfo();
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind);
        // Rows are padded to a multiple of four bytes, so the width of 203 needs rows of at least
        // 204.
        EXPECT_EQ(record.rowBytes % 4, 0u);
        EXPECT_EQ(record.flags & 1, 0u);
        // Colours are compared, not indexes, because each tool is free to order its colour table
        // as it likes.
        EXPECT_EQ(FirstDifference(ToRgb(image.get()), source), "");
        EXPECT_EQ(q9_GetLastReadFormat() >> 8, uint32_t(FORMAT_GIF));
    }
}

TEST(GifRead, TransparentColourOfPeerFilesIsTheImagesTransparentIndex) {
    if (!HaveTool("pamtogif")) GTEST_SKIP() << "pamtogif is not installed";
    TempDir dir;
    for (const char *options : {"", "-interlace"}) {
        SCOPED_TRACE(options);
        // Pixel (0, 0) falls in a run block and has index 0, so its colour is 0, 255, 0 and the
        // option below becomes -transparent=rgb:00/ff/00.
        RgbPixels source = LimitedColors(64, 20, 16);
        std::string ppm = dir.File("in.ppm"), gif = dir.File("out.gif");
        WritePpm(ppm, source);
        char colour[32];
        std::snprintf(colour, sizeof colour, "rgb:%02x/%02x/%02x", source.rgb[0], source.rgb[1], source.rgb[2]);
        ASSERT_EQ(RunCommand("pamtogif " + std::string(options) + " -transparent=" + colour + " " + ShellQuote(ppm) +
                             " > " + ShellQuote(gif) + " 2>/dev/null"),
                  0);
        ImageHolder image(q9_ReadImageFile(gif.c_str()));
        ASSERT_TRUE(image);
        q9::ImageRecord record = RecordOf(image.get());
        // An assertion, since transparentIndex has a meaning only while bit 0 of the flags is set.
        ASSERT_EQ(record.flags & 1, 1u);
        const RGBQUAD &entry = record.palette[record.transparentIndex];
        EXPECT_EQ(Rgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue), Rgb(source.rgb[0], source.rgb[1], source.rgb[2]));
        uint32_t color = 0;
        EXPECT_EQ(q9_GetImageTransparencyColor(image.get(), &color), 0);
        // The colour is packed with blue in the lowest byte and red in the third, so 0, 255, 0 is
        // expected as 0x00FF00. The mask leaves the top byte out of the comparison.
        EXPECT_EQ(color & 0xFFFFFF,
                  uint32_t(entry.rgbBlue) | uint32_t(entry.rgbGreen) << 8 | uint32_t(entry.rgbRed) << 16);
        // Transparency is only recorded beside the pixels: those with the transparent index still
        // read back in their source colour.
        EXPECT_EQ(FirstDifference(ToRgb(image.get()), source), "");
    }
}

// ---- hand-built streams ---------------------------------------------------------------------

TEST(GifRead, InterlacedRowsAreStoredInDisplayOrder) {
    // Row r of the stream carries the value r: display row d must hold the
    // stream row that the four passes put there.
    const uint32_t height = 19, width = 3;
    // order[r] is the display row of stream row r. For 19 rows the passes give 0, 8, 16, then 4,
    // 12, then 2, 6, 10, 14, 18, then the nine odd rows, 19 in all. Stream row 3, for example,
    // belongs in display row 4.
    std::vector<uint32_t> order;
    for (uint32_t start : {0u, 4u, 2u, 1u})
        for (uint32_t y = start; y < height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
            order.push_back(y);
    std::vector<uint8_t> stream;
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) stream.push_back(uint8_t(r));
    GifParts parts;
    parts.width = width;
    parts.height = height;
    // A table of n bits holds 2 << n entries, so 4 gives 32. The row values run up to 18 and need
    // five bits, hence the minimum code size of 5 here and in LiteralData.
    parts.globalTableBits = 4;  // 32 colours
    parts.minimumCodeSize = 5;
    parts.interlaced = true;
    parts.data = LiteralData(stream, 5);
    uint32_t status;
    ImageHolder image(ReadBytes(BuildGif(parts), &status));
    ASSERT_TRUE(image) << status;
    std::vector<uint8_t> pixels = IndexesOf(image.get());
    for (uint32_t r = 0; r < height; ++r)
        for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(pixels[order[r] * width + x], r) << "stream row " << r;
    EXPECT_EQ(RecordOf(image.get()).kind, IMAGE_CMAP256);
    EXPECT_EQ(RecordOf(image.get()).colorCount, 32u);
}

TEST(GifRead, StringsRunAcrossRowsOfAOnePixelWideImage) {
    // 1, 0, then code 6 ("1 0") and code 8 (not yet in the table: "1 0 1").
    CodePacker codes(2);
    // With a minimum code size of 2, the roots are 0 to 3, clear is 4, end is 5 and the first new
    // entry is 6. The second literal adds 6 as "1 0", and code 6 then adds 7 as "0 1", which
    // leaves 8 as the next free entry when code 8 arrives.
    codes.Code(codes.clear());
    codes.Code(1);
    codes.Code(0);
    codes.Code(6);  // "1 0"
    codes.Code(8);  // the string of 6 plus its own first byte: "1 0 1"
    codes.Code(codes.end());
    GifParts parts;
    parts.width = 1;
    // The strings put out 1 + 1 + 2 + 3 = 7 pixels. With rows of one pixel, both longer strings
    // have to continue over row ends.
    parts.height = 7;
    parts.data = SubBlocks(codes.Bytes());
    uint32_t status;
    ImageHolder image(ReadBytes(BuildGif(parts), &status));
    ASSERT_TRUE(image) << status;
    EXPECT_EQ(IndexesOf(image.get()), (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1}));
}

TEST(GifRead, AFullTableKeepsTwelveBitCodesAndAddsNoEntries) {
    // One root repeated until the table is full: every new entry is "0 0";
    // then 12-bit literals, then the last entry, which must still be "0 0".
    CodePacker codes(2);
    // The first 0 after the clear code adds no entry, as it has no predecessor. Each of the 4090
    // that follow adds one, filling 6 to 4095.
    codes.Code(codes.clear());
    std::vector<uint8_t> expected;
    codes.Code(0);
    expected.push_back(0);
    for (uint32_t i = 6; i < 4096; ++i) {
        codes.Code(0);
        expected.push_back(0);
    }
    // Guards the test's own setup: if the packer were not at twelve bits by now, the codes below
    // would not exercise a full table.
    ASSERT_EQ(codes.width(), 12u);
    // These literals would add "0 3" and then "3 3" if the decoder still made entries. Code 4095
    // afterwards shows that the last entry was not replaced and that the width did not move on to
    // 13 bits.
    for (uint32_t i = 0; i < 5; ++i) {
        codes.Code(3);
        expected.push_back(3);
    }
    codes.Code(4095);
    expected.insert(expected.end(), {0, 0});
    codes.Code(codes.end());
    GifParts parts;
    // The row holds 4091 zeros, five threes and the two zeros of entry 4095, 4098 pixels in all.
    parts.width = uint32_t(expected.size());
    parts.height = 1;
    parts.data = SubBlocks(codes.Bytes());
    uint32_t status;
    ImageHolder image(ReadBytes(BuildGif(parts), &status));
    ASSERT_TRUE(image) << status;
    EXPECT_EQ(IndexesOf(image.get()), expected);
}

TEST(GifRead, ExtensionsBeforeTheImageAreSkippedAndTheGraphicControlGivesTransparency) {
    std::vector<uint8_t> comment = {0x21, 0xFE};
    // 300 bytes do not fit in one sub-block, so the comment spans two, of 255 and 45 bytes. The
    // comma is 0x2C, the byte that introduces an image: a reader has to skip by sub-block lengths,
    // not search for that byte.
    std::vector<uint8_t> text = SubBlocks(std::vector<uint8_t>(300, ','));  // a separator byte inside
    comment.insert(comment.end(), text.begin(), text.end());
    std::vector<uint8_t> application = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                        '2',  '.',  '0', 3,   1,   0,   0,   2,   ';', ',', 0};
    std::vector<uint8_t> plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 4, 'a', ',', ';', '!', 0};
    // The payload is an image separator and a trailer byte, so taking either for a real block
    // would start an image or end the file too early.
    std::vector<uint8_t> unknown = {0x21, 0x77, 2, 0x2C, 0x3B, 0};
    // Bit 0 of the packed byte 0x05 switches transparency on, and 6 is the transparent index. The
    // last case sends a second control with 0x04, where that bit is clear, and expects no
    // transparency: the later control replaces the earlier one.
    std::vector<uint8_t> control = {0x21, 0xF9, 4, 0x05, 10, 0, 6, 0};
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> blocks;
        bool transparent;
    } cases[] = {
        {"comment", {comment}, false},
        {"application with several sub-blocks", {application}, false},
        {"plain text", {plainText}, false},
        {"unknown label", {unknown}, false},
        {"graphic control", {comment, control, application}, true},
        {"graphic control then one without transparency", {control, {0x21, 0xF9, 4, 0x04, 0, 0, 6, 0}}, false},
    };
    // Includes 6, the transparent index, to check that such pixels keep their index. The values
    // reach 7, which is why the table has eight entries and the code size is 3.
    std::vector<uint8_t> pixels = {1, 2, 3, 0, 6, 7, 2, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GifParts parts;
        parts.globalTableBits = 2;
        parts.minimumCodeSize = 3;
        for (const auto &block : c.blocks)
            parts.beforeImage.insert(parts.beforeImage.end(), block.begin(), block.end());
        parts.data = LiteralData(pixels, 3);
        uint32_t status;
        ImageHolder image(ReadBytes(BuildGif(parts), &status));
        ASSERT_TRUE(image) << status;
        EXPECT_EQ(IndexesOf(image.get()), pixels);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.flags & 1, c.transparent ? 1u : 0u);
        if (c.transparent) {
            EXPECT_EQ(record.transparentIndex, 6);
        }
    }
}

TEST(GifRead, ColourTablesDecideKindCountAndDepth) {
    struct Case {
        // -1 leaves the table out; any other n stands for 2 << n entries. Where both tables are
        // present the local one decides, even if it is smaller: 7 and 1 give 4 colours, not 256.
        int globalBits, localBits;
        // depth is the low byte of the last read format. In these cases 2, 4 and 16 entries give
        // 12, 64 and 256 entries give 11, and no table at all gives 2. Only 16 entries give the
        // 16-colour kind; smaller tables are IMAGE_CMAP256.
        uint32_t kind, colors, depth;
        uint8_t firstRed;  // entry 0 of the palette: the global table starts at 0, the local one at 100
    } cases[] = {
        {7, -1, IMAGE_CMAP256, 256, 11, 0},  {3, -1, IMAGE_16COLOR, 16, 12, 0},   {0, -1, IMAGE_CMAP256, 2, 12, 0},
        {5, -1, IMAGE_CMAP256, 64, 11, 0},   {3, 7, IMAGE_CMAP256, 256, 11, 100}, {7, 1, IMAGE_CMAP256, 4, 12, 100},
        {-1, 3, IMAGE_16COLOR, 16, 12, 100}, {-1, -1, IMAGE_GRAY, 256, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.globalBits) + " / " + std::to_string(c.localBits));
        GifParts parts;
        parts.version = "87a";
        parts.globalTableBits = c.globalBits;
        parts.localTableBits = c.localBits;
        // The same pixels serve every case. Values 2 and 3 lie beyond the two-entry table, and the
        // file must still read.
        parts.data = LiteralData({0, 1, 2, 3, 3, 2, 1, 0});
        uint32_t status;
        ImageHolder image(ReadBytes(BuildGif(parts), &status));
        ASSERT_TRUE(image) << status;
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.colorCount, c.colors);
        EXPECT_EQ(record.bitsPerPixel, 8);
        EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_GIF << 8 | c.depth));
        if (c.kind == IMAGE_GRAY) {
            EXPECT_EQ(record.palette[3].rgbRed, 3);  // indexes as grey levels
        } else {
            EXPECT_EQ(record.palette[0].rgbRed, c.firstRed);
            // Entry 1 tells the tables apart as well: its green is 254 in the global table and 154
            // in the local one.
            EXPECT_EQ(record.palette[1].rgbGreen, uint8_t(255 - 1 - c.firstRed));
        }
    }
}

TEST(GifRead, MalformedFilesAreRefusedWithTheirStatus) {
    // Starts from a file that reads and applies a single change to its parts just before building.
    // The change runs after the pixel data is set, so it can also remove that data.
    auto with = [](auto change) {
        GifParts parts;
        parts.data = LiteralData({1, 2, 3, 0, 0, 1, 2, 3});
        change(parts);
        return BuildGif(parts);
    };
    std::vector<uint8_t> good = with([](GifParts &) {});
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t status;
    } cases[] = {
        {"not a GIF", {'G', 'I', 'F', '9', '0', 'a', 0, 0}, q9::CODEC_BAD_DATA},
        {"version 88a", with([](GifParts &p) { p.version = "88a"; }), q9::CODEC_BAD_DATA},
        {"short screen descriptor", std::vector<uint8_t>(good.begin(), good.begin() + 10), q9::CODEC_BAD_DATA},
        {"short global table", std::vector<uint8_t>(good.begin(), good.begin() + 20), q9::CODEC_NO_PALETTE},
        {"trailer before any image", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, q9::CODEC_BAD_DATA},
        {"end of file before any image",
         {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 3, 'a'},
         q9::CODEC_BAD_DATA},
        {"short image descriptor", std::vector<uint8_t>(good.begin(), good.begin() + 42), q9::CODEC_BAD_DATA},
        {"short local table", with([](GifParts &p) {
             // A 256-entry table takes 768 bytes. Data and trailer are dropped so that almost
             // nothing follows it, and the cut of 10 bytes after the array then reaches into the
             // table. That cut finds this case by its position, 7, so a case inserted above it
             // must move the number too.
             p.localTableBits = 7;
             p.data.clear();
             p.trailer = false;
             p.minimumCodeSize = 0;
         }),
         q9::CODEC_NO_PALETTE},
        {"zero width", with([](GifParts &p) { p.width = 0; }), q9::CODEC_BAD_DATA},
        {"zero height", with([](GifParts &p) { p.height = 0; }), q9::CODEC_BAD_DATA},
        {"minimum code size 12", with([](GifParts &p) { p.minimumCodeSize = 12; }), q9::CODEC_BAD_DATA},
        {"minimum code size 0", with([](GifParts &p) { p.minimumCodeSize = 0; }), q9::CODEC_BAD_DATA},
        {"no code size byte", std::vector<uint8_t>(good.begin(), good.begin() + 47), q9::CODEC_BAD_DATA},
    };
    // The short local table case ends inside its table: cut its last bytes.
    cases[7].bytes.resize(cases[7].bytes.size() - 10);
    for (const Case &c : cases) {
        uint32_t status;
        // Cleared before each read so that the last check can show that a refused file does not
        // record a format.
        q9::codecState.lastReadFormat = 0;
        EXPECT_EQ(ReadBytes(c.bytes, &status), 0u) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        // Both codec statuses in the table, bad data and no palette, reach the caller as the same
        // public error 3.
        EXPECT_EQ(q9_GetErrorInfo(), 3u) << c.name;
        EXPECT_EQ(q9::codecState.lastReadFormat, 0u) << c.name;
    }
    uint32_t status;
    ImageHolder image(ReadBytes(good, &status));
    EXPECT_TRUE(image) << "the unchanged file reads";
}

TEST(GifRead, ImpossibleCodesStopDecodingWithTheInternalErrorBox) {
    q9win_SetMessageBoxEcho(FALSE);
    struct Case {
        const char *name;
        std::vector<uint32_t> codes;
        // Pixels decoded before the bad code stay, and the rest are zero. In the first case the
        // literal 1 after code 12 must not show up, since decoding does not resume.
        std::vector<uint8_t> pixels;
    } cases[] = {
        // After 1, 1, 1 the next free code is 8; 12 cannot have been sent yet.
        {"code beyond the table", {4, 1, 1, 1, 12, 1, 5}, {1, 1, 1, 0, 0, 0, 0, 0}},
        {"first code not a root", {4, 6, 1, 5}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"first code after a clear not a root", {4, 2, 3, 4, 7, 5}, {2, 3, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes add up across reads, so they are cleared for each case; the count of exactly 1
        // below then means one box per file.
        q9win_ClearMessageBoxes();
        CodePacker codes(2);
        for (uint32_t code : c.codes) codes.Code(code);
        GifParts parts;
        parts.data = SubBlocks(codes.Bytes());
        uint32_t status;
        ImageHolder image(ReadBytes(BuildGif(parts), &status));
        // A bad code does not refuse the file: the caller still gets an image.
        ASSERT_TRUE(image) << status;
        EXPECT_EQ(IndexesOf(image.get()), c.pixels);
        EXPECT_EQ(q9win_MessageBoxCount(), 1u);
        EXPECT_NE(LastMessageBox().find("Internal GIF Error"), std::string::npos) << LastMessageBox();
    }
    q9win_ClearMessageBoxes();
    q9win_SetMessageBoxEcho(TRUE);
}

TEST(GifRead, DataThatEndsEarlyLeavesTheRestOfTheImageZero) {
    std::vector<uint8_t> pixels = {1, 2, 3, 1, 2, 3, 3, 3};
    CodePacker codes(2);
    codes.Code(codes.clear());
    for (uint8_t p : pixels) codes.Code(p);
    std::vector<uint8_t> data = codes.Bytes();  // no end code
    struct Case {
        const char *name;
        std::vector<uint8_t> framed;
        // How many leading pixels survive. Of the five codes in the first two bytes one is the
        // clear code, which leaves the four pixels 1, 2, 3, 1.
        size_t pixelsKept;
    } cases[] = {
        // Five codes of 3 bits in the first two bytes; the terminator ends the data.
        {"terminator after two bytes", SubBlocks({data[0], data[1]}), 4},
        {"file ends inside a sub-block", {10, data[0], data[1]}, 4},
        // Bits after the terminator are not taken as codes.
        {"bytes after the terminator", {2, data[0], data[1], 0, 2, data[2], data[3]}, 4},
        {"no sub-block at all", {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GifParts parts;
        parts.data = c.framed;
        // Without a trailer nothing follows the framed bytes. In the case whose sub-block declares
        // 10 bytes but holds 2, a trailer would be taken as a third data byte.
        parts.trailer = false;
        uint32_t status;
        ImageHolder image(ReadBytes(BuildGif(parts), &status));
        ASSERT_TRUE(image) << status;
        std::vector<uint8_t> expected(pixels.size(), 0);
        std::copy(pixels.begin(), pixels.begin() + long(c.pixelsKept), expected.begin());
        EXPECT_EQ(IndexesOf(image.get()), expected);
    }
}

TEST(GifRead, AnImageInsideALargerFileIsReadAtItsOffset) {
    GifParts parts;
    parts.data = LiteralData({3, 2, 1, 0, 0, 1, 2, 3});
    std::vector<uint8_t> gif = BuildGif(parts);
    // The filler is the letter G, the first byte of the GIF signature, so the bytes in front look
    // like a possible start; only offset 1000 holds a real one.
    std::vector<uint8_t> file(1000, 0x47);
    file.insert(file.end(), gif.begin(), gif.end());
    HANDLE handle = q9win_CreateMemoryFile(file.data(), DWORD(file.size()));
    // With no path there is no extension to go by, so FORMAT_DETECT has to recognise the GIF from
    // its bytes at the offset.
    ImageHolder image(q9_ReadEmbeddedImageFile(nullptr, handle, 1000, FORMAT_DETECT));
    ASSERT_TRUE(image) << q9::codecState.codecStatus;
    EXPECT_EQ(IndexesOf(image.get()), (std::vector<uint8_t>{3, 2, 1, 0, 0, 1, 2, 3}));
    EXPECT_TRUE(CloseHandle(handle));  // the caller's handle stays open
}

// ---- the corpus -----------------------------------------------------------------------------------

struct CorpusCase {
    const char *file;
    uint32_t status;  // CODEC_OK: read, and compared with giftopnm where it reads the file too
    // Stays 0 for refused files, where it is not compared.
    uint32_t kind;
    bool transparent;
};

TEST(GifRead, CorpusFilesReadToThePeersPixelsOrAreRefused) {
    const CorpusCase cases[] = {
        {"background_outside_palette.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"comment_after_last_frame.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"comment_after_only_frame.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"decompression_bomb.gif", q9::CODEC_BAD_DATA, 0, false},  // minimum code size 143
        {"decompression_bomb_extents.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"different_transparency.gif", q9::CODEC_OK, IMAGE_CMAP256, true},
        {"dispose_bgnd.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"hopper.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"hopper_resized.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"hopper_zero_comment_subblocks.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"issue_2811.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"missing_background.gif", q9::CODEC_OK, IMAGE_16COLOR, true},  // only a local table
        {"multiple_comments.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"no_palette.gif", q9::CODEC_OK, IMAGE_GRAY, false},
        {"no_palette_after_rgb.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"no_palette_with_background.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"no_palette_with_transparency.gif", q9::CODEC_OK, IMAGE_CMAP256, true},
        {"test_extents.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"text_mono.gif", q9::CODEC_OK, IMAGE_CMAP256, false},
        {"transparent.gif", q9::CODEC_OK, IMAGE_CMAP256, true},
        {"zero_width.gif", q9::CODEC_BAD_DATA, 0, false},
    };
    std::string corpus = CorpusDir("gif");
    std::vector<std::string> files = ListFiles(corpus, ".gif");
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus;
    // Catches a corpus file added without a row in the table. A row whose file is gone fails
    // further down, when its read returns no image.
    EXPECT_EQ(files.size(), sizeof cases / sizeof cases[0]) << "a corpus file without a case";
    // giftopnm is optional: without it the status, kind and transparency of each file are still
    // checked, and only the pixel comparison drops out.
    bool peer = HaveTool("giftopnm");
    TempDir dir;
    q9win_SetMessageBoxEcho(FALSE);
    for (const CorpusCase &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = corpus + "/" + c.file;
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        // Read straight after the image call, before another read can overwrite this shared state.
        EXPECT_EQ(q9::codecState.codecStatus, c.status);
        if (c.status != q9::CODEC_OK) {
            EXPECT_FALSE(image);
            EXPECT_EQ(q9_GetErrorInfo(), q9::PublicErrorFor(c.status));
            continue;
        }
        ASSERT_TRUE(image);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ((record.flags & 1) != 0, c.transparent);
        std::string pnm = dir.File("peer.ppm");
        if (!peer || RunCommand("giftopnm " + ShellQuote(path) + " > " + ShellQuote(pnm) + " 2>/dev/null") != 0)
            continue;  // the peer refuses it (image outside the screen, no colour table)
        EXPECT_EQ(FirstDifference(ToRgb(image.get()), ReadPnm(pnm)), "");
    }
    q9win_ClearMessageBoxes();
    q9win_SetMessageBoxEcho(TRUE);
}

TEST(GifRead, DecompressionBombsAllocateOnlyTheirDeclaredSizeAndFailCleanlyWithoutIt) {
    // A few bytes of data that declare a 4000 x 3000 image.
    GifParts parts;
    parts.width = 4000;
    parts.height = 3000;
    parts.data = LiteralData({1, 2, 3});
    std::vector<uint8_t> bomb = BuildGif(parts);
    // 4000 is already a multiple of four, so the rows need no padding and the size comes to
    // 12000004 bytes. Failing with a limit one byte lower and succeeding with exactly this limit
    // shows that the largest block requested is this size and no larger.
    const uint64_t declared = 4000ull * 3000 + 4;
    size_t previous = q9win_SetMaxBlockSize(size_t(declared - 1));
    uint32_t status;
    EXPECT_EQ(ReadBytes(bomb, &status), 0u);
    EXPECT_EQ(status, q9::CODEC_NO_MEMORY);
    EXPECT_EQ(q9_GetErrorInfo(), 10u);
    q9win_SetMaxBlockSize(size_t(declared));
    {
        // The inner scope frees this image before the limit is restored and the next reads begin.
        ImageHolder image(ReadBytes(bomb, &status));
        ASSERT_TRUE(image) << status;
        std::vector<uint8_t> pixels = PixelBytes(image.get());
        EXPECT_EQ(pixels[2], 3);
        // Only the three literals 1, 2, 3 are not zero, so every pixel that the data did not reach
        // must have been cleared.
        EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), long(pixels.size() - 3));
    }
    q9win_SetMaxBlockSize(previous);
    // The largest size a descriptor can declare is over the pixel limit and,
    // with the limit lifted, more than a block can be.
    parts.width = parts.height = 0xFFFF;
    EXPECT_EQ(ReadBytes(BuildGif(parts), &status), 0u);
    EXPECT_EQ(status, q9::CODEC_BAD_FORMAT);
    // 65535 * 65535 is 4294836225, just under this limit, so the pixel check passes and the
    // allocation is what fails. The variable takes effect between two reads in the same process.
    setenv("Q9_MAX_PIXELS", "4294967296", 1);
    EXPECT_EQ(ReadBytes(BuildGif(parts), &status), 0u);
    // Removed before the status is checked, so that later tests run with the usual limit.
    unsetenv("Q9_MAX_PIXELS");
    EXPECT_EQ(status, q9::CODEC_NO_MEMORY);
}

// ---- failures on the way -------------------------------------------------------------------------

TEST(GifRead, EveryFailingOperationGivesItsStatusAndLeavesNothingBehind) {
    TempDir dir;
    std::string path = dir.File("sweep.gif");
    GifParts parts;
    parts.width = 40;
    parts.height = 30;
    parts.globalTableBits = 7;
    parts.minimumCodeSize = 8;
    // A comment of some 64 KB first, so that the image data runs across the
    // end of the reader's first buffer and a later read fails inside it.
    parts.beforeImage = {0x21, 0xFE};
    // 250 sub-blocks of 256 bytes, length byte included, make 64000 bytes. Together with the
    // headers and the colour table this stays below 65536, and the image data then crosses that
    // point.
    for (int block = 0; block < 250; ++block) {
        parts.beforeImage.push_back(255);
        parts.beforeImage.insert(parts.beforeImage.end(), 255, uint8_t('c'));
    }
    // The first 0 ends the comment. A graphic control with transparent index 9 follows, so the
    // sweep passes through that block as well.
    parts.beforeImage.insert(parts.beforeImage.end(), {0, 0x21, 0xF9, 4, 1, 0, 0, 9, 0});
    std::vector<uint8_t> pixels(40 * 30);
    // The values wrap at 256, so i = 200 gives 280 - 256 = 24. With 256 table entries and a code
    // size of 8, every byte value is a valid pixel.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 / 5);
    parts.data = LiteralData(pixels, 8);
    const std::vector<uint8_t> file = BuildGif(parts);
    // The two assertions pin the layout: everything except the image data ends at least 100 bytes
    // before 65536, and the file ends more than 100 bytes after it. If a change to the comment or
    // the image size breaks this, the sweep no longer reaches a failing read inside the image
    // data.
    ASSERT_GT(file.size(), 65536u + 100);
    ASSERT_LT(file.size() - parts.data.size(), 65536u - 100);
    WriteFileBytes(path, file);
    // The reader entry itself, so that what is swept is the reader's own work.
    // A read that fails in the headers refuses the file, in a colour table
    // the palette, in the image data the read.
    SweepReaderFaults([&](q9::ImageRecord *staging, RGBQUAD *palette,
                          uint32_t *status) { return q9::ReadGif(path.c_str(), 0, 0, staging, palette, status); },
                      CommonReadStatuses({q9::CODEC_BAD_DATA, q9::CODEC_NO_PALETTE, q9::CODEC_SHORT_READ}));
}

}  // namespace
