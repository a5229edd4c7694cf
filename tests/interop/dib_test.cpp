// The DIB calls: copies both ways, the separate header-and-rows import and
// the two converting calls that hand the pixel memory over.
#include <cstring>

#include "core/palettes.h"
#include "core/scope_guards.h"
#include "interop_support.h"
#include "q9test.h"

using namespace q9test;
using interoptest::BlockOf;
using interoptest::Le32;

namespace {

// Copies the whole block as GlobalSize reports it, so spare bytes after the last row are part of
// the result. A block that does not lock records a test failure and gives an empty vector, and the
// caller runs on with that.
std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    q9::LockedBlock<uint8_t> data(block);
    EXPECT_TRUE(data.ok()) << "block " << block << " does not lock";
    if (!data.ok()) return {};
    return std::vector<uint8_t>(data.get(), data.get() + GlobalSize(block));
}

const BITMAPINFO *Bmi(const void *bytes) { return static_cast<const BITMAPINFO *>(bytes); }

// Stores v at offset at, lowest byte first, the byte order of DIB header fields: 3780 (0xEC4) goes
// in as C4 0E 00 00. There is no bounds check, so b must already reach at + 4 bytes.
void PutLe32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A packed DIB as another program would hand it over: header, table, rows as stored.
struct DibHeaderFields {
    // The defaults let a test write only {width, height, bitCount} and get an uncompressed bitmap
    // with a 40-byte header. A negative height marks rows stored top row first. colorsUsed 0
    // stands for the full table of the bit count.
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t colorsUsed = 0;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
};
// Lays out header, table and rows without checking that they agree, which is what lets the refusal
// tests build contradictory bitmaps. A 5 x 2 4-bit bitmap with 16 colours takes 40 + 64 + 8 = 112
// bytes.
std::vector<uint8_t> DibBytes(const DibHeaderFields &fields, const std::vector<RGBQUAD> &table,
                              const std::vector<uint8_t> &rows) {
    // The fields below are written at fixed offsets up to byte 35 whatever headerSize says, so
    // table and rows must bring a 12-byte header to at least 36 bytes in total.
    std::vector<uint8_t> bytes(fields.headerSize + 4 * table.size() + rows.size(), 0);
    PutLe32(bytes, 0, fields.headerSize);
    PutLe32(bytes, 4, uint32_t(fields.width));
    PutLe32(bytes, 8, uint32_t(fields.height));
    bytes[12] = 1;
    bytes[14] = uint8_t(fields.bitCount);
    bytes[15] = uint8_t(fields.bitCount >> 8);
    PutLe32(bytes, 16, fields.compression);
    // The two resolutions differ, so a reader that swapped them would be noticed. They are the
    // values KindImage sets.
    PutLe32(bytes, 24, 3780);
    PutLe32(bytes, 28, 1890);
    PutLe32(bytes, 32, fields.colorsUsed);
    // Written after the fields: with a 12-byte header the table starts at offset 12 and overwrites
    // those stored from there on. Table and rows must not both be empty, or this index lies past
    // the end.
    std::copy(table.begin(), table.end(), reinterpret_cast<RGBQUAD *>(&bytes[fields.headerSize]));
    std::copy(rows.begin(), rows.end(), bytes.begin() + fields.headerSize + 4 * table.size());
    return bytes;
}

// Everything an image holds, to show a failed call left it alone.
struct Snapshot {
    // The record includes the hBits handle, so an image whose pixels were moved to another block
    // counts as changed even when the pixels are equal.
    q9::ImageRecord record;
    std::vector<uint8_t> pixels;
    size_t blockSize;
};
Snapshot SnapshotOf(ImageHandle image) {
    q9::ImageRecord record = RecordOf(image);
    return {record, PixelBytes(image), GlobalSize(record.hBits)};
}
// The record is compared as raw bytes, which takes in the palette, the palette state and the block
// handle along with the sizes.
bool Same(const Snapshot &a, const Snapshot &b) {
    return std::memcmp(&a.record, &b.record, sizeof a.record) == 0 && a.pixels == b.pixels &&
           a.blockSize == b.blockSize;
}

// Gives 0 to 255. The product term keeps one row from being a plain shift of another, so mixed-up
// rows or columns show. At (3, 2) it is 21 + 26 + 6 % 5 = 48.
uint32_t Pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 13 + (x * y) % 5) & 0xFF; }
uint32_t Sixteen(uint32_t x, uint32_t y) { return Pattern(x, y) & 15; }
// Gives 0 or 1; the second term flips the pixels on the diagonal. At (0, 0) both sides are true,
// so the result is 0.
uint32_t Bits(uint32_t x, uint32_t y) { return ((x * 3 + y * 5) % 7 < 3) ^ (x == y); }

