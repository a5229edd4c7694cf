// libtiff as the reference: it writes the source files the variants are made
// from, and decodes every file the reader is compared with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q9test.h"

namespace tifftest {

// A TIFF image as libtiff should write it: rows in the file's own layout
// (16-bit samples in the machine's byte order, as libtiff takes them).
struct TiffImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 1;
    uint16_t extraSamples = 0;  // the last samples are alpha of this kind (1 associated, 2 unassociated)
    uint16_t subsamplingX = 0;  // YCbCr: rows holds blocks of subsamplingX x subsamplingY
    uint16_t subsamplingY = 0;
    std::vector<uint16_t> colorMap;  // 3 << bitsPerSample values for palette images
    std::vector<uint8_t> rows;       // height rows of (width * bits * samples + 7) / 8 bytes
};

struct TiffWriteOptions {
    uint16_t compression = 1;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    uint16_t fillOrder = 1;
    bool bigEndian = false;
    uint16_t predictor = 1;
    bool bigTiff = false;
    uint32_t tileWidth = 0;  // tiles when set
    uint32_t tileLength = 0;
    bool planar = false;  // each sample in a plane of its own
};

// Writes image through libtiff's own encoders; false (with a message) on failure.
bool WriteWithLibtiff(const std::string &path, const TiffImage &image, const TiffWriteOptions &options,
                      std::string *error);

// Writes strips already coded (by the test, as some other writer would) with
// the tags of image and options, each strip as it is (TIFFWriteRawStrip).
bool WriteRawStrips(const std::string &path, const TiffImage &image, const TiffWriteOptions &options,
                    const std::vector<std::vector<uint8_t>> &strips, std::string *error);

// The strips of a file as stored (TIFFReadRawStrip); empty when libtiff cannot read them.
std::vector<std::vector<uint8_t>> ReadRawStrips(const std::string &path, std::string *error);

// How the library shows what libtiff decodes from path: libtiff's samples
// (from strips or tiles, contiguous or in planes), mapped the way the reader
// documents (bilevel and grey through the photometric interpretation, 2- and
// 4-bit grey as value x 80 and x 16, 16-bit samples rounded to 8 bits,
// an associated alpha divided out of grey and RGB (v x top / alpha rounded
// down, as ImageMagick shows it) and extra samples dropped, palettes through
// the high bytes of the ColorMap;
// CMYK and YCbCr through libtiff's RGBA interface).  width 0 and a message
// when libtiff cannot read it.
q9test::RgbPixels LibtiffAppearance(const std::string &path, std::string *error);

// The picture libtiff's RGBA interface (TIFFReadRGBAImageOriented, what
// tiff2rgba uses) gives, alpha dropped.  width 0 and a message when it cannot.
q9test::RgbPixels LibtiffRgba(const std::string &path, std::string *error);

// Images of any bits per sample (1, 2, 4, 8, 16) and samples per pixel:
// sample s of pixel (x, y) is a smooth function of the three, with noise.
TiffImage SampleImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric);

// The largest difference of one channel between two pictures of one size
// (256 when the sizes differ).
uint32_t LargestDifference(const q9test::RgbPixels &a, const q9test::RgbPixels &b);

// Test content in the file layout of each kind.
TiffImage TextPage(uint32_t width, uint32_t height, uint16_t photometric);
// Bilevel rows whose runs use every T.4 code: row r starts with a white run
// of (r % 41) x 64 + r pixels and a black run of ((r + 20) % 41) x 64 + 63 - r.
TiffImage EveryRunLength();
TiffImage GreyRamp(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric);
TiffImage PaletteImage(uint32_t width, uint32_t height, uint16_t bits);
TiffImage PhotoImage(uint32_t width, uint32_t height);

}  // namespace tifftest
