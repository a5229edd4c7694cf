// The TIFF files scanners, cameras and tools write today: Deflate, tiles,
// separate planes, BigTIFF, 2- and 16-bit samples, extra samples, CMYK and
// YCbCr, each read to the pixels libtiff (or ImageMagick) decodes.
#include <map>

#include "fileio/codec_contract.h"
#include "libtiff_reference.h"
#include "pnm_write.h"
#include "q9test.h"

using namespace q9test;
using tifftest::TiffImage;

namespace {

struct Source {
    const char *name;
    uint32_t depth;  // what q9_GetLastReadFormat reports in its low byte
    bool wide;       // 8 bits or more a sample: the predictor applies
    bool planes;     // more than one sample and a colour model read from separate planes
};

const Source SOURCES[] = {
    {"text", DEPTH_BW, false, false},
    {"grey2", DEPTH_GRAY4, false, false},
    {"grey2-inverted", DEPTH_GRAY4, false, false},
    {"grey4", DEPTH_GRAY4, false, false},
    {"palette16", DEPTH_CMAP256, false, false},
    {"grey8", DEPTH_GRAY8, true, false},
    {"grey16", DEPTH_GRAY8, true, false},
    {"grey16-inverted", DEPTH_GRAY8, true, false},
    {"grey-alpha8", DEPTH_GRAY8, true, true},
    {"grey-alpha16", DEPTH_GRAY8, true, true},
    {"palette256", DEPTH_CMAP256, true, false},
    {"photo", DEPTH_RGB24, true, true},
    {"rgb16", DEPTH_RGB24, true, true},
    {"rgba8", DEPTH_RGB24, true, true},
    {"rgba16", DEPTH_RGB24, true, true},
    {"cmyk", DEPTH_RGB24, true, false},
    {"cmyk-alpha", DEPTH_RGB24, true, false},
};

TiffImage SourceImage(const std::string &name) {
    using tifftest::SampleImage;
    TiffImage image;
    if (name == "text") return tifftest::TextPage(300, 200, 0);
    if (name == "grey2") return SampleImage(61, 37, 2, 1, 1);
    if (name == "grey2-inverted") return SampleImage(61, 37, 2, 1, 0);
    if (name == "grey4") return tifftest::GreyRamp(61, 37, 4, 1);
    if (name == "palette16") return tifftest::PaletteImage(61, 37, 4);
    if (name == "grey8") return tifftest::GreyRamp(61, 37, 8, 1);
    if (name == "grey16") return SampleImage(61, 37, 16, 1, 1);
    if (name == "grey16-inverted") return SampleImage(61, 37, 16, 1, 0);
    if (name == "palette256") return tifftest::PaletteImage(61, 37, 8);
    if (name == "photo") return tifftest::PhotoImage(61, 37);
    if (name == "rgb16") return SampleImage(61, 37, 16, 3, 2);
    if (name == "grey-alpha8" || name == "grey-alpha16") {
        image = SampleImage(61, 37, name == "grey-alpha8" ? 8 : 16, 2, 1);
        image.extraSamples = 2;
    } else if (name == "rgba8" || name == "rgba16") {
        image = SampleImage(61, 37, name == "rgba8" ? 8 : 16, 4, 2);
        image.extraSamples = name == "rgba8" ? 2 : 1;
    } else if (name == "cmyk") {
        image = SampleImage(61, 37, 8, 4, 5);
    } else if (name == "cmyk-alpha") {
        image = SampleImage(61, 37, 8, 5, 5);
        image.extraSamples = 2;
    }
    return image;
}

struct Container {
    const char *tiffcp;
    bool predictor;  // needs 8 bits or more a sample
    bool separate;   // samples in planes: only for the colour models read that way
};

// Deflate with and without the predictor (the 16-bit one for 16-bit
// samples), tiles of several sizes over every compression, separate planes,
// BigTIFF, both byte orders.
const Container CONTAINERS[] = {
    {"-c zip", false, false},
    {"-c zip:2 -B -r 5", true, false},
    {"-c zip -r 1 -B", false, false},
    {"-t -w 16 -l 16", false, false},
    {"-t -w 32 -l 48 -c lzw -B", false, false},
    {"-t -w 48 -l 16 -c lzw:2", true, false},
    {"-t -c zip:2 -B", true, false},
    {"-t -w 16 -l 32 -c packbits", false, false},
    {"-p separate -c zip:2", true, true},
    {"-p separate -B -r 7", false, true},
    {"-p separate -t -w 16 -l 32 -c lzw -B", false, true},
    {"-8", false, false},
    {"-8 -c zip:2 -B -r 9", true, false},
    {"-8 -t -w 16 -l 16 -c packbits -B", false, false},
    {"-8 -p separate -t -w 32 -l 16 -c zip", false, true},
};

// Tiles and BigTIFF for the fax codings too.
struct BilevelContainer {
    const char *tiffcp;
    uint32_t depth;
};
const BilevelContainer BILEVEL_CONTAINERS[] = {{"-t -w 64 -l 32 -c g4", DEPTH_BW},
                                               {"-t -w 32 -l 16 -c g3:1d:fill -B", DEPTH_BW_G3},
                                               {"-8 -c g4 -r 9", DEPTH_BW},
                                               {"-8 -t -c g3:1d -f lsb2msb", DEPTH_BW_G3}};

// The file reads as `depth` to the picture libtiff gives of it through `reference`.
void CheckFile(const std::string &path, uint32_t depth,
               RgbPixels (*reference)(const std::string &, std::string *) = tifftest::LibtiffAppearance) {
    std::string error;
    RgbPixels expected = reference(path, &error);
    ASSERT_NE(expected.width, 0u) << error;
    ImageHolder ours(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(ours) << "status " << q9::codecState.codecStatus;
    EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_TIF << 8 | depth));
    EXPECT_EQ(FirstDifference(expected, ToRgb(ours.get())), "");
}