// A DIB has no mark for grey or for 16 colours held a byte per pixel, so backKind can differ from
// kind. The tests therefore compare colours and not raw image records.
struct KindCase {
    uint32_t kind;
    uint32_t width;
    uint32_t (*value)(uint32_t, uint32_t);
    uint32_t bitCount;  // of the DIB it goes out as
    uint32_t backKind;  // the kind it comes back as
};
// The widths leave part of each stored row unused: 37 bits take 8 bytes, 13 bytes are padded to
// 16, and 13 RGB pixels take 39 bytes padded to 40.
const KindCase KINDS[] = {
    {IMAGE_BW, 37, Bits, 1, IMAGE_BW},
    {IMAGE_CMAP256, 13, Pattern, 8, IMAGE_CMAP256},
    {IMAGE_RGB, 13, PhotoPixel, 24, IMAGE_RGB},
    {IMAGE_GRAY, 13, Pattern, 8, IMAGE_CMAP256},
    {IMAGE_16COLOR, 13, Sixteen, 8, IMAGE_CMAP256},
};
constexpr uint32_t HEIGHT = 6;

// The caller owns the image. The resolutions are set here so that the tests can look for them in
// the header of the DIB and in the image that is read back.
ImageHandle KindImage(const KindCase &k) {
    ImageHandle image = MakeImage(k.kind, k.width, HEIGHT, k.value);
    q9_SetImageXResolution(image, 3780);
    q9_SetImageYResolution(image, 1890);
    return image;
}

// Checks the header field by field, then reads the DIB back by both copying calls, then makes the
// same bitmap with the converting call. The source image has to stay intact until the end, because
// its pixels and palette are the reference.
TEST(DibCopy, EveryKindRoundTripsWithItsHeaderPaletteAndResolutions) {
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        ImageHolder image(KindImage(k));
        const q9::ImageRecord source = RecordOf(image.get());
        HGLOBAL dib = q9_CopyImageToDIB(image.get(), nullptr);
        ASSERT_NE(dib, 0u);
        const std::vector<uint8_t> bytes = BlockBytes(dib);
        // 256 entries for 8 bits, 2 for 1 bit, none for 24 bits. With none, the palette
        // comparisons below cover zero bytes and pass.
        const uint32_t entries = k.bitCount == 24 ? 0 : 1u << k.bitCount;
        // Stored rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, (312 +
        // 31) / 32 = 10 words, 40 bytes.
        const uint32_t row = (k.width * k.bitCount + 31) / 32 * 4;
        // The copying call leaves 4 spare bytes after the rows. For the 13-wide 8-bit image that
        // makes 40 + 1024 + 96 + 4 = 1164.
        ASSERT_EQ(bytes.size(), 40 + 4 * entries + row * HEIGHT + 4);
        EXPECT_EQ(Le32(bytes, 0), 40u);
        EXPECT_EQ(Le32(bytes, 4), k.width);
        EXPECT_EQ(Le32(bytes, 8), HEIGHT);
        EXPECT_EQ(bytes[12] | bytes[13] << 8, 1);
        EXPECT_EQ(bytes[14] | bytes[15] << 8, int(k.bitCount));
        EXPECT_EQ(Le32(bytes, 16), 0u);
        EXPECT_EQ(Le32(bytes, 20), row * HEIGHT);
        EXPECT_EQ(Le32(bytes, 24), 3780u);
        EXPECT_EQ(Le32(bytes, 28), 1890u);
        EXPECT_EQ(Le32(bytes, 32), entries);
        EXPECT_EQ(Le32(bytes, 36), 0u);
        EXPECT_EQ(std::memcmp(&bytes[40], source.palette, 4 * entries), 0);

        for (int route = 0; route < 2; ++route) {
            SCOPED_TRACE(route ? "header and rows apart" : "block");
            // The lock is held while q9_CopyDIBToImage gets the same handle, which works because
            // locks on a global block are counted. It ends with each pass, so none is left when
            // the block is freed.
            q9::LockedBlock<uint8_t> data(dib);
            ImageHolder back(route ? q9_CopyBmiAndBitsToImage(Bmi(data.get()), data.get() + 40 + 4 * entries, nullptr)
                                   : q9_CopyDIBToImage(dib, nullptr));
            ASSERT_TRUE(back);
            q9::ImageRecord record = RecordOf(back.get());
            EXPECT_EQ(record.kind, k.backKind);
            EXPECT_EQ(record.colorCount, k.bitCount == 1 ? 2u : k.bitCount == 8 ? 256u : 0u);
            EXPECT_EQ(record.paletteState, 0u);
            EXPECT_EQ(record.xResolution, 3780);
            EXPECT_EQ(record.yResolution, 1890);
            EXPECT_EQ(std::memcmp(record.palette, source.palette, 4 * entries), 0);
            // Both sides are turned into RGB first, since a grey or 16-colour source comes back as
            // a 256-colour image.
            EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(image.get())), "");
        }

        // The converting call makes the same bitmap (without the spare bytes)
        // from the image's own block, and the way back gives the pixels again.
        if (k.bitCount != 1) {
            // The converting call takes its image away on success, so it gets a copy and the
            // original stays for the comparisons.
            ImageHandle copy = q9_CopyImage(image.get());
            // The block is compared as a whole further down, header included, so the copy must
            // carry the same resolutions as the source.
            q9_SetImageXResolution(copy, 3780);
            q9_SetImageYResolution(copy, 1890);
            HGLOBAL converted = q9_ConvertImageToDIB(copy, nullptr);
            ASSERT_NE(converted, 0u);
            std::vector<uint8_t> convertedBytes = BlockBytes(converted);
            EXPECT_EQ(convertedBytes, std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
            // On success the image owns the block, which is why converted is not freed separately.
            ImageHolder back(q9_ConvertDIBToImage(converted, nullptr));
            ASSERT_TRUE(back);
            EXPECT_EQ(RecordOf(back.get()).kind, k.backKind);
            EXPECT_EQ(FirstDifference(ToRgb(back.get()), ToRgb(image.get())), "");
        }
        GlobalFree(dib);
    }
}

