// Reading BMP files made byte by byte: layouts, palettes, run-length data,
// hostile headers and files cut short.
#include "bmp_files.h"
#include "core/last_error.h"
#include "pnm_write.h"

namespace {

using bmptest::BmpLayout;
using bmptest::BuildBmp;
using bmptest::ReadBytes;
using bmptest::ReadResult;
using q9test::ImageHolder;

// Rows of a file: `rows` rows of `bytes` bytes each, distinct values.
std::vector<std::vector<uint8_t>> Rows(uint32_t rows, uint32_t bytes, uint32_t seed = 1) {
    std::vector<std::vector<uint8_t>> out(rows, std::vector<uint8_t>(bytes));
    // Values run from 1 to 251 and are never zero, so the truncation tests can tell a byte of the
    // file from one that was filled with zero. With seed 1 the first row starts 14, 21, 28.
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t i = 0; i < bytes; ++i) out[y][i] = uint8_t((y * 41 + i * 7 + seed * 13) % 251 + 1);
    return out;
}

// Bytes of one file row, rounded up to a multiple of four: 13 pixels of 4 bits are 52 bits, (52 +
// 31) / 32 = 2 words, 8 bytes. The product must fit 32 bits.
uint32_t FileRow(uint32_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// One palette entry decides the kind: the same 4-bit pixels are read once with a grey ramp and
// once with a single entry slightly off grey, and the pixel indices must be the same both times.
TEST(BmpRead, FourBitFilesAreGreyOnlyWhenAllSixteenEntriesAreGrey) {
    q9test::TempDir dir;
    struct Case {
        bool oneColouredEntry;
        uint32_t kind;
    } cases[] = {{false, IMAGE_GRAY}, {true, IMAGE_16COLOR}};
    for (const Case &c : cases) {
        BmpLayout layout = bmptest::Layout(16, 2, 4, bmptest::GreyPalette(16));
        // Entry 9 of the ramp is 153 in all three channels; flipping the lowest bit makes its red
        // 152, the smallest possible step away from grey.
        if (c.oneColouredEntry) layout.palette[9].rgbRed ^= 1;
        // Row 0 counts 0..15, row 1 down 15..0.
        layout.rows = {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                       {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
        ReadResult read = ReadBytes(dir, BuildBmp(layout));
        ImageHolder image(read.image);
        ASSERT_TRUE(image);
        q9::ImageRecord record = q9test::RecordOf(image.get());
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_EQ(record.colorCount, 16u);
        // Sixteen 4-bit pixels take 8 bytes in the file but 16 in the image: the reader unpacks
        // them to one byte per pixel, which is why the loop below can index the row by x.
        EXPECT_EQ(record.rowBytes, 16u);
        EXPECT_EQ(q9::codecState.lastReadDepth, uint32_t(DEPTH_CMAP16));
        for (uint32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(bmptest::Row(image.get(), 0)[x], x);
            EXPECT_EQ(bmptest::Row(image.get(), 1)[x], 15 - x);
        }
        EXPECT_EQ(record.palette[9].rgbRed, layout.palette[9].rgbRed);
    }
}

// The colours-used field does not say how much palette is stored: an 8-bit
// file saying two colours used still has its whole palette read, and a
// palette shorter than the bit count allows ends where the pixels begin, the
// entries it lacks black, never pixel bytes.
TEST(BmpRead, ThePaletteReadIsWhatIsStoredWhateverTheColoursUsedSay) {
    q9test::TempDir dir;
    struct Case {
        const char *name;
        uint16_t bits;
        uint32_t colorsUsed, storedEntries;
        // In the 4-bit case the row starts with the indices 1, 2, 3 and 4; only entries 0 to 2 are
        // stored, so its last two pixels must be black.
        std::vector<uint8_t> row;
    } cases[] = {
        {"8 bits saying two colours used", 8, 2, 256, {0, 1, 200, 255}},
        {"4 bits with a short palette", 4, 3, 3, {0x12, 0x34, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout layout = bmptest::Layout(4, 1, c.bits, bmptest::ColourPalette(c.storedEntries));
        layout.colorsUsed = c.colorsUsed;
        layout.rows = {c.row};
        auto expected = [&](uint32_t index) {
            return index < c.storedEntries ? layout.palette[index] : RGBQUAD{0, 0, 0, 0};
        };
        ImageHolder image(ReadBytes(dir, BuildBmp(layout)).image);
        ASSERT_TRUE(image);
        q9::ImageRecord record = q9test::RecordOf(image.get());
        for (uint32_t i = 0; i < (1u << c.bits); ++i) {
            const RGBQUAD &entry = record.palette[i];
            EXPECT_TRUE(entry.rgbRed == expected(i).rgbRed && entry.rgbGreen == expected(i).rgbGreen &&
                        entry.rgbBlue == expected(i).rgbBlue)
                << "entry " << i;
        }
        q9test::RgbPixels rgb = q9test::ToRgb(image.get());
        for (uint32_t x = 0; x < 4; ++x) {
            // Two 4-bit pixels share a byte, the left one in the high half: 0x12 gives 1 for x = 0
            // and 2 for x = 1.
            const uint32_t index = c.bits == 8 ? c.row[x] : (c.row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            EXPECT_EQ(rgb.rgb[3 * x], expected(index).rgbRed) << x;
            EXPECT_EQ(rgb.rgb[3 * x + 1], expected(index).rgbGreen) << x;
            EXPECT_EQ(rgb.rgb[3 * x + 2], expected(index).rgbBlue) << x;
        }
    }
}

// Each variant stores the same pixels and palette in another layout and must give the same colours
// as the bottom-up file with a 40-byte header, which is read first as the reference.
TEST(BmpRead, TopDownAndOs2FilesReadLikeTheirBottomUpWindowsTwins) {
    q9test::TempDir dir;
    for (uint16_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        BmpLayout base = bmptest::Layout(13, 5, bits);
        if (bits != 24) base.palette = bmptest::ColourPalette(1u << bits);
        base.rows = Rows(5, FileRow(13, bits));
        ImageHolder reference(ReadBytes(dir, BuildBmp(base)).image);
        ASSERT_TRUE(reference);
        const q9test::RgbPixels want = q9test::ToRgb(reference.get());

        BmpLayout topDown = base;
        // The builder goes by the sign of the height, so the rows now go out top row first; the
        // image must still report a positive height of 5.
        topDown.height = -5;
        ImageHolder flipped(ReadBytes(dir, BuildBmp(topDown)).image);
        ASSERT_TRUE(flipped);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(flipped.get()), want), "") << "top-down";
        EXPECT_EQ(q9test::RecordOf(flipped.get()).height, 5u);

        BmpLayout os2 = base;
        // Width and height shrink to 16 bits and palette entries to three bytes, which moves the
        // pixels forward in the file; the builder works out the new offset.
        os2.headerSize = 12;
        ImageHolder core(ReadBytes(dir, BuildBmp(os2)).image);
        ASSERT_TRUE(core);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(core.get()), want), "") << "OS/2 1.x header";

        BmpLayout v5 = base;
        v5.headerSize = 124;
        ImageHolder longHeader(ReadBytes(dir, BuildBmp(v5)).image);
        ASSERT_TRUE(longHeader);
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(longHeader.get()), want), "") << "124-byte header";
    }
}