// Each source is written by libtiff twice, samples together and in planes
// (tiffcp makes planes of 8-bit samples only), and tiffcp copies it into
// every container.
TEST(TiffReadVariants, EveryContainerOfEverySampleLayoutReadsToLibtiffsPixels) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
    TempDir dir;
    int index = 0;
    for (const Source &source : SOURCES) {
        SCOPED_TRACE(source.name);
        std::string error;
        const TiffImage image = SourceImage(source.name);
        const std::string together = dir.File(std::string(source.name) + ".tif");
        const std::string planes = dir.File(std::string(source.name) + "-planes.tif");
        ASSERT_TRUE(tifftest::WriteWithLibtiff(together, image, {}, &error)) << error;
        CheckFile(together, source.depth);
        if (source.planes) {
            tifftest::TiffWriteOptions separate;
            separate.planar = true;
            separate.rowsPerStrip = 11;
            ASSERT_TRUE(tifftest::WriteWithLibtiff(planes, image, separate, &error)) << error;
            CheckFile(planes, source.depth);
        }
        std::vector<std::pair<std::string, uint32_t>> options;
        for (const Container &c : CONTAINERS)
            if ((!c.predictor || source.wide) && (!c.separate || source.planes))
                options.push_back({c.tiffcp, source.depth});
        if (source.depth == DEPTH_BW)
            for (const BilevelContainer &c : BILEVEL_CONTAINERS) options.push_back({c.tiffcp, c.depth});
        for (const auto &option : options) {
            SCOPED_TRACE(option.first);
            const bool separate = option.first.find("-p separate") != std::string::npos;
            std::string path = dir.File("variant" + std::to_string(index++) + ".tif");
            std::string command =
                "tiffcp " + option.first + " " + ShellQuote(separate ? planes : together) + " " + ShellQuote(path);
            ASSERT_EQ(RunCommand(command + " 2>&1"), 0) << command;
            CheckFile(path, option.second);
        }
    }
}