// Three RGB pixels are 9 bytes, padded to 12. Header, two rows and the 4 spare bytes give 40 + 24
// + 4 = 68.
TEST(DibCopy, RowsGoBottomRowFirstAndAThreeByTwoRgbImageTakes68Bytes) {
    // The six pixels are the multiples 1 to 6 of 0x102030, all different, so a misplaced pixel or
    // row cannot go unnoticed.
    ImageHolder image(MakeImage(IMAGE_RGB, 3, 2, [](uint32_t x, uint32_t y) { return 0x102030u * (1 + x + 3 * y); }));
    HGLOBAL dib = q9_CopyImageToDIB(image.get(), nullptr);
    std::vector<uint8_t> bytes = BlockBytes(dib);
    ASSERT_EQ(bytes.size(), 68u);
    std::vector<uint8_t> pixels = PixelBytes(image.get());  // rows of 12 bytes, top row first
    // Offset 40 is the first stored row and must equal the image's second row, which starts at
    // byte 12. Only the 9 pixel bytes are compared; the 3 padding bytes are left out.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 49),
              std::vector<uint8_t>(pixels.begin() + 12, pixels.begin() + 21));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 52, bytes.begin() + 61),
              std::vector<uint8_t>(pixels.begin(), pixels.begin() + 9));
    GlobalFree(dib);

    // Converted, the first pixel byte (the bottom-left pixel's blue) is at offset 40.
    HGLOBAL converted = q9_ConvertImageToDIB(q9_CopyImage(image.get()), nullptr);
    bytes = BlockBytes(converted);
    // 40 + 24: the converting call adds no spare bytes.
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(Le32(bytes, 0), 40u);
    EXPECT_EQ(bytes[40], pixels[12]);
    EXPECT_EQ(bytes[42], pixels[14]);
    GlobalFree(converted);
}

// With PALETTE_EMPTY the red entries are ignored, and the ramp goes into the DIB and also into the
// source image's own palette. With PALETTE_OWN the red entries go out unchanged. The state itself
// stays as it was in both cases.
TEST(DibCopy, AGreyImageWithoutPaletteGoesOutWithTheRampAndKeepsIt) {
    std::vector<RGBQUAD> red(256, RGBQUAD{0, 0, 200, 0});
    for (uint32_t state : {q9::PALETTE_EMPTY, q9::PALETTE_OWN}) {
        SCOPED_TRACE(state);
        ImageHolder image(MakeImage(IMAGE_GRAY, 8, 3, Pattern, red));
        {
            // The inner scope drops the lock on the record before the library is handed the image.
            q9::LockedBlock<q9::ImageRecord> record(image.get());
            record->paletteState = state;
        }
        HGLOBAL dib = q9_CopyImageToDIB(image.get(), nullptr);
        std::vector<uint8_t> bytes = BlockBytes(dib);
        RGBQUAD ramp[256];
        q9::FillGrayRamp(ramp, 256);
        const void *want = state == q9::PALETTE_EMPTY ? static_cast<const void *>(ramp) : red.data();
        EXPECT_EQ(std::memcmp(&bytes[40], want, 1024), 0);
        q9::ImageRecord after = RecordOf(image.get());
        // The source record is read again after the call: copying out a grey image with an empty
        // palette writes to the source, so this copy is not read-only for the image.
        EXPECT_EQ(std::memcmp(after.palette, want, 1024), 0);
        EXPECT_EQ(after.paletteState, state);
        GlobalFree(dib);
    }
}