TEST(BmpRead, MalformedOrUnsupportedHeadersAreRefusedWithTheirStatus) {
    struct Case {
        const char *what;
        uint32_t status;
        BmpLayout layout;
    };
    auto layout = [](auto change) {
        // A valid 4 x 2 file of 8 bits with a full palette, which each case then changes; the
        // 64-bit case also drops the palette and gives rows of 4 * 8 = 32 bytes to go with its bit
        // count.
        BmpLayout s = bmptest::Layout(4, 2, 8, bmptest::GreyPalette(256));
        s.rows = Rows(2, 4);
        change(s);
        return s;
    };
    // CODEC_UNSUPPORTED is expected for bit fields on 8 or 24 bits and for embedded JPEG or PNG,
    // CODEC_BAD_FORMAT for the rest. INT32_MIN has no positive counterpart in 32 bits, so a plain
    // negation of that height would overflow. The offset of 2 GB is written to the header only:
    // the builder makes no gap that large.
    const Case cases[] = {
        {"64 bits", q9::CODEC_BAD_FORMAT,
         layout([](BmpLayout &s) { s.bitCount = 64, s.palette.clear(), s.rows = Rows(2, 32); })},
        {"2 bits", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.bitCount = 2; })},
        {"0 bits", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.bitCount = 0; })},
        {"bit fields on 8 bits", q9::CODEC_UNSUPPORTED, layout([](BmpLayout &s) { s.compression = 3; })},
        {"bit fields on 24 bits", q9::CODEC_UNSUPPORTED,
         layout([](BmpLayout &s) { s.bitCount = 24, s.compression = 3, s.palette.clear(), s.rows = Rows(2, 12); })},
        {"JPEG inside", q9::CODEC_UNSUPPORTED, layout([](BmpLayout &s) { s.compression = 4; })},
        {"PNG inside", q9::CODEC_UNSUPPORTED, layout([](BmpLayout &s) { s.compression = 5; })},
        {"RLE8 with 4 bits", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.bitCount = 4, s.compression = 1; })},
        {"RLE4 with 8 bits", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.compression = 2; })},
        {"RLE top-down", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.compression = 1, s.height = -2; })},
        {"negative width", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.width = -4; })},
        {"zero width", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.width = 0; })},
        {"zero height", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.height = 0; })},
        {"pixel block past 4 GB", q9::CODEC_BAD_FORMAT,
         layout([](BmpLayout &s) { s.width = 0x7FFFFFFF, s.height = 0x7FFFFFFF, s.bitCount = 24, s.palette.clear(); })},
        {"row past 4 GB", q9::CODEC_BAD_FORMAT,
         layout([](BmpLayout &s) { s.width = 0x7FFFFFFF, s.height = 1, s.bitCount = 24, s.palette.clear(); })},
        {"most negative height", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.height = INT32_MIN; })},
        {"pixels inside the header", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.pixelOffset = 30; })},
        {"pixels past 2 GB", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.pixelOffset = 0x80000000ll; })},
        {"header size 8", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.headerSize = 8; })},
        {"header size 66", q9::CODEC_BAD_FORMAT, layout([](BmpLayout &s) { s.headerSize = 66; })},
    };
    q9test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = BuildBmp(c.layout);
        ReadResult read = ReadBytes(dir, bytes);
        ImageHolder image(read.image);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.image, 0u);
        // A refused read must leave no pixel block behind in the staging record, which the next
        // read uses again.
        EXPECT_EQ(q9::codecState.stagingRecord.hBits, HGLOBAL(0));
    }
    // The same through the public call: error 3, no image.
    std::string path = dir.File("bits64.bmp");
    q9test::WriteFileBytes(path, BuildBmp(cases[0].layout));
    EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
}

