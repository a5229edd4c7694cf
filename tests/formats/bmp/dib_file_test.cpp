// .dib files: written as BMP files, read as BMP files or as packed DIBs on
// their own (as programs save the clipboard's bitmap).
#include <cstring>

#include "bmp_files.h"

namespace {

using q9test::ImageHolder;

// Checks .dib files in both directions. Pictures written under FORMAT_DIB must match the BMP
// writer's output byte for byte, while packed bitmaps, made by cutting the file header off a built
// BMP, must load under a .dib name and fail under .bmp. Images are compared after ToRgb, so a
// picture may come back as another kind as long as its colours agree. The last-read format and the
// error code are queried straight after the read they belong to.
ImageHandle Picture(uint32_t kind) {
    // The widths leave row padding at every bit count: 19 pixels at 1 bit fill 3 bytes of a 4-byte
    // row, and 11 pixels fill 6 of 8 at 4 bits, 11 of 12 at 8 bits and 33 of 36 at 24 bits.
    switch (kind) {
    case IMAGE_BW:
        return q9test::MakeImage(kind, 19, 5, [](uint32_t x, uint32_t y) { return q9test::TextPixel(x, y); });
    case IMAGE_RGB: return q9test::MakeImage(kind, 11, 5, q9test::PhotoPixel);
    case IMAGE_16COLOR: return q9test::MakeImage(kind, 11, 5, [](uint32_t x, uint32_t y) { return (x + 3 * y) % 16; });
    // Both IMAGE_CMAP256 and IMAGE_GRAY come through here.
    default:
        return q9test::MakeImage(
            kind, 11, 5, [](uint32_t x, uint32_t y) { return (x * 19 + y * 7) % 256; }, bmptest::ColourPalette(256));
    }
}

TEST(DibFile, IsWrittenAsTheBmpFileEveryBmpReadTakes) {
    q9test::TempDir dir;
    // Each in its own kind (a bilevel image written "as is" would go out
    // grey), by format code to a .bmp name and by name to a .dib one.
    const uint32_t cases[][2] = {{IMAGE_BW, DEPTH_BW},
                                 {IMAGE_CMAP256, DEPTH_ASIS},
                                 {IMAGE_RGB, DEPTH_ASIS},
                                 {IMAGE_GRAY, DEPTH_ASIS},
                                 {IMAGE_16COLOR, DEPTH_CMAP16}};
    for (const auto &c : cases) {
        const uint32_t kind = c[0];
        SCOPED_TRACE(kind);
        ImageHolder image(Picture(kind));
        q9_SetImageXResolution(image.get(), 3780);
        const std::string bmp = dir.File("as-bmp" + std::to_string(kind) + ".bmp");
        ASSERT_EQ(q9_WriteImageFile(image.get(), bmp.c_str(), (FORMAT_BMP << 8) | c[1]), 0u);
        const std::vector<uint8_t> want = q9test::ReadFileBytes(bmp);
        for (const char *name : {"by-code.bmp", "by-name.dib"}) {
            SCOPED_TRACE(name);
            const std::string path = dir.File(std::to_string(kind) + name);
            ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_DIB << 8) | c[1]), 0u);
            const std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
            ASSERT_GE(bytes.size(), 54u);
            EXPECT_EQ(bytes[0], 'B');
            EXPECT_EQ(bytes[1], 'M');
            // Comparing whole files covers the headers, palette and row padding too, which a pixel
            // comparison would miss.
            EXPECT_EQ(bytes, want) << "the BMP writer's file";

            ImageHolder plain(q9_ReadImageFile(path.c_str()));
            ASSERT_TRUE(plain) << "error " << q9_GetErrorInfo();
            EXPECT_EQ(q9_GetLastReadFormat() >> 8, uint32_t(FORMAT_BMP));
            EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(plain.get()), q9test::ToRgb(image.get())), "");
            // The call's return value is what is tested: it must be the 3780 set before writing,
            // carried through the file.
            EXPECT_EQ(q9_SetImageXResolution(plain.get(), -1), 3780);
            for (uint32_t format : {uint32_t(FORMAT_BMP), uint32_t(FORMAT_DIB), uint32_t(FORMAT_DETECT)}) {
                SCOPED_TRACE(format);
                ImageHolder embedded(q9_ReadEmbeddedImageFile(path.c_str(), 0, 0, format));
                ASSERT_TRUE(embedded) << "error " << q9_GetErrorInfo();
                EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(embedded.get()), q9test::ToRgb(image.get())), "");
            }
        }
    }
}

