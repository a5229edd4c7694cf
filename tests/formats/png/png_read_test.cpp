// Reading PNG files: the peers' files in every colour type, depth and
// interlace read to netpbm's pixels, in the kind each makes; transparency
// and resolution; embedded and detected reads; damaged and hostile files
// refused with a reason before anything large is allocated.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/png/png.h"
#include "png_files.h"
#include "pnm_write.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;

namespace {

// Gives the last error's reason as a string, so that a check can search it or print it. Streamed
// onto an assertion it is called only on failure, as gtest evaluates the streamed part only then.
std::string Reason() {
    char buffer[512];
    q9_GetErrorReason(buffer, sizeof buffer);
    return buffer;
}

// The source pictures the peers make their files from: a photo, its grey,
// its bilevel, and 16-bit samples whose low bytes vary (so that no peer can
// store them in 8 bits).
struct Sources {
    TempDir dir;
    // Checks here are EXPECT, not ASSERT: a fatal gtest assertion returns from its function, which
    // a constructor does not allow.
    Sources() {
        // 37 is no multiple of 8, so packed rows end in a partly used byte: at 1 bit a row takes 5
        // bytes with 3 bits spare. The two 16-bit headers below repeat 37 and 23 as text and must
        // change with these.
        const uint32_t w = 37, h = 23;
        EXPECT_TRUE(WritePpm(dir.File("photo.ppm"), MakeRgbPixels(w, h, PhotoPixel)));
        RunCommand("cd " + ShellQuote(dir.path()) +
                   " && ppmtopgm photo.ppm > grey.pgm && pgmtopbm -threshold grey.pgm > bw.pbm 2>/dev/null");
        // The seed is fixed and the standard defines this generator's output, so every run tests
        // the same samples.
        std::mt19937 random(7);
        std::string grey16 = "P5 37 23 65535\n", rgb16 = "P6 37 23 65535\n";
        // Raw samples with a maxval of 65535 take two bytes: 2 * 37 * 23 = 1702 bytes of grey and,
        // with three samples a pixel, 5106 of RGB.
        for (uint32_t i = 0; i < 2 * w * h; ++i) grey16 += char(random() & 0xFF);
        for (uint32_t i = 0; i < 6 * w * h; ++i) rgb16 += char(random() & 0xFF);
        WriteFileText(dir.File("grey16.pgm"), grey16);
        WriteFileText(dir.File("rgb16.ppm"), rgb16);
    }
};

struct PeerCase {
    const char *name;
    const char *command;  // run in the sources' folder, makes f.png
    uint8_t colorType, depth, interlace;
    uint32_t kind;
};

// What the file's header says it is, so that each case is the file it names.
struct PngHeader {
    // The zeros are what a file too short to hold a header gives. Depth 0 is no PNG depth, so such
    // a file fails the depth check of its case.
    uint8_t depth = 0, colorType = 0, interlace = 0;
};
PngHeader HeaderOf(const std::vector<uint8_t> &png) {
    PngHeader h;
    // IHDR's data starts at byte 16, after the 8-byte signature and the chunk's length and type.
    // Width and height fill bytes 16 to 23, depth is 24, colour type 25 and interlace 28, so 29
    // bytes are the least needed.
    if (png.size() >= 29) h = {png[24], png[25], png[28]};
    return h;
}

TEST(PngRead, EveryColourTypeDepthAndInterlaceReadsToNetpbmsPixels) {
    // A missing tool skips the whole test, since one case's pipeline may need several of them.
    for (const char *tool : {"pnmtopng", "pngtopam", "convert", "pnmquant", "pnmdepth"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    Sources sources;
    const PeerCase cases[] = {
        {"grey 1", "pnmtopng bw.pbm", 0, 1, 0, IMAGE_BW},
        {"grey 1 interlaced", "pnmtopng -interlace bw.pbm", 0, 1, 1, IMAGE_BW},
        {"grey 2", "pnmdepth 3 grey.pgm | pnmtopng", 0, 2, 0, IMAGE_GRAY},
        {"grey 4 interlaced", "pnmdepth 15 grey.pgm | pnmtopng -interlace", 0, 4, 1, IMAGE_GRAY},
        {"grey 4 (ImageMagick)", "convert grey.pgm -define png:color-type=0 -define png:bit-depth=4 png:-", 0, 4, 0,
         IMAGE_GRAY},
        {"grey 8", "pnmtopng grey.pgm", 0, 8, 0, IMAGE_GRAY},
        {"grey 8 interlaced (ImageMagick)", "convert grey.pgm -interlace PNG png:-", 0, 8, 1, IMAGE_GRAY},
        {"grey 16", "pnmtopng grey16.pgm", 0, 16, 0, IMAGE_GRAY},
        {"grey 16 interlaced", "pnmtopng -interlace grey16.pgm", 0, 16, 1, IMAGE_GRAY},
        {"grey and alpha 8", "pnmtopng -force -alpha grey.pgm grey.pgm", 4, 8, 0, IMAGE_GRAY},
        {"grey and alpha 8 interlaced", "pnmtopng -force -interlace -alpha grey.pgm grey.pgm", 4, 8, 1, IMAGE_GRAY},
        {"grey and alpha 16", "pnmtopng -force -alpha grey16.pgm grey16.pgm", 4, 16, 0, IMAGE_GRAY},
        {"RGB 8", "pnmtopng photo.ppm", 2, 8, 0, IMAGE_RGB},
        {"RGB 8 interlaced", "pnmtopng -interlace photo.ppm", 2, 8, 1, IMAGE_RGB},
        {"RGB 16", "pnmtopng rgb16.ppm", 2, 16, 0, IMAGE_RGB},
        {"RGB 16 interlaced", "pnmtopng -interlace rgb16.ppm", 2, 16, 1, IMAGE_RGB},
        {"RGBA 8", "pnmtopng -alpha grey.pgm photo.ppm", 6, 8, 0, IMAGE_RGB},
        {"RGBA 8 interlaced (ImageMagick)",
         "convert photo.ppm -interlace PNG -define png:color-type=6 -define png:bit-depth=8 png:-", 6, 8, 1, IMAGE_RGB},
        {"RGBA 16 interlaced", "pnmtopng -interlace -alpha grey16.pgm rgb16.ppm", 6, 16, 1, IMAGE_RGB},
        {"palette 1", "pnmquant 2 photo.ppm 2>/dev/null | pnmtopng", 3, 1, 0, IMAGE_BW},
        {"palette 2", "pnmquant 4 photo.ppm 2>/dev/null | pnmtopng", 3, 2, 0, IMAGE_16COLOR},
        {"palette 2 interlaced", "pnmquant 3 photo.ppm 2>/dev/null | pnmtopng -interlace", 3, 2, 1, IMAGE_16COLOR},
        {"palette 4 interlaced", "pnmquant 16 photo.ppm 2>/dev/null | pnmtopng -interlace", 3, 4, 1, IMAGE_16COLOR},
        {"palette 4 (ImageMagick)",
         "convert photo.ppm -colors 5 -define png:bit-depth=4 -define png:color-type=3 png:-", 3, 4, 0, IMAGE_16COLOR},
        {"palette 8", "pnmquant 200 photo.ppm 2>/dev/null | pnmtopng", 3, 8, 0, IMAGE_CMAP256},
        {"palette 8 interlaced (ImageMagick)", "convert photo.ppm -colors 100 -interlace PNG PNG8:-", 3, 8, 1,
         IMAGE_CMAP256},
    };
    for (const PeerCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = sources.dir.File("f.png");
        // The cases share one file name; the previous file goes first, so that old bytes cannot be
        // taken for this case's.
        std::remove(png.c_str());
        // The status of a pipeline is that of its last command, so a failure earlier in it shows
        // only in the file made.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(sources.dir.path()) + " && " + c.command + " > f.png"), 0);
        const PngHeader header = HeaderOf(ReadFileBytes(png));
        // A peer may choose another colour type or depth than the case intends, and the pixels
        // could still agree; these checks stop a case from passing while it tests some other form.
        ASSERT_EQ(header.colorType, c.colorType);
        ASSERT_EQ(header.depth, c.depth);
        ASSERT_EQ(header.interlace, c.interlace);
        const RgbPixels peer = PngtopamPixels(png);
        // PngtopamPixels reports failure as width 0, so this tells a peer that could not read the
        // file from a difference in pixels.
        ASSERT_GT(peer.width, 0u);
        ImageHolder image(q9_ReadImageFile(png.c_str()));
        ASSERT_TRUE(image) << Reason();
        EXPECT_EQ(RecordOf(image.get()).kind, c.kind);
        // The last read format holds the file format above the low byte and the depth in it; the
        // depth is not checked here.
        EXPECT_EQ(q9_GetLastReadFormat() >> 8, uint32_t(FORMAT_PNG));
        EXPECT_EQ(FirstDifference(ToRgb(image.get()), peer), "");
    }
}

// The fuzz target's seeds are files of every kind too: each reads as netpbm reads it.
TEST(PngRead, TheFuzzSeedsReadAsNetpbmReadsThem) {
    const std::vector<std::string> seeds = ListFiles(CorpusDir("png/seeds"), ".png");
    // With an empty or wrong folder the loop would check nothing and the test would pass, hence a
    // least number of seeds.
    ASSERT_GE(seeds.size(), 16u);
    for (const std::string &seed : seeds) {
        SCOPED_TRACE(seed);
        ImageHolder image(q9_ReadImageFile(seed.c_str()));
        ASSERT_TRUE(image) << Reason();
        // Without netpbm each seed must still read; only the comparison is left out.
        if (HaveTool("pngtopam")) {
            EXPECT_EQ(FirstDifference(ToRgb(image.get()), PngtopamPixels(seed)), "");
        }
    }
}

TEST(PngRead, OneFullyTransparentEntryBecomesTheTransparentIndex) {
    if (!HaveTool("pnmtopng") || !HaveTool("pnmquant")) GTEST_SKIP() << "netpbm is not installed";
    Sources sources;
    const std::string dir = ShellQuote(sources.dir.path());
    ASSERT_EQ(RunCommand("cd " + dir + " && pnmquant 16 photo.ppm > q.ppm 2>/dev/null"), 0);
    const RgbPixels quantized = ReadPnm(sources.dir.File("q.ppm"));
    ASSERT_GT(quantized.width, 0u);
    char colour[32];
    // The first pixel's colour is sure to occur in the quantized picture. At two hex digits a
    // channel the text is 12 characters, well inside the buffer.
    std::snprintf(colour, sizeof colour, "rgb:%02x/%02x/%02x", quantized.rgb[0], quantized.rgb[1], quantized.rgb[2]);
    // The = before a colour asks pnmtopng for that exact colour instead of the nearest one. For
    // the picture at 4 bits the colour must be a level that depth has: level 8 expands to 8 * 17 =
    // 136, which is 0x88.
    struct Case {
        std::string command;
        uint32_t kind;
        uint32_t expected;  // 0xRRGGBB
    } cases[] = {
        {"pnmtopng -transparent =" + std::string(colour) + " q.ppm", IMAGE_16COLOR,
         uint32_t(quantized.rgb[0]) << 16 | uint32_t(quantized.rgb[1]) << 8 | quantized.rgb[2]},
        {"pnmtopng -transparent =rgb:80/80/80 grey.pgm", IMAGE_GRAY, 0x808080},
        {"pnmdepth 15 grey.pgm | pnmtopng -transparent =rgb:88/88/88", IMAGE_GRAY, 0x888888},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(RunCommand("cd " + dir + " && " + c.command + " > t.png"), 0);
        ImageHolder image(q9_ReadImageFile(sources.dir.File("t.png").c_str()));
        ASSERT_TRUE(image) << Reason();
        EXPECT_EQ(RecordOf(image.get()).kind, c.kind);
        uint32_t found = 0;
        // A result of 0 means a transparent index was found; the last check of this test expects 2
        // where there is none.
        ASSERT_EQ(q9_GetImageTransparencyColor(image.get(), &found), 0);
        EXPECT_EQ(found, c.expected);
    }
    // Two transparent entries, or alpha of a true-colour file: no index, the alpha dropped.
    std::vector<uint8_t> palette(3 * 4, 0x40), rows;
    // Each row is filter byte 0 and then 0x1B, in bits 00 01 10 11, so its four 2-bit pixels use
    // entries 0, 1, 2 and 3.
    for (uint32_t y = 0; y < 2; ++y) rows.insert(rows.end(), {0, 0x1B});
    // tRNS holds one alpha byte per palette entry, from entry 0: entries 0 and 1 are fully
    // transparent, entry 2 is opaque, and entry 3, past the chunk's end, is opaque by PNG's rule
    // for missing entries.
    const std::vector<uint8_t> png =
        BuildPng(Header(4, 2, 2, 3), rows, {{"PLTE", palette}, {"tRNS", std::vector<uint8_t>{0, 0, 255}}});
    WriteFileBytes(sources.dir.File("two.png"), png);
    ImageHolder two(q9_ReadImageFile(sources.dir.File("two.png").c_str()));
    ASSERT_TRUE(two) << Reason();
    uint32_t found = 0;
    EXPECT_EQ(q9_GetImageTransparencyColor(two.get(), &found), 2);
}

TEST(PngRead, PixelsPerMetreBecomeTheResolutionAndOtherUnitsNone) {
    TempDir dir;
    std::vector<uint8_t> metre, aspect;
    // pHYs data is two 32-bit counts, across then down, and a unit byte: 1 means per metre, 0
    // gives only the ratio of a pixel's sides. Two different counts would show axes read the wrong
    // way round.
    for (uint32_t v : {3780u, 2835u}) PutBig32(&metre, v);
    metre.push_back(1);
    for (uint32_t v : {2u, 1u}) PutBig32(&aspect, v);
    aspect.push_back(0);
    // One row of a 1 x 1 grey image: the filter byte, then the sample.
    const std::vector<uint8_t> rows = {0, 0x80};
    WriteFileBytes(dir.File("m.png"), BuildPng(Header(1, 1, 8, 0), rows, {{"pHYs", metre}}));
    WriteFileBytes(dir.File("a.png"), BuildPng(Header(1, 1, 8, 0), rows, {{"pHYs", aspect}}));
    ImageHolder m(q9_ReadImageFile(dir.File("m.png").c_str())), a(q9_ReadImageFile(dir.File("a.png").c_str()));
    ASSERT_TRUE(m && a);
    EXPECT_EQ(q9_SetImageXResolution(m.get(), -1), 3780);
    EXPECT_EQ(q9_SetImageYResolution(m.get(), -1), 2835);
    EXPECT_EQ(q9_SetImageXResolution(a.get(), -1), 0);
    EXPECT_EQ(q9_SetImageYResolution(a.get(), -1), 0);
}

TEST(PngRead, AFileAtAnOffsetIsDetectedAndReadThroughTheCallersHandle) {
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < 3; ++y) rows.insert(rows.end(), {0, uint8_t(y * 60), 200, 7});
    // The 1000 bytes ahead of the PNG hold no signature, so a reader that started at byte 0 would
    // not detect the file.
    std::vector<uint8_t> file(1000, 0xEE);
    const std::vector<uint8_t> png = BuildPng(Header(3, 3, 8, 0), rows);
    file.insert(file.end(), png.begin(), png.end());
    HANDLE handle = q9win_CreateMemoryFile(file.data(), DWORD(file.size()));
    ImageHolder image(q9_ReadEmbeddedImageFile(nullptr, handle, 1000, FORMAT_DETECT));
    ASSERT_TRUE(image) << Reason();
    EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_PNG << 8 | DEPTH_GRAY8));
    // Rows are padded to a multiple of 4 bytes: three 8-bit pixels take 4, so row 1 begins at byte
    // 4, and its first sample is 1 * 60.
    EXPECT_EQ(PixelBytes(image.get())[4 + 0], 60);  // row 1, pixel 0
    // A second read through the same handle shows that the offset counts from the file's start,
    // wherever the first read left the position. The close below shows that the reads left the
    // handle open.
    ImageHolder again(q9_ReadEmbeddedImageFile(nullptr, handle, 1000, FORMAT_PNG));
    EXPECT_TRUE(again);
    EXPECT_TRUE(CloseHandle(handle));
}