// q9_Crop serves as the reference, and each call given the same rectangle must show the same
// pixels, on the way out of an image as well as on the way in from a DIB.
TEST(DibRectangles, AreClippedToTheSourceInEveryCall) {
    // On the 21 x 6 source the second becomes {0, 0, 4, 3} and the third {9, 1, 21, 6}; the last
    // is a single column. Left edges of 3, 9 and 1 fall inside a byte of a 1-bit row, so those
    // bits have to be shifted.
    const RECT rects[] = {{3, 2, 17, 5}, {-5, -5, 4, 3}, {9, 1, 100, 100}, {1, 0, 2, 6}};
    for (const KindCase &k : KINDS) {
        ImageHolder image(MakeImage(k.kind, 21, HEIGHT, k.value));
        HGLOBAL whole = q9_CopyImageToDIB(image.get(), nullptr);
        const std::vector<uint8_t> wholeBytes = BlockBytes(whole);
        for (const RECT &rect : rects) {
            SCOPED_TRACE("kind " + std::to_string(k.kind) + " rect " + std::to_string(rect.left) + "," +
                         std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
                         std::to_string(rect.bottom));
            ImageHolder crop(q9_Crop(image.get(), &rect));
            ASSERT_TRUE(crop);
            const RgbPixels want = ToRgb(crop.get());

            // Image side: a bitmap of just the rectangle.
            HGLOBAL part = q9_CopyImageToDIB(image.get(), &rect);
            ASSERT_NE(part, 0u);
            const std::vector<uint8_t> partBytes = BlockBytes(part);
            EXPECT_EQ(Le32(partBytes, 4), want.width);
            EXPECT_EQ(Le32(partBytes, 8), want.height);
            ImageHolder back(q9_CopyDIBToImage(part, nullptr));
            EXPECT_EQ(FirstDifference(ToRgb(back.get()), want), "");
            if (k.bitCount != 1) {
                // A fresh copy for each rectangle, since the call takes the image it converts.
                HGLOBAL converted = q9_ConvertImageToDIB(q9_CopyImage(image.get()), &rect);
                EXPECT_EQ(BlockBytes(converted), std::vector<uint8_t>(partBytes.begin(), partBytes.end() - 4));
                GlobalFree(converted);
            }
            GlobalFree(part);

            // Bitmap side: the rectangle of the whole bitmap.
            ImageHolder fromWhole(q9_CopyDIBToImage(whole, &rect));
            EXPECT_EQ(FirstDifference(ToRgb(fromWhole.get()), want), "");
            // This call is given no offset to the rows, so the test adds the table to the 40-byte
            // header: 8 bytes for two colours, 1024 for 256, none for 24 bits.
            ImageHolder fromBmi(q9_CopyBmiAndBitsToImage(Bmi(wholeBytes.data()),
                                                         wholeBytes.data() + 40 +
                                                             (k.bitCount == 1   ? 8
                                                              : k.bitCount == 8 ? 1024
                                                                                : 0),
                                                         &rect));
            EXPECT_EQ(FirstDifference(ToRgb(fromBmi.get()), want), "");
            if (k.bitCount != 1) {
                // The block becomes the image's or is released by the call, so each rectangle
                // needs a new one; whole stays for the copying calls.
                ImageHolder converted(q9_ConvertDIBToImage(BlockOf(wholeBytes), &rect));
                EXPECT_EQ(FirstDifference(ToRgb(converted.get()), want), "");
            }
        }
        GlobalFree(whole);
    }
}

TEST(DibRectangles, EmptyOnesAreRefusedByEveryCallAndChangeNothing) {
    // In order: starting at the right edge, which is exclusive; right less than left; zero width;
    // and starting just below the last row.
    const RECT empty[] = {{21, 0, 30, 5}, {5, 5, 2, 8}, {3, 3, 3, 6}, {0, HEIGHT, 5, HEIGHT + 3}};
    ImageHolder image(MakeImage(IMAGE_CMAP256, 21, HEIGHT, Pattern));
    HGLOBAL dib = q9_CopyImageToDIB(image.get(), nullptr);
    const Snapshot before = SnapshotOf(image.get());
    const std::vector<uint8_t> dibBefore = BlockBytes(dib);
    q9::LockedBlock<uint8_t> data(dib);
    for (const RECT &rect : empty) {
        EXPECT_EQ(q9_CopyImageToDIB(image.get(), &rect), 0u);
        // A refused conversion must not take the image or the DIB: both are used again for the
        // next rectangle and compared with their earlier state after the loop.
        EXPECT_EQ(q9_ConvertImageToDIB(image.get(), &rect), 0u);
        EXPECT_EQ(q9_CopyDIBToImage(dib, &rect), 0u);
        // 1064 is the 40-byte header plus 256 table entries of 4 bytes.
        EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(data.get()), data.get() + 1064, &rect), 0u);
        EXPECT_EQ(q9_ConvertDIBToImage(dib, &rect), 0u);
    }
    data.Unlock();
    EXPECT_TRUE(Same(SnapshotOf(image.get()), before));
    EXPECT_EQ(BlockBytes(dib), dibBefore);
    GlobalFree(dib);
}

// Five 4-bit pixels take two and a half bytes, padded to 4, so the low half of the third byte is
// unused. The image holds a byte per pixel, which makes the order of the two halves visible.
TEST(DibNibbles, FourBitRowsGiveTheHighNibbleAsTheLeftPixel) {
    std::vector<RGBQUAD> table(16);
    q9::FillStandard16Palette(table.data());
    // Two stored rows, bottom first: the top row holds 1 2 3 4 5.
    const std::vector<uint8_t> dib = DibBytes({5, 2, 4}, table, {0xAB, 0xCD, 0xE0, 0x00, 0x12, 0x34, 0x50, 0x00});
    // Starts at pixel 1, the low half of the first byte, so the reader cannot simply begin at a
    // whole byte. The top row 1 2 3 4 5 must give 2 3 4 5.
    const RECT oddStart{1, 0, 5, 1};
    struct Route {
        const char *name;
        // Each route returns an image the caller owns and settles its own DIB block. The lambdas
        // refer to dib above, which has to outlive them.
        std::function<ImageHandle(const RECT *)> run;
    } routes[] = {
        {"copy",
         [&](const RECT *r) {
             HGLOBAL b = BlockOf(dib);
             ImageHandle i = q9_CopyDIBToImage(b, r);
             GlobalFree(b);
             return i;
         }},
        {"apart", [&](const RECT *r) { return q9_CopyBmiAndBitsToImage(Bmi(dib.data()), dib.data() + 104, r); }},
        {"convert",
         [&](const RECT *r) {
             HGLOBAL b = BlockOf(dib);
             ImageHandle i = q9_ConvertDIBToImage(b, r);
             // After a failure the block still belongs to the caller; after success it must not be
             // freed here.
             if (!i) GlobalFree(b);
             return i;
         }},
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(route.name);
        ImageHolder image(route.run(nullptr));
        ASSERT_TRUE(image);
        q9::ImageRecord record = RecordOf(image.get());
        EXPECT_EQ(record.kind, IMAGE_16COLOR);
        // One byte per pixel, five rounded up to a multiple of 4. The second row therefore starts
        // at byte 8 in the checks below.
        EXPECT_EQ(record.rowBytes, 8u);
        // The copies keep the allocator's count; the conversion counts the table.
        EXPECT_EQ(record.colorCount, std::string(route.name) == "convert" ? 16u : 256u);
        // Just the 16 entries of the table, 64 bytes, are compared, because the count of the
        // copies says 256.
        EXPECT_EQ(std::memcmp(record.palette, table.data(), 64), 0);
        std::vector<uint8_t> pixels = PixelBytes(image.get());
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 8, pixels.begin() + 13),
                  (std::vector<uint8_t>{10, 11, 12, 13, 14}));
        ImageHolder part(route.run(&oddStart));
        ASSERT_TRUE(part);
        pixels = PixelBytes(part.get());
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{2, 3, 4, 5}));
    }
}

