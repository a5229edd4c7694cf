// PCX and DCX reading and writing: against netpbm's ppmtopcx and pcxtoppm,
// the corpus, hand-built files for what the peers do not write, and faults.
#include <unistd.h>

#include <cstring>

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/pcx/pcx.h"
#include "memory_read.h"
#include "peer_reads.h"
#include "pnm_write.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;

namespace {

// Checks the PCX and DCX codecs by feeding them three kinds of input: files assembled byte by
// byte, files produced by netpbm or the corpus, and files the writer under test has just made.
// Decoded pixels are compared with an expected array or with what pcxtoppm makes of the same file.
// Failures are judged by q9::codecState, which successive calls share, so a status has to be
// looked at before the next codec call. Format arguments carry the format above bit 8 and the
// depth below it, the same packing that q9_GetLastReadFormat returns.
constexpr uint32_t PCX_FILE(uint32_t depth) { return (FORMAT_PCX << 8) | depth; }
constexpr uint32_t DCX_FILE(uint32_t depth) { return (FORMAT_DCX << 8) | depth; }

// A 128-byte header; width and height give the window from 0.
std::vector<uint8_t> Header(uint8_t bits, uint8_t planes, uint16_t width, uint16_t height, uint16_t bytesPerLine,
                            uint8_t version = 5) {
    // Zero filling leaves the window's minimum corner in bytes 4 to 7 at 0 and the 16-entry
    // palette from byte 16 black, so a test sets only the fields it is about. bytesPerLine is
    // taken as given and not derived from the width, which lets tests state lines that are too
    // long or empty.
    std::vector<uint8_t> h(128, 0);
    h[0] = 10;
    h[1] = version;
    h[2] = 1;
    h[3] = bits;
    // The window stores the last column and row, inclusive and low byte first: a width of 301 is
    // kept as 300, bytes 0x2C and 0x01. A width or height of 0 would wrap to 65535.
    h[8] = uint8_t(width - 1);
    h[9] = uint8_t((width - 1) >> 8);
    h[10] = uint8_t(height - 1);
    h[11] = uint8_t((height - 1) >> 8);
    h[65] = planes;
    h[66] = uint8_t(bytesPerLine);
    h[67] = uint8_t(bytesPerLine >> 8);
    return h;
}

void Append(std::vector<uint8_t> &to, std::initializer_list<uint8_t> bytes) { to.insert(to.end(), bytes); }

// The 256-colour palette tail: entry i is (i, 255 - i, 7).
void AppendPalette(std::vector<uint8_t> &to) {
    // The marker and 256 entries of three bytes make 769 bytes, the distance from the end that
    // tests below use to find the marker. Index 7 becomes red 7, green 248, blue 7, so a pixel's
    // colour reveals which index it was read from.
    to.push_back(0x0C);
    for (uint32_t i = 0; i < 256; ++i) Append(to, {uint8_t(i), uint8_t(255 - i), 7});
}

// Gives blocks three pixels wide that move on by two table entries from one row to the next. count
// must be from 1 to 18, the size of the table. On the 45 by 13 images below, x / 3 + 2 * y covers
// 0 to 38, so each of the count colours really occurs and the peer tool sees that many.
uint32_t Colors(uint32_t count, uint32_t x, uint32_t y) {
    static const uint32_t colors[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00,
                                      0x808080, 0x123456, 0xFEDCBA, 0x7F007F, 0x00C0C0, 0xC08040,
                                      0x400000, 0x004000, 0x000040, 0xA0A0A0, 0x0A0B0C, 0x102030};
    return colors[(x / 3 + 2 * y) % count];
}

TEST(PcxPeer, EveryLayoutPpmtopcxWritesReadsToPcxtoppmPixels) {
    if (!HaveTool("ppmtopcx") || !HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    struct Input {
        const char *name;
        uint32_t colors;  // 0: a photo
    } inputs[] = {{"two", 2}, {"four", 4}, {"eight", 8}, {"sixteen", 16}, {"eighteen", 18}, {"photo", 0}};
    // A width of 45 is odd and no multiple of 8, so one-bit rows end in a partly used byte (45
    // bits in 6 bytes) and row padding is exercised too.
    for (const Input &in : inputs) {
        RgbPixels p = in.colors ? MakeRgbPixels(45, 13, [&](uint32_t x, uint32_t y) { return Colors(in.colors, x, y); })
                                : MakeRgbPixels(45, 13, PhotoPixel);
        ASSERT_TRUE(WritePpm(dir.File(std::string(in.name) + ".ppm"), p));
    }
    struct Case {
        const char *options;
        const char *input;
        // With no option given, the expected depth follows the colours in the input: sixteen gives
        // DEPTH_CMAP16, eighteen gives DEPTH_CMAP256 and the photo gives DEPTH_RGB24. Files of two
        // or three planes and packed four-colour files are also expected to be reported as
        // DEPTH_CMAP16, since there is no separate depth for them in this table.
        uint32_t depth;  // what we report reading
    } cases[] = {
        {"", "sixteen", DEPTH_CMAP16},          {"-planes 1", "two", DEPTH_BW},
        {"-planes 2", "four", DEPTH_CMAP16},    {"-planes 3", "eight", DEPTH_CMAP16},
        {"-planes 4", "sixteen", DEPTH_CMAP16}, {"-packed", "two", DEPTH_BW},
        {"-packed", "four", DEPTH_CMAP16},      {"-packed", "sixteen", DEPTH_CMAP16},
        {"-8bit", "sixteen", DEPTH_CMAP256},    {"", "eighteen", DEPTH_CMAP256},
        {"-24bit", "photo", DEPTH_RGB24},       {"", "photo", DEPTH_RGB24},
        {"-24bit", "sixteen", DEPTH_RGB24},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.options) + " " + c.input;
        std::string pcx = dir.File("peer.pcx");
        ASSERT_EQ(
            RunCommand(std::string("ppmtopcx ") + c.options + " " +
                       ShellQuote(dir.File(std::string(c.input) + ".ppm")) + " > " + ShellQuote(pcx) + " 2>/dev/null"),
            0)
            << label;
        TwoReads reads = ReadBothWays("pcxtoppm", pcx);
        // Both widths are checked before the pixels so that a read which produced nothing stops
        // the test with its label instead of reaching the comparison.
        ASSERT_GT(reads.ours.width, 0u) << label << " error " << reads.error;
        ASSERT_GT(reads.peer.width, 0u) << label;
        EXPECT_EQ(FirstDifference(reads.ours, reads.peer), "") << label;
        EXPECT_EQ(q9_GetLastReadFormat(), (FORMAT_PCX << 8) | c.depth) << label;
    }
}

// Every depth from every kind: what the writer cannot take itself goes
// through a conversion first.
TEST(PcxPeer, EveryFileWeWriteReadsInPcxtoppmToOurPixels) {
    if (!HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm missing";
    std::vector<RGBQUAD> palette(256);
    // RGBQUAD lists blue, green, red. Green alone differs for each index, so no two entries share
    // a colour and a wrong index shows up as a wrong pixel even after the images have been turned
    // into RGB.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
    // Here bit 0 means white. A writer that copied the bits without looking at the palette would
    // produce a negative, which the comparison in RGB catches.
    std::vector<RGBQUAD> whiteFirst = {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}};
    // 300 equal pixels in a row make runs longer than 63 and a width that is not even.
    auto cmapPixel = [](uint32_t x, uint32_t y) { return y == 2 ? 0xC5u : (x * 9 + y * 31) & 255; };
    ImageHolder cmap(MakeImage(IMAGE_CMAP256, 301, 7, cmapPixel, palette));
    ImageHolder grey(MakeImage(IMAGE_GRAY, 29, 7, [](uint32_t x, uint32_t y) { return (x * 5 + y * 17) & 255; }));
    ImageHolder colours16(MakeImage(IMAGE_16COLOR, 29, 7, [](uint32_t x, uint32_t y) { return (x + y) & 15; }));
    ImageHolder rgb(MakeImage(IMAGE_RGB, 29, 7, PhotoPixel));
    ImageHolder bw(MakeImage(IMAGE_BW, 29, 7, TextPixel));
    ImageHolder bwInverted(MakeImage(IMAGE_BW, 29, 7, TextPixel, whiteFirst));
    struct Case {
        const char *name;
        ImageHandle image;
        uint32_t depth;
        // For a converted case the test proves only that our reader and pcxtoppm agree on the
        // file; how close the conversion came to the source image is not measured here.
        bool converts;
    } cases[] = {
        {"cmap256 as 11", cmap.get(), DEPTH_CMAP256, false},
        {"cmap256 as is", cmap.get(), DEPTH_ASIS, false},
        {"16-colour as 12", colours16.get(), DEPTH_CMAP16, false},
        {"16-colour as 11", colours16.get(), DEPTH_CMAP256, false},
        {"16-colour as is", colours16.get(), DEPTH_ASIS, false},
        {"grey as 2", grey.get(), DEPTH_GRAY8, false},
        {"grey as 1", grey.get(), DEPTH_GRAY4, false},
        {"grey as is", grey.get(), DEPTH_ASIS, false},
        {"rgb as 22", rgb.get(), DEPTH_RGB24, false},
        {"rgb as 21", rgb.get(), DEPTH_RGB16, false},
        {"rgb as is", rgb.get(), DEPTH_ASIS, false},
        {"bilevel as 31", bw.get(), DEPTH_BW, false},
        {"white-then-black bilevel as 31", bwInverted.get(), DEPTH_BW, false},
        {"bilevel as is", bw.get(), DEPTH_ASIS, true},
        {"rgb as 12", rgb.get(), DEPTH_CMAP16, true},
        {"rgb as 31", rgb.get(), DEPTH_BW, true},
        {"cmap256 as 22", cmap.get(), DEPTH_RGB24, true},
        {"grey as 11", grey.get(), DEPTH_CMAP256, true},
    };
    TempDir dir;
    for (const Case &c : cases) {
        TwoReads reads;
        ASSERT_TRUE(WriteAndReadBothWays(c.image, dir.File("ours.pcx"), PCX_FILE(c.depth), "pcxtoppm", &reads))
            << c.name;
        // A converted image is compared with what we read back of it; a kept one with itself.
        RgbPixels expected = c.converts ? reads.ours : ToRgb(c.image);
        EXPECT_TRUE(BothReadAs(reads, expected)) << c.name;
    }
}

TEST(PcxCorpus, SupportedFilesReadToPeerPixelsAndOthersAreRefused) {
    if (!HaveTool("pcxtoppm")) GTEST_SKIP() << "netpbm missing";
    struct Case {
        const char *name;
        uint32_t status;
    } cases[] = {
        {"odd_stride.pcx", q9::CODEC_OK},
        {"p_4_planes.pcx", q9::CODEC_OK},
        // Bytes per line shorter than the row, and no palette marker where it belongs.
        {"01r_00.pcx", q9::CODEC_NO_PALETTE},
        // One bit in two planes, but zero bytes per line.
        {"ossfuzz-4836216264589312.pcx", q9::CODEC_BAD_FORMAT},
    };
    // Ties the table to the directory: a .pcx file added to or removed from the corpus fails here
    // until the table has a matching row, so no corpus file goes untested unnoticed.
    ASSERT_EQ(ListFiles(CorpusDir("pcx"), ".pcx").size(), sizeof cases / sizeof cases[0]);
    for (const Case &c : cases) {
        std::string path = CorpusDir("pcx") + "/" + c.name;
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        EXPECT_EQ(q9::codecState.codecStatus, c.status) << c.name;
        // A refused file must leave no image as well as the right status, and there are then no
        // pixels to compare with the peer's.
        if (c.status != q9::CODEC_OK) {
            EXPECT_FALSE(ours) << c.name;
            continue;
        }
        ASSERT_TRUE(ours) << c.name;
        RgbPixels peer = PeerPixels("pcxtoppm " + ShellQuote(path));
        ASSERT_GT(peer.width, 0u) << c.name;
        EXPECT_EQ(FirstDifference(ToRgb(ours.get()), peer), "") << c.name;
    }

    // The corpus DCX: its one page, compared with the page cut out for the peer.
    std::string dcx = CorpusDir("dcx") + "/hopper.dcx";
    ImageHolder page(q9_ReadImageFile(dcx.c_str()));
    ASSERT_TRUE(page) << q9::codecState.codecStatus;
    // tail counts bytes from 1, so +4101 starts at offset 4100. That is where this file's page
    // begins, right behind a 4-byte signature and 1024 table entries of 4 bytes each.
    RgbPixels peer = PeerPixels("tail -c +4101 " + ShellQuote(dcx) + " | pcxtoppm");
    ASSERT_GT(peer.width, 0u);
    EXPECT_EQ(FirstDifference(ToRgb(page.get()), peer), "");
    // For FORMAT_DCX the third argument is a page number and not a byte offset. Page 1 of a
    // one-page file is past the last entry and is reported as bad data.
    ImageHolder second(q9_ReadEmbeddedImageFile(dcx.c_str(), 0, 1, FORMAT_DCX));
    EXPECT_FALSE(second);
    EXPECT_EQ(q9::codecState.codecStatus, q9::CODEC_BAD_DATA);
}

TEST(PcxRead, HeaderPaletteRulesForSixteenColours) {
    // 8 pixels in 4 planes, one byte a plane: pixel x has value x.
    auto planes = [](std::vector<uint8_t> h) {
        // Pixel 5 takes 1 from 0x55, 0 from 0x33, 1 from 0x0F and 0 from the last plane, which
        // makes 1 + 4 = 5. The four bytes are below 0xC0, so they stand for themselves without a
        // count.
        Append(h, {0x55, 0x33, 0x0F, 0x00});  // plane p holds bit p of x, the leftmost pixel in the top bit
        return h;
    };
    std::vector<uint8_t> grey = Header(1, 4, 8, 1, 1);
    // Entry i gets the same value three times, 17 * i, so entry 5 is 85, 85, 85. Equal red, green
    // and blue throughout are what should make the reader return IMAGE_GRAY instead of
    // IMAGE_16COLOR.
    for (uint32_t i = 0; i < 16; ++i) std::memset(&grey[16 + 3 * i], int(i * 17), 3);
    std::vector<uint8_t> colour = Header(1, 4, 8, 1, 1);
    // One unequal entry is enough to make the palette a colour one, though the others stay black.
    // The file stores red first while RGBQUAD stores it third, hence the expected {0, 0, 200, 0}.
    colour[16 + 3 * 5] = 200;  // entry 5 red
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t kind;
        RGBQUAD entry5;
    } cases[] = {
        {"version 3: the standard palette", planes(Header(1, 4, 8, 1, 1, 3)), IMAGE_16COLOR, {}},
        {"grey header palette", planes(grey), IMAGE_GRAY, RGBQUAD{85, 85, 85, 0}},
        {"colour header palette", planes(colour), IMAGE_16COLOR, RGBQUAD{0, 0, 200, 0}},
    };
    RGBQUAD standard[16];
    q9::FillStandard16Palette(standard);
    // The expected entry of the version 3 case comes from the codec's own standard palette at run
    // time. That file's header palette is black, so getting this entry shows that the header's
    // colours were passed over.
    cases[0].entry5 = standard[5];
    for (const Case &c : cases) {
        MemoryRead r = ReadFromMemory(c.bytes, FORMAT_PCX);
        ImageHolder image(r.image);
        ASSERT_TRUE(image) << c.name << " status " << r.status;
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind) << c.name;
        EXPECT_EQ(record.colorCount, 16u) << c.name;
        EXPECT_EQ(std::memcmp(&record.palette[5], &c.entry5, sizeof(RGBQUAD)), 0) << c.name;
        std::vector<uint8_t> pixels = PixelBytes(image.get());
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 8),
                  (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}))
            << c.name;
    }
}