// Damaged and hostile files: each refused with error 3 and a reason, with
// blocks over 40 MB refused by the stand-in, so that a reader that allocated
// what the file declares (64 MB and more) would fail for want of memory instead.
TEST(PngRead, DamagedAndHostileFilesAreRefusedWithAReasonBeforeAnyLargeBlock) {
    TempDir dir;
    std::vector<uint8_t> rows;
    // Each row is filter byte 0 and 16 samples, 272 bytes in all; the largest sample, 15 * 15 =
    // 225, fits a byte.
    for (uint32_t y = 0; y < 16; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < 16; ++x) rows.push_back(uint8_t(x * y));
    }
    const std::vector<uint8_t> good = BuildPng(Header(16, 16, 8, 0), rows);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reasonPart;
    };
    // The offsets used below come from the good file's layout: signature in bytes 0 to 7, the
    // 25-byte IHDR chunk up to 32, IDAT from 33 with its data at 41, and IEND as the last 12
    // bytes. Cases made by BuildPng get fresh lengths and CRCs, so it is their content that is
    // wrong and not a checksum.
    std::vector<Case> cases;

    std::vector<uint8_t> badCrc = good;
    badCrc[8 + 8 + 13] ^= 1;  // the CRC of IHDR
    cases.push_back({"a bad CRC in IHDR", badCrc, "checksum"});
    std::vector<uint8_t> badIdatCrc = good;
    badIdatCrc[good.size() - 12 - 1] ^= 0x10;  // the last byte of IDAT's CRC
    cases.push_back({"a bad CRC in IDAT", badIdatCrc, "checksum"});
    // The file ends inside the image data.
    cases.push_back({"a truncated IDAT", std::vector<uint8_t>(good.begin(), good.begin() + 33 + 8 + 20), "ends"});
    std::vector<uint8_t> badFilter = rows;
    // PNG defines filters 0 to 4. The change is made before deflating, so the zlib stream and the
    // CRC are right and the reader gets as far as the filter.
    badFilter[0] = 9;
    cases.push_back({"a bad filter byte", BuildPng(Header(16, 16, 8, 0), badFilter), "filter"});
    cases.push_back({"1 x 2^30 pixels", BuildPng(Header(1, 1u << 30, 8, 0), rows), "over the limits"});
    // 8000 x 8000 grey, inside the pixel limit, from a 60-byte stream.
    cases.push_back({"a tiny stream for a large image", BuildPng(Header(8000, 8000, 8, 0), rows), "at least"});
    // A compressed text that inflates to 256 MB.
    std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    // Equal bytes deflate to a small fraction of their size, so the chunk stays small while its
    // text needs 268,435,456 bytes.
    const std::vector<uint8_t> zeros = Deflated(std::vector<uint8_t>(size_t(256) << 20, 'a'));
    text.insert(text.end(), zeros.begin(), zeros.end());
    cases.push_back({"a zlib bomb in a zTXt chunk", BuildPng(Header(16, 16, 8, 0), rows, {{"zTXt", text}}), "limits"});
    // Dropping the first byte moves the rest down by one, so the file starts with the letter P.
    cases.push_back({"no PNG signature", std::vector<uint8_t>(good.begin() + 1, good.end()), "signature"});
    std::vector<uint8_t> noPalette = BuildPng(Header(16, 16, 8, 3), rows);
    cases.push_back({"a palette image without a palette", noPalette, "palette"});

    // The old limit is put back after the loop. The loop uses EXPECT only: an ASSERT would return
    // early and leave the 40 MB limit in force for later tests.
    const size_t previous = q9win_SetMaxBlockSize(size_t(40) << 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("hostile.png");
        WriteFileBytes(path, c.bytes);
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        EXPECT_FALSE(image);
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
        // A word from the expected reason is looked for, so a file refused for some other cause
        // than its own damage fails its case.
        EXPECT_NE(Reason().find(c.reasonPart), std::string::npos) << Reason();
    }
    q9win_SetMaxBlockSize(previous);
    // The good file itself reads.
    WriteFileBytes(dir.File("good.png"), good);
    EXPECT_TRUE(ImageHolder(q9_ReadImageFile(dir.File("good.png").c_str())));
}