TEST(DibReading, TopDownRowsAndShortColourTablesReadAsTheySay) {
    // The same 3 x 3 8-bit picture stored three ways: bottom-up with a full
    // table, top-down, and bottom-up with a table of only the 3 colours used.
    const std::vector<RGBQUAD> three = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}};
    std::vector<RGBQUAD> full(256, RGBQUAD{0, 0, 0, 0});
    std::copy(three.begin(), three.end(), full.begin());
    // Three pixels and one padding byte per row. The rows differ from one another, so a wrong row
    // order shows.
    const std::vector<uint8_t> top = {0, 1, 2, 0}, middle = {1, 2, 0, 0}, bottom = {2, 2, 1, 0};
    auto rows = [](std::initializer_list<std::vector<uint8_t>> list) {
        std::vector<uint8_t> all;
        for (const auto &row : list) all.insert(all.end(), row.begin(), row.end());
        return all;
    };
    const std::vector<uint8_t> stored[] = {
        DibBytes({3, 3, 8}, full, rows({bottom, middle, top})),
        DibBytes({3, -3, 8}, full, rows({top, middle, bottom})),
        DibBytes({3, 3, 8, 3}, three, rows({bottom, middle, top})),
    };
    const std::vector<uint8_t> want = rows({top, middle, bottom});
    for (const std::vector<uint8_t> &bytes : stored) {
        SCOPED_TRACE(bytes.size());
        // The rows are the last 12 bytes in all three bitmaps, so the offset follows the table:
        // 1076 - 12 = 1064 with 256 colours, 64 - 12 = 52 with three.
        const size_t bits = bytes.size() - 12;
        ImageHolder images[3];
        HGLOBAL block = BlockOf(bytes);
        images[0].Reset(q9_CopyDIBToImage(block, nullptr));
        images[1].Reset(q9_CopyBmiAndBitsToImage(Bmi(bytes.data()), bytes.data() + bits, nullptr));
        // This has to come last: it takes the block that the first call still needed.
        images[2].Reset(q9_ConvertDIBToImage(block, nullptr));
        for (ImageHolder &image : images) {
            ASSERT_TRUE(image);
            EXPECT_EQ(PixelBytes(image.get()), want);
            q9::ImageRecord record = RecordOf(image.get());
            EXPECT_EQ(std::memcmp(record.palette, full.data(), 1024), 0) << "entries past the table are black";
        }
        // A rectangle of the bottom two rows, from the right column on.
        HGLOBAL again = BlockOf(bytes);
        // One column, x = 2, of the rows middle and bottom, whose values there are 0 and 1. A row
        // one pixel wide is padded to 4 bytes, so the second value is at pixels[4]. The top-down
        // bitmap must give the same, though its rows are found in the other direction.
        RECT rect{2, 1, 3, 3};
        ImageHolder part(q9_CopyDIBToImage(again, &rect));
        std::vector<uint8_t> pixels = PixelBytes(part.get());
        EXPECT_EQ(pixels[0], 0);
        EXPECT_EQ(pixels[4], 1);
        GlobalFree(again);
    }
}