TEST(BmpRead, FilesTooShortForTheirHeadersAreRefused) {
    q9test::TempDir dir;
    BmpLayout layout = bmptest::Layout(4, 2, 8, bmptest::GreyPalette(256));
    layout.rows = Rows(2, 4);
    const std::vector<uint8_t> whole = BuildBmp(layout);
    struct Case {
        size_t length;
        // The file header is 14 bytes, so 0 and 13 bytes fail as a short read. At 16 the cut falls
        // inside the info header's size field and at 53 one byte before the end of the 40-byte
        // header, both reported as a bad format.
        uint32_t status;
    } cases[] = {
        {0, q9::CODEC_SHORT_READ}, {13, q9::CODEC_SHORT_READ}, {16, q9::CODEC_BAD_FORMAT}, {53, q9::CODEC_BAD_FORMAT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        ReadResult read = ReadBytes(dir, std::vector<uint8_t>(whole.begin(), whole.begin() + c.length));
        ImageHolder image(read.image);
        EXPECT_EQ(read.status, c.status);
    }
    std::vector<uint8_t> notBmp = whole;
    notBmp[1] = 'A';
    EXPECT_EQ(ReadBytes(dir, notBmp).status, uint32_t(q9::CODEC_BAD_FORMAT));
}

// A file that ends early reads as far as it goes; everything after is zero.
TEST(BmpRead, ATruncatedFileGivesZeroWhereItsDataIsMissing) {
    q9test::TempDir dir;
    for (uint16_t bits : {1, 8, 24}) {
        for (bool topDown : {false, true}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
            // Nine pixels take 4, 12 or 28 bytes a row for 1, 8 and 24 bits, so every row ends in
            // padding and a mix-up of row length and pixel bytes would shift the comparison.
            const uint32_t width = 9, height = 6, fileRow = FileRow(width, bits);
            BmpLayout layout = bmptest::Layout(int32_t(width), topDown ? -int32_t(height) : int32_t(height), bits);
            if (bits != 24) layout.palette = bmptest::ColourPalette(1u << bits);
            layout.rows = Rows(height, fileRow);
            std::vector<uint8_t> bytes = BuildBmp(layout);
            const size_t kept = fileRow * 3 + fileRow / 2;  // three and a half rows of six
            // Takes off the whole pixel block and puts back the part kept: for 8 bits 72 bytes go
            // and 42 stay. Three and a half rows of six is more than half, which matters because a
            // file holding less than half of its pixel data is refused as damaged.
            bytes.resize(bytes.size() - fileRow * height + kept);
            ReadResult read = ReadBytes(dir, bytes);
            ImageHolder image(read.image);
            ASSERT_EQ(read.status, uint32_t(q9::CODEC_OK));
            // The rows in file order, as stored: the file's bytes, then zero.
            std::vector<uint8_t> got, want;
            for (uint32_t i = 0; i < height; ++i) {
                // In a bottom-up file the first row stored is the last of the image, so the
                // missing part is at the image's top; top-down it is at the bottom.
                uint32_t y = topDown ? i : height - 1 - i;
                std::vector<uint8_t> row = bmptest::Row(image.get(), y);
                got.insert(got.end(), row.begin(), row.end());
                want.insert(want.end(), layout.rows[y].begin(), layout.rows[y].end());
            }
            std::fill(want.begin() + kept, want.end(), 0);
            EXPECT_TRUE(got == want);
        }
    }
}

// 4-bit rows go through a row buffer: the row cut short must not show the
// row read before it.
TEST(BmpRead, ATruncatedFourBitFileGivesZeroPixelsWhereItsDataIsMissing) {
    q9test::TempDir dir;
    const uint32_t width = 11, height = 4, fileRow = FileRow(width, 4);
    BmpLayout layout = bmptest::Layout(int32_t(width), int32_t(height), 4, bmptest::ColourPalette(16));
    layout.rows = Rows(height, fileRow);
    std::vector<uint8_t> bytes = BuildBmp(layout);
    // A row is 8 bytes, so 16 + 3 = 19 of 32 bytes are kept, above the half below which a file is
    // refused as damaged.
    const size_t kept = fileRow * 2 + 3;  // the bottom two rows and six pixels of the next
    bytes.resize(bytes.size() - fileRow * height + kept);
    ReadResult read = ReadBytes(dir, bytes);
    ImageHolder image(read.image);
    ASSERT_EQ(read.status, uint32_t(q9::CODEC_OK));
    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t y = height - 1 - i;  // file row i is image row y
        std::vector<uint8_t> row = bmptest::Row(image.get(), y);
        for (uint32_t x = 0; x < width; ++x) {
            // The byte holding pixel x of the i-th row stored, counted from the start of the pixel
            // data. For i = 2, x = 5 is in byte 18 and kept, x = 6 is in byte 19 and must be 0.
            const size_t at = size_t(i) * fileRow + x / 2;
            const uint8_t packed = layout.rows[y][x / 2];
            const uint8_t want = at < kept ? (x % 2 ? packed & 15 : packed >> 4) : 0;
            EXPECT_EQ(row[x], want) << "x " << x << " y " << y;
        }
    }
}