TEST(PcxRead, TwoAndThreePlanesOfOneBitCombineTheirPlaneBits) {
    std::vector<uint8_t> two = Header(1, 2, 4, 1, 1);
    // Both bytes are below 0xC0 and need no count. Only the top four bits belong to the 4 pixels;
    // the low four are padding.
    Append(two, {0x50, 0x30});  // plane 0: 0 1 0 1, plane 1: 0 0 1 1
    std::vector<uint8_t> three = Header(1, 3, 4, 1, 1);
    Append(three, {0x50, 0x30, 0xC1, 0xC0});  // plane 2: 1 1 0 0, written as a run since it reads as a count
    MemoryRead r2 = ReadFromMemory(two, FORMAT_PCX), r3 = ReadFromMemory(three, FORMAT_PCX);
    ImageHolder i2(r2.image), i3(r3.image);
    ASSERT_TRUE(i2 && i3);
    EXPECT_EQ(PixelBytes(i2.get()), (std::vector<uint8_t>{0, 1, 2, 3}));
    // Plane p adds 2 to the power p: pixel 1 has its bit set in planes 0 and 2 and gives 1 + 4 =
    // 5, while pixel 2 has it in plane 1 only and gives 2.
    EXPECT_EQ(PixelBytes(i3.get()), (std::vector<uint8_t>{4, 5, 2, 3}));
}

