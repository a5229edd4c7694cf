// Every variant the reader accepts, written by libtiff's tiffcp (or, for
// Modified Huffman, libtiff's own encoder), reads to the pixels libtiff decodes.
#include <algorithm>
#include <cstring>
#include <map>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "libtiff_reference.h"
#include "q9test.h"

using namespace q9test;
using tifftest::TiffImage;

namespace {

// The source images: a bilevel text page, grey ramps, palettes, a photo.
TiffImage SourceImage(const std::string &name) {
    // The last argument is the photometric interpretation: 0 makes zero bits white, 1 makes them
    // black, so the two text pages put the same reader paths through both polarities. A row of 300
    // pixels takes (300 + 7) / 8 = 38 bytes and leaves 4 bits of the last one unused.
    if (name == "text-white0") return tifftest::TextPage(300, 200, 0);
    if (name == "every-run") return tifftest::EveryRunLength();
    if (name == "text-black0") return tifftest::TextPage(300, 200, 1);
    // An odd width leaves half a byte over: 61 pixels of 4 bits take 31 bytes. 37 rows do not
    // divide by 7 either, so "-r 7" gives five full strips and a last one of 2 rows.
    if (name == "grey4") return tifftest::GreyRamp(61, 37, 4, 1);
    if (name == "grey4-inverted") return tifftest::GreyRamp(61, 37, 4, 0);
    if (name == "grey8") return tifftest::GreyRamp(61, 37, 8, 1);
    if (name == "grey8-inverted") return tifftest::GreyRamp(61, 37, 8, 0);
    if (name == "palette16") return tifftest::PaletteImage(61, 37, 4);
    if (name == "palette256") return tifftest::PaletteImage(61, 37, 8);
    // Widths whose rows need no padding: the LZW decoder treats such strips as one run of bytes.
    if (name == "grey8-unpadded") return tifftest::GreyRamp(64, 37, 8, 1);
    // 64 x 3 = 192 bytes a row, a multiple of four, where the 61-pixel photo has 183.
    if (name == "photo-unpadded") return tifftest::PhotoImage(64, 37);
    if (name == "text-unpadded") return tifftest::TextPage(256, 40, 0);
    // "photo" ends here, and so does any name not listed above: a new source image needs its own
    // line, or its variants silently test the photo.
    return tifftest::PhotoImage(61, 37);
}

// One encoding to read back. The image name also keys the cache of source files in the test, so it
// must always stand for the same picture.
struct Variant {
    const char *image;
    const char *tiffcp;  // tiffcp options; "mh" and "mh-lsb" are written by libtiff directly
    uint32_t depth;      // what q9_GetLastReadFormat reports in its low byte
};

// In tiffcp's options -B and -L choose big and little endian, -r the rows per strip, -f the fill
// order, and lzw:2 LZW with the horizontal predictor. The expected depth is not always the file's
// own: Group 3 has a value to itself while Group 4 and Modified Huffman report plain DEPTH_BW, and
// 16-colour palettes report DEPTH_CMAP256.
const Variant VARIANTS[] = {
    {"text-white0", "-c none", DEPTH_BW},
    {"text-white0", "-c none -B -r 7", DEPTH_BW},
    {"text-white0", "-c none -f lsb2msb", DEPTH_BW},
    {"text-white0", "-c packbits -r 7", DEPTH_BW},
    {"text-white0", "-c packbits -B -f lsb2msb", DEPTH_BW},
    {"text-white0", "-c lzw -r 1 -B", DEPTH_BW},
    {"text-white0", "-c g3:1d", DEPTH_BW_G3},
    {"text-white0", "-c g3:1d -r 7 -B", DEPTH_BW_G3},
    {"text-white0", "-c g3:1d:fill", DEPTH_BW_G3},
    {"text-white0", "-c g3:1d:fill -r 1 -f lsb2msb", DEPTH_BW_G3},
    {"text-white0", "-c g3:1d -f lsb2msb -B -r 7", DEPTH_BW_G3},
    {"text-white0", "-c g4", DEPTH_BW},
    {"text-white0", "-c g4 -r 7 -B", DEPTH_BW},
    {"text-white0", "-c g4 -r 1 -f lsb2msb", DEPTH_BW},
    {"text-white0", "-c g4 -f lsb2msb -B", DEPTH_BW},
    {"text-white0", "mh", DEPTH_BW},
    {"text-white0", "mh-lsb", DEPTH_BW},
    {"every-run", "-c g3:1d", DEPTH_BW_G3},
    {"every-run", "-c g3:1d:fill -f lsb2msb", DEPTH_BW_G3},
    {"every-run", "-c g4 -r 16", DEPTH_BW},
    {"every-run", "mh", DEPTH_BW},
    {"text-black0", "-c none -r 7", DEPTH_BW},
    {"text-black0", "-c packbits -B", DEPTH_BW},
    {"text-black0", "-c g3:1d:fill", DEPTH_BW_G3},
    {"text-black0", "-c g4 -L -r 7", DEPTH_BW},
    {"text-black0", "mh", DEPTH_BW},
    {"grey4", "-c none", DEPTH_GRAY4},
    {"grey4", "-c none -B -r 7", DEPTH_GRAY4},
    {"grey4", "-c packbits -r 7", DEPTH_GRAY4},
    {"grey4", "-c lzw -B", DEPTH_GRAY4},
    {"grey4-inverted", "-c none -r 1", DEPTH_GRAY4},
    {"grey4-inverted", "-c lzw -r 7", DEPTH_GRAY4},
    {"grey8", "-c none -r 7", DEPTH_GRAY8},
    {"grey8", "-c packbits -B", DEPTH_GRAY8},
    {"grey8", "-c lzw", DEPTH_GRAY8},
    {"grey8", "-c lzw:2 -r 1", DEPTH_GRAY8},
    {"grey8", "-c lzw:2 -B -r 7", DEPTH_GRAY8},
    {"grey8-inverted", "-c none -B", DEPTH_GRAY8},
    {"grey8-inverted", "-c lzw:2", DEPTH_GRAY8},
    {"palette16", "-c none", DEPTH_CMAP256},
    {"palette16", "-c packbits -r 7 -B", DEPTH_CMAP256},
    {"palette16", "-c lzw -r 1", DEPTH_CMAP256},
    {"palette256", "-c none -B", DEPTH_CMAP256},
    {"palette256", "-c packbits", DEPTH_CMAP256},
    {"palette256", "-c lzw:2 -r 7", DEPTH_CMAP256},
    {"palette256", "-c lzw -B -r 1", DEPTH_CMAP256},
    {"grey8-unpadded", "-c lzw", DEPTH_GRAY8},
    {"grey8-unpadded", "-c lzw:2 -r 7", DEPTH_GRAY8},
    {"photo-unpadded", "-c lzw:2", DEPTH_RGB24},
    {"photo-unpadded", "-c lzw:2 -r 7 -B", DEPTH_RGB24},
    {"photo-unpadded", "-c lzw -r 1", DEPTH_RGB24},
    {"text-unpadded", "-c lzw -r 7", DEPTH_BW},
    {"photo", "-c none", DEPTH_RGB24},
    {"photo", "-c none -B -r 7", DEPTH_RGB24},
    {"photo", "-c packbits -r 1", DEPTH_RGB24},
    {"photo", "-c lzw", DEPTH_RGB24},
    {"photo", "-c lzw:2", DEPTH_RGB24},
    {"photo", "-c lzw:2 -B -r 1", DEPTH_RGB24},
    {"photo", "-c lzw:2 -r 7", DEPTH_RGB24},
};

TEST(TiffReadAgainstLibtiff, EveryVariantReadsToLibtiffsPixels) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
    TempDir dir;
    // Image name to the path of its plain libtiff file, written at first use and then shared by
    // every tiffcp variant of that image.
    std::map<std::string, std::string> sources;
    int index = 0;
    for (const Variant &v : VARIANTS) {
        SCOPED_TRACE(std::string(v.image) + " " + v.tiffcp);
        std::string error;
        TiffImage image = SourceImage(v.image);
        std::string path = dir.File("variant" + std::to_string(index++) + ".tif");
        std::string mode = v.tiffcp;
        if (mode == "mh" || mode == "mh-lsb") {
            tifftest::TiffWriteOptions options;
            // 2 is TIFF's code for Modified Huffman. With 7 rows per strip the 200-row text page
            // makes 29 strips, the last of 4 rows.
            options.compression = 2;
            options.rowsPerStrip = 7;
            options.fillOrder = mode == "mh" ? 1 : 2;
            ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
        } else {
            auto found = sources.find(v.image);
            if (found == sources.end()) {
                std::string source = dir.File(std::string(v.image) + ".tif");
                // Default options: uncompressed, little endian, one strip. tiffcp then changes
                // only what the variant asks for.
                ASSERT_TRUE(tifftest::WriteWithLibtiff(source, image, {}, &error)) << error;
                found = sources.emplace(v.image, source).first;
            }
            // The mode stays unquoted so that the shell splits it into separate options; only the
            // paths are quoted.
            std::string command = "tiffcp " + mode + " " + ShellQuote(found->second) + " " + ShellQuote(path);
            ASSERT_EQ(RunCommand(command + " 2>&1"), 0) << command;
        }
        // The expected pixels come from the encoded file, not from the source image, so both
        // decoders work on the same bytes.
        RgbPixels expected = tifftest::LibtiffAppearance(path, &error);
        ASSERT_NE(expected.width, 0u) << error;

        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << "status " << q9::codecState.codecStatus;
        // This reports on the latest read, so no other q9 read may come between q9_ReadImageFile
        // and here.
        EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_TIF << 8 | v.depth));
        RgbPixels got = ToRgb(ours.get());
        EXPECT_EQ(FirstDifference(expected, got), "");
    }
}

}  // namespace