// Files that declare far more than they hold, or whose pixels start inside
// the colour table: refused as damaged before a pixel block is allocated,
// with the reason said; run-length files declaring too many pixels are over
// the limits.  The sizes and offsets that just pass read.
TEST(BmpRead, FilesHoldingTooLittleOrPixelsInsideTheirPaletteAreRefusedAsDamaged) {
    q9test::TempDir dir;
    // An 8-bit file of 4 x 4 pixels: 54 bytes of headers, the palette, then 16 bytes of pixels.
    // The count declared and the entries stored are separate so that they can disagree.
    auto eightBit = [](uint32_t colorsUsed, uint32_t storedEntries) {
        BmpLayout layout = bmptest::Layout(4, 4, 8);
        layout.colorsUsed = colorsUsed;
        layout.palette = bmptest::ColourPalette(storedEntries);
        layout.rows = Rows(4, 4);
        return BuildBmp(layout);
    };
    auto cut = [](std::vector<uint8_t> bytes, size_t length) {
        bytes.resize(length);
        return bytes;
    };
    // A row is 3158064 * 3 = 9474192 bytes, and 48 of them make the 454761216 bytes expected in
    // the message. The builder writes the single short row as it is.
    BmpLayout tall = bmptest::Layout(3158064, 48, 24);  // the 57-byte bomb: 24-bit rows declared, three bytes held
    tall.rows = {{1, 2, 3}};
    // Bit-field rows are as uncompressed as any: 16 bits of 5-6-5 in 112
    // megapixels, and 32 bits with alpha, each with one pixel held.
    BmpLayout fields = bmptest::Layout(10000, 11200, 16);
    fields.compression = 3;
    fields.masks = {0xF800, 0x07E0, 0x001F};
    fields.rows = {{1, 2}};
    BmpLayout alphaFields = bmptest::Layout(4000, 3000, 32);
    alphaFields.compression = 6;
    alphaFields.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    alphaFields.rows = {{1, 2, 3, 4}};
    BmpLayout os2;  // OS/2 1.x: no colour count, and no room at all for a table
    os2.headerSize = 12;
    os2.width = 4;
    os2.height = 1;
    os2.palette.clear();
    // The pixels start at byte 26, straight after the 14-byte file header and the 12-byte info
    // header, so even one palette entry would overlap them.
    os2.rows = {{1, 2, 3, 4}};
    BmpLayout runs =
        bmptest::Layout(42, 16777216, 8);  // run-length data is not held to its size, but to the pixel limit
    runs.compression = 1;
    runs.palette = bmptest::GreyPalette(256);
    // Just the end-of-bitmap code: the stream is valid and tiny, and only the 704643072 pixels
    // declared are the reason to refuse it.
    runs.data = {0, 1};
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        uint32_t status;
        // A part of the text is enough. The offsets follow from the sizes: three entries of four
        // bytes put the pixels at 54 + 12 = 66, inside a declared table of four that ends at 70;
        // with four stored, they start exactly at 70 and the file reads.
        const char *reason;
    } cases[] = {
        {"run-length rows past the pixel limit", BuildBmp(runs), q9::CODEC_BAD_FORMAT,
         "over the limits: 42 x 16777216 pixels"},
        {"wide 24-bit rows, one pixel held", BuildBmp(tall), q9::CODEC_BAD_DATA,
         "damaged: the file holds 3 of the 454761216 bytes of pixel data it declares"},
        {"16-bit bit-field rows, one pixel held", BuildBmp(fields), q9::CODEC_BAD_DATA,
         "damaged: the file holds 2 of the 224000000 bytes of pixel data it declares"},
        {"32-bit alpha bit-field rows, one pixel held", BuildBmp(alphaFields), q9::CODEC_BAD_DATA,
         "damaged: the file holds 4 of the 48000000 bytes"},
        {"cut inside its palette", cut(eightBit(0, 256), 54 + 10 * 4 + 2), q9::CODEC_BAD_DATA,
         "damaged: the file holds 0 of the 16 bytes"},
        {"just under half of the rows", cut(eightBit(0, 256), 54 + 1024 + 7), q9::CODEC_BAD_DATA,
         "damaged: the file holds 7 of the 16 bytes"},
        {"exactly half of the rows", cut(eightBit(0, 256), 54 + 1024 + 8), q9::CODEC_OK, ""},
        {"no table where 256 entries are declared", eightBit(0, 0), q9::CODEC_BAD_DATA,
         "damaged: the BMP pixel data offset 54 points inside its colour table of 256 entries"},
        {"three of four declared entries", eightBit(4, 3), q9::CODEC_BAD_DATA,
         "points inside its colour table of 4 entries"},
        {"the four declared entries", eightBit(4, 4), q9::CODEC_OK, ""},
        {"an absurd colour count declares nothing", eightBit(0x12341234, 252), q9::CODEC_OK, ""},
        {"OS/2 1.x without a table", BuildBmp(os2), q9::CODEC_BAD_DATA, "colour table of 1 entries"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.File("damaged.bmp");
        q9test::WriteFileBytes(path, c.bytes);
        // The count is taken before the image exists; a failed read has to bring it back to the
        // same number.
        const uint32_t blocks = q9win_LiveBlockCount();
        q9test::ImageHolder image(q9_ReadImageFile(path.c_str()));
        EXPECT_EQ(bool(image), c.status == q9::CODEC_OK);
        EXPECT_EQ(q9_GetErrorInfo(), q9::PublicErrorFor(c.status));
        char reason[200];
        q9_GetErrorReason(reason, sizeof reason);
        EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        if (c.status != q9::CODEC_OK) {
            EXPECT_EQ(q9win_LiveBlockCount(), blocks);
            // Refused before anything was allocated: not one block was asked for.
            q9win_FailNth(Q9WIN_FAULT_ALLOC, 1);
            EXPECT_EQ(q9_ReadImageFile(path.c_str()), 0u);
            EXPECT_FALSE(q9win_FaultFired());
            // No allocation happened, so the fault is still armed; left like that it would hit a
            // later one.
            q9win_FailNth(Q9WIN_FAULT_ALLOC, 0);
        }
    }
}

