// The CCITT row bound: every short row (against every reference row) codes
// within it, and the TIFF Group 3 and Group 4 writers and the fax writer hold
// worst-case rows at widths around each of their buffer sizes.
#include <cstring>
#include <string>
#include <vector>

#include "ccitt_pages.h"
#include "fileio/codec_contract.h"
#include "formats/ccitt/ccitt_decode.h"
#include "formats/ccitt/ccitt_encode.h"
#include "q9test.h"

namespace {

using q9test::ImageHolder;

void SetRow(std::vector<uint8_t> &row, uint32_t width, uint32_t pattern) {
    std::fill(row.begin(), row.end(), 0);
    for (uint32_t x = 0; x < width; ++x)
        if (pattern >> x & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
}

// Why the bound holds: a Modified Huffman row spends at most 6 bits a pixel
// (a white run of 1) plus 8 for a leading white run of 0, then at most two
// end-of-line bytes; a Group 4 code moves a0 past at least one of the
// width + 1 positions from -1 and spends at most 7 bits a position
// (vertical by 3 costs 7, horizontal with two runs of 1 costs 12 for two,
// 14 for the first two from -1, pass costs 4 for at least two), and up to 7
// bits come carried from the row before.  Both stay under width + 16 bytes;
// here every row of up to 9 pixels against every reference row shows it.
TEST(CcittRowBytesBound, EveryShortRowAgainstEveryReferenceStaysWithinTheWorstCase) {
    for (uint32_t width = 1; width <= 9; ++width) {
        SCOPED_TRACE("width " + std::to_string(width));
        const size_t bound = size_t(q9::CcittRowBytesBound(width));
        const uint32_t rows = 1u << width;
        std::vector<uint8_t> row((width + 7) / 8), reference((width + 7) / 8), out(bound);
        uint32_t longestHuffman = 0, longestGroup4 = 0;
        for (uint32_t p = 0; p < rows; ++p) {
            SetRow(row, width, p);
            const uint32_t n = q9::EncodeModifiedHuffmanRow(row.data(), out.data(), width, 0);
            ASSERT_LE(n, bound);
            longestHuffman = std::max(longestHuffman, n);
        }
        q9::Group4Encoder encoder;
        ASSERT_EQ(q9::PrepareGroup4Encoder(encoder, width, 0), q9::CODEC_OK);
        for (uint32_t r = 0; r < rows; ++r) {
            SetRow(reference, width, r);
            for (uint32_t p = 0; p < rows; ++p) {
                SetRow(row, width, p);
                q9::EncodeGroup4Row(encoder, reference.data(), out.data());
                encoder.bits = 0x7F;  // the most bits a row can carry into the next
                encoder.count = 7;
                const uint32_t n = q9::EncodeGroup4Row(encoder, row.data(), out.data());
                ASSERT_LE(n, bound) << "reference " << r << ", row " << p;
                longestGroup4 = std::max(longestGroup4, n);
            }
        }
        EXPECT_LE(longestHuffman, (6 * width + 8 + 7) / 8 + 2);
        EXPECT_LE(longestGroup4, (7 * (width + 1) + 7) / 8);
    }
}

uint32_t WriteType(uint32_t format, uint32_t depth) { return format << 8 | depth; }

// The costliest content for each coding: every row alternating pixel by
// pixel (the Modified Huffman worst: white 0, then runs of 1), and for
// Group 4 alternating rows between plain rows so that every alternating row
// is coded against a reference without changes, in horizontal mode, at 6
// bits a pixel.  `plain` is the index of the plain rows.
ImageHandle WorstPage(uint32_t width, uint32_t height, bool group4, uint32_t plain) {
    return q9test::MakeImage(IMAGE_BW, width, height, [=](uint32_t x, uint32_t y) {
        if (group4 && y % 2 == 1) return plain;
        return (x + y / 2) % 2;
    });
}

// Widths around each buffer: the fax writer's 1080-byte line (the bound
// passes it above 1064; the alternating row reaches it near 1918), the TIFF
// Group 3 strip buffer of 32768 bytes (two bounds pass it above 16368), and
// the TIFF Group 4 strip block, which starts at 1024 bytes and must keep a
// bound plus the end-of-block free before every row (above 1000) and grows
// by half on tall pages.
TEST(CcittRowBytesBound, WorstCaseRowsAtWidthsAroundEachWriterBufferWriteAndReadBack) {
    struct Case {
        const char *writer;
        uint32_t format, depth;
        uint32_t width, height;
    } const cases[] = {
        {"fax", FORMAT_FAX, DEPTH_BW, 1063, 6},         {"fax", FORMAT_FAX, DEPTH_BW, 1064, 6},
        {"fax", FORMAT_FAX, DEPTH_BW, 1065, 6},         {"fax", FORMAT_FAX, DEPTH_BW, 1917, 6},
        {"fax", FORMAT_FAX, DEPTH_BW, 1918, 6},         {"fax", FORMAT_FAX, DEPTH_BW, 1919, 6},
        {"tiff g3", FORMAT_TIF, DEPTH_BW_G3, 1, 5},     {"tiff g3", FORMAT_TIF, DEPTH_BW_G3, 9000, 8},
        {"tiff g3", FORMAT_TIF, DEPTH_BW_G3, 16367, 7}, {"tiff g3", FORMAT_TIF, DEPTH_BW_G3, 16368, 7},
        {"tiff g3", FORMAT_TIF, DEPTH_BW_G3, 16369, 7}, {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 1, 5},
        {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 999, 9},   {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 1000, 9},
        {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 1001, 9},  {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 64, 600},
        {"tiff g4", FORMAT_TIF, DEPTH_BW_G4, 8000, 40},
    };
    q9test::TempDir dir;
    for (const Case &c : cases) {
        for (uint32_t plain = 0; plain < 2; ++plain) {
            SCOPED_TRACE(std::string(c.writer) + ", width " + std::to_string(c.width) + ", plain rows " +
                         std::to_string(plain));
            ImageHolder image(WorstPage(c.width, c.height, c.depth == DEPTH_BW_G4, plain));
            ASSERT_TRUE(image);
            const std::string path = dir.File(c.format == FORMAT_FAX ? "worst.fax" : "worst.tif");
            std::remove(path.c_str());
            ASSERT_EQ(q9_WriteImageFile(image.get(), path.c_str(), WriteType(c.format, c.depth)), 0);
            const q9test::RgbPixels expected = q9test::ToRgb(image.get());
            if (c.format == FORMAT_FAX) {
                // Decoded at the width it was written with (our reader takes only the standard widths).
                const q9test::RgbPixels decoded = q9test::PageToRgb(ccitttest::DecodeWithOurs(
                    q9test::ReadFileBytes(path), c.width, c.height, ccitttest::Coding::ModifiedHuffman, true));
                EXPECT_EQ(q9test::FirstDifference(decoded, expected), "");
                continue;
            }
            ImageHolder back(q9_ReadImageFile(path.c_str()));
            ASSERT_TRUE(back);
            EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(back.get()), expected), "");
        }
    }
}

}  // namespace