namespace {

// The command line reads TIFF files like any other: info and convert.
TEST(TiffReadCommandLine, InfoAndConvertReadTiffFiles) {
    std::string q9img = std::string(Q9_BINARY_DIR) + "/bin/q9img";
    // "test -x" exits with nonzero when the program has not been built, which skips the test
    // instead of failing it.
    if (!HaveTool("tiffcp") || RunCommand("test -x " + ShellQuote(q9img)) != 0) GTEST_SKIP() << "no tiffcp or q9img";
    TempDir dir;
    std::string source = dir.File("page.tif"), g4 = dir.File("page_g4.tif"), bmp = dir.File("page.bmp");
    std::string error;
    ASSERT_TRUE(tifftest::WriteWithLibtiff(source, tifftest::TextPage(300, 200, 0), {}, &error)) << error;
    // Group 3 coding is what makes info print bw-g3 below.
    ASSERT_EQ(RunCommand("tiffcp -c g3:1d:fill " + ShellQuote(source) + " " + ShellQuote(g4)), 0);
    std::string info;
    ASSERT_EQ(RunCommand(ShellQuote(q9img) + " info " + ShellQuote(g4), &info), 0);
    // The newline belongs to each expected text: without it "width=300" would also match a width
    // of 3000.
    for (const char *line : {"format=tif\n", "depth=bw-g3\n", "width=300\n", "height=200\n", "kind=bw\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << " not in\n" << info;
    ASSERT_EQ(RunCommand(ShellQuote(q9img) + " convert " + ShellQuote(g4) + " " + ShellQuote(bmp)), 0);
    // The BMP was written by the q9img process, the TIFF is decoded here: equal pixels show that
    // convert read the page as the library does and lost nothing in writing it.
    ImageHolder fromTiff(q9_ReadImageFile(g4.c_str()));
    ImageHolder fromBmp(q9_ReadImageFile(bmp.c_str()));
    ASSERT_TRUE(fromTiff && fromBmp);
    EXPECT_EQ(FirstDifference(ToRgb(fromTiff.get()), ToRgb(fromBmp.get())), "");
}

}  // namespace

namespace {

uint16_t Get16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(Get16(b, at)) | uint32_t(Get16(b, at + 2)) << 16;
}

// The tags of the first directory of a little-endian file renumbered, the
// entries sorted again.
void RenumberTags(std::vector<uint8_t> *bytes, const std::map<uint16_t, uint16_t> &renumber) {
    std::vector<uint8_t> &b = *bytes;
    const uint32_t ifd = Get32(b, 4);
    const uint16_t count = Get16(b, ifd);
    std::vector<std::vector<uint8_t>> entries;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> e(b.begin() + ifd + 2 + 12 * i, b.begin() + ifd + 14 + 12 * i);
        auto found = renumber.find(Get16(e, 0));
        if (found != renumber.end()) e[0] = uint8_t(found->second), e[1] = uint8_t(found->second >> 8);
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) { return Get16(x, 0) < Get16(y, 0); });
    for (uint32_t i = 0; i < count; ++i) std::copy(entries[i].begin(), entries[i].end(), b.begin() + ifd + 2 + 12 * i);
}