// Small run-length streams and the image each must give, top row first.
TEST(BmpRead, RunLengthDataDecodesRunsLiteralsDeltasAndEscapes) {
    struct Case {
        const char *what;
        // With 4 bits a run alternates between the two halves of its byte: 5, 0x12 gives 1 2 1 2
        // 1.
        uint16_t bits;
        int32_t width, height;
        // Streams start with the bottom row. In the delta case 2, 1 writes two pixels of 1, then
        // 0, 2, 1, 1 moves one right and one up to x = 3 of the middle row, where 1, 4 writes a 4.
        std::vector<uint8_t> data;
        // The limit upwards is one row past the image: with height 2 a delta of 2 rows ends the
        // image normally, one of 3 is bad data. Runs, literals and deltas that go past the right
        // edge are refused.
        uint32_t status;
        std::vector<std::vector<uint8_t>> image;  // top row first
    };
    // clang-format off
    const Case cases[] = {
        {"RLE8 runs, literal, end of row and of bitmap", 8, 4, 3,
         {3, 5, 1, 7, 0, 0, 0, 3, 1, 2, 3, 0, 1, 9, 0, 0, 4, 10, 0, 1},
         q9::CODEC_OK,
         {{10, 10, 10, 10}, {1, 2, 3, 9}, {5, 5, 5, 7}}},
        {"RLE8 delta skips pixels, which stay zero", 8, 4, 3,
         {2, 1, 0, 2, 1, 1, 1, 4, 0, 1},
         q9::CODEC_OK,
         {{0, 0, 0, 0}, {0, 0, 0, 4}, {1, 1, 0, 0}}},
        {"RLE8 early end of bitmap", 8, 4, 2, {2, 6, 0, 1, 4, 4}, q9::CODEC_OK, {{0, 0, 0, 0}, {6, 6, 0, 0}}},
        {"RLE8 data cut short", 8, 4, 3, {4, 1, 0, 0, 2, 2}, q9::CODEC_OK, {{0, 0, 0, 0}, {2, 2, 0, 0}, {1, 1, 1, 1}}},
        {"RLE8 delta onto the row above the top ends the image", 8, 2, 2, {2, 3, 0, 2, 0, 2}, q9::CODEC_OK,
         {{0, 0}, {3, 3}}},
        {"RLE4 alternating run, odd literal", 4, 5, 2,
         {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1},
         q9::CODEC_OK,
         {{3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}}},
        {"RLE4 literal with padding", 4, 3, 2,
         {0, 3, 0x67, 0x80, 0, 0, 1, 0xF0, 0, 1},
         q9::CODEC_OK,
         {{15, 0, 0}, {6, 7, 8}}},
        {"RLE8 run past the right edge", 8, 4, 2, {5, 1, 0, 1}, q9::CODEC_BAD_DATA, {}},
        {"RLE8 literal past the right edge", 8, 4, 2, {2, 1, 0, 3, 1, 2, 3, 0}, q9::CODEC_BAD_DATA, {}},
        {"RLE8 delta past the right edge", 8, 4, 2, {0, 2, 5, 0, 1, 1}, q9::CODEC_BAD_DATA, {}},
        {"RLE8 delta past the top", 8, 4, 2, {0, 2, 0, 3}, q9::CODEC_BAD_DATA, {}},
        {"RLE4 run past the right edge", 4, 3, 1, {4, 0x11, 0, 1}, q9::CODEC_BAD_DATA, {}},
    };
    // clang-format on
    q9test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout layout = bmptest::Layout(c.width, c.height, c.bits);
        layout.compression = c.bits == 8 ? 1 : 2;
        layout.palette = bmptest::ColourPalette(1u << c.bits);
        layout.data = c.data;
        ReadResult read = ReadBytes(dir, BuildBmp(layout));
        ImageHolder image(read.image);
        ASSERT_EQ(read.status, c.status);
        if (c.status != q9::CODEC_OK) continue;
        EXPECT_EQ(q9::codecState.lastReadDepth, uint32_t(c.bits == 8 ? DEPTH_CMAP256 : DEPTH_CMAP16));
        for (uint32_t y = 0; y < uint32_t(c.height); ++y) {
            std::vector<uint8_t> row = bmptest::Row(image.get(), y);
            // Rows can be longer than the image is wide; the bytes past the width are left out of
            // the comparison.
            row.resize(size_t(c.width));
            EXPECT_EQ(row, c.image[y]) << "row " << y;
        }
    }
}

