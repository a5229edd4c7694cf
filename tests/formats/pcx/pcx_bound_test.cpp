// The PCX run-length bound: a line of n bytes codes to at most 2n (a byte
// of 0xC0 or above on its own needs a count byte), which is what the writer's
// output buffer holds.  Worst-case lines for every layout, at widths where
// the bytes per line round and at the largest widths the header can name,
// reach that bound exactly and read back unchanged.
#include <string>
#include <vector>

#include "q9test.h"

namespace {

using q9test::ImageHolder;

// Alternating 0xC0 and 0xC1: every byte is a single value that must carry a count.
uint32_t WorstByte(uint32_t i) { return 0xC0 + (i & 1); }
// The bit of such bytes at pixel x, for bit-plane layouts.
uint32_t WorstBit(uint32_t x) { return WorstByte(x / 8) >> (7 - x % 8) & 1; }

struct Case {
    const char *layout;
    uint32_t kind, depth, width;
    uint32_t lineBytes;  // bytes per line times planes
    bool filledLine;     // every line byte holds pixels (no padding that codes shorter)
};

ImageHandle WorstImage(const Case &c, uint32_t height) {
    return q9test::MakeImage(c.kind, c.width, height, [&](uint32_t x, uint32_t y) -> uint32_t {
        switch (c.kind) {
        case IMAGE_BW: return WorstBit(x);
        case IMAGE_16COLOR: return WorstBit(x) ? 15 : 0;  // the same bits in all four planes
        case IMAGE_RGB: return WorstByte(x + y) * 0x010101u;
        default: return WorstByte(x + y);
        }
    });
}

TEST(PcxRunLengthBound, WorstCaseLinesOfEveryLayoutCodeToTwiceTheirLengthAndReadBack) {
    const Case cases[] = {
        {"256-colour", IMAGE_CMAP256, DEPTH_CMAP256, 1, 1, true},
        {"256-colour", IMAGE_CMAP256, DEPTH_CMAP256, 2, 2, true},
        {"256-colour", IMAGE_CMAP256, DEPTH_CMAP256, 63, 63, true},
        {"256-colour", IMAGE_CMAP256, DEPTH_CMAP256, 65535, 65535, true},
        {"grey as 256-colour", IMAGE_GRAY, DEPTH_CMAP256, 1001, 1001, true},
        {"rgb", IMAGE_RGB, DEPTH_RGB24, 1, 6, false},
        {"rgb", IMAGE_RGB, DEPTH_RGB24, 2, 6, true},
        {"rgb", IMAGE_RGB, DEPTH_RGB24, 333, 3 * 334, false},
        {"rgb", IMAGE_RGB, DEPTH_RGB24, 65534, 3 * 65534, true},
        {"bilevel", IMAGE_BW, DEPTH_BW, 1, 2, false},
        {"bilevel", IMAGE_BW, DEPTH_BW, 8, 2, false},
        {"bilevel", IMAGE_BW, DEPTH_BW, 16, 2, true},
        {"bilevel", IMAGE_BW, DEPTH_BW, 17, 4, false},
        {"bilevel", IMAGE_BW, DEPTH_BW, 65536, 8192, true},
        {"16-colour", IMAGE_16COLOR, DEPTH_CMAP16, 1, 4 * 2, false},
        {"16-colour", IMAGE_16COLOR, DEPTH_CMAP16, 16, 4 * 2, true},
        {"16-colour", IMAGE_16COLOR, DEPTH_CMAP16, 23, 4 * 4, false},
        {"16-colour", IMAGE_16COLOR, DEPTH_CMAP16, 65536, 4 * 8192, true},
    };
    const uint32_t height = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ", width " + std::to_string(c.width));
        ImageHolder image(WorstImage(c, height));
        ASSERT_TRUE(image);
        HANDLE file = q9win_CreateMemoryFile(nullptr, 0);
        ASSERT_NE(file, HANDLE(0));
        uint32_t page = 0;
        ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), "", file, 0, (FORMAT_PCX << 8) | c.depth, &page), 0u);
        const void *data = nullptr;
        DWORD size = 0;
        ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
        const uint64_t tail = c.depth == DEPTH_CMAP256 ? 769 : 0;
        const uint64_t rows = size - 128 - tail;
        EXPECT_LE(rows, 2ull * c.lineBytes * height);
        if (c.filledLine) {
            EXPECT_EQ(rows, 2ull * c.lineBytes * height);
        }
        ImageHolder back(q9_ReadEmbeddedImageFile_X("", file, 0, size, FORMAT_PCX));
        EXPECT_TRUE(CloseHandle(file));
        ASSERT_TRUE(back);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
    }
}

}  // namespace
