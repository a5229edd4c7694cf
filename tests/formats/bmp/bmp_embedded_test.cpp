// BMP images inside larger files, at a base offset, through a path and
// through the caller's handle.
#include <algorithm>

#include "bmp_files.h"

namespace {

using q9test::ImageHolder;

// Writes BMP images 1000 bytes into a larger file and reads them back from there, once by path and
// twice through a handle the caller opened. The bytes around the image must stay as they were, and
// the offsets inside its headers count from the base, not from the start of the file. With a
// handle the path is null, and the library must leave the handle open, so the tests go on using it
// and close it themselves.
constexpr uint32_t BASE = 1000;

// The top byte is widened first, as shifting a value of 0x80 or more by 24 would not fit an int.
uint32_t Le32At(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The caller owns the image. Rows of 11 pixels take 33 bytes, padded to 36 in the file.
ImageHandle Picture() { return q9test::MakeImage(IMAGE_RGB, 11, 6, q9test::PhotoPixel); }

TEST(BmpEmbedded, AWriteAtAnOffsetLeavesTheSurroundingsAndCountsFromTheOffset) {
    q9test::TempDir dir;
    const std::string path = dir.File("container.bin");
    q9test::WriteFileBytes(path, std::vector<uint8_t>(3000, 0x77));
    ImageHolder image(Picture());
    uint32_t page = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, BASE, (FORMAT_BMP << 8) | DEPTH_RGB24, &page),
              0u);

    std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
    // 54 bytes of headers and six rows of 36 make 270, so the image ends at 1270, well inside the
    // 3000 bytes.
    const uint32_t length = 54 + 36 * 6;
    ASSERT_EQ(bytes.size(), 3000u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + BASE, [](uint8_t b) { return b == 0x77; }));
    EXPECT_TRUE(std::all_of(bytes.begin() + BASE + length, bytes.end(), [](uint8_t b) { return b == 0x77; }));
    EXPECT_EQ(bytes[BASE], 'B');
    EXPECT_EQ(Le32At(&bytes[BASE + 2]), length);  // file size and pixel offset count from the base
    EXPECT_EQ(Le32At(&bytes[BASE + 10]), 54u);

    for (uint32_t format : {uint32_t(FORMAT_BMP), uint32_t(FORMAT_DIB), uint32_t(FORMAT_DETECT)}) {
        SCOPED_TRACE(format);
        ImageHolder back(q9_ReadEmbeddedImageFile(path.c_str(), 0, BASE, format));
        ASSERT_TRUE(back) << "error " << q9_GetErrorInfo();
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
        // The format reported is the BMP code in the high byte and the depth in the low one, 1302,
        // also when DIB or detection was asked for.
        EXPECT_EQ(q9_GetLastReadFormat(), 5u * 256 + 22);
    }
}

TEST(BmpEmbedded, ReadsThroughTheCallersHandleLeaveItOpenAndUsable) {
    q9test::TempDir dir;
    const std::string path = dir.File("container.bin");
    // The file ends exactly at the base, so the write below extends it.
    q9test::WriteFileBytes(path, std::vector<uint8_t>(BASE, 0x11));
    ImageHolder image(q9test::MakeImage(IMAGE_16COLOR, 9, 4, [](uint32_t x, uint32_t y) { return (x * y + x) % 16; }));
    uint32_t page = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), path.c_str(), 0, BASE, (FORMAT_BMP << 8) | DEPTH_CMAP16, &page),
              0u);

    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // The second round works just if the first left the handle open, wherever it left the file
    // position.
    for (uint32_t format : {uint32_t(FORMAT_DETECT), uint32_t(FORMAT_BMP)}) {
        SCOPED_TRACE(format);
        ImageHolder back(q9_ReadEmbeddedImageFile(nullptr, handle, BASE, format));
        ASSERT_TRUE(back) << "error " << q9_GetErrorInfo();
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
        EXPECT_EQ(q9_GetLastReadFormat(), 5u * 256 + 12);
    }
    uint8_t first = 0;
    DWORD got = 0;
    EXPECT_EQ(SetFilePointer(handle, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_TRUE(ReadFile(handle, &first, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(first, 0x11);
    EXPECT_TRUE(CloseHandle(handle));
}

TEST(BmpEmbedded, WritesThroughTheCallersHandleLeaveItOpenAfterTheFileHeader) {
    std::vector<uint8_t> prefix(BASE, 0x33);
    HANDLE memory = q9win_CreateMemoryFile(prefix.data(), DWORD(prefix.size()));
    ASSERT_NE(memory, HANDLE(0));
    ImageHolder image(q9test::MakeImage(IMAGE_BW, 17, 5, [](uint32_t x, uint32_t y) { return (x ^ y) & 1; }));
    uint32_t page = 0;
    ASSERT_EQ(q9_WriteEmbeddedImageFile(image.get(), nullptr, memory, BASE, (FORMAT_BMP << 8) | DEPTH_BW, &page), 0u);
    // Moving by 0 from the current position just reports it. It must be asked before another call
    // moves it: the writer stops behind the 14-byte file header, at 1014, not behind the pixels.
    EXPECT_EQ(SetFilePointer(memory, 0, nullptr, FILE_CURRENT), BASE + 14);

    const void *data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(q9win_GetMemoryFileData(memory, &data, &size));
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // 62 is 14 + 40 bytes of headers and two 4-byte palette entries. A row of 17 one-bit pixels
    // takes 3 bytes, padded to 4, so the file has 1082 bytes.
    ASSERT_EQ(size, BASE + 62 + 4 * 5);
    EXPECT_EQ(bytes[BASE - 1], 0x33);
    EXPECT_EQ(Le32At(bytes + BASE + 2), 62u + 4 * 5);
    EXPECT_EQ(Le32At(bytes + BASE + 10), 62u);

    ImageHolder back(q9_ReadEmbeddedImageFile(nullptr, memory, BASE, FORMAT_DETECT));
    ASSERT_TRUE(back);
    EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), q9test::ToRgb(image.get())), "");
    EXPECT_TRUE(CloseHandle(memory));
}

}  // namespace