TEST(PcxRead, RunsCountZeroAndCrossLinesAndLongLinesStayInsideTheRow) {
    // 256 colours, 3 pixels a row but 8 bytes per line: the 5 extra bytes are
    // dropped.  A run of 0 (0xC0 v) yields nothing; runs carry on across lines.
    std::vector<uint8_t> wide = Header(8, 1, 3, 2, 8);
    // The two lines take 16 bytes: 1, 2, 3, then ten 4s from 0xCA and three 5s from 0xC3. The run
    // of 4s fills the last five bytes of the first line and the first five of the second, so a
    // decoder that ended runs at a line's end would get the second row wrong. The 99 must not
    // appear anywhere.
    Append(wide, {0xC0, 99, 1, 2, 3, 0xCA, 4, 0xC3, 5});
    AppendPalette(wide);
    // RGB with 6 bytes per plane line for 2 pixels.
    std::vector<uint8_t> rgb = Header(8, 3, 2, 1, 6);
    Append(rgb, {10, 11, 0xC4, 0, 20, 21, 0xC4, 0, 30, 31, 0xC4, 0});
    // Bilevel with 4 bytes per line for 9 pixels (2 bytes).
    std::vector<uint8_t> bw = Header(1, 1, 9, 1, 4);
    Append(bw, {0xAA, 0x80, 0xC2, 0xFF});
    MemoryRead rw = ReadFromMemory(wide, FORMAT_PCX), rr = ReadFromMemory(rgb, FORMAT_PCX),
               rb = ReadFromMemory(bw, FORMAT_PCX);
    ImageHolder iw(rw.image), ir(rr.image), ib(rb.image);
    ASSERT_TRUE(iw && ir && ib) << rw.status << " " << rr.status << " " << rb.status;
    EXPECT_EQ(PixelBytes(iw.get()), (std::vector<uint8_t>{1, 2, 3, 0, 4, 4, 4, 0}));
    // The file holds a line of red, then green, then blue, and the image holds blue, green, red
    // for each pixel, so the first pixel is 30, 20, 10. Two zero bytes fill the 6-byte row to a
    // multiple of four.
    EXPECT_EQ(PixelBytes(ir.get()), (std::vector<uint8_t>{30, 20, 10, 31, 21, 11, 0, 0}));
    // The run of two 0xFF bytes lies beyond the 2 bytes that 9 pixels need. Zeros in the last two
    // places show that the surplus was dropped and not copied into the row's padding.
    EXPECT_EQ(PixelBytes(ib.get()), (std::vector<uint8_t>{0xAA, 0x80, 0, 0}));
}