// Tiles whose offsets and byte counts stand under the strip tags, as some
// old writers stored them: read as libtiff and ImageMagick read them.
TEST(TiffReadAgainstLibtiff, TilesListedUnderTheStripTagsRead) {
    TempDir dir;
    std::string error;
    int index = 0;
    for (uint16_t compression : {1, 5, 4}) {
        SCOPED_TRACE("compression " + std::to_string(compression));
        const bool bilevel = compression == 4;
        TiffImage image = bilevel ? tifftest::TextPage(100, 70, 0) : tifftest::PhotoImage(100, 70);
        tifftest::TiffWriteOptions options;
        options.compression = compression;
        options.tileWidth = 32;
        options.tileLength = 16;  // 4 x 5 tiles
        const std::string tiled = dir.File("tiled" + std::to_string(index) + ".tif");
        ASSERT_TRUE(tifftest::WriteWithLibtiff(tiled, image, options, &error)) << error;
        std::vector<uint8_t> bytes = ReadFileBytes(tiled);
        RenumberTags(&bytes, {{324, 273}, {325, 279}});
        const std::string path = dir.File("strip-tags" + std::to_string(index++) + ".tif");
        WriteFileBytes(path, bytes);
        RgbPixels expected = tifftest::LibtiffAppearance(tiled, &error);
        ASSERT_NE(expected.width, 0u) << error;
        RgbPixels peer = tifftest::LibtiffAppearance(path, &error);
        ASSERT_NE(peer.width, 0u) << error;
        EXPECT_EQ(FirstDifference(expected, peer), "") << "libtiff";
        if (HaveTool("convert")) {
            const std::string pnm = path + ".ppm";
            ASSERT_EQ(RunCommand("convert " + ShellQuote(path) + " -depth 8 ppm:" + ShellQuote(pnm) + " 2>/dev/null"),
                      0);
            EXPECT_EQ(FirstDifference(expected, ReadPnm(pnm)), "") << "ImageMagick";
        }
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << q9::FailureReason();
        EXPECT_EQ(FirstDifference(expected, ToRgb(ours.get())), "");
    }
}

}  // namespace