// A refusal must also leave the caller's block byte for byte as it was and still the caller's to
// free, which holds for the converting call too.
TEST(DibReading, UnsupportedDepthsCompressionAndHeadersAreRefusedByEveryCall) {
    const std::vector<uint8_t> rows(64, 0x11);
    const DibHeaderFields refused[] = {
        {4, 4, 16},          {4, 4, 32},
        {4, 4, 2},           {4, 4, 0},
        {4, 4, 8, 0, 1},     {4, 4, 16, 0, 3},
        {4, 4, 24, 0, 4},                           // RLE8, bit fields, JPEG
        {4, 4, 8, 0, 0, 12}, {4, 4, 8, 0, 0, 200},  // core and unknown headers
        {-4, 4, 8},          {4, 0, 8},
        {4, 4, 8, 257},      {4, 4, 4, 300},  // more colours than any table holds
    };
    for (const DibHeaderFields &fields : refused) {
        SCOPED_TRACE("bits " + std::to_string(fields.bitCount) + " compression " + std::to_string(fields.compression) +
                     " header " + std::to_string(fields.headerSize));
        const std::vector<uint8_t> bytes = DibBytes(fields, std::vector<RGBQUAD>(16), rows);
        HGLOBAL block = BlockOf(bytes);
        EXPECT_EQ(q9_CopyDIBToImage(block, nullptr), 0u);
        // The rows are passed from their own vector, so here the verdict rests on the header
        // alone.
        EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(bytes.data()), rows.data(), nullptr), 0u);
        EXPECT_EQ(q9_ConvertDIBToImage(block, nullptr), 0u);
        EXPECT_EQ(BlockBytes(block), bytes);
        GlobalFree(block);
    }
    // 1-bit bitmaps copy, and do not convert.
    HGLOBAL bilevel = BlockOf(DibBytes({4, 4, 1}, {{0, 0, 0, 0}, {255, 255, 255, 0}}, rows));
    ImageHolder copied(q9_CopyDIBToImage(bilevel, nullptr));
    EXPECT_TRUE(copied);
    // Refused, so the block is still the test's and is freed next.
    EXPECT_EQ(q9_ConvertDIBToImage(bilevel, nullptr), 0u);
    GlobalFree(bilevel);
    ImageHolder image(MakeImage(IMAGE_BW, 9, 3, Bits));
    EXPECT_EQ(q9_ConvertImageToDIB(image.get(), nullptr), 0u);
    char reason[200];
    // Read straight after the refused call, before another library call can replace the reason.
    q9_GetErrorReason(reason, sizeof reason);
    EXPECT_STREQ(reason, "a 1-bit image cannot be converted in place; copy it instead");
    // The refused image is still alive and answers with its width.
    EXPECT_GT(q9_GetImageWidth(image.get()), 0u);
}

// Sizes must be worked out without wrapping at 32 bits: 0x40000000 x 0x40000000 bytes is 2^60,
// whose low 32 bits are 0 and would look as if it fitted. A height of INT32_MIN has no positive
// counterpart in 32 bits, so it cannot just be negated.
TEST(DibReading, BlocksTooSmallAndSizesPastThirtyTwoBitsAreRefused) {
    // One byte short of its last row.
    std::vector<uint8_t> bytes = DibBytes({5, 3, 24}, {}, std::vector<uint8_t>(48, 7));
    // The row is 15 pixel bytes and one padding byte, so the byte removed is padding. The block
    // must hold the full padded rows, 40 + 48 bytes, and not just the pixels.
    bytes.pop_back();
    HGLOBAL shortBlock = BlockOf(bytes);
    EXPECT_EQ(q9_CopyDIBToImage(shortBlock, nullptr), 0u);
    EXPECT_EQ(q9_ConvertDIBToImage(shortBlock, nullptr), 0u);
    EXPECT_EQ(BlockBytes(shortBlock), bytes);
    GlobalFree(shortBlock);

    // Headers whose rows would pass 4 GB, or a block by far, or that fit no image.
    // clang-format off
    const DibHeaderFields huge[] = {{0x7FFFFFFF, 0x7FFFFFFF, 24}, {0x7FFFFFFF, 1, 24}, {0x7FFFFFFF, INT32_MIN, 8},
                            {1, INT32_MIN, 1}, {0x40000000, 0x40000000, 8}};
    // clang-format on
    for (const DibHeaderFields &fields : huge) {
        SCOPED_TRACE(std::to_string(fields.width) + " x " + std::to_string(fields.height));
        // The table is complete for the bit count, so what does not fit is the rows: 64 bytes are
        // there, against gigabytes announced.
        std::vector<uint8_t> header =
            DibBytes(fields, std::vector<RGBQUAD>(fields.bitCount == 24 ? 0 : 1u << fields.bitCount),
                     std::vector<uint8_t>(64, 0));
        HGLOBAL block = BlockOf(header);
        EXPECT_EQ(q9_CopyDIBToImage(block, nullptr), 0u);
        EXPECT_EQ(q9_ConvertDIBToImage(block, nullptr), 0u);
        GlobalFree(block);
    }
    // Header and rows apart come without a size: what fits no image is still refused cleanly.
    std::vector<uint8_t> header = DibBytes({0x7FFFFFFF, 0x7FFFFFFF, 1}, {{0, 0, 0, 0}, {255, 255, 255, 0}}, {});
    uint8_t row[16] = {};
    EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(header.data()), row, nullptr), 0u);
    // A small rectangle does not help: height is positive, so the top row is stored last, about
    // 2^31 rows of 2^28 bytes past the pointer. The call must refuse before it works out an
    // address from that.
    RECT corner{0, 0, 8, 1};
    EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(header.data()), row, &corner), 0u) << "its rows would take 2^59 bytes";
}