TEST(PcxRead, TruncatedDataLeaveTheRestOfTheImageZero) {
    std::vector<uint8_t> file = Header(8, 3, 2, 3, 2);
    // A row takes 6 bytes, two for each plane. Of the second row only red 7, 8 and the first
    // green, 9, are present, so its pixels are 0, 9, 7 and 0, 0, 8 in blue, green, red order, and
    // the third row stays zero. Running out of pixel data is not an error, unlike a header that is
    // cut short.
    Append(file, {1, 2, 3, 4, 5, 6, 7, 8, 9});  // one row and half of the next
    MemoryRead r = ReadFromMemory(file, FORMAT_PCX);
    ImageHolder image(r.image);
    ASSERT_TRUE(image) << r.status;
    std::vector<uint8_t> expected(3 * 8, 0);
    const uint8_t first[] = {5, 3, 1, 6, 4, 2}, second[] = {0, 9, 7, 0, 0, 8};
    std::memcpy(&expected[0], first, 6);
    std::memcpy(&expected[8], second, 6);
    EXPECT_EQ(PixelBytes(image.get()), expected);
}

TEST(PcxRead, HeadersWithoutALayoutAndMissingPalettesAreRefused) {
    std::vector<uint8_t> badMarker = Header(8, 1, 2, 1, 2);
    Append(badMarker, {1, 2});
    AppendPalette(badMarker);
    // 769 bytes before the end is the marker itself; the 256 entries after it stay valid, so the
    // marker alone causes the refusal.
    badMarker[badMarker.size() - 769] = 0x0B;
    std::vector<uint8_t> shortFile = Header(8, 1, 2, 1, 2);
    // The file is 131 bytes long, so going back 769 bytes from its end lands before its start.
    // This is why the status is a failed seek and not a missing palette, even though the last byte
    // has the marker's value.
    Append(shortFile, {1, 2, 0x0C});
    std::vector<uint8_t> inverted = Header(8, 1, 2, 1, 2);
    inverted[8] = 0;  // x max 0 below x min 1
    inverted[4] = 1;
    std::vector<uint8_t> notPcx = Header(8, 1, 2, 1, 2);
    notPcx[0] = 11;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t status;
    } cases[] = {
        {"2 bits in 4 planes", Header(2, 4, 4, 1, 1), q9::CODEC_BAD_FORMAT},
        {"4 bits in 4 planes", Header(4, 4, 4, 1, 2), q9::CODEC_BAD_FORMAT},
        {"2 bits in 2 planes", Header(2, 2, 4, 1, 1), q9::CODEC_BAD_FORMAT},
        {"8 bits in 2 planes", Header(8, 2, 4, 1, 4), q9::CODEC_BAD_FORMAT},
        {"8 bits in 4 planes", Header(8, 4, 4, 1, 4), q9::CODEC_BAD_FORMAT},
        {"1 bit in 5 planes", Header(1, 5, 4, 1, 2), q9::CODEC_BAD_FORMAT},
        {"zero bytes per line", Header(1, 1, 4, 1, 0), q9::CODEC_BAD_FORMAT},
        {"manufacturer not 10", notPcx, q9::CODEC_BAD_FORMAT},
        {"window inverted", inverted, q9::CODEC_BAD_DATA},
        {"palette marker not 0x0C", badMarker, q9::CODEC_NO_PALETTE},
        {"file shorter than the palette", shortFile, q9::CODEC_SEEK_FAILED},
        {"header cut short", std::vector<uint8_t>(100, 10), q9::CODEC_SHORT_READ},
    };
    for (const Case &c : cases) EXPECT_TRUE(RefusedFromMemory(c.bytes, FORMAT_PCX, c.status)) << c.name;
}

