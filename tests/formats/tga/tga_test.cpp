// Targa reading and writing: against netpbm's pamtotga and tgatoppm, the
// corpus, hand-built files for the cases the peers do not write, and faults.
#include <cstring>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/tga/tga.h"
#include "memory_read.h"
#include "peer_reads.h"
#include "pnm_write.h"
#include "q9test.h"
#include "reader_faults.h"
#include "write_faults.h"

using namespace q9test;

namespace {

// Packs a format and depth the way the library's write calls take them: the format above the low
// eight bits, the depth in the low byte. q9_GetLastReadFormat is compared with the same layout
// below.
constexpr uint32_t TGA_FILE(uint32_t depth) { return (FORMAT_TGA << 8) | depth; }

// Builds just the 18 header bytes, with two-byte fields low byte first: a width of 300 becomes
// 0x2C, 0x01. Bytes 8 to 11, the image origin, stay zero. The caller appends what the header
// announces in file order: image ID, colour map, then pixels. A descriptor of 0 means the bottom
// row comes first, 0x20 the top row.
std::vector<uint8_t> Header(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0,
                            uint8_t mapType = 0, uint16_t mapLength = 0, uint8_t entryBits = 0, uint16_t firstEntry = 0,
                            uint8_t idLength = 0) {
    std::vector<uint8_t> h(18, 0);
    h[0] = idLength;
    h[1] = mapType;
    h[2] = type;
    h[3] = uint8_t(firstEntry);
    h[4] = uint8_t(firstEntry >> 8);
    h[5] = uint8_t(mapLength);
    h[6] = uint8_t(mapLength >> 8);
    h[7] = entryBits;
    h[12] = uint8_t(width);
    h[13] = uint8_t(width >> 8);
    h[14] = uint8_t(height);
    h[15] = uint8_t(height >> 8);
    h[16] = depth;
    h[17] = descriptor;
    return h;
}

void Append(std::vector<uint8_t> &to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }

// tgatoppm writes five-bit colours with maxval 31, which ReadPnm scales by
// 255/31; this library expands them as v << 3, the top level 255.
void FiveBitLevelsAsOurs(RgbPixels &peer) {
    // Each level v is looked up by the value ReadPnm gives it: 16 * 255 / 31 is 131, which becomes
    // 16 << 3 = 128. A byte that is none of the 32 levels is left alone, so it still shows up as a
    // difference in the comparison.
    for (uint8_t &c : peer.rgb)
        for (uint32_t v = 0; v < 32; ++v)
            if (c == v * 255 / 31) {
                c = uint8_t(v == 31 ? 255 : v << 3);
                break;
            }
}

// Few colours, so that a colour-mapped peer file keeps them exactly.
uint32_t FewColors(uint32_t x, uint32_t y) {
    static const uint32_t colors[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                      0x808080, 0x123456, 0xFEDCBA, 0x7F007F, 0x00C0C0, 0xC08040};
    // Each colour lasts three pixels along a row, which gives run-length coding something to
    // repeat, and each row starts two colours further on. The pattern repeats after 36 columns, so
    // a row of 37 pixels holds all twelve colours.
    return colors[(x / 3 + 2 * y) % 12];
}

TEST(TargaPeer, FilesPamtotgaWritesReadToTgatoppmPixels) {
    if (!HaveTool("pamtotga") || !HaveTool("tgatoppm")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    const std::string colour = dir.File("colour.ppm"), grey = dir.File("grey.ppm");
    // The odd width of 37 makes rows whose byte counts are not multiples of four, so a mix-up
    // between packed file rows and padded image rows would shift the pixels.
    ASSERT_TRUE(WritePpm(colour, MakeRgbPixels(37, 11, FewColors)));
    ASSERT_TRUE(WritePpm(
        grey, MakeRgbPixels(37, 11, [](uint32_t x, uint32_t y) { return 0x010101u * ((x * 7 + y * 13) & 255); })));
    // The photo goes through the -rgb options alone, beside the few-colour image that the
    // colour-mapped cases share.
    const std::string photo = dir.File("photo.ppm");
    ASSERT_TRUE(WritePpm(photo, MakeRgbPixels(37, 11, PhotoPixel)));
    struct Case {
        const char *options;
        const std::string *input;
        // Set for the -cmap16 cases, where the peer's answer comes in five-bit levels and has to
        // be rescaled before the comparison.
        bool fiveBit;
        uint32_t depth;  // q9_GetLastReadFormat's depth
    } cases[] = {
        {"-norle -cmap", &colour, false, DEPTH_CMAP256},  {"-cmap", &colour, false, DEPTH_CMAP256},
        {"-norle -cmap16", &colour, true, DEPTH_CMAP256}, {"-cmap16", &colour, true, DEPTH_CMAP256},
        {"-norle -mono", &grey, false, DEPTH_GRAY8},      {"-mono", &grey, false, DEPTH_GRAY8},
        {"-norle -rgb", &colour, false, DEPTH_RGB24},     {"-rgb", &colour, false, DEPTH_RGB24},
        {"-norle -rgb", &photo, false, DEPTH_RGB24},      {"-rgb", &photo, false, DEPTH_RGB24},
    };
    for (const Case &c : cases) {
        std::string tga = dir.File("peer.tga");
        // The tool's messages are discarded, so the exit status and the option text are what a
        // failure here has to show.
        ASSERT_EQ(RunCommand(std::string("pamtotga ") + c.options + " " + ShellQuote(*c.input) + " > " +
                             ShellQuote(tga) + " 2>/dev/null"),
                  0)
            << c.options;
        TwoReads reads = ReadBothWays("tgatoppm", tga);
        // The peer's result is checked before ours, so that a failure tells apart a file tgatoppm
        // cannot read from one this library refuses.
        ASSERT_GT(reads.peer.width, 0u) << c.options;
        if (c.fiveBit) FiveBitLevelsAsOurs(reads.peer);
        ASSERT_GT(reads.ours.width, 0u) << c.options << " error " << reads.error;
        EXPECT_EQ(FirstDifference(reads.ours, reads.peer), "") << c.options << " " << *c.input;
        // The value describes the latest read, so no other library read may come between
        // ReadBothWays and this line. The -cmap16 files are expected as 256-colour ones too: the
        // reported depth follows the pixel indices and not the width of the map entries.
        EXPECT_EQ(q9_GetLastReadFormat(), (FORMAT_TGA << 8) | c.depth) << c.options;
    }
}

// Every depth the writer accepts, from every kind: what the writer cannot
// take itself goes through a conversion first.
TEST(TargaPeer, EveryFileWeWriteReadsInTgatoppmToOurPixels) {
    if (!HaveTool("tgatoppm")) GTEST_SKIP() << "netpbm missing";
    std::vector<RGBQUAD> palette(256);
    // RGBQUAD holds blue, green, red. Entry 100 is blue 700 & 255 = 188, green 155, red 300 & 255
    // = 44. No two entries are alike, since green differs in each, so a shifted index or swapped
    // channels change the picture.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
    ImageHolder cmap(MakeImage(
        IMAGE_CMAP256, 29, 7, [](uint32_t x, uint32_t y) { return (x * 9 + y * 31) & 255; }, palette));
    ImageHolder grey(MakeImage(IMAGE_GRAY, 29, 7, [](uint32_t x, uint32_t y) { return (x * 5 + y * 17) & 255; }));
    ImageHolder colours16(MakeImage(IMAGE_16COLOR, 29, 7, [](uint32_t x, uint32_t y) { return (x + y) & 15; }));
    ImageHolder rgb(MakeImage(IMAGE_RGB, 29, 7, PhotoPixel));
    ImageHolder bw(MakeImage(IMAGE_BW, 29, 7, TextPixel));
    struct Case {
        const char *name;
        ImageHandle image;
        uint32_t depth;
        // True where the written picture may differ from the source image, so the source cannot
        // serve as the expected result.
        bool converts;
        bool fiveBit;
    } cases[] = {
        {"cmap256 as 11", cmap.get(), DEPTH_CMAP256, false, false},
        {"cmap256 as is", cmap.get(), DEPTH_ASIS, false, false},
        {"16-colour as 11", colours16.get(), DEPTH_CMAP256, false, false},
        {"16-colour as is", colours16.get(), DEPTH_ASIS, false, false},
        {"grey as 2", grey.get(), DEPTH_GRAY8, false, false},
        {"grey as is", grey.get(), DEPTH_ASIS, false, false},
        {"rgb as 22", rgb.get(), DEPTH_RGB24, false, false},
        {"rgb as 21", rgb.get(), DEPTH_RGB16, false, true},
        {"rgb as is", rgb.get(), DEPTH_ASIS, false, false},
        // (RGB to 256 colours goes through the quantizer, which keeps state of its own between calls.)
        {"rgb as 2", rgb.get(), DEPTH_GRAY8, true, false},
        {"cmap256 as 22", cmap.get(), DEPTH_RGB24, true, false},
        {"grey as 11", grey.get(), DEPTH_CMAP256, true, false},
        {"bw as 11", bw.get(), DEPTH_CMAP256, true, false},
        {"bw as is", bw.get(), DEPTH_ASIS, true, false},
        {"bw as 22", bw.get(), DEPTH_RGB24, true, false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        TwoReads reads;
        ASSERT_TRUE(WriteAndReadBothWays(c.image, dir.File("ours.tga"), TGA_FILE(c.depth), "tgatoppm", &reads))
            << c.name;
        // A converted image is compared with what we read back of it; a kept one with itself.
        RgbPixels expected = c.converts ? reads.ours : ToRgb(c.image);
        if (c.fiveBit) {
            FiveBitLevelsAsOurs(reads.peer);
            // The expected pixels get the same treatment as a 16-bit file gives them: the low
            // three bits go, and the top level becomes 255. So 0x9B turns into 0x98, while 0xF9
            // turns into 0xFF.
            for (uint8_t &v : expected.rgb) v = uint8_t((v & 0xF8) == 0xF8 ? 255 : v & 0xF8);
        }
        // For converted images the expected pixels are our own read, so this comes down to the
        // peer agreeing with us. For kept images both reads have to match the source.
        EXPECT_TRUE(BothReadAs(reads, expected)) << c.name;
    }
}

TEST(TargaCorpus, SupportedFilesReadToPeerPixelsAndOthersAreRefused) {
    if (!HaveTool("tgatoppm")) GTEST_SKIP() << "netpbm missing";
    // Files the peer cannot read either, with the status this library gives them.
    struct Refused {
        const char *name;
        uint32_t status;
    } refused[] = {
        {"cross_scan_line_truncated.tga", q9::CODEC_SHORT_READ},  // run-length data end early
        {"p_8.tga", q9::CODEC_UNSUPPORTED},                       // 8-bit colour-map entries
    };
    std::vector<std::string> files = ListFiles(CorpusDir("tga"), ".tga");
    // A missing or nearly empty corpus directory has to fail here, as the loop below would
    // otherwise pass without checking a file.
    ASSERT_GE(files.size(), 30u);
    for (const std::string &path : files) {
        std::string name = path.substr(path.rfind('/') + 1);
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        const Refused *refusal = nullptr;
        for (const Refused &r : refused)
            if (name == r.name) refusal = &r;
        if (refusal) {
            EXPECT_FALSE(ours) << name;
            // The codec status is shared state that a later read may replace, so it is compared
            // straight after the read of this file.
            EXPECT_EQ(q9::codecState.codecStatus, refusal->status) << name;
            continue;
        }
        ASSERT_TRUE(ours) << name << " status " << q9::codecState.codecStatus;
        // Grey with an alpha byte: both peers take the two bytes for a 15-bit
        // colour, so the PNG the files were made from is the reference.
        const bool greyAlpha = name.find("_la_") != std::string::npos;
        // This file is 64 pixels wide, so the 200 x 32 reference picture does not fit it. It is
        // checked for kind and width alone, without a pixel comparison.
        if (name == "la.tga") {
            q9::ImageRecord record = RecordOf(ours.get());
            EXPECT_EQ(record.kind, IMAGE_GRAY);
            EXPECT_EQ(record.width, 64u);
            continue;
        }
        // The grey-alpha files share one reference picture, whatever their orientation or
        // compression, while the others are decoded by the peer from the very file under test.
        RgbPixels peer = greyAlpha ? PeerPixels("pngtopam " + ShellQuote(CorpusDir("tga") + "/200x32_la.png"))
                                   : PeerPixels("tgatoppm " + ShellQuote(path));
        ASSERT_GT(peer.width, 0u) << name;
        // 16-bit files: the peer answers in five-bit levels.
        if (RecordOf(ours.get()).kind == IMAGE_RGB ? q9_GetLastReadFormat() == ((FORMAT_TGA << 8) | DEPTH_RGB16)
                                                   : name == "p_16.tga")
            FiveBitLevelsAsOurs(peer);
        EXPECT_EQ(FirstDifference(ToRgb(ours.get()), peer), "") << name;
    }
}

TEST(TargaRead, SixteenBitPixelsExpandFiveBitsWithTheTopLevelFull) {
    std::vector<uint8_t> file = Header(2, 3, 1, 16);
    // Words are stored low byte first, with blue in the lowest five bits, green above it and red
    // on top. 0x001F is therefore pure blue, and 0x0421 has level 1 in each channel.
    Append(file, {0xFF, 0x7F, 0x1F, 0x00, 0x21, 0x04});  // 0x7FFF, 0x001F, 0x0421
    MemoryRead r = ReadFromMemory(file, FORMAT_TGA);
    ImageHolder image(r.image);
    ASSERT_TRUE(image) << r.status;
    // Level 1 becomes 1 << 3 = 8. Level 31 would give 248 by the shift alone, so the 255 here pins
    // the special case that keeps white fully white.
    EXPECT_EQ(ToRgb(image.get()).rgb, (std::vector<uint8_t>{255, 255, 255, 0, 0, 255, 8, 8, 8}));
    EXPECT_EQ(q9_GetLastReadFormat(), (FORMAT_TGA << 8) | DEPTH_RGB16);
}

TEST(TargaRead, OrientationBitAndRunsAcrossRowsGiveTheSameImage) {
    // 3 x 2 grey: rows (1 2 3) (4 5 6) top to bottom.
    std::vector<uint8_t> bottomUp = Header(3, 3, 2, 8);
    // With descriptor 0 the first stored row is the bottom one, so 4 5 6 comes before 1 2 3.
    Append(bottomUp, {4, 5, 6, 1, 2, 3});
    std::vector<uint8_t> topDown = Header(3, 3, 2, 8, 0x20);
    Append(topDown, {1, 2, 3, 4, 5, 6});
    // One raw packet of 4 pixels running into the second row, then a repeat packet.
    std::vector<uint8_t> runs = Header(11, 3, 2, 8, 0x20);
    // A packet byte holds the count less one in its low seven bits, and the high bit marks a
    // repeat. 0x03 is four raw pixels, 0x81 is two copies of 5, together the six pixels of a 3 x 2
    // image.
    Append(runs, {0x03, 1, 2, 3, 4, 0x81, 5});
    std::vector<uint8_t> expected = {1, 2, 3, 0, 4, 5, 5, 0};  // rows padded to 4
    for (const auto *bytes : {&bottomUp, &topDown, &runs}) {
        MemoryRead r = ReadFromMemory(*bytes, FORMAT_TGA);
        ImageHolder image(r.image);
        ASSERT_TRUE(image) << r.status;
        std::vector<uint8_t> pixels = PixelBytes(image.get());
        // Index 6 is the last pixel of the second row. The repeat packet can only give 5 there,
        // while the two uncompressed files hold 6. It is set on each pass because the vector is
        // shared between the passes.
        expected[6] = bytes == &runs ? 5 : 6;
        EXPECT_EQ(pixels, expected);
    }
}

TEST(TargaRead, ColourMapsStartAtTheirFirstEntryAndAreCutTo256) {
    // 300 entries of 24 bits starting at index 2: entry i is (i, 255 - i, 7) in blue, green, red.
    std::vector<uint8_t> file = Header(1, 3, 1, 8, 0x20, 1, 300, 24, 2);
    // Entry i lands at index i + 2, so entries 0 to 253 fill the palette up to index 255. The
    // remaining 46 have no place in it, but the reader still has to step over their 138 bytes to
    // reach the pixels.
    for (uint32_t i = 0; i < 300; ++i) Append(file, {uint8_t(i), uint8_t(255 - i), 7});
    // The three pixels pick an index below the first entry, the first entry itself and the last
    // index that fits.
    Append(file, {0, 2, 255});
    MemoryRead r = ReadFromMemory(file, FORMAT_TGA);
    ImageHolder image(r.image);
    ASSERT_TRUE(image) << r.status;
    q9::ImageRecord record = RecordOf(image.get());
    EXPECT_EQ(record.colorCount, 256u);
    EXPECT_EQ(record.palette[0].rgbBlue + record.palette[1].rgbBlue, 0);  // below the first entry: black
    EXPECT_EQ(record.palette[2].rgbGreen, 255);
    // Index 255 holds entry 253, which is blue 253, green 255 - 253 = 2 and red 7. Read as red,
    // green, blue it is the last pixel expected below.
    EXPECT_EQ(record.palette[255].rgbBlue, 253);
    EXPECT_EQ(ToRgb(image.get()).rgb, (std::vector<uint8_t>{0, 0, 0, 7, 255, 0, 7, 2, 253}));

    // An empty map leaves every index black, whatever the previous read left behind.
    std::vector<uint8_t> empty = Header(1, 1, 1, 8, 0, 1, 0, 24);
    // Index 2 was a bright green in the read before, so a palette carried over from there would
    // show in this pixel.
    Append(empty, {2});
    MemoryRead e = ReadFromMemory(empty, FORMAT_TGA);
    ImageHolder black(e.image);
    ASSERT_TRUE(black) << e.status;
    EXPECT_EQ(ToRgb(black.get()).rgb, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(TargaRead, ThirtyTwoBitPixelsAndMapEntriesDropTheirAlpha) {
    // In the descriptor 0x28 the bit 0x20 puts the top row first, and the low four bits announce
    // eight alpha bits a pixel.
    std::vector<uint8_t> rgba = Header(2, 2, 1, 32, 0x28);
    // The first pixel has alpha 0 and the second 255, yet both must keep their colours: the fourth
    // byte is dropped, not blended.
    Append(rgba, {10, 20, 30, 0, 40, 50, 60, 255});
    std::vector<uint8_t> mapped = Header(1, 2, 1, 8, 0x20, 1, 2, 32);
    // Two map entries of four bytes come first, then the two pixels as indices 0 and 1. The result
    // must equal that of the true-colour file.
    Append(mapped, {10, 20, 30, 0, 40, 50, 60, 128, 0, 1});
    for (const auto *bytes : {&rgba, &mapped}) {
        MemoryRead r = ReadFromMemory(*bytes, FORMAT_TGA);
        ImageHolder image(r.image);
        ASSERT_TRUE(image) << r.status;
        EXPECT_EQ(ToRgb(image.get()).rgb, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
    }
}

TEST(TargaRead, MalformedFilesGetTheirDocumentedStatus) {
    std::vector<uint8_t> noMap = Header(1, 2, 2, 8);
    // The map type byte stays 0 here, so the four pixels are indices with nothing to look them up
    // in.
    Append(noMap, {0, 0, 0, 0});
    std::vector<uint8_t> shortRaw = Header(2, 4, 4, 24);
    Append(shortRaw, {1, 2, 3});
    std::vector<uint8_t> shortRuns = Header(10, 4, 4, 24);
    Append(shortRuns, {0x0F, 1, 2, 3});  // 16 raw pixels announced, 1 there
    // A tiny file declaring 65535 x 65535 pixels is refused before anything is allocated for them.
    std::vector<uint8_t> bomb = Header(11, 0xFFFF, 0xFFFF, 8);
    // Each repeat packet gives 128 pixels, so the data cover 256 pixels out of more than four
    // thousand million declared.
    Append(bomb, {0xFF, 1, 0xFF, 2});
    std::vector<uint8_t> shortMap = Header(1, 2, 1, 8, 0, 1, 256, 24);
    // The header announces 256 * 3 = 768 map bytes and one entry of three bytes follows. The table
    // expects the out-of-memory status for this, unlike the other truncated files.
    Append(shortMap, {1, 2, 3});
    // An image ID of 20 bytes is announced and the file ends with the header, so skipping the ID
    // already leaves the data.
    std::vector<uint8_t> withId = Header(3, 1, 1, 8, 0, 0, 0, 0, 0, 20);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t status;
    } cases[] = {
        {"type 1 without a colour map", noMap, q9::CODEC_NO_PALETTE},
        {"type 0", Header(0, 2, 2, 8), q9::CODEC_BAD_FORMAT},
        {"type 4", Header(4, 2, 2, 8), q9::CODEC_BAD_FORMAT},
        {"type 12", Header(12, 2, 2, 8), q9::CODEC_BAD_FORMAT},
        {"true colour of 8 bits", Header(2, 2, 2, 8), q9::CODEC_UNSUPPORTED},
        {"grey of 24 bits", Header(3, 2, 2, 24), q9::CODEC_UNSUPPORTED},
        {"colour-mapped of 16 bits", Header(1, 2, 2, 16, 0, 1, 2, 24), q9::CODEC_UNSUPPORTED},
        {"zero width", Header(3, 0, 2, 8), q9::CODEC_BAD_DATA},
        {"header cut short", std::vector<uint8_t>(17, 0), q9::CODEC_SHORT_READ},
        {"raw rows cut short", shortRaw, q9::CODEC_SHORT_READ},
        {"run-length data cut short", shortRuns, q9::CODEC_SHORT_READ},
        {"declared size far beyond the data", bomb, q9::CODEC_SHORT_READ},
        {"colour map shorter than announced", shortMap, q9::CODEC_NO_MEMORY},
        {"image ID running past the end", withId, q9::CODEC_SHORT_READ},
    };
    for (const Case &c : cases) EXPECT_TRUE(RefusedFromMemory(c.bytes, FORMAT_TGA, c.status)) << c.name;
}

TEST(TargaRead, SmallerRunLengthBuffersGiveTheSameImage) {
    std::vector<uint8_t> file = Header(11, 40, 30, 8, 0x20);
    // Each group is a raw packet of two pixels and a repeat packet of two, five bytes for four
    // pixels. The 300 groups make the 1200 pixels of 40 x 30, and as 40 is a multiple of four no
    // packet crosses a row.
    for (uint32_t i = 0; i < 40 * 30 / 4; ++i) Append(file, {0x01, uint8_t(i), uint8_t(i >> 3), 0x81, uint8_t(i * 5)});
    MemoryRead full = ReadFromMemory(file, FORMAT_TGA);
    ImageHolder reference(full.image);
    ASSERT_TRUE(reference);
    // Blocks above 3000 bytes cannot be had: the reader falls back to a 2048-byte buffer.
    size_t previous = q9win_SetMaxBlockSize(3000);
    MemoryRead small = ReadFromMemory(file, FORMAT_TGA);
    // The old limit is put back before any assertion can leave the test, because the setting would
    // otherwise stay in force for the tests that follow.
    q9win_SetMaxBlockSize(previous);
    ImageHolder image(small.image);
    ASSERT_TRUE(image) << small.status;
    EXPECT_EQ(PixelBytes(image.get()), PixelBytes(reference.get()));
}

TEST(TargaWrite, SixteenBitKeepsTopFiveBitsAndGreyBecomesColourMapped) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 3, 1, [](uint32_t x, uint32_t) {
        static const uint32_t c[] = {0xFFFFFF, 0x0F8804, 0xF80701};
        return c[x];
    }));
    // The stored levels are 0 and 100 in the top row, 50 and 150 in the bottom row, four different
    // values that reveal the order of rows and columns.
    ImageHolder grey(MakeImage(IMAGE_GRAY, 2, 2, [](uint32_t x, uint32_t y) { return 100 * x + 50 * y; }));
    TempDir dir;
    std::string path = dir.File("a.tga");
    ASSERT_EQ(q9_WriteImageFile(rgb.get(), path.c_str(), TGA_FILE(DEPTH_RGB16)), 0u);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Three pixels of two bytes follow the header, with no padding to a multiple of four and no
    // trailer.
    ASSERT_EQ(bytes.size(), 18u + 6);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[16], 16);
    ImageHolder back(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(back);
    // The second colour 0x0F8804 loses its low bits: 15 becomes 8, 136 stays and 4 becomes 0. In
    // the third, 0xF8 is the top level and comes back as 255, while 7 and 1 fall to 0.
    EXPECT_EQ(ToRgb(back.get()).rgb, (std::vector<uint8_t>{255, 255, 255, 8, 136, 0, 255, 0, 0}));

    std::string greyPath = dir.File("g.tga");
    ASSERT_EQ(q9_WriteImageFile(grey.get(), greyPath.c_str(), TGA_FILE(DEPTH_GRAY8)), 0u);
    bytes = ReadFileBytes(greyPath);
    // The header, 256 map entries of three bytes and four one-byte pixels account for the whole
    // file.
    ASSERT_EQ(bytes.size(), 18u + 768 + 4);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_EQ(bytes[18 + 3 * 150], 150);  // the map is the grey palette
    // The bottom row is written first, so 50 and 150 precede 0 and 100, and rows of two bytes are
    // not padded.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{50, 150, 0, 100}));
}

TEST(TargaWrite, DepthsAndSizesWithoutATargaFormAreRefused) {
    ImageHolder grey(MakeImage(IMAGE_GRAY, 4, 4, [](uint32_t x, uint32_t) { return x; }));
    ImageHolder colours16(MakeImage(IMAGE_16COLOR, 4, 4, [](uint32_t x, uint32_t) { return x; }));
    ImageHolder bw(MakeImage(IMAGE_BW, 4, 4, TextPixel));
    ImageHolder wide(MakeImage(IMAGE_RGB, 21846, 1, PhotoPixel));  // 65538 bytes a row
    struct Case {
        const char *name;
        ImageHandle image;
        uint32_t depth;
    } cases[] = {
        {"grey as 4-bit grey", grey.get(), DEPTH_GRAY4},    {"grey as packed grey", grey.get(), DEPTH_GRAY8_PACKED},
        {"16-colour as 12", colours16.get(), DEPTH_CMAP16}, {"bilevel as 31", bw.get(), DEPTH_BW},
        {"bilevel as G4", bw.get(), DEPTH_BW_G4},           {"rows over 65535 bytes", wide.get(), DEPTH_RGB24},
    };
    TempDir dir;
    for (const Case &c : cases) {
        std::string path = dir.File("refused.tga");
        // The call itself returns the library's general format error, while the finer reason is
        // left in the codec state that the next line reads.
        EXPECT_EQ(q9_WriteImageFile(c.image, path.c_str(), TGA_FILE(c.depth)), uint32_t(Q9_ERROR_FORMAT)) << c.name;
        EXPECT_EQ(q9::codecState.codecStatus, q9::CODEC_BAD_FORMAT) << c.name;
        EXPECT_TRUE(ReadFileBytes(path).empty()) << c.name << ": nothing is written";
    }
}

// The writer has no run-length coding: its row buffer is one file row, and
// the largest rows the 16-bit header allows (65535 bytes) go out whole.
TEST(TargaWrite, RowsOfTheLargestWidthsWriteAndReadBack) {
    struct Case {
        const char *name;
        uint32_t kind, width, depth;
    } const cases[] = {
        {"colour-mapped, 65535 bytes", IMAGE_CMAP256, 65535, DEPTH_CMAP256},
        {"true colour, 65535 bytes", IMAGE_RGB, 21845, DEPTH_RGB24},
        {"16-bit, 65534 bytes", IMAGE_RGB, 32767, DEPTH_RGB16},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image(MakeImage(c.kind, c.width, 2, [&](uint32_t x, uint32_t y) {
            // Colour-mapped images need an index below 256 from this function, RGB images a whole
            // 24-bit colour.
            return c.kind == IMAGE_RGB ? PhotoPixel(x, y) : (x * 7 + y) & 0xFF;
        }));
        const std::string path = dir.File("wide.tga");
        // The cases share one path, so the last file goes first: a write that left nothing behind
        // cannot then pass on the previous case's pixels. On the first pass there is nothing to
        // remove and the result is ignored.
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), TGA_FILE(c.depth)), 0u);
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        RgbPixels expected = ToRgb(image.get());
        // In 16-bit files the low three bits of each channel are lost, so the source is cut to
        // five-bit levels before it is compared.
        if (c.depth == DEPTH_RGB16)
            for (uint8_t &v : expected.rgb) v = (v & 0xF8) == 0xF8 ? 0xFF : uint8_t(v & 0xF8);
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), expected), "");
    }
}