// Handles of four sorts go to each call that takes one: null, never allocated, already freed, and
// a live block of the wrong size. They must give 0 and must not free or resize the live one.
TEST(DibHandles, ForgedFreedNullAndForeignHandlesGiveZero) {
    HGLOBAL freed = GlobalAlloc(GHND, 2000);
    GlobalFree(freed);
    HGLOBAL foreign = GlobalAlloc(GHND, 24);  // too small for a record or a header
    for (HGLOBAL handle : {HGLOBAL(0), HGLOBAL(0x12345678u), freed, foreign}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(q9_CopyImageToDIB(handle, nullptr), 0u);
        EXPECT_EQ(q9_ConvertImageToDIB(handle, nullptr), 0u);
        EXPECT_EQ(q9_CopyDIBToImage(handle, nullptr), 0u);
        EXPECT_EQ(q9_ConvertDIBToImage(handle, nullptr), 0u);
    }
    EXPECT_EQ(GlobalSize(foreign), 24u);
    GlobalFree(foreign);
    // Sets the first byte to 40 and the rest to zero, so the size field reads as 40.
    uint8_t header[40] = {40};
    EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(nullptr), header, nullptr), 0u);
    EXPECT_EQ(q9_CopyBmiAndBitsToImage(Bmi(header), nullptr, nullptr), 0u);

    // A record whose fields do not describe its block is not read.
    ImageHolder image(MakeImage(IMAGE_RGB, 4, 4, PhotoPixel));
    // The first two widths times 24 bits do not fit in 32 bits; 0x80000000 even wraps to 0. Width
    // 5 with height 400 multiplies without trouble, but asks for 16 * 400 = 6400 bytes, far more
    // than a 4 x 4 image has.
    for (uint32_t width : {0x80000000u, 0xFFFFFFFFu, 5u}) {
        const Snapshot before = SnapshotOf(image.get());
        {
            q9::LockedBlock<q9::ImageRecord> record(image.get());
            record->width = width;
            record->height = width == 5 ? 400 : 4;
        }
        EXPECT_EQ(q9_CopyImageToDIB(image.get(), nullptr), 0u);
        EXPECT_EQ(q9_ConvertImageToDIB(image.get(), nullptr), 0u);
        // The true sizes go back before the comparison, so that another change made by the refused
        // calls would stand out. The lock is dropped by hand because SnapshotOf reads the image
        // next.
        q9::LockedBlock<q9::ImageRecord> record(image.get());
        record->width = 4;
        record->height = 4;
        record.Unlock();
        EXPECT_TRUE(Same(SnapshotOf(image.get()), before));
    }
}

// Follows one block through its owners: the image's pixel buffer, then the DIB, then the buffer of
// a new image, with the same handle throughout.
TEST(DibOwnership, TheConvertingCallsHandTheirBlockOver) {
    // Image to DIB: the pixel block is the DIB now, the image handle is gone.
    ImageHandle image = MakeImage(IMAGE_CMAP256, 7, 5, Pattern);
    // Noted beforehand, since the image record can no longer be read after the conversion.
    const HGLOBAL pixels = RecordOf(image).hBits;
    HGLOBAL dib = q9_ConvertImageToDIB(image, nullptr);
    EXPECT_EQ(dib, pixels);
    EXPECT_EQ(GlobalFlags(image), GMEM_INVALID_HANDLE);
    EXPECT_EQ(q9_GetImageWidth(image), 0u);

    // DIB to image: the block is the image's pixel buffer, freed with the image.
    ImageHandle back = q9_ConvertDIBToImage(dib, nullptr);
    ASSERT_NE(back, 0u);
    EXPECT_EQ(RecordOf(back).hBits, dib);
    // Rows of 7 pixels padded to 8, five of them, and 4 spare bytes. The block has shrunk: header
    // and colour table are no longer in it.
    EXPECT_EQ(GlobalSize(dib), 8u * 5 + 4);
    q9_DestroyImage(back);
    EXPECT_EQ(GlobalFlags(dib), GMEM_INVALID_HANDLE);

    // Rows that widen, or a part: the DIB goes once the image has its rows.
    std::vector<RGBQUAD> table(16);
    const RECT corner{0, 0, 1, 1};
    // Null widens the whole bitmap from half a byte to a byte per pixel; the corner takes a single
    // pixel. Neither can keep the rows as stored, yet the caller loses the DIB all the same.
    for (const RECT *rect : {static_cast<const RECT *>(nullptr), &corner}) {
        HGLOBAL nibbles = BlockOf(DibBytes({3, 2, 4}, table, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}));
        ImageHandle widened = q9_ConvertDIBToImage(nibbles, rect);
        ASSERT_NE(widened, 0u);
        EXPECT_EQ(GlobalFlags(nibbles), GMEM_INVALID_HANDLE);
        q9_DestroyImage(widened);
    }
}

// Sweeps a call under failed allocations and locks.  prepare() makes what
// the call consumes (with no fault armed); call() runs it with the fault
// armed and returns whether it succeeded; check(ok) judges the result.
void SweepCall(const std::function<void()> &prepare, const std::function<bool()> &call,
               const std::function<void(bool)> &check) {
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK}) {
        SCOPED_TRACE(kind == Q9WIN_FAULT_ALLOC ? "allocations" : "locks");
        // Counts the runs: run n makes the nth operation of this kind fail, so the fault moves one
        // step further through the call each time.
        DWORD n = 0;
        int fired = SweepFaults(kind, [&] {
            ++n;
            // Disarms whatever the sweep has set, so that prepare() cannot use up the fault;
            // arming again afterwards makes n count from the start of call().
            q9win_FailNth(kind, 0);
            prepare();
            q9win_FailNth(kind, n);
            bool ok = call();
            // Disarmed for the checks; whether the fault fired stays known to the sweep.
            q9win_FailNth(kind, 0);
            // No fault means n has passed the last such operation in the call, so nothing excuses
            // a failure. When the fault did fire, either result is accepted here and check(ok)
            // judges it.
            if (!q9win_FaultFired()) {
                EXPECT_TRUE(ok) << "failed with no fault, operation " << n;
            }
            check(ok);
        });
        // If no fault ever fired, the sweep would have tested nothing.
        EXPECT_GT(fired, 0);
    }
}

