// The PackBits row bound: no row codes to more than PackBitsBound bytes, the
// bound is reached, and the TIFF writer's strip buffer holds worst-case rows
// wherever they fall in it.
#include <cstring>
#include <string>
#include <vector>

#include "formats/tiff/tiff_write.h"
#include "q9test.h"

namespace {

using q9test::ImageHolder;

// Every row of up to 11 bytes over three values (every pattern of literals
// and repeats that short rows can make) codes within the bound, and the
// longest coding of each length is exactly the bound.
TEST(PackBitsBound, HoldsForEveryShortRowAndIsReached) {
    for (uint32_t length = 1; length <= 11; ++length) {
        uint32_t patterns = 1;
        for (uint32_t i = 0; i < length; ++i) patterns *= 3;
        const size_t bound = size_t(q9::PackBitsBound(length));
        std::vector<uint8_t> row(length);
        uint32_t longest = 0;
        for (uint32_t p = 0; p < patterns; ++p) {
            for (uint32_t i = 0, q = p; i < length; ++i, q /= 3) row[i] = uint8_t(q % 3);
            std::vector<uint8_t> out(bound);  // exactly the bound: an overrun is caught
            const uint32_t n = q9::PackBitsRow(row.data(), out.data(), length);
            ASSERT_LE(n, bound) << "length " << length << ", pattern " << p;
            if (n > longest) longest = n;
        }
        EXPECT_EQ(longest, bound) << "length " << length;
    }
}

// Long rows: literals cut at 128 and the alternating pattern at every phase.
TEST(PackBitsBound, HoldsForLongLiteralsAndAlternatingRows) {
    struct Case {
        const char *name;
        uint32_t length;
        uint8_t (*byte)(uint32_t i);
    } const cases[] = {
        {"all different, 1000", 1000, [](uint32_t i) { return uint8_t(i * 7 + i / 256); }},
        {"128 different then one repeat", 130, [](uint32_t i) { return uint8_t(i < 128 ? i : 200); }},
        {"129 different then alternating", 400,
         [](uint32_t i) {
             return uint8_t(i < 129 ? i + 60 : (i - 129) % 3 == 0 ? 1 : 2);
         }},
        {"alternating, 3000", 3000, [](uint32_t i) { return uint8_t(i % 3 == 0 ? 7 : 200); }},
        {"alternating, 3001", 3001, [](uint32_t i) { return uint8_t(i % 3 == 0 ? 7 : 200); }},
        {"alternating, 3002", 3002, [](uint32_t i) { return uint8_t(i % 3 == 0 ? 7 : 200); }},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> row(c.length);
        for (uint32_t i = 0; i < c.length; ++i) row[i] = c.byte(i);
        const size_t bound = size_t(q9::PackBitsBound(c.length));
        std::vector<uint8_t> out(bound);
        EXPECT_LE(q9::PackBitsRow(row.data(), out.data(), c.length), bound) << c.name;
    }
}

uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The strip byte count of a file this writer made (one little-endian directory at 8).
uint32_t StripByteCount(const std::vector<uint8_t> &file) {
    const uint32_t entries = file[8] | file[9] << 8;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = 10 + 12 * size_t(i);
        if ((file[at] | file[at + 1] << 8) == 279) return Le32(file, at + 8);
    }
    return 0;
}

// Grey images whose every row is the worst case ("a bb c dd ..." with the
// phase moving from row to row), at widths around the strip buffer's
// 32768 bytes (two worst rows fill it at 12288) and around the old
// 128-byte steps, tall enough that rows land at every place in the buffer.
// Each file is read back, and its strip is exactly height x bound bytes.
TEST(PackBitsBound, WorstCaseRowsAtWidthsAroundTheStripBufferWriteAndReadBack) {
    struct Case {
        uint32_t width, height;
    } const cases[] = {
        {1, 3},    {2, 3},     {3, 3},     {4, 3},     {127, 40},  {128, 40},  {129, 40},  {3000, 30},
        {8191, 9}, {12287, 7}, {12288, 7}, {12289, 7}, {12290, 7}, {24575, 4}, {24576, 4}, {24577, 4},
    };
    q9test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        // The literal byte changes with the row so that no two rows code alike.
        ImageHolder image(q9test::MakeImage(IMAGE_GRAY, c.width, c.height,
                                            [](uint32_t x, uint32_t y) { return x % 3 == 0 ? 1 + y % 100 : 200; }));
        ASSERT_TRUE(image);
        const std::string path = dir.File("worst.tif");
        std::remove(path.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_TIF << 8) | DEPTH_GRAY8_PACKED), 0);
        EXPECT_EQ(StripByteCount(q9test::ReadFileBytes(path)), c.height * q9::PackBitsBound(c.width));
        ImageHolder back(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
    }
}

}  // namespace