TEST(PngRead, EveryFailingOperationGivesItsStatusAndLeavesNothingBehind) {
    // 16-bit RGBA rows, laid out a row at a time, and (when netpbm is there)
    // interlaced, which needs a block for the whole decoded image.
    Sources sources;
    std::vector<uint8_t> rows;
    std::mt19937 random(3);
    for (uint32_t y = 0; y < 40; ++y) {
        // The filter byte cycles through 0 to 4, so the rows use every PNG filter; each is
        // followed by 400 random bytes, 8 to a pixel.
        rows.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < 8 * 50; ++x) rows.push_back(uint8_t(random()));
    }
    std::vector<std::string> paths = {sources.dir.File("rows.png"), sources.dir.File("texts.png")};
    WriteFileBytes(paths[0], BuildPng(Header(50, 40, 16, 6), rows));
    // Enough texts that libspng grows its list of them many times: a list
    // that cannot grow once made libspng free an address it never had.
    std::vector<std::pair<const char *, std::vector<uint8_t>>> texts;
    for (uint32_t i = 0; i < 300; ++i) {
        // tEXt data is a keyword, a zero byte and the text. The zero is joined on as a string of
        // its own, because a zero inside the literal would end it there.
        const std::string text = "Comment" + std::string(1, '\0') + "text " + std::to_string(i);
        texts.push_back({"tEXt", std::vector<uint8_t>(text.begin(), text.end())});
    }
    WriteFileBytes(paths[1], BuildPng(Header(4, 4, 8, 0), std::vector<uint8_t>(4 * 5, 0), texts));
    if (HaveTool("pnmtopng") && RunCommand("cd " + ShellQuote(sources.dir.path()) +
                                           " && pnmtopng -interlace -alpha grey16.pgm rgb16.ppm > interlaced.png") == 0)
        paths.push_back(sources.dir.File("interlaced.png"));
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // The codec is called directly, so its own status is what the sweep sees. The list gives
        // the statuses a failing read may end with: the common ones and a short read.
        SweepReaderFaults([&](q9::ImageRecord *staging, RGBQUAD *palette,
                              uint32_t *status) { return q9::ReadPng(path.c_str(), 0, 0, staging, palette, status); },
                          CommonReadStatuses({q9::CODEC_SHORT_READ}));
    }
}

}  // namespace