TEST(BmpRead, ATwentyFourBitFileReportsFormatFiveDepthTwentyTwo) {
    q9test::TempDir dir;
    BmpLayout layout = bmptest::Layout(2, 2, 24);
    layout.rows = Rows(2, 8);
    const std::string path = dir.File("rgb.bmp");
    q9test::WriteFileBytes(path, BuildBmp(layout));
    ImageHolder image(q9_ReadImageFile(path.c_str()));
    ASSERT_TRUE(image);
    // The format number is in the high byte and the depth in the low one, the same packing the
    // write call takes: 5 * 256 + 22 = 1302.
    EXPECT_EQ(q9_GetLastReadFormat(), 5u * 256 + 22);
    EXPECT_EQ(q9test::RecordOf(image.get()).paletteState, q9::PALETTE_EMPTY);
}

// 16- and 32-bit pixels, each colour from the bits its mask names: a value
// of up to 8 bits has its bits repeated down to the last (5 bits abcde are
// abcdeabc), a wider one is rounded to 8 bits; alpha is dropped.  The
// expected levels are worked out by hand from that rule.
TEST(BmpRead, SixteenAndThirtyTwoBitPixelsReadThroughTheirMasks) {
    // Worked values: 5 bits 10000 become 10000100, 132; 2 bits 01 become 01010101, 85; 3 bits 101
    // become 10110110, 182. A 10-bit 512 is 512 * 255 / 1023 = 127.6, rounded to 128.
    struct Pixel {
        // The pixel as a number, before it is split into little-endian bytes. Bits no mask names
        // must not matter: 0x8000 with the default 5-5-5 is black.
        uint32_t stored;
        uint8_t red, green, blue;
    };
    // clang-format off
    struct Case {
        const char *what;
        uint16_t bits;
        uint32_t headerSize, compression;
        // Where the masks go depends on the header size: the builder appends them to a 40-byte
        // header and puts them inside a 52-, 108- or 124-byte one. The version 5 case without bit
        // fields stores masks with red and blue swapped, so using them would exchange those
        // colours.
        std::vector<uint32_t> masks;  // as the file stores them (none for BI_RGB, unless the header has room)
        std::vector<Pixel> pixels;    // one row
    } cases[] = {
        {"16 bits, 5-5-5 by default", 16, 40, 0, {},
         {{0x7FFF, 255, 255, 255}, {0x0421, 8, 8, 8}, {0x7C00, 255, 0, 0}, {0x0010, 0, 0, 132}, {0x8000, 0, 0, 0}}},
        {"16 bits, 5-6-5 bit fields after the header", 16, 40, 3, {0xF800, 0x07E0, 0x001F},
         {{0xF800, 255, 0, 0}, {0x07E0, 0, 255, 0}, {0x0020, 0, 4, 0}, {0x0821, 8, 4, 8}, {0x001F, 0, 0, 255}}},
        {"32 bits, 8-8-8 by default, the top byte unused", 32, 40, 0, {},
         {{0x00112233, 0x11, 0x22, 0x33}, {0xFF112233, 0x11, 0x22, 0x33}, {0x00FF0080, 255, 0, 128}}},
        {"32 bits, red in the low byte", 32, 40, 3, {0x0000FF, 0x00FF00, 0xFF0000},
         {{0x00332211, 0x11, 0x22, 0x33}, {0x000000FF, 255, 0, 0}}},
        {"alpha bit fields after the header", 32, 40, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
         {{0x80102030, 0x10, 0x20, 0x30}, {0xFFFFFFFF, 255, 255, 255}}},
        {"4-4-4-4 in a version 4 header", 16, 108, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
         {{0xF123, 17, 34, 51}, {0x0FFF, 255, 255, 255}, {0x0800, 136, 0, 0}}},
        {"10-10-10-2 in a version 5 header", 32, 124, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         {{0x20000000 | 1023u << 10, 128, 255, 0}, {0xC0000001, 0, 0, 0}, {0x00000200, 0, 0, 128}}},
        {"2-3-1 in a 52-byte header", 16, 52, 3, {0x0003, 0x001C, 0x0020},
         {{0x0001, 85, 0, 0}, {0x0014, 0, 182, 0}, {0x0020, 0, 0, 255}, {0x003F, 255, 255, 255}}},
        {"version 5 masks are not used without bit fields", 32, 124, 0, {0x0000FF, 0x00FF00, 0xFF0000},
         {{0x00112233, 0x11, 0x22, 0x33}}},
        {"a colour without bits reads 0", 16, 40, 3, {0xFF00, 0x00FF, 0},
         {{0xABCD, 0xAB, 0xCD, 0}}},
    };
    // clang-format on
    q9test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool topDown : {false, true}) {
            BmpLayout layout;
            const uint32_t width = uint32_t(c.pixels.size());
            layout.width = int32_t(width);
            layout.height = topDown ? -2 : 2;
            layout.bitCount = c.bits;
            layout.headerSize = c.headerSize;
            layout.compression = c.compression;
            layout.masks = c.masks;
            // Row 0 the pixels, row 1 the same backwards; each padded to 4 bytes.
            for (uint32_t y = 0; y < 2; ++y) {
                std::vector<uint8_t> row;
                for (uint32_t x = 0; x < width; ++x) {
                    // Row 1 is mirrored, so that rows stored or read in the wrong order give
                    // different pixels wherever a case has more than one.
                    const uint32_t v = c.pixels[y ? width - 1 - x : x].stored;
                    for (uint32_t b = 0; b < c.bits / 8u; ++b) row.push_back(uint8_t(v >> (8 * b)));
                }
                // Five 16-bit pixels take 10 bytes and are padded to 12. The padding is not zero,
                // so taking it for a pixel would show.
                row.resize((row.size() + 3) / 4 * 4, 0xEE);
                layout.rows.push_back(row);
            }
            ReadResult read = ReadBytes(dir, BuildBmp(layout));
            ImageHolder image(read.image);
            ASSERT_EQ(read.status, uint32_t(q9::CODEC_OK)) << q9::FailureReason();
            q9::ImageRecord record = q9test::RecordOf(image.get());
            EXPECT_EQ(record.kind, IMAGE_RGB);
            // 32-bit files report the 24-bit depth, as no alpha is kept, while 16-bit files have a
            // depth of their own.
            EXPECT_EQ(q9::codecState.lastReadDepth, uint32_t(c.bits == 16 ? DEPTH_RGB16 : DEPTH_RGB24));
            q9test::RgbPixels rgb = q9test::ToRgb(image.get());
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    const Pixel &p = c.pixels[y ? width - 1 - x : x];
                    const uint8_t *got = &rgb.rgb[(size_t(y) * width + x) * 3];
                    EXPECT_EQ(got[0], p.red) << "x " << x << " y " << y;
                    EXPECT_EQ(got[1], p.green) << "x " << x << " y " << y;
                    EXPECT_EQ(got[2], p.blue) << "x " << x << " y " << y;
                }
        }
    }
}

