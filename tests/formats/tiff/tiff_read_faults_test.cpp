// Every allocation, lock, open, read and seek of one read of each compression
// fails in turn: the reader reports the failure of that kind, leaves no block
// allocated and no file open, and a read it survives has every pixel right.
#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_read.h"
#include "libtiff_reference.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;

namespace {

struct Compression {
    const char *name;
    uint16_t compression;
    uint16_t predictor;
    uint16_t fillOrder;
    bool bilevel;
};

const Compression COMPRESSIONS[] = {
    {"none", 1, 1, 1, false},      {"PackBits", 32773, 1, 1, false}, {"LZW with predictor", 5, 2, 1, false},
    {"Modified Huffman", 2, 1, 2, true}, {"Group 3", 3, 1, 1, true},   {"Group 4", 4, 1, 2, true},
};

TEST(TiffReadFaults, EveryFailingOperationIsReportedAndEverySurvivedOneReadsRight) {
    TempDir dir;
    // The header and the directory's entry count are positioned and read
    // together, so a failed read there is a failed seek; CCITT code tables
    // that cannot be had, allocated or locked, are out of memory.
    FaultStatuses statuses = CommonReadStatuses({q9::CODEC_SHORT_READ, q9::CODEC_SEEK_FAILED});
    statuses[Q9WIN_FAULT_LOCK].insert(q9::CODEC_NO_MEMORY);
    for (const Compression &c : COMPRESSIONS) {
        SCOPED_TRACE(c.name);
        tifftest::TiffImage image = c.bilevel ? tifftest::TextPage(40, 9, 0) : tifftest::PhotoImage(9, 9);
        tifftest::TiffWriteOptions options;
        options.compression = c.compression;
        options.predictor = c.predictor;
        options.fillOrder = c.fillOrder;
        options.rowsPerStrip = 4;
        std::string path = dir.File(std::string("faults") + std::to_string(c.compression) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::WriteWithLibtiff(path, image, options, &error)) << error;
        SweepReaderFaults(
            [&](q9::ImageRecord *staging, RGBQUAD *palette, uint32_t *status) {
                return q9::ReadTiff(path.c_str(), 0, 0, staging, palette, status);
            },
            statuses);
    }
}

}  // namespace