TEST(DibFaults, EveryCallGivesZeroAndLeavesItsSourceOrSucceedsWhole) {
    for (const KindCase &k : KINDS) {
        SCOPED_TRACE("kind " + std::to_string(k.kind));
        ImageHolder image(KindImage(k));
        const Snapshot before = SnapshotOf(image.get());
        HGLOBAL reference = q9_CopyImageToDIB(image.get(), nullptr);
        const std::vector<uint8_t> dibBytes = BlockBytes(reference);
        GlobalFree(reference);
        const RgbPixels pixels = ToRgb(image.get());
        const RECT rect{1, 1, 9, 5};
        // Shared by the lambdas below: prepare and call store into them, and check compares and
        // releases what it finds, so nothing is carried from one run to the next.
        HGLOBAL dib = 0;
        ImageHandle result = 0;
        ImageHandle source = 0;

        // The results are compared in full just for the whole image, since dibBytes and pixels
        // describe that; with the rectangle the sweep looks at success, failure and ownership.
        for (const RECT *r : {static_cast<const RECT *>(nullptr), &rect}) {
            SweepCall([] {}, [&] { return (dib = q9_CopyImageToDIB(image.get(), r)) != 0; },
                      [&](bool ok) {
                          if (ok && !r) {
                              EXPECT_EQ(BlockBytes(dib), dibBytes);
                          }
                          if (!ok) {
                              EXPECT_TRUE(Same(SnapshotOf(image.get()), before));
                          }
                          GlobalFree(dib);
                      });
            SweepCall([&] { dib = BlockOf(dibBytes); }, [&] { return (result = q9_CopyDIBToImage(dib, r)) != 0; },
                      [&](bool ok) {
                          if (ok && !r) {
                              EXPECT_EQ(FirstDifference(ToRgb(result), pixels), "");
                          }
                          // Checked after success as well as failure, because a copying call must
                          // not touch its source in either case.
                          EXPECT_EQ(BlockBytes(dib), dibBytes);
                          q9_DestroyImage(result);
                          GlobalFree(dib);
                      });
            SweepCall([] {},
                      [&] {
                          // Where the rows start: 40 for 24 bits, 1064 for 8 bits, 48 for 1 bit.
                          const size_t bits = k.bitCount == 24 ? 40 : 40 + 4 * (1u << k.bitCount);
                          return (result = q9_CopyBmiAndBitsToImage(Bmi(dibBytes.data()), dibBytes.data() + bits, r)) !=
                                 0;
                      },
                      [&](bool ok) {
                          if (ok && !r) {
                              EXPECT_EQ(FirstDifference(ToRgb(result), pixels), "");
                          }
                          q9_DestroyImage(result);
                      });
            // The converting calls refuse 1-bit bitmaps, so a run without a fault would fail and
            // the sweep would report it.
            if (k.bitCount == 1) continue;
            Snapshot sourceBefore;
            SweepCall(
                [&] {
                    source = q9_CopyImage(image.get());
                    // Taken anew in each run, because each copy has its own handles and the
                    // snapshot compares those too.
                    sourceBefore = SnapshotOf(source);
                },
                [&] { return (dib = q9_ConvertImageToDIB(source, r)) != 0; },
                [&](bool ok) {
                    // The result decides who owns what: after success the image handle is dead and
                    // the DIB is freed here; after failure the image must be unchanged and is
                    // destroyed here.
                    if (ok) {
                        if (!r) {
                            EXPECT_EQ(BlockBytes(dib), std::vector<uint8_t>(dibBytes.begin(), dibBytes.end() - 4));
                        }
                        EXPECT_EQ(GlobalFlags(source), GMEM_INVALID_HANDLE);
                        GlobalFree(dib);
                    } else {
                        EXPECT_TRUE(Same(SnapshotOf(source), sourceBefore)) << "the caller's image changed";
                        q9_DestroyImage(source);
                    }
                });
            SweepCall([&] { dib = BlockOf(dibBytes); }, [&] { return (result = q9_ConvertDIBToImage(dib, r)) != 0; },
                      [&](bool ok) {
                          // After success the block belongs to result and goes with it, so dib is
                          // freed only on the failure side.
                          if (ok) {
                              if (!r) {
                                  EXPECT_EQ(FirstDifference(ToRgb(result), pixels), "");
                              }
                              q9_DestroyImage(result);
                          } else {
                              EXPECT_EQ(BlockBytes(dib), dibBytes) << "the caller's block changed";
                              GlobalFree(dib);
                          }
                      });
        }
    }
}

}  // namespace
