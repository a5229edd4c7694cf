// Every allocation, lock, open, read and seek of one read of each compression
// fails in turn: the reader reports a documented status or still succeeds,
// and leaves no block allocated and no file open.
#include <set>

#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_read.h"
#include "libtiff_reference.h"
#include "q9test.h"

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

TEST(TiffReadFaults, EveryFailingOperationEndsCleanly) {
    TempDir dir;
    const std::set<uint32_t> documented = {q9::CODEC_OPEN_FAILED, q9::CODEC_SEEK_FAILED, q9::CODEC_BAD_DATA,
                                           q9::CODEC_SHORT_READ,  q9::CODEC_NO_MEMORY,   q9::CODEC_LOCK_FAILED,
                                           q9::CODEC_BAD_FORMAT};
    const char *kinds[] = {"alloc", "lock", "open", "read", "write", "seek"};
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

        for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_READ, Q9WIN_FAULT_SEEK}) {
            SCOPED_TRACE(kinds[kind]);
            int fired = SweepFaults(kind, [&] {
                q9::ImageRecord staging{};
                RGBQUAD palette[256];
                uint32_t status = 99;
                HGLOBAL pixels = q9::ReadTiff(path.c_str(), 0, 0, &staging, palette, &status);
                if (status == q9::CODEC_OK) {
                    EXPECT_NE(pixels, HGLOBAL(0));
                    EXPECT_EQ(staging.hBits, pixels);
                    GlobalFree(pixels);
                } else {
                    EXPECT_EQ(pixels, HGLOBAL(0));
                    EXPECT_TRUE(documented.count(status)) << "status " << status;
                }
            });
            EXPECT_GT(fired, 0);
        }
    }
}

}  // namespace