TEST(DibFile, PackedDibsOtherProgramsWriteAreRead) {
    // What a program saving the clipboard writes: a short colour table, rows
    // straight after it; and one stored top-down.
    bmptest::BmpLayout shortTable = bmptest::Layout(3, 2, 8);
    // Two entries make the table 8 bytes long instead of 1024. With no file header to give the
    // pixel offset, the reader has to work out from this count where the rows start.
    shortTable.colorsUsed = 2;
    // RGBQUAD stores blue first, so entry 0 is red and entry 1 is blue.
    shortTable.palette = {{0, 0, 255, 0}, {255, 0, 0, 0}};
    // Three indices and one padding byte per row, listed from the top of the picture: both layouts
    // share these rows and expect the same pixels.
    shortTable.rows = {{0, 1, 0, 0}, {1, 1, 0, 0}};
    bmptest::BmpLayout topDown = shortTable;
    // A negative height marks rows stored from the top down.
    topDown.height = -2;
    // Zero means the full table for the bit count, 256 entries at 8 bits, so the palette is grown
    // to match; the added entries are zero.
    topDown.colorsUsed = 0;
    topDown.palette.resize(256);
    q9test::TempDir dir;
    for (const bmptest::BmpLayout &layout : {shortTable, topDown}) {
        std::vector<uint8_t> bytes = bmptest::BuildBmp(layout);
        // Drops the 14-byte file header, so the data begins with the info header.
        bytes.erase(bytes.begin(), bytes.begin() + 14);
        const std::string path = dir.File("saved.dib");
        q9test::WriteFileBytes(path, bytes);
        ImageHolder image(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(image) << "error " << q9_GetErrorInfo();
        EXPECT_EQ(q9_GetLastReadFormat(), (uint32_t(FORMAT_DIB) << 8) | DEPTH_CMAP256);
        const q9test::RgbPixels rgb = q9test::ToRgb(image.get());
        const std::vector<uint8_t> red{255, 0, 0}, blue{0, 0, 255};
        auto at = [&](uint32_t x, uint32_t y) {
            // Three pixels a row, three bytes a pixel: (0, 1) starts at byte 9.
            return std::vector<uint8_t>(rgb.rgb.begin() + (y * 3 + x) * 3, rgb.rgb.begin() + (y * 3 + x) * 3 + 3);
        };
        // Rows read upside down would put blue here, and swapped channels would exchange red and
        // blue.
        EXPECT_EQ(at(0, 0), red);
        EXPECT_EQ(at(1, 0), blue);
        EXPECT_EQ(at(0, 1), blue);
        // Only .dib files may lack the file header.
        const std::string bmp = dir.File("saved.bmp");
        q9test::WriteFileBytes(bmp, bytes);
        EXPECT_EQ(q9_ReadImageFile(bmp.c_str()), 0u);
        EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
    }
    // A 4-bit one with a table of 256 colours, as the clipboard carries a
    // 16-colour image of 256: its first 16 entries, the rows after all 256.
    bmptest::BmpLayout longTable = bmptest::Layout(3, 2, 4, bmptest::ColourPalette(256));
    // More entries than 4 bits can index. The rows start after 1024 bytes of table, so a reader
    // that skipped only 16 entries, 64 bytes, would take palette data for pixels.
    longTable.colorsUsed = 256;
    // The high nibble is the left pixel: 0x12 0x30 gives 1, 2, 3 and an unused nibble, and 0xFE
    // 0xD0 gives 15, 14, 13.
    longTable.rows = {{0x12, 0x30, 0, 0}, {0xFE, 0xD0, 0, 0}};
    std::vector<uint8_t> bytes = bmptest::BuildBmp(longTable);
    bytes.erase(bytes.begin(), bytes.begin() + 14);
    const std::string packed = dir.File("sixteen.dib");
    q9test::WriteFileBytes(packed, bytes);
    ImageHolder sixteen(q9_ReadImageFile(packed.c_str()));
    ASSERT_TRUE(sixteen) << "error " << q9_GetErrorInfo();
    EXPECT_EQ(q9_GetLastReadFormat(), (uint32_t(FORMAT_DIB) << 8) | DEPTH_CMAP16);
    const std::vector<RGBQUAD> colors = bmptest::ColourPalette(256);
    const q9test::RgbPixels want = q9test::MakeRgbPixels(3, 2, [&](uint32_t x, uint32_t y) {
        const RGBQUAD &c = colors[(y ? std::vector<int>{15, 14, 13} : std::vector<int>{1, 2, 3})[x]];
        return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
    });
    EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(sixteen.get()), want), "");

    // A BMP file named .dib is still read, and reported as BMP.
    bmptest::BmpLayout file = shortTable;
    const std::string path = dir.File("file.dib");
    q9test::WriteFileBytes(path, bmptest::BuildBmp(file));
    ImageHolder image(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(image);
    EXPECT_EQ(q9_GetLastReadFormat(), (uint32_t(FORMAT_BMP) << 8) | DEPTH_CMAP256);
}