TEST(PcxEmbedded, TheLengthFindsThePaletteOfAnImageInsideALargerFile) {
    std::vector<uint8_t> image = Header(8, 1, 3, 1, 3);
    Append(image, {7, 8, 9});
    AppendPalette(image);
    std::vector<uint8_t> file(1000, 0x55);
    file.insert(file.end(), image.begin(), image.end());
    // The filler has the marker's value on purpose. The file is 2900 bytes long, so a palette
    // sought from its end starts at 2131, inside this filler, and is accepted with 12, 12, 12 for
    // each entry. With the image's own length of 900 the right palette is found instead.
    file.insert(file.end(), 1000, 0x0C);
    HANDLE handle = q9win_CreateMemoryFile(file.data(), DWORD(file.size()));
    ImageHolder withLength(q9_ReadEmbeddedImageFile_X(nullptr, handle, 1000, uint32_t(image.size()), FORMAT_DETECT));
    ImageHolder without(q9_ReadEmbeddedImageFile(nullptr, handle, 1000, FORMAT_PCX));
    CloseHandle(handle);
    ASSERT_TRUE(withLength) << q9_GetErrorInfo();
    EXPECT_EQ(ToRgb(withLength.get()).rgb, (std::vector<uint8_t>{7, 248, 7, 8, 247, 7, 9, 246, 7}));
    // Without it, the 769 bytes before the end of the whole file are taken for the palette.
    ASSERT_TRUE(without);
    EXPECT_EQ(ToRgb(without.get()).rgb, std::vector<uint8_t>(9, 0x0C));
    // The length given to the first read must not linger in the shared state, where it could steer
    // a later read that was given none.
    EXPECT_EQ(q9::codecState.embeddedLength, 0u);
}

