// GD1 files (raw 256 x 255 grey behind a 128-byte header) and FIF files.
#include <string>
#include <vector>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/gd1/gd1.h"
#include "q9test.h"
#include "reader_faults.h"

using namespace q9test;

namespace {

// A header of 0xAA bytes, then rows whose byte (x, y) is x ^ y, for `rows` rows.
std::vector<uint8_t> Gd1Bytes(uint32_t rows) {
    std::vector<uint8_t> bytes(128, 0xAA);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < 256; ++x) bytes.push_back(uint8_t(x ^ y));
    return bytes;
}

TEST(Gd1Read, ReadsTwoHundredFiftyFiveGreyRowsBehindTheHeader) {
    struct Case {
        const char *name;
        uint32_t rowsInFile, rowsExpected;
    } cases[] = {
        {"exact size", 255, 255},
        {"a 256th row is not read", 256, 255},
        {"a file with half of its rows leaves the others zero", 128, 128},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("scan.gd1");
        WriteFileBytes(path, Gd1Bytes(c.rowsInFile));
        q9::SetLastErrorCode(77);
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(image);
        EXPECT_EQ(q9_GetErrorInfo(), 0u);
        EXPECT_EQ(q9_GetLastReadFormat(), 13u * 256 + 2);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.width, 256u);
        EXPECT_EQ(record.height, 255u);
        EXPECT_EQ(record.rowBytes, 256u);
        EXPECT_EQ(record.kind, IMAGE_GRAY);
        EXPECT_EQ(record.colorCount, 256u);
        EXPECT_EQ(record.bitsPerPixel, 8);
        EXPECT_EQ(record.paletteState, q9::PALETTE_OWN);
        EXPECT_EQ(record.palette[200].rgbGreen, 200);  // the grey ramp
        std::vector<uint8_t> pixels = PixelBytes(image.get());
        ASSERT_EQ(pixels.size(), 255u * 256);
        for (uint32_t y = 0; y < 255; ++y)
            for (uint32_t x = 0; x < 256; ++x)
                ASSERT_EQ(pixels[y * 256 + x], y < c.rowsExpected ? uint8_t(x ^ y) : 0) << x << "," << y;
    }
}

// Less than half of the rows behind the header: refused as damaged, with
// nothing allocated for the pixels.
TEST(Gd1Read, AFileWithLessThanHalfOfItsRowsIsRefused) {
    TempDir dir;
    for (uint32_t rows : {127u, 0u}) {
        SCOPED_TRACE(rows);
        std::string path = dir.File("scan.gd1");
        WriteFileBytes(path, Gd1Bytes(rows));
        EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
        char reason[120];
        q9_GetErrorReason(reason, sizeof reason);
        EXPECT_EQ(std::string(reason), "damaged: the file holds " + std::to_string(rows * 256) +
                                           " of the 65280 bytes of pixel data it declares");
    }
}

TEST(Gd1Read, IsReachedOnlyByItsExtension) {
    TempDir dir;
    std::string path = dir.File("scan.gd1");
    WriteFileBytes(path, Gd1Bytes(255));
    q9::SetLastErrorCode(77);
    EXPECT_EQ(q9_ReadEmbeddedImageFile(path.c_str(), 0, 0, FORMAT_GD1), 0u);
    EXPECT_EQ(q9::codecState.codecStatus, uint32_t(q9::CODEC_BAD_FORMAT));
    EXPECT_EQ(q9_ReadEmbeddedImageFile(path.c_str(), 0, 0, FORMAT_DETECT), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), 77u);
    std::string other = dir.File("scan.raw");
    WriteFileBytes(other, Gd1Bytes(255));
    EXPECT_EQ(q9_ReadImageFile(other.c_str()), 0u);
}

TEST(Gd1Read, EveryFailingOperationGivesItsStatusAndLeavesNothingBehind) {
    TempDir dir;
    std::string path = dir.File("scan.gd1");
    WriteFileBytes(path, Gd1Bytes(255));
    // A failed seek over the header or a failed read of the rows fails the
    // read; only a file that simply ends leaves rows zero.
    SweepReaderFaults([&](q9::ImageRecord *staging, RGBQUAD *palette,
                          uint32_t *status) { return q9::ReadGd1(path.c_str(), 0, 0, staging, palette, status); },
                      CommonReadStatuses({q9::CODEC_SHORT_READ}));
}

TEST(FifRead, EveryFifReadFailsWithErrorNine) {
    TempDir dir;
    std::string fif = dir.File("picture.FIF");
    WriteFileBytes(fif, {'F', 'T', 'C', 1, 2, 3, 4});
    std::string gif = dir.File("picture.fif");  // whatever the file holds
    WriteFileBytes(gif, {'G', 'I', 'F', '8', '9', 'a'});
    for (const std::string &path : {fif, gif}) {
        q9::SetLastErrorCode(0);
        EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u) << path;
        EXPECT_EQ(q9_GetErrorInfo(), 9u) << path;
    }
    for (uint32_t format : {uint32_t(FORMAT_FIF), uint32_t(FORMAT_DETECT)}) {
        q9::SetLastErrorCode(0);
        EXPECT_EQ(q9_ReadEmbeddedImageFile(fif.c_str(), 0, 0, format), 0u) << format;
        EXPECT_EQ(q9_GetErrorInfo(), 9u) << format;
        EXPECT_EQ(q9::codecState.codecStatus & 0xFFFF, uint32_t(q9::CODEC_BAD_FORMAT)) << format;
    }
    // The reader sets only the low half of the status and touches nothing else.
    q9::ImageRecord staging{};
    staging.width = 1234;
    uint32_t status = 0xABCD0000u;
    EXPECT_EQ(q9::ReadFif(fif.c_str(), 0, 0, &staging, nullptr, &status), 0u);
    EXPECT_EQ(status, 0xABCD0009u);
    EXPECT_EQ(staging.width, 1234u);
    EXPECT_EQ(q9_SetFTTPath(fif.c_str()), 0u);
}

}  // namespace
