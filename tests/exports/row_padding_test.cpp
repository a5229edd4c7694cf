// A record may pad its rows otherwise than the library pads its own (rows of
// exactly the pixels, or longer ones) as long as its pixel block holds them:
// every export reads such an image as its record says, and gives what it
// gives for the same image padded the usual way.
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/inverse_maps.h"
#include "core/scope_guards.h"
#include "palette/quantizer.h"
#include "q9test.h"

using namespace q9test;

namespace {

// The image's rows moved into a new pixel block of exactly height rows of rowBytes.
void Repad(ImageHandle image, uint32_t rowBytes) {
    q9::LockedBlock<q9::ImageRecord> record(image);
    ASSERT_TRUE(record.ok());
    HGLOBAL block = GlobalAlloc(GHND, size_t(rowBytes) * record->height);
    ASSERT_NE(block, 0u);
    {
        q9::LockedBlock<uint8_t> from(record->hBits), to(block);
        const uint32_t keep = rowBytes < record->rowBytes ? rowBytes : record->rowBytes;
        for (uint32_t y = 0; y < record->height; ++y)
            std::memcpy(to.get() + size_t(y) * rowBytes, from.get() + size_t(y) * record->rowBytes, keep);
    }
    GlobalFree(record->hBits);
    record->hBits = block;
    record->rowBytes = rowBytes;
}

TEST(RowPadding, EveryExportReadsRowsAsTheRecordPadsThem) {
    using Make = std::function<ImageHandle(ImageHandle)>;
    using Change = std::function<void(ImageHandle)>;
    const RECT rect{1, 1, 4, 3};
    const struct {
        const char *name;
        Make make;
    } makers[] = {
        {"copy", q9_CopyImage},
        {"to RGB", q9_ConvertToRGB},
        {"to grey", q9_ConvertToGray},
        {"to 16 colours", [](ImageHandle i) { return q9_ConvertTo16Color(i, 0); }},
        {"to bilevel", [](ImageHandle i) { return q9_ConvertToBW(i, 0); }},
        {"to 256 colours", [](ImageHandle i) { return q9_RGBToCMap256(i, 3); }},
        {"crop", [rect](ImageHandle i) { return q9_Crop(i, &rect); }},
        {"rotate", [](ImageHandle i) { return q9_Rotate(i, nullptr); }},
        {"scale", [](ImageHandle i) { return q9_ScaleImage(i, nullptr, 11, 3); }},
        {"scale fast", [](ImageHandle i) { return q9_ScaleImageFast(i, nullptr, 11, 3); }},
    };
    const struct {
        const char *name;
        Change change;
    } changes[] = {
        {"flip left-right", [rect](ImageHandle i) { q9_FlipLeftRight(i, &rect); }},
        {"flip top-bottom", [](ImageHandle i) { q9_FlipTopBottom(i, nullptr); }},
        {"negative", [](ImageHandle i) { q9_Negative(i); }},
        {"HSB", [](ImageHandle i) { q9_SetHSB(i, 30, 10, 10); }},
        {"contrast", [](ImageHandle i) { q9_SetContrast(i, 30); }},
    };
    const struct {
        uint32_t kind;
        uint32_t tight, wide;  // rows of exactly the pixels, and longer ones
    } layouts[] = {{IMAGE_RGB, 7 * 3, 32}, {IMAGE_CMAP256, 7, 16}, {IMAGE_BW, 1, 8}};
    // Writers may refuse rows shorter than their files' own, never misread
    // them; each kind reaches some writers as it is, the others converted.
    const uint32_t fileTypes[] = {
        Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS),    Q9_FILE_TYPE(FORMAT_TGA, DEPTH_RGB24),
        Q9_FILE_TYPE(FORMAT_PCX, DEPTH_CMAP256), Q9_FILE_TYPE(FORMAT_PCX, DEPTH_BW),
        Q9_FILE_TYPE(FORMAT_GIF, DEPTH_CMAP256), Q9_FILE_TYPE(FORMAT_TIF, DEPTH_RGB24),
        Q9_FILE_TYPE(FORMAT_TIF, DEPTH_CMAP256), Q9_FILE_TYPE(FORMAT_TIF, DEPTH_GRAY8_PACKED),
        Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW_G4),   Q9_FILE_TYPE(FORMAT_FAX, DEPTH_BW),
        Q9_FILE_TYPE(FORMAT_JPG, DEPTH_ASIS),
    };
    TempDir dir;
    for (const auto &layout : layouts) {
        auto pixel = [&](uint32_t x, uint32_t y) {
            return layout.kind == IMAGE_RGB  ? PhotoPixel(x * 31, y * 17)
                   : layout.kind == IMAGE_BW ? (x + y) % 3 == 0
                                             : x * 40 + y;
        };
        ImageHolder usual(MakeImage(layout.kind, 7, 5, pixel));
        for (uint32_t rowBytes : {layout.tight, layout.wide}) {
            SCOPED_TRACE("kind " + std::to_string(layout.kind) + ", rows of " + std::to_string(rowBytes));
            ImageHolder padded(MakeImage(layout.kind, 7, 5, pixel));
            Repad(padded.get(), rowBytes);
            ASSERT_EQ(FirstDifference(ToRgb(padded.get()), ToRgb(usual.get())), "");
            for (const auto &m : makers) {
                ImageHolder want(m.make(usual.get())), got(m.make(padded.get()));
                ASSERT_EQ(bool(got), bool(want)) << m.name;
                if (want) {
                    EXPECT_EQ(FirstDifference(ToRgb(got.get()), ToRgb(want.get())), "") << m.name;
                }
            }
            for (uint32_t fileType : fileTypes) {
                const std::string want = dir.File("usual"), got = dir.File("padded");
                std::remove(want.c_str());
                std::remove(got.c_str());
                ASSERT_EQ(q9_WriteImageFile(usual.get(), want.c_str(), fileType), 0u) << std::hex << fileType;
                const uint32_t result = q9_WriteImageFile(padded.get(), got.c_str(), fileType);
                EXPECT_TRUE(result == 0 || result == Q9_ERROR_FORMAT) << fileType << ": " << result;
                if (result == 0) {
                    EXPECT_TRUE(ReadFileBytes(got) == ReadFileBytes(want)) << fileType;
                }
                if (rowBytes % 4 == 0) {
                    EXPECT_EQ(result, 0u) << fileType;
                }
            }
            for (const auto &c : changes) {
                ImageHolder want(q9_CopyImage(usual.get())), got(MakeImage(layout.kind, 7, 5, pixel));
                Repad(got.get(), rowBytes);
                c.change(want.get());
                c.change(got.get());
                EXPECT_EQ(FirstDifference(ToRgb(got.get()), ToRgb(want.get())), "") << c.name;
            }
        }
    }
    // The quantizer's pool and map stay for the next reduction; this test is done with them.
    q9::ReleaseQuantizerPool();
    q9::ReleaseRuntimeInverseMap();
}

}  // namespace