TEST(PcxWrite, RunsAreCutAt63AndAnEmbeddedWriteIntoALongerFileLeavesItsTail) {
    ImageHolder image(MakeImage(IMAGE_CMAP256, 200, 1, [](uint32_t, uint32_t) { return 0x41; }));
    TempDir dir;
    std::string path = dir.File("a.pcx");
    WriteFileBytes(path, std::vector<uint8_t>(5000, 0xEE));
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, 0, PCX_FILE(DEPTH_CMAP256), nullptr), 0u);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 5000u);
    // 200 pixels split into 63 + 63 + 63 + 11. A count byte is 0xC0 plus the run length, so 63
    // gives 0xFF and 11 gives 0xCB. The four pairs end at offset 136, where the palette marker
    // follows, and 136 + 769 = 905 is the first byte the write must not touch.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 128, bytes.begin() + 136),
              (std::vector<uint8_t>{0xFF, 0x41, 0xFF, 0x41, 0xFF, 0x41, 0xCB, 0x41}));
    EXPECT_EQ(bytes[136], 0x0C);
    EXPECT_EQ(bytes[136 + 769], 0xEE);
    const uint32_t length = 136 + 769;
    ImageHolder withLength(q9_ReadEmbeddedImageFile_X(path.c_str(), 0, 0, length, FORMAT_PCX));
    ASSERT_TRUE(withLength);
    EXPECT_EQ(FirstDifference(ToRgb(withLength.get()), ToRgb(image.get())), "");
    // Without a length the palette is sought at 5000 - 769 = 4231, which still holds the old 0xEE
    // filler, so the same file that read well above is now refused.
    ImageHolder byTheEnd(q9_ReadImageFile(path.c_str()));
    EXPECT_FALSE(byTheEnd);
    EXPECT_EQ(q9::codecState.codecStatus, q9::CODEC_NO_PALETTE);
}

TEST(PcxWrite, KindsThatDoNotSuitTheDepthAreRefusedBeforeAnythingIsWritten) {
    ImageHolder rgb(MakeImage(IMAGE_RGB, 4, 4, PhotoPixel));
    ImageHolder bw(MakeImage(IMAGE_BW, 4, 4, TextPixel));
    // A plane's line is rounded up to an even number of bytes, so 65535 pixels need 65536, one
    // more than the header's 16-bit field can hold.
    ImageHolder wideRgb(MakeImage(IMAGE_RGB, 65535, 1, PhotoPixel));  // planes of 65536 bytes
    TempDir dir;
    std::string path = dir.File("refused.pcx");
    // WritePcx takes the depth from the shared state and not as a parameter, so it must be set
    // before each direct call. Calling it directly also goes round the conversion that
    // q9_WriteImageFile would do first, which is how the writer gets to see a kind it cannot take.
    q9::codecState.writeDepth = DEPTH_CMAP256;
    q9::ImageRecord record = RecordOf(rgb.get());
    EXPECT_EQ(q9::WritePcx(path.c_str(), 0, 0, &record, q9::codecState.stagingPalette), q9::CODEC_BAD_FORMAT);
    q9::codecState.writeDepth = DEPTH_CMAP16;
    record = RecordOf(bw.get());
    EXPECT_EQ(q9::WritePcx(path.c_str(), 0, 0, &record, q9::codecState.stagingPalette), q9::CODEC_BAD_FORMAT);
    q9::codecState.writeDepth = DEPTH_BW;
    record = RecordOf(rgb.get());
    EXPECT_EQ(q9::WritePcx(path.c_str(), 0, 0, &record, q9::codecState.stagingPalette), q9::CODEC_BAD_FORMAT);
    EXPECT_EQ(q9_WriteImageFile(wideRgb.get(), path.c_str(), PCX_FILE(DEPTH_RGB24)), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_TRUE(ReadFileBytes(path).empty());
    // A DCX page the writer would refuse does not create the file either.
    std::string dcx = dir.File("refused.dcx");
    uint32_t page = 0;
    EXPECT_EQ(q9_WriteEmbeddedImageFile(wideRgb.get(), dcx.c_str(), 0, 0, DCX_FILE(DEPTH_RGB24), &page),
              uint32_t(Q9_ERROR_FORMAT));
    // 65535 is the page number that stands for failure; it replaces the 0 set above, so the caller
    // cannot mistake the refusal for page 0.
    EXPECT_EQ(page, 65535u);
    EXPECT_EQ(access(dcx.c_str(), F_OK), -1);
}

// ---- DCX ------------------------------------------------------------------------

TEST(Dcx, PagesAreAppendedAfterTheTableAndReadBackByNumber) {
    std::vector<RGBQUAD> paletteA(256), paletteB(256);
    // RGBQUAD starts with blue, so one palette holds shades of blue and the other shades of green.
    // A page decoded with its neighbour's palette would come out in the wrong colour.
    for (uint32_t i = 0; i < 256; ++i) {
        paletteA[i] = RGBQUAD{uint8_t(i), 0, 0, 0};
        paletteB[i] = RGBQUAD{0, uint8_t(i), 0, 0};
    }
    ImageHolder a(MakeImage(
        IMAGE_CMAP256, 10, 4, [](uint32_t x, uint32_t y) { return x * 20 + y; }, paletteA));
    ImageHolder b(MakeImage(
        IMAGE_CMAP256, 6, 3, [](uint32_t x, uint32_t y) { return x + 40 * y; }, paletteB));
    ImageHolder c(MakeImage(IMAGE_RGB, 7, 5, PhotoPixel));
    TempDir dir;
    std::string path = dir.File("pages.dcx");
    uint32_t page = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(a.get(), path.c_str(), 0, 0, DCX_FILE(DEPTH_CMAP256), &page), 0u);
    EXPECT_EQ(page, 0u);
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 4100u + 128);
    // After the signature comes the first page's offset, low byte first: 0x1004 is 4100, or 4 + 4
    // * 1024, the end of the table. The zero entry after it ends the list of pages.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{0xB1, 0x68, 0xDE, 0x3A, 0x04, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[4100], 10);
    ASSERT_EQ(q9_WriteEmbeddedImageFile(b.get(), path.c_str(), 0, 0, DCX_FILE(DEPTH_CMAP256), &page), 0u);
    EXPECT_EQ(page, 1u);
    // The plain write call must also append to an existing DCX file. The loop below relies on
    // this: it expects the third image as page 2 and the first two still in place.
    ASSERT_EQ(q9_WriteImageFile(c.get(), path.c_str(), DCX_FILE(DEPTH_RGB24)), 0u);

    // Each 256-colour page keeps its own palette, found at the end of the page.
    ImageHandle images[] = {a.get(), b.get(), c.get()};
    for (uint32_t i = 0; i < 3; ++i) {
        ImageHolder back(q9_ReadEmbeddedImageFile(path.c_str(), 0, i, FORMAT_DCX));
        ASSERT_TRUE(back) << "page " << i << " status " << q9::codecState.codecStatus;
        EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(images[i])), "") << "page " << i;
        // A page is reported as the PCX image it holds, not as DCX.
        EXPECT_EQ(q9_GetLastReadFormat() >> 8, uint32_t(FORMAT_PCX));
    }
    ImageHolder first(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(first);
    EXPECT_EQ(FirstDifference(ToRgb(first.get()), ToRgb(a.get())), "");
    ImageHolder missing(q9_ReadEmbeddedImageFile(path.c_str(), 0, 5, FORMAT_DCX));
    EXPECT_FALSE(missing);
    EXPECT_EQ(q9::codecState.codecStatus, q9::CODEC_BAD_DATA);

    // Through a caller's handle: the page is appended, the handle stays open.
    bytes = ReadFileBytes(path);
    HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
    // For a DCX write the position is not where the page goes: 12345 is passed, yet the page must
    // take the next free number, 3, and be found through the table.
    ASSERT_EQ(q9_WriteEmbeddedImageFile(b.get(), nullptr, file, 12345, DCX_FILE(DEPTH_CMAP256), &page), 0u);
    EXPECT_EQ(page, 3u);
    ImageHolder appended(q9_ReadEmbeddedImageFile(nullptr, file, 3, FORMAT_DCX));
    ImageHolder stillThere(q9_ReadEmbeddedImageFile(nullptr, file, 1, FORMAT_DCX));
    EXPECT_TRUE(CloseHandle(file));
    ASSERT_TRUE(appended && stillThere);
    EXPECT_EQ(FirstDifference(ToRgb(appended.get()), ToRgb(b.get())), "");
    EXPECT_EQ(FirstDifference(ToRgb(stillThere.get()), ToRgb(b.get())), "");
}

