// Every allocation, lock, open, read and seek of one read of each compression
// and layout (tiles, planes, wide and extra samples, an associated alpha,
// YCbCr) fails in turn: the reader reports the failure of that kind, leaves
// no block allocated and no file open, and a read it survives has every
// pixel right.
#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_read.h"
#include "formats/tiff/tiff_tags.h"
#include "libtiff_reference.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;
using namespace q9::tiff;

namespace {

struct Variant {
    const char *name;
    uint16_t compression;
    uint16_t predictor;
    uint16_t fillOrder;
    const char *image;  // "text", "photo", "rgba16" or "ycbcr"
    uint32_t tileWidth = 0;
    bool planar = false;
};

const Variant VARIANTS[] = {
    {"none", COMPRESSION_NONE, 1, 1, "photo"},
    {"PackBits", COMPRESSION_PACKBITS, 1, 1, "photo"},
    {"LZW with predictor", COMPRESSION_LZW, 2, 1, "photo"},
    {"Modified Huffman", COMPRESSION_MODIFIED_HUFFMAN, 1, 2, "text"},
    {"Group 3", COMPRESSION_GROUP3, 1, 1, "text"},
    {"Group 4", COMPRESSION_GROUP4, 1, 2, "text"},
    {"Deflate with predictor", COMPRESSION_ADOBE_DEFLATE, 2, 1, "photo"},
    {"Deflate tiles", COMPRESSION_DEFLATE, 1, 1, "photo", 16},
    {"Group 4 tiles", COMPRESSION_GROUP4, 1, 1, "text", 32},
    {"16-bit RGBA in planes", COMPRESSION_NONE, 1, 1, "rgba16", 0, true},
    {"16-bit RGB and associated alpha in planes", COMPRESSION_NONE, 1, 1, "rgba16-associated", 0, true},
    {"16-bit RGBA Deflate tiles", COMPRESSION_ADOBE_DEFLATE, 2, 1, "rgba16", 16},
    {"YCbCr LZW", COMPRESSION_LZW, 1, 1, "ycbcr"},
};

tifftest::TiffImage Image(const std::string &name) {
    if (name == "text") return tifftest::TextPage(40, 9, 0);
    if (name == "photo") return tifftest::PhotoImage(9, 9);
    tifftest::TiffImage image;
    if (name == "rgba16" || name == "rgba16-associated") {
        image = tifftest::SampleImage(21, 9, 16, 4, 2);
        image.extraSamples = name == "rgba16" ? 2 : 1;
        return image;
    }
    image.width = 9;
    image.height = 9;
    image.samplesPerPixel = 3;
    image.photometric = 6;
    image.subsamplingX = image.subsamplingY = 2;
    image.rows.resize(5 * 5 * 6);
    for (size_t i = 0; i < image.rows.size(); ++i) image.rows[i] = uint8_t(i * 37);
    return image;
}

TEST(TiffReadFaults, EveryFailingOperationIsReportedAndEverySurvivedOneReadsRight) {
    TempDir dir;
    // The header and the directory's entry count are positioned and read
    // together, so a failed read there is a failed seek; code tables and
    // inflate state that cannot be had, allocated or locked, are out of memory.
    FaultStatuses statuses = CommonReadStatuses({q9::CODEC_SHORT_READ, q9::CODEC_SEEK_FAILED});
    statuses[Q9WIN_FAULT_LOCK].insert(q9::CODEC_NO_MEMORY);
    int index = 0;
    for (const Variant &c : VARIANTS) {
        SCOPED_TRACE(c.name);
        tifftest::TiffImage image = Image(c.image);
        tifftest::TiffWriteOptions options;
        options.compression = c.compression;
        options.predictor = c.predictor;
        options.fillOrder = c.fillOrder;
        options.rowsPerStrip = 4;
        options.tileWidth = options.tileLength = c.tileWidth;
        options.planar = c.planar;
        std::string path = dir.File("faults" + std::to_string(index++) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
        SweepReaderFaults([&](q9::ImageRecord *staging, RGBQUAD *palette,
                              uint32_t *status) { return q9::ReadTiff(path.c_str(), 0, 0, staging, palette, status); },
                          statuses);
    }
}

}  // namespace