TEST(BmpRead, MasksThatOverlapAreNotOneRunOrPassThePixelAreRefused) {
    struct Case {
        const char *what;
        uint16_t bits;
        uint32_t headerSize;
        // Red and green share 0x0800 in the first case; 0xF00F is two runs, bits 0 to 3 and 12 to
        // 15; 0x1F0000 starts at bit 16, just past a 16-bit pixel.
        std::vector<uint32_t> masks;
        // The masks take bytes 54 to 65 after a 40-byte header, so an offset of 60 falls inside
        // them. The builder does not move the pixels back: they follow the masks, and only the
        // offset is wrong.
        int64_t pixelOffset;
        uint32_t status;
        const char *reason;
        // clang-format off
    } cases[] = {
        {"red and green overlap", 16, 40, {0xF800, 0x0FE0, 0x001F}, -1, q9::CODEC_BAD_DATA, "overlaps the red mask"},
        {"alpha overlaps blue", 32, 124, {0xFF0000, 0xFF00, 0xFF, 0x000000F0}, -1, q9::CODEC_BAD_DATA,
         "alpha mask 0x000000F0 overlaps the blue"},
        {"red in two runs", 16, 40, {0xF00F, 0x0F00, 0x00F0}, -1, q9::CODEC_BAD_DATA, "not one run of bits"},
        {"blue past 16 bits", 16, 40, {0xF800, 0x07E0, 0x1F0000}, -1, q9::CODEC_BAD_DATA, "outside the 16 bits"},
        {"pixels inside the masks", 16, 40, {0xF800, 0x07E0, 0x001F}, 60, q9::CODEC_BAD_DATA,
         "points inside its bit field masks"},
    };
    // clang-format on
    q9test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpLayout layout = bmptest::Layout(2, 2, c.bits);
        layout.headerSize = c.headerSize;
        layout.compression = 3;
        layout.masks = c.masks;
        layout.pixelOffset = c.pixelOffset;
        layout.rows = Rows(2, c.bits == 16 ? 4 : 8);
        q9::ClearFailureReason();
        ReadResult read = ReadBytes(dir, BuildBmp(layout));
        ImageHolder image(read.image);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.image, 0u);
        EXPECT_NE(std::string(q9::FailureReason()).find(c.reason), std::string::npos) << q9::FailureReason();
    }
}