TEST(Dcx, FullTruncatedAndOutsideTablesGetTheirDocumentedStatus) {
    // Builds a signature and as many whole entries as fit. Entry i needs bytes 4 + 4 * i to 7 + 4
    // * i, so a 10-byte table gets one entry and half of a zero one. Only the low 16 bits of value
    // are stored, so it must stay below 65536, and totalBytes must be at least 4 for the
    // signature.
    auto table = [](uint32_t entries, uint32_t value, uint32_t totalBytes) {
        std::vector<uint8_t> t(totalBytes, 0);
        const uint8_t signature[] = {0xB1, 0x68, 0xDE, 0x3A};
        std::memcpy(t.data(), signature, 4);
        for (uint32_t i = 0; i < entries && 8 + 4 * i <= totalBytes; ++i) {
            t[4 + 4 * i] = uint8_t(value);
            t[5 + 4 * i] = uint8_t(value >> 8);
        }
        return t;
    };
    ImageHolder image(MakeImage(IMAGE_BW, 8, 2, TextPixel));
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t page;
        // Reading and writing can judge one table differently. With 1023 entries the last slot is
        // the closing zero: page 1022 exists but starts at the file's end, a short read, while a
        // write finds no room. An offset of 60000 spoils only the read; a new page can still be
        // added. An existing empty file is refused, whereas a missing one gets a new table.
        uint32_t readStatus, writeStatus;
    } cases[] = {
        {"full table", table(1023, 4100, 4100), 1022, q9::CODEC_SHORT_READ, q9::CODEC_BAD_DATA},
        {"truncated table", table(2, 4100, 10), 1, q9::CODEC_BAD_DATA, q9::CODEC_SHORT_READ},
        {"page outside the file", table(1, 60000, 4100), 0, q9::CODEC_SHORT_READ, q9::CODEC_OK},
        {"page past the table's end", table(1024, 4100, 4100), 1024, q9::CODEC_BAD_DATA, q9::CODEC_BAD_DATA},
        {"bad signature", std::vector<uint8_t>(4100, 0), 0, q9::CODEC_BAD_DATA, q9::CODEC_BAD_DATA},
        {"empty file", {}, 0, q9::CODEC_BAD_DATA, q9::CODEC_BAD_DATA},
    };
    TempDir dir;
    for (const Case &c : cases) {
        MemoryRead r = ReadFromMemory(c.bytes, FORMAT_DCX, c.page);
        ImageHolder read(r.image);
        EXPECT_FALSE(read) << c.name;
        EXPECT_EQ(r.status, c.readStatus) << c.name;

        std::string path = dir.File("t.dcx");
        WriteFileBytes(path, c.bytes);
        uint32_t page = 0;
        uint32_t result = q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, 0, DCX_FILE(DEPTH_BW), &page);
        EXPECT_EQ(q9::codecState.codecStatus, c.writeStatus) << c.name;
        EXPECT_EQ(result, q9::PublicErrorFor(c.writeStatus)) << c.name;
        // The one case whose write succeeds already has an entry, so its new page is number 1.
        EXPECT_EQ(page, c.writeStatus == q9::CODEC_OK ? 1u : 65535u) << c.name;
    }
}