namespace {

// Sets the type and the value of a tag of the first directory (little-endian files).
void SetEntry(std::vector<uint8_t> *bytes, uint16_t tag, uint16_t type, uint32_t value) {
    std::vector<uint8_t> &b = *bytes;
    const uint32_t ifd = Get32(b, 4);
    for (uint32_t i = 0; i < Get16(b, ifd); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (Get16(b, e) != tag) continue;
        b[e + 2] = uint8_t(type), b[e + 3] = 0;
        for (int k = 0; k < 4; ++k) b[e + 8 + k] = uint8_t(value >> (8 * k));
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

// Strips in separate planes whose count does not match the planes and the
// rows: a RowsPerStrip of 2^31 + 1 (past any height) over strips of one row
// each would put rows of the first plane into the others (libtiff finds
// each plane's strip too short for its rows).  Refused as damaged; the same
// file with its true RowsPerStrip reads.
TEST(TiffReadAgainstLibtiff, PlaneStripsThatDoNotMatchTheRowsAreDamage) {
    TempDir dir;
    std::string error;
    TiffImage image = tifftest::PhotoImage(9, 6);
    tifftest::TiffWriteOptions options;
    options.planar = true;
    options.rowsPerStrip = 1;  // 18 strips
    const std::string path = dir.File("planes.tif");
    ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
    ImageHolder whole(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(whole) << q9::FailureReason();
    EXPECT_EQ(FirstDifference(tifftest::LibtiffAppearance(path, &error), ToRgb(whole.get())), "");

    std::vector<uint8_t> bytes = ReadFileBytes(path);
    SetEntry(&bytes, 278, 4, 0x80000001u);
    const std::string overflowing = dir.File("overflowing.tif");
    WriteFileBytes(overflowing, bytes);
    EXPECT_EQ(q9_ReadImageFile(overflowing.c_str()), 0u);
    EXPECT_EQ(q9::codecState.codecStatus, q9::CODEC_BAD_DATA);
    EXPECT_EQ(q9::FailureReason(), std::string("damaged: 18 strip offsets for 3 planes of 1 strips of 6 rows"));
}

}  // namespace

namespace {

// Grey and RGB with an associated alpha (the colour stored multiplied by
// it): shown with the alpha divided out, as ImageMagick shows them, in 8 and
// 16 bits, contiguous and in planes, in strips and in tiles; exactly
// ImageMagick's pixels in 8 bits, within one level in 16 (ImageMagick
// reduces 16 bits to 8 by truncation, the reader rounds), and the same
// pixels whatever the layout (in separate planes too, where ImageMagick
// reads grey and alpha wrong).
TEST(TiffReadAgainstLibtiff, AssociatedAlphaIsDividedOutAsImageMagickShowsIt) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    TempDir dir;
    std::string error;
    int index = 0;
    for (uint16_t photometric : {2, 1})
        for (uint16_t bits : {8, 16}) {
            const uint16_t samples = photometric == 2 ? 4 : 2;
            TiffImage image = tifftest::SampleImage(45, 37, bits, samples, photometric);
            image.extraSamples = 1;
            // Colour multiplied by the alpha, as such files hold it; a few
            // pixels (one of them with no alpha at all) keep more colour than
            // alpha, which the division caps.
            const uint32_t top = bits == 16 ? 0xFFFF : 0xFF;
            const size_t pixels = size_t(image.width) * image.height;
            for (size_t p = 0; p < pixels; ++p) {
                auto get = [&](uint32_t s) -> uint32_t {
                    if (bits == 8) return image.rows[p * samples + s];
                    uint16_t w;
                    std::memcpy(&w, &image.rows[(p * samples + s) * 2], 2);
                    return w;
                };
                auto set = [&](uint32_t s, uint32_t v) {
                    if (bits == 8) {
                        image.rows[p * samples + s] = uint8_t(v);
                    } else {
                        uint16_t w = uint16_t(v);
                        std::memcpy(&image.rows[(p * samples + s) * 2], &w, 2);
                    }
                };
                const uint32_t alpha = get(samples - 1);
                if (p % 97 == 0) continue;
                for (uint32_t c = 0; c + 1 < samples; ++c) set(c, get(c) * alpha / top);
            }
            RgbPixels first;
            for (int layout = 0; layout < 6; ++layout) {
                tifftest::TiffWriteOptions options;
                options.planar = layout & 1;
                if (layout & 2) options.tileWidth = options.tileLength = 16;
                options.compression = layout >= 4 ? 8 : 1;  // and Deflate with the predictor
                options.predictor = layout >= 4 ? 2 : 1;
                SCOPED_TRACE(std::string(photometric == 2 ? "RGB" : "grey") + " " + std::to_string(bits) + " bits" +
                             (options.planar ? ", planes" : "") + (options.tileWidth ? ", tiles" : ", strips"));
                const std::string path = dir.File("alpha" + std::to_string(index++) + ".tif");
                ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
                ImageHolder ours(q9_ReadImageFile(path.c_str()));
                ASSERT_TRUE(ours) << q9::FailureReason();
                RgbPixels got = ToRgb(ours.get());
                const std::string pnm = path + ".ppm";
                ASSERT_EQ(RunCommand("convert " + ShellQuote(path) + " -alpha off -depth 8 ppm:" + ShellQuote(pnm)), 0);
                RgbPixels magick = ReadPnm(pnm);
                // ImageMagick 6.9 reads grey and alpha in planes as other
                // pixels than the same file contiguous: it is not compared there.
                const bool magickReadsIt = !(photometric == 1 && options.planar);
                if (magickReadsIt && bits == 8) {
                    EXPECT_EQ(FirstDifference(magick, got), "");
                }
                if (magickReadsIt && bits == 16) {
                    EXPECT_LE(tifftest::LargestDifference(magick, got), 1u);
                }
                RgbPixels reference = tifftest::LibtiffAppearance(path, &error);
                EXPECT_EQ(FirstDifference(reference, got), "") << error;
                if (layout == 0) first = got;
                EXPECT_EQ(FirstDifference(first, got), "");
            }
        }
}

}  // namespace