TEST(DibFile, ImageMagickReadsOursAndWeReadItsAtEveryBitCount) {
    if (!q9test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    q9test::TempDir dir;
    struct Case {
        uint32_t kind;
        uint32_t depth;
        const char *type;  // what ImageMagick is asked to write
    } cases[] = {{IMAGE_BW, DEPTH_BW, "bilevel"},
                 {IMAGE_16COLOR, DEPTH_CMAP16, "palette -colors 16"},
                 {IMAGE_CMAP256, DEPTH_CMAP256, "palette"},
                 {IMAGE_RGB, DEPTH_RGB24, "truecolor"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ImageHolder image(Picture(c.kind));
        const q9test::RgbPixels want = q9test::ToRgb(image.get());
        const std::string ours = dir.File("ours.dib"), pnm = dir.File("peer.ppm"), theirs = dir.File("theirs.dib");
        // The cases share file names, so the previous case's output is removed first; on the first
        // pass there is nothing to remove and the result is ignored.
        std::remove(ours.c_str());
        ASSERT_EQ(q9_WriteImageFile(image.get(), ours.c_str(), (FORMAT_DIB << 8) | c.depth), 0u);
        // Ours is a BMP file (ImageMagick's DIB coder takes only the packed
        // form), whose 4-bit samples it would give as 4-bit PPM samples.
        ASSERT_EQ(
            q9test::RunCommand("convert BMP:" + q9test::ShellQuote(ours) + " -depth 8 ppm:" + pnm + " 2>/dev/null"), 0);
        EXPECT_EQ(q9test::FirstDifference(q9test::ReadPnm(pnm), want), "") << "ImageMagick reading ours";

        // Starts from the PPM just checked, so both directions are held to the same pixels. The
        // type is left unquoted because one entry carries a further option, "-colors 16", which
        // the shell must split off.
        ASSERT_EQ(q9test::RunCommand("convert ppm:" + pnm + " -type " + c.type +
                                     " -compress none DIB:" + q9test::ShellQuote(theirs) + " 2>/dev/null"),
                  0);
        ImageHolder back(q9_ReadImageFile(theirs.c_str()));
        ASSERT_TRUE(back) << "error " << q9_GetErrorInfo();
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), want), "") << "reading ImageMagick's";
    }
}

TEST(DibFile, FailedReadsAndWritesLeaveNothingBehind) {
    q9test::TempDir dir;
    ImageHolder image(Picture(IMAGE_16COLOR));
    const q9test::RgbPixels want = q9test::ToRgb(image.get());
    const std::string path = dir.File("sweep.dib");
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_READ, Q9WIN_FAULT_WRITE,
                     Q9WIN_FAULT_SEEK}) {
        SCOPED_TRACE(kind);
        int fired = q9test::SweepFaults(kind, [&] {
            uint32_t status = q9_WriteImageFile(image.get(), path.c_str(), (FORMAT_DIB << 8) | DEPTH_CMAP16);
            // Success is demanded only when no fault fired.
            if (!q9win_FaultFired()) {
                EXPECT_EQ(status, 0u);
            }
        });
        // Must follow the write sweep, since it reads the file that sweep left; a read without a
        // fault has to give the whole picture back.
        fired += q9test::SweepFaults(kind, [&] {
            ImageHolder back(q9_ReadImageFile(path.c_str()));
            // The outcome is saved before the injector is reset, and the reset comes before ToRgb
            // so that the comparison itself does not run into a fault.
            const bool faulted = q9win_FaultFired() != FALSE;
            q9win_FailNth(kind, 0);
            if (!faulted) {
                // Inside the lambda a failed ASSERT leaves only this pass, not the test.
                ASSERT_TRUE(back);
                EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), want), "");
            }
        });
        // Guards against a sweep that passes without testing anything. The two counts are added
        // because a fault kind may fire in only one direction.
        EXPECT_GT(fired, 0);
    }
}

}  // namespace