// Deflate under both its numbers (8, and 32946 which tiffcp does not write),
// with and without the 16-bit predictor.
TEST(TiffReadVariants, DeflateUnderEitherNumberWithAndWithoutThePredictor) {
    TempDir dir;
    std::string error;
    for (uint16_t compression : {uint16_t(8), uint16_t(32946)})
        for (uint16_t predictor : {uint16_t(1), uint16_t(2)}) {
            SCOPED_TRACE("compression " + std::to_string(compression) + " predictor " + std::to_string(predictor));
            tifftest::TiffWriteOptions options;
            options.compression = compression;
            options.predictor = predictor;
            options.rowsPerStrip = 10;
            std::string path = dir.File("deflate.tif");
            ASSERT_TRUE(tifftest::WriteWithLibtiff(path, SourceImage("rgb16"), options, &error)) << error;
            CheckFile(path, DEPTH_RGB24);
        }
}

// The colour models libtiff's RGBA interface converts (what tiff2rgba
// shows): CMYK inks and YCbCr at every subsampling it takes, through every
// compression and in tiles; the pixels are equal.  16-bit RGB comes within
// 1 of it: the RGBA interface cuts 16 bits to 8 where the reader rounds.
TEST(TiffReadVariants, InksAndYCbCrAreConvertedAsLibtiffsRgbaInterfaceDoes) {
    TempDir dir;
    struct Case {
        const char *what;
        uint16_t subsamplingX, subsamplingY;  // 0: not YCbCr
        uint16_t compression;
        uint32_t tileWidth, tileLength, rowsPerStrip;
        bool bigTiff;
    } cases[] = {
        {"YCbCr 1x1", 1, 1, 1, 0, 0, 0, false},
        {"YCbCr 2x1", 2, 1, 5, 0, 0, 7, false},
        {"YCbCr 2x2", 2, 2, 1, 0, 0, 0, false},
        {"YCbCr 2x2 LZW strips", 2, 2, 5, 0, 0, 6, false},
        {"YCbCr 2x2 Deflate tiles", 2, 2, 8, 16, 32, 0, false},
        {"YCbCr 4x2 Deflate", 4, 2, 32946, 0, 0, 8, true},
        // One tile across: libtiff's RGBA interface mis-steps over the unused
        // blocks of a 4 x 4 tile that the image does not fill.
        {"YCbCr 4x4 tiles", 4, 4, 5, 48, 16, 0, true},
        {"YCbCr 4x1", 4, 1, 1, 0, 0, 3, false},
        {"YCbCr 1x2 Deflate", 1, 2, 8, 0, 0, 0, false},
        {"CMYK", 0, 0, 1, 0, 0, 0, false},
        {"CMYK LZW tiles", 0, 0, 5, 16, 16, 0, false},
        {"CMYK Deflate BigTIFF", 0, 0, 8, 0, 0, 5, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiffImage image;
        if (c.subsamplingX) {
            // Blocks of luma samples then Cb and Cr, all values used.
            image.width = 45;
            image.height = 27;
            image.bitsPerSample = 8;
            image.samplesPerPixel = 3;
            image.photometric = 6;
            image.subsamplingX = c.subsamplingX;
            image.subsamplingY = c.subsamplingY;
            const uint32_t blocks = (45 + c.subsamplingX - 1) / c.subsamplingX;
            const uint32_t blockRows = (27 + c.subsamplingY - 1) / c.subsamplingY;
            const uint32_t blockBytes = c.subsamplingX * c.subsamplingY + 2;
            image.rows.resize(size_t(blocks) * blockRows * blockBytes);
            for (size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = uint8_t(i * 73 + i / 251);
        } else {
            image = SourceImage("cmyk");
        }
        tifftest::TiffWriteOptions options;
        options.compression = c.compression;
        options.tileWidth = c.tileWidth;
        options.tileLength = c.tileLength;
        options.rowsPerStrip = c.rowsPerStrip;
        options.bigTiff = c.bigTiff;
        std::string path = dir.File("model.tif"), error;
        ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
        ASSERT_NO_FATAL_FAILURE(CheckFile(path, DEPTH_RGB24, tifftest::LibtiffRgba));
    }
    std::string path = dir.File("rgb16.tif"), error;
    ASSERT_TRUE(tifftest::WriteWithLibtiff(path, SourceImage("rgb16"), {}, &error)) << error;
    ImageHolder ours(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(ours);
    RgbPixels rgba = tifftest::LibtiffRgba(path, &error);
    ASSERT_NE(rgba.width, 0u) << error;
    EXPECT_LE(tifftest::LargestDifference(rgba, ToRgb(ours.get())), 1u);
}

// A 16-bit PNM: samples most significant byte first.
void WritePnm16(const std::string &path, uint32_t width, uint32_t height, uint32_t channels) {
    std::string header = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " +
                         std::to_string(height) + "\n65535\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                uint32_t v = ((x * 1103u + y * 977u + c * 20011u) * 2654435761u >> 12) & 0xFFFF;
                if (x == c) v = y & 1 ? 0xFFFF : 0;
                bytes.push_back(uint8_t(v >> 8));
                bytes.push_back(uint8_t(v));
            }
    WriteFileBytes(path, bytes);
}

// Files ImageMagick writes: 16-bit colour and grey in both byte orders and
// several compressions, RGB with alpha, CMYK.  ImageMagick's 8-bit output
// cuts 16-bit samples down where the reader rounds them, so those come
// within 1 of it; the rest are equal.  Its CMYK is compared with libtiff's
// conversion, which the reader follows.
TEST(TiffReadVariants, FilesImageMagickWritesReadToItsPixels) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    TempDir dir;
    const std::string rgb16 = dir.File("rgb16.ppm"), grey16 = dir.File("grey16.pgm"), photo = dir.File("photo.ppm");
    WritePnm16(rgb16, 67, 41, 3);
    WritePnm16(grey16, 67, 41, 1);
    RgbPixels pixels;
    pixels.width = 67;
    pixels.height = 41;
    for (uint32_t y = 0; y < 41; ++y)
        for (uint32_t x = 0; x < 67; ++x) {
            uint32_t c = PhotoPixel(x, y);
            pixels.rgb.insert(pixels.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    ASSERT_TRUE(WritePpm(photo, pixels));
    struct Case {
        const char *source;
        const char *options;
        uint32_t depth;
        bool libtiffConversion;
        uint32_t tolerance;
    } cases[] = {
        {"rgb16.ppm", "-depth 16 -compress none", DEPTH_RGB24, false, 1},
        {"rgb16.ppm", "-depth 16 -endian MSB -compress zip", DEPTH_RGB24, false, 1},
        {"rgb16.ppm", "-depth 16 -endian LSB -compress lzw", DEPTH_RGB24, false, 1},
        {"rgb16.ppm", "-depth 16 -define tiff:tile-geometry=32x32", DEPTH_RGB24, false, 1},
        {"grey16.pgm", "-depth 16 -compress none", DEPTH_GRAY8, false, 1},
        {"grey16.pgm", "-depth 16 -endian MSB -compress zip", DEPTH_GRAY8, false, 1},
        {"photo.ppm", "-alpha on -channel A -evaluate set 40% +channel", DEPTH_RGB24, false, 0},
        {"photo.ppm", "-alpha on -compress zip -define tiff:alpha=associated", DEPTH_RGB24, false, 0},
        {"photo.ppm", "-colorspace CMYK", DEPTH_RGB24, true, 0},
        {"photo.ppm", "-colorspace CMYK -compress zip -endian MSB", DEPTH_RGB24, true, 0},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.options);
        std::string path = dir.File("magick" + std::to_string(index++) + ".tif");
        std::string command = "convert " + ShellQuote(dir.File(c.source)) + " " + c.options + " " + ShellQuote(path);
        ASSERT_EQ(RunCommand(command + " 2>&1"), 0) << command;
        std::string error;
        RgbPixels expected = c.libtiffConversion
                                 ? tifftest::LibtiffRgba(path, &error)
                                 : PeerPixels("convert " + ShellQuote(path) + " -alpha off -depth 8 ppm:-");
        ASSERT_NE(expected.width, 0u) << error;
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << "status " << q9::codecState.codecStatus;
        EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_TIF << 8 | c.depth));
        const RgbPixels got = ToRgb(ours.get());
        if (c.tolerance == 0) {
            EXPECT_EQ(FirstDifference(expected, got), "");
        }
        EXPECT_LE(tifftest::LargestDifference(expected, got), c.tolerance) << FirstDifference(expected, got);
    }
}

}  // namespace