// The files ImageMagick writes with 16 and 32 bits (BMP3 with a 40-byte
// header, BMP with a version 5 one), alpha dropped, read to its pixels; its
// 4-bit channels shift where the reader scales, so ARGB4444 is checked
// against netpbm, which scales as the reader does.  BMP3 with a 16-bit
// subtype says it has bit fields and stores none (the pixels start right
// after the header): refused as damaged, not guessed at.
TEST(BmpRead, SixteenAndThirtyTwoBitFilesOfImageMagickReadToThePeersPixels) {
    if (!q9test::HaveTool("convert") || !q9test::HaveTool("bmptopnm")) GTEST_SKIP() << "ImageMagick or netpbm missing";
    q9test::TempDir dir;
    q9test::RgbPixels photo;
    photo.width = 61;
    photo.height = 23;
    for (uint32_t y = 0; y < photo.height; ++y)
        for (uint32_t x = 0; x < photo.width; ++x) {
            uint32_t c = q9test::PhotoPixel(x * 4, y * 11);
            photo.rgb.insert(photo.rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    const std::string source = dir.File("photo.ppm");
    ASSERT_TRUE(q9test::WritePpm(source, photo));
    // Alpha rises from 0 at the left edge towards 1 at the right, so it takes many values:
    // blending it in instead of dropping it would give other colours.
    const std::string alpha = "-alpha on -channel A -fx 'i/w' +channel ";
    struct Case {
        // ALPHA at the start is a marker of this test, replaced by the alpha options; what remains
        // ends in the format prefix that the path is joined to.
        const char *options;
        uint32_t bits;
        const char *peer;
    } cases[] = {
        {"-define bmp:subtype=RGB565 BMP:", 16, "convert"},
        {"-define bmp:subtype=RGB555 BMP:", 16, "convert"},
        {"ALPHA-define bmp:subtype=ARGB1555 BMP:", 16, "convert"},
        {"ALPHA-define bmp:subtype=ARGB4444 BMP:", 16, "bmptopnm"},
        {"ALPHA-define bmp3:alpha=true BMP3:", 32, "convert"},
        {"ALPHABMP:", 32, "convert"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        std::string options = c.options;
        if (options.rfind("ALPHA", 0) == 0) options = alpha + options.substr(5);
        const std::string path = dir.File("magick" + std::to_string(index++) + ".bmp");
        // The position after the last space, where the format prefix starts. The quoted path
        // follows the prefix without a space, as ImageMagick takes prefix and file name as one
        // argument.
        const size_t colon = options.rfind(' ') + 1;
        std::string command = "convert " + q9test::ShellQuote(source) + " " + options.substr(0, colon) +
                              options.substr(colon) + q9test::ShellQuote(path);
        ASSERT_EQ(q9test::RunCommand(command + " 2>&1"), 0) << command;
        const std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
        ASSERT_GT(bytes.size(), 30u);
        // The bit count is 14 bytes into the info header, which follows the 14-byte file header;
        // its low byte is therefore byte 28. This confirms that the tool wrote the depth the case
        // is about.
        EXPECT_EQ(uint32_t(bytes[28]), c.bits);
        // The peer decodes the same file, not the source photo, as 16-bit storage has already lost
        // some of the colour. Alpha is switched off in ImageMagick's read to match the reader
        // dropping it.
        q9test::RgbPixels expected =
            std::string(c.peer) == "convert"
                ? q9test::PeerPixels("convert " + q9test::ShellQuote(path) + " -alpha off -depth 8 ppm:-")
                : q9test::PeerPixels("bmptopnm " + q9test::ShellQuote(path) + " 2>/dev/null");
        ASSERT_NE(expected.width, 0u);
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << q9::FailureReason();
        EXPECT_EQ(q9test::FirstDifference(expected, q9test::ToRgb(ours.get())), "");
    }
    const std::string maskless = dir.File("maskless.bmp");
    // The BMP3 prefix gives the 40-byte header, after which the masks would sit between header and
    // pixels; with the pixels at byte 54 the offset points into them.
    ASSERT_EQ(q9test::RunCommand("convert " + q9test::ShellQuote(source) +
                                 " -define bmp:subtype=RGB565 BMP3:" + q9test::ShellQuote(maskless)),
              0);
    q9::ClearFailureReason();
    EXPECT_EQ(q9_ReadImageFile(maskless.c_str()), 0u);
    EXPECT_EQ(q9_GetErrorInfo(), uint32_t(Q9_ERROR_FORMAT));
    EXPECT_NE(std::string(q9::FailureReason()).find("inside its bit field masks"), std::string::npos)
        << q9::FailureReason();
}

}  // namespace