// ---- faults ---------------------------------------------------------------------------

TEST(PcxFaults, EveryFailingOperationOfReadsAndWritesIsReportedAndCleanedUp) {
    TempDir dir;
    std::string pcx = dir.File("in.pcx"), dcx = dir.File("in.dcx"), out = dir.File("out.pcx"),
                outDcx = dir.File("out.dcx");
    ImageHolder cmap(MakeImage(IMAGE_CMAP256, 33, 9, [](uint32_t x, uint32_t y) { return (x / 4 + y) * 3; }));
    ImageHolder rgb(MakeImage(IMAGE_RGB, 33, 9, PhotoPixel));
    // Both input files are written before any fault is armed, so a failure here is an ordinary one
    // and the sweeps start from good files.
    ASSERT_EQ(q9_WriteImageFile(cmap.get(), pcx.c_str(), PCX_FILE(DEPTH_CMAP256)), 0u);
    uint32_t page = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(cmap.get(), dcx.c_str(), 0, 0, DCX_FILE(DEPTH_CMAP256), &page), 0u);
    struct Reader {
        const char *name;
        q9::ReaderEntry read;
        const std::string *path;
    } readers[] = {{"PCX", q9::ReadPcx, &pcx}, {"DCX", q9::ReadDcx, &dcx}};
    // The reader entries themselves, so that every block they allocate is
    // accounted for here.  A failed read of the header, the page table, the
    // palette or the run-length data fails the read.
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        SweepReaderFaults(
            [&](q9::ImageRecord *staging, RGBQUAD *palette, uint32_t *status) {
                return reader.read(reader.path->c_str(), 0, 0, staging, palette, status);
            },
            CommonReadStatuses({q9::CODEC_SHORT_READ}));
    }
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_SEEK,
                     Q9WIN_FAULT_READ}) {
        int fired = SweepFaults(kind, [&] {
            // Each round must start without the output files. A DCX file left from the round
            // before would be appended to, and the page number would no longer be 0.
            std::remove(out.c_str());
            std::remove(outDcx.c_str());
            uint32_t result = q9_WriteImageFile(rgb.get(), out.c_str(), PCX_FILE(DEPTH_RGB24));
            // 777 is a value the writer does not return here, so finding it unchanged shows that
            // the writer was never reached.
            uint32_t pageOut = 777;
            uint32_t paged =
                q9_WriteEmbeddedImageFile(rgb.get(), outDcx.c_str(), 0, 0, DCX_FILE(DEPTH_RGB24), &pageOut);
            // The answer is saved before the fault is disarmed on the next line, because the
            // checks below need it after the harness has been changed.
            const bool fired = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);  // what follows checks the files without faults
            // A round in which the fault did not fire ran undisturbed, so both writes must
            // succeed. In the other rounds the fault may strike either write, which is why the two
            // results are checked separately below.
            if (!fired) {
                EXPECT_TRUE(result == 0 && paged == 0);
            }
            // A fault the writer could absorb (a failed open of a missing file
            // before it is created) must still leave a correct file.
            if (result == 0) {
                ImageHolder back(q9_ReadImageFile(out.c_str()));
                ASSERT_TRUE(back) << "fault kind " << kind;
                EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(rgb.get())), "") << "fault kind " << kind;
            }
            if (paged == 0) {
                EXPECT_EQ(pageOut, 0u);
                ImageHolder back(q9_ReadImageFile(outDcx.c_str()));
                ASSERT_TRUE(back) << "fault kind " << kind;
                EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(rgb.get())), "") << "fault kind " << kind;
            } else {
                // An image that cannot be locked never reaches the writer, which alone sets the page.
                EXPECT_EQ(pageOut, paged == Q9_ERROR_NO_HANDLE ? 777u : 65535u) << "fault kind " << kind;
            }
        });
        // Guards against a sweep that proves nothing: each kind of fault must have struck at least
        // once, or the writers no longer perform that operation through the calls being failed.
        EXPECT_GT(fired, 0) << "fault kind " << kind;
    }
}

}  // namespace
