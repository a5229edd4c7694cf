// The LZW writer's buffers: code bytes gather in 128 sub-blocks of 255
// (32640 bytes) before they are framed and written.  The worst input for LZW
// is one where no pair of pixels repeats (every pixel costs a whole code):
// a de Bruijn sequence of 256 values.  At lengths whose code bytes end just
// before, at and just after one and two full buffers, the data must frame as
// sub-blocks of 255 and a shorter last one, and read back unchanged.
#include <string>
#include <vector>

#include "q9test.h"

namespace {

using q9test::ImageHolder;

// Every pair of byte values once: the Lyndon words 0, 0 1, 0 2, ..., 1, 1 2, ...
std::vector<uint8_t> DeBruijnPairs() {
    std::vector<uint8_t> s;
    for (uint32_t a = 0; a < 256; ++a) {
        s.push_back(uint8_t(a));
        for (uint32_t b = a + 1; b < 256; ++b) {
            s.push_back(uint8_t(a));
            s.push_back(uint8_t(b));
        }
    }
    return s;
}

constexpr uint32_t BUFFER_BYTES = 255 * 128;

TEST(GifLzwBound, IncompressibleRowsAroundFullBuffersFrameAsSubBlocksAndReadBack) {
    const std::vector<uint8_t> sequence = DeBruijnPairs();
    ASSERT_EQ(sequence.size(), 65536u);
    // One row each: 23195-23206 pixels code to 32634-32646 bytes, 46389-46400
    // to 65273-65286.
    std::vector<uint32_t> widths;
    for (uint32_t w = 23195; w <= 23206; ++w) widths.push_back(w);
    for (uint32_t w = 46389; w <= 46400; ++w) widths.push_back(w);
    uint64_t fewest = UINT64_MAX, most = 0;
    for (uint32_t width : widths) {
        SCOPED_TRACE("width " + std::to_string(width));
        ImageHolder image(
            q9test::MakeImage(IMAGE_CMAP256, width, 1, [&](uint32_t x, uint32_t) { return sequence[x]; }));
        ASSERT_TRUE(image);
        HANDLE file = q9win_CreateMemoryFile(nullptr, 0);
        ASSERT_NE(file, HANDLE(0));
        uint32_t page = 0;
        ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), "", file, 0, (FORMAT_GIF << 8) | DEPTH_CMAP256, &page), 0u);
        const void *data = nullptr;
        DWORD size = 0;
        ASSERT_TRUE(q9win_GetMemoryFileData(file, &data, &size));
        const std::vector<uint8_t> bytes(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);

        // Header, 256-entry table, image descriptor, then the minimum code size.
        size_t at = 6 + 7 + 3 * 256 + 10;
        ASSERT_LT(at, bytes.size());
        EXPECT_EQ(bytes[at], 8);
        ++at;
        uint64_t codeBytes = 0;
        while (at < bytes.size() && bytes[at] != 0) {
            const uint32_t n = bytes[at];
            codeBytes += n;
            at += 1 + n;
            // Only the last sub-block may be shorter than 255.
            if (at < bytes.size() && bytes[at] != 0) {
                EXPECT_EQ(n, 255u) << "a short sub-block before the last";
            }
        }
        ASSERT_EQ(at + 2, bytes.size()) << "the data does not end in a terminator and the trailer";
        EXPECT_EQ(bytes[at + 1], 0x3B);
        const uint64_t buffers = codeBytes / BUFFER_BYTES;
        const uint64_t fromBoundary = codeBytes - buffers * BUFFER_BYTES;
        fewest = std::min(fewest, fromBoundary);
        most = std::max(most, fromBoundary);

        ImageHolder back(q9_ReadEmbeddedImageFile("", file, 0, FORMAT_GIF));
        EXPECT_TRUE(CloseHandle(file));
        ASSERT_TRUE(back);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
    }
    // The lengths really end on both sides of a full buffer, and on it.
    EXPECT_EQ(fewest, 0u);
    EXPECT_GE(most, BUFFER_BYTES - 6);
}

}  // namespace