TEST(TargaWrite, EmbeddedAtAnOffsetReadsBackThroughTheSameHandle) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 13, 5, PhotoPixel));
    HANDLE file = q9win_CreateMemoryFile(nullptr, 0);
    // The value 77 is a marker: the write must leave the page number as it was, which the check
    // after it confirms.
    uint32_t page = 77;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(rgb.get(), nullptr, file, 300, TGA_FILE(DEPTH_RGB24), &page), 0u);
    EXPECT_EQ(page, 77u);
    // The format is left to detection here, so the Targa data at offset 300 have to be recognised
    // from their content.
    ImageHolder back(q9_ReadEmbeddedImageFile(nullptr, file, 300, FORMAT_DETECT));
    // The handle belongs to the test. It is closed before the next assertion, which would return
    // from the function if the read had failed.
    CloseHandle(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(rgb.get())), "");
}

TEST(TargaFaults, EveryFailingOperationOfAReadAndAWriteIsReportedAndCleanedUp) {
    TempDir dir;
    std::string source = dir.File("runs.tga"), target = dir.File("out.tga");
    // Type 9 is run-length coded and colour-mapped, so one file leads the reader through its map,
    // its packet decoding and the buffer for it.
    std::vector<uint8_t> file = Header(9, 20, 6, 8, 0, 1, 256, 24);
    for (uint32_t i = 0; i < 256; ++i) Append(file, {uint8_t(i), uint8_t(i * 3), uint8_t(i * 5)});
    // Five bytes give four pixels, two repeated and two raw, and 30 groups fill the 20 x 6 image
    // exactly.
    for (uint32_t i = 0; i < 20 * 6 / 4; ++i) Append(file, {0x81, uint8_t(i), 0x01, uint8_t(i + 1), 9});
    WriteFileBytes(source, file);
    // This read happens before any fault is set up. Its image is also the source that the write
    // sweep below saves again and again.
    ImageHolder reference(q9_ReadImageFile(source.c_str()));
    ASSERT_TRUE(reference);
    // The reader entry itself, so that every block it allocates is accounted
    // for here.  A run-length buffer that cannot be had is tried smaller, and
    // none at all fails the decoding; a colour map read short is out of memory.
    FaultStatuses statuses = CommonReadStatuses({q9::CODEC_SHORT_READ, q9::CODEC_NO_MEMORY});
    statuses[Q9WIN_FAULT_LOCK].insert(q9::CODEC_DECODE_FAILED);
    SweepReaderFaults([&](q9::ImageRecord *staging, RGBQUAD *palette,
                          uint32_t *status) { return q9::ReadTga(source.c_str(), 0, 0, staging, palette, status); },
                      statuses);
    WriteSweep write;
    write.write = [&] { return q9_WriteImageFile(reference.get(), target.c_str(), TGA_FILE(DEPTH_CMAP256)); };
    write.removeFirst = {target};
    SweepWriteFaults(write, WriteFaultKinds());
}

}  // namespace
