// The TIFF container, built byte by byte: tags, palettes, resolutions, strips,
// and hostile structure that must end in its documented status.
#include <zlib.h>

#include <cstring>
#include <functional>

#include "core/last_error.h"
#include "core/palettes.h"
#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_read.h"
#include "formats/tiff/tiff_rows.h"
#include "formats/tiff/tiff_tags.h"
#include "q9test.h"

using namespace q9test;
using namespace q9::tiff;

namespace {

// Builds small TIFF and BigTIFF files in memory, feeds them to the image reader through a memory
// file, and checks pixels, palettes, resolutions, status and refusal reason. TiffBuilder collects
// data blocks and directory entries, and Build joins them into one byte vector. GreyImage supplies
// the plain good file that many tests start from and then damage, either through the builder's
// entries or in the finished bytes. ReadBytes runs the reader and copies the outcome into a
// ReadResult, so checks do not depend on the image handle. Two tests change process-wide settings,
// the grey response rule and the predictor width, and put the old value back when done.
constexpr uint16_t SHORT = TYPE_SHORT, LONG = TYPE_LONG, RATIONAL = TYPE_RATIONAL, LONG8 = TYPE_LONG8;

// A TIFF file under construction: data blocks first, then the directory.
// A BigTIFF file has 8-byte counts and values in its entries.
class TiffBuilder {
public:
    // The constructor writes the header at once, so the first data block lands at offset 8 in a
    // classic file and at 16 in a BigTIFF one. Some tests rely on those numbers directly, such as
    // the strip at offset 8 of the hostile cases. The directory offset stays zero here because the
    // directory goes after data that has not been added yet.
    explicit TiffBuilder(bool bigEndian = false, bool bigTiff = false) : big_(bigEndian), bigTiff_(bigTiff) {
        bytes_ = {uint8_t(big_ ? 'M' : 'I'), uint8_t(big_ ? 'M' : 'I')};
        if (bigTiff_) {
            Put16(43);
            Put16(8);
            Put16(0);
            Put32(0);  // directory offset, patched by Build
            Put32(0);
        } else {
            Put16(42);
            Put32(0);  // directory offset, patched by Build
        }
    }
    // Appends data and returns its offset.
    uint32_t Data(const std::vector<uint8_t> &data) {
        // The offset is taken before the bytes are appended, so it is where this block starts. It
        // counts from the start of the TIFF, not from any file the TIFF is later placed in.
        uint32_t offset = uint32_t(bytes_.size());
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        // One zero byte pads an odd block so that the next block, and the directory after the last
        // one, start on an even offset. The padding is not part of the block: a byte count tag
        // must use the size of the data itself, 7 for a 7-byte strip that takes up 8.
        if (bytes_.size() % 2) bytes_.push_back(0);
        return offset;
    }
    // Writes the values in the file's byte order, for arrays too long to stand in the entry
    // itself. The returned offset is then passed as the value of the tag.
    uint32_t Shorts(const std::vector<uint16_t> &values) {
        std::vector<uint8_t> data;
        for (uint16_t v : values) {
            data.push_back(uint8_t(big_ ? v >> 8 : v));
            data.push_back(uint8_t(big_ ? v : v >> 8));
        }
        return Data(data);
    }
    uint32_t Longs(const std::vector<uint32_t> &values) {
        std::vector<uint8_t> data;
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
        return Data(data);
    }
    // A SHORT with count 1 is stored in the entry's first two bytes.
    TiffBuilder &Tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        // The value is either the tag's value or the offset of its data, and Build picks how to
        // write it from type and count alone. The caller must pass the matching one: a LONG with
        // count 1 takes the number itself, a LONG with count 2 in a classic file takes an offset
        // from Longs. A tag added twice stays twice, which the repeated width case uses.
        entries_.push_back({tag, type, count, value});
        return *this;
    }
    // An entry placed before all others.
    TiffBuilder &TagFirst(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        // Order matters because Build writes entries as they stand. Putting fillers in front
        // pushes the entries that describe the image to the far end of the directory.
        entries_.insert(entries_.begin(), {tag, type, count, value});
        return *this;
    }
    TiffBuilder &Remove(uint16_t tag) {
        // The index steps back as the entry is erased, so the loop's increment comes back to the
        // same slot, which now holds the next entry. At index 0 the unsigned value wraps round and
        // the increment returns it to 0. Repeated entries of the tag therefore go too, and a tag
        // that is absent changes nothing.
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].tag == tag) entries_.erase(entries_.begin() + long(i--));
        return *this;
    }
    TiffBuilder &Set(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        // The replacement goes to the end of the directory, not to the place of the old entry.
        // Calls such as Shorts inside a chain of Set calls are harmless in any order of
        // evaluation, since they append to the data and Set touches the entries.
        return Remove(tag).Tag(tag, type, count, value);
    }
    // Works on a copy of the data, so a builder can be built, changed and built again. The
    // directory follows the last data block, and the header's zero offset is patched to point at
    // it.
    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> out = bytes_;
        uint32_t ifd = uint32_t(out.size());
        if (bigTiff_) {
            // The BigTIFF directory offset is the 8-byte field at 8 to 15, and the low 32 bits are
            // patched. They are the first half in little-endian order, at 8, and the second half
            // in big-endian order, at 12. The other half stays zero from the constructor.
            Patch32(out, big_ ? 12 : 8, ifd);
            Append64(out, entries_.size());
            for (const Entry &e : entries_) {
                Append16(out, e.tag);
                Append16(out, e.type);
                Append64(out, e.count);
                // The value first, as wide as its type; an offset is 8 bytes.
                const bool inlineShort = e.type == SHORT && e.count <= 4, inlineLong = e.type == LONG && e.count <= 2;
                // Only the first value of an inline array can be given; the others are written as
                // zero. The value and its padding fill the 8-byte field from its start, which is
                // where a big-endian reader looks for a SHORT as well.
                if (inlineShort) {
                    Append16(out, uint16_t(e.value));
                    Append16(out, 0);
                    Append32(out, 0);
                } else if (inlineLong) {
                    Append32(out, e.value);
                    Append32(out, 0);
                } else {
                    // Reached by offsets to data outside the entry, and also by a single LONG8,
                    // whose value fills the field by itself.
                    Append64(out, e.value);
                }
            }
            Append64(out, 0);
            return out;
        }
        // In a classic file the directory offset is the 4-byte field right after the byte order
        // mark and the number 42.
        Patch32(out, 4, ifd);
        // Entries stay in the order given: the reader does not rely on sorted tags.
        Append16(out, uint16_t(entries_.size()));
        for (const Entry &e : entries_) {
            Append16(out, e.tag);
            Append16(out, e.type);
            Append32(out, e.count);
            // A SHORT must sit in the first two bytes of the 4-byte field. Written as a 32-bit
            // number in a big-endian file, a width of 13 would be the bytes 00 00 00 0D, and a
            // reader taking the first two would see 0. With count 2 the second value is zero, so a
            // subsampling entry given as 3 means 3 and 0.
            if (e.type == SHORT && e.count <= 2) {
                Append16(out, uint16_t(e.value));
                Append16(out, 0);
            } else {
                Append32(out, e.value);
            }
        }
        // A next-directory offset of zero marks this directory as the last one, so the file has
        // one page.
        Append32(out, 0);
        return out;
    }
    bool big() const { return big_; }
    // BigTIFF strip tables use 8-byte numbers. The values come in as 32 bits, which suffices for
    // files built in memory, and the upper half is written as zero.
    uint32_t Long8s(const std::vector<uint32_t> &values) {
        std::vector<uint8_t> data;
        for (uint32_t v : values) Append64(data, v);
        return Data(data);
    }

private:
    // One directory entry before it is encoded. Byte order and field width are applied by Build,
    // so the same entry serves classic and BigTIFF files.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    void Put16(uint16_t v) { Append16(bytes_, v); }
    void Put32(uint32_t v) { Append32(bytes_, v); }
    void Append16(std::vector<uint8_t> &out, uint16_t v) const {
        out.push_back(uint8_t(big_ ? v >> 8 : v));
        out.push_back(uint8_t(big_ ? v : v >> 8));
    }
    // Shifts each byte out in file order: 0x01020304 becomes 01 02 03 04 in a big-endian file,
    // with shifts of 24, 16, 8 and 0, and 04 03 02 01 in a little-endian one.
    void Append32(std::vector<uint8_t> &out, uint32_t v) const {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
    }
    // Both the order of the two 32-bit halves and the order of bytes inside each half follow the
    // byte order. Append32 handles the second, so the halves are swapped here.
    void Append64(std::vector<uint8_t> &out, uint64_t v) const {
        if (big_) {
            Append32(out, uint32_t(v >> 32));
            Append32(out, uint32_t(v));
        } else {
            Append32(out, uint32_t(v));
            Append32(out, uint32_t(v >> 32));
        }
    }
    // Overwrites four bytes that must already exist in the vector; it does not make it grow.
    void Patch32(std::vector<uint8_t> &out, size_t at, uint32_t v) const {
        for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i));
    }
    bool big_;
    bool bigTiff_;
    // Header and data blocks, without the directory. Offsets handed out earlier stay right because
    // bytes are added at the end and never moved.
    std::vector<uint8_t> bytes_;
    std::vector<Entry> entries_;
};

// An 8-bit grey image of width x height, value (x * 16 + y) & 255, stored
// uncompressed in strips of rowsPerStrip rows, placed in the file last strip first.
TiffBuilder GreyImage(uint32_t width, uint32_t height, uint32_t rowsPerStrip, bool big = false, bool bigTiff = false) {
    TiffBuilder b(big, bigTiff);
    // Rounds up so that a last strip with fewer rows still counts: 7 rows at 3 a strip give (7 +
    // 2) / 3 = 3 strips, of 3, 3 and 1 rows.
    uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint32_t> offsets(strips), counts(strips);
    // The test is made before the decrement, so the body sees strips - 1 down to 0 and the
    // unsigned counter ends the loop without running below zero. The tables are still indexed by
    // strip number, so offsets[0] is the top strip although its data is last in the file. A reader
    // that ran on from one strip to the next would show the rows in the wrong order.
    for (uint32_t s = strips; s-- > 0;) {
        std::vector<uint8_t> data;
        // The check against the height ends the last strip early when the rows do not divide
        // evenly, and its byte count shrinks with it.
        for (uint32_t y = s * rowsPerStrip; y < height && y < (s + 1) * rowsPerStrip; ++y)
            for (uint32_t x = 0; x < width; ++x) data.push_back(uint8_t(x * 16 + y));
        offsets[s] = b.Data(data);
        counts[s] = uint32_t(data.size());
    }
    b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, width)
        .Tag(TAG_IMAGE_LENGTH, SHORT, 1, height)
        .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 8)
        .Tag(TAG_COMPRESSION, SHORT, 1, COMPRESSION_NONE);
    b.Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_BLACK_IS_ZERO)
        .Tag(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 1)
        .Tag(TAG_ROWS_PER_STRIP, SHORT, 1, rowsPerStrip);
    // A single offset or count stands in the entry itself. Passing the offset of a one-element
    // array instead would make the reader take the array's place in the file for the strip's.
    if (strips == 1) {
        b.Tag(TAG_STRIP_OFFSETS, LONG, 1, offsets[0]).Tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, counts[0]);
    } else if (bigTiff) {
        b.Tag(TAG_STRIP_OFFSETS, LONG8, strips, b.Long8s(offsets))
            .Tag(TAG_STRIP_BYTE_COUNTS, LONG8, strips, b.Long8s(counts));
    } else {
        b.Tag(TAG_STRIP_OFFSETS, LONG, strips, b.Longs(offsets))
            .Tag(TAG_STRIP_BYTE_COUNTS, LONG, strips, b.Longs(counts));
    }
    return b;
}

// Must stay in step with the formula in GreyImage. The value wraps at 256, so pixels are told
// apart by it as long as both x and y are below 16, as in the images checked with it here.
uint8_t GreyValue(uint32_t x, uint32_t y) { return uint8_t(x * 16 + y); }

// Holds copies of the record and the pixels, so a test can inspect them after the image itself has
// been released. After a refusal the record stays zeroed and the pixels empty; tests that look at
// pixels check ok first.
struct ReadResult {
    uint32_t status = 0;
    std::string reason;  // why the reader refused the file
    q9::ImageRecord record{};
    std::vector<uint8_t> pixels;
    bool ok() const { return status == q9::CODEC_OK; }
};

// Reads bytes through a memory file with the TIFF format code.
ReadResult ReadBytes(const std::vector<uint8_t> &bytes) {
    ReadResult result;
    HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
    // The reason is kept outside the call, so it is cleared first. Otherwise a successful read
    // could appear to carry the reason of the case before it.
    q9::ClearFailureReason();
    // The format code is given, so the bytes go to the TIFF reader even when their header is
    // damaged; detection could turn such a file away before the reader saw it.
    ImageHolder image(q9_ReadEmbeddedImageFile(nullptr, file, 0, FORMAT_TIF));
    result.status = q9::codecState.codecStatus;
    result.reason = q9::FailureReason();
    // The caller owns the file handle. Closing it must still succeed here, which shows the reader
    // did not close it, on success or on failure.
    EXPECT_TRUE(CloseHandle(file));
    // An image must come back exactly when the status is OK. An image with a failure status, or no
    // image with an OK one, fails the test for whichever file was being read.
    EXPECT_EQ(bool(image), result.ok()) << "status " << result.status;
    if (image) {
        result.record = RecordOf(image.get());
        result.pixels = PixelBytes(image.get());
    }
    return result;
}

// For images of one byte per pixel, with x and y inside the image. Rows are found by the record's
// row size, not by the width, since rows are padded: a row of 13 pixels takes 16 bytes.
uint8_t PixelAt(const ReadResult &r, uint32_t x, uint32_t y) { return r.pixels[size_t(y) * r.record.rowBytes + x]; }

TEST(TiffReadStructure, StripsAreReadFromTheirOwnOffsetsInEitherByteOrderClassicOrBig) {
    for (bool bigTiff : {false, true})
        for (bool big : {false, true})
            for (uint32_t rowsPerStrip : {1u, 3u, 7u}) {
                SCOPED_TRACE(std::string(big ? "MM" : "II") + (bigTiff ? " BigTIFF" : "") + " rows per strip " +
                             std::to_string(rowsPerStrip));
                // Seven rows give seven strips, three strips with a short last one, or one strip
                // whose offset stands in the entry. The strips lie in reverse in the file, so the
                // full pixel comparison proves that the offsets were followed.
                ReadResult r = ReadBytes(GreyImage(13, 7, rowsPerStrip, big, bigTiff).Build());
                ASSERT_TRUE(r.ok()) << r.reason;
                EXPECT_EQ(r.record.width, 13u);
                EXPECT_EQ(r.record.height, 7u);
                EXPECT_EQ(r.record.rowBytes, 16u);
                EXPECT_EQ(r.record.kind, IMAGE_GRAY);
                for (uint32_t y = 0; y < 7; ++y)
                    for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(PixelAt(r, x, y), GreyValue(x, y)) << x << "," << y;
            }
}

// Offsets inside the file count from where the TIFF starts; the caller's handle stays open.
TEST(TiffReadStructure, ATiffInsideALargerFileIsReadAtItsOffset) {
    for (bool bigTiff : {false, true}) {
        SCOPED_TRACE(bigTiff ? "BigTIFF" : "TIFF");
        // The filler in front is neither zero nor a TIFF header, so an offset counted from the
        // start of the larger file would land in 0x5A bytes or in the wrong part of the TIFF.
        std::vector<uint8_t> file(1000, 0x5A);
        std::vector<uint8_t> tiff = GreyImage(6, 5, 2, true, bigTiff).Build();
        file.insert(file.end(), tiff.begin(), tiff.end());
        HANDLE handle = q9win_CreateMemoryFile(file.data(), DWORD(file.size()));
        // Two reads from one handle, first with the format named and then with it detected. The
        // second can work only if the first left the handle open and does not depend on where the
        // file position was left.
        for (uint32_t format : {uint32_t(FORMAT_TIF), uint32_t(FORMAT_DETECT)}) {
            ImageHolder image(q9_ReadEmbeddedImageFile(nullptr, handle, 1000, format));
            ASSERT_TRUE(image) << "status " << q9::codecState.codecStatus;
            std::vector<uint8_t> pixels = PixelBytes(image.get());
            // Row 4 of the image, at 8 bytes a row because 6 pixels are padded to 8. It is the
            // lone row of the third strip, the one stored first in the file.
            EXPECT_EQ(pixels[4 * 8 + 5], GreyValue(5, 4));
        }
        EXPECT_TRUE(CloseHandle(handle));
    }
}

TEST(TiffReadStructure, OneStripIsReadWholeWhateverRowsPerStripSays) {
    TiffBuilder b = GreyImage(5, 6, 6);
    // Two rows a strip would call for three strips for the six rows, but there is one offset. The
    // last pixel of the last row is checked since it would be lost if the reader took two rows
    // from the strip and stopped.
    b.Set(TAG_ROWS_PER_STRIP, SHORT, 1, 2);
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r, 4, 5), GreyValue(4, 5));
}

// PackBits strips stored in reverse order: each one is decoded from its own offset.
TEST(TiffReadStructure, PackBitsStripsNeedNotFollowOneAnother) {
    TiffBuilder b;
    // Two strips of two 4-pixel rows: a literal run and a repeat in each.
    std::vector<uint8_t> second = {0x03, 50, 51, 52, 53, 0xFD, 60};  // row 2 literal, row 3 four times 60
    // A control byte n up to 127 is followed by n + 1 literal bytes, so 0x03 introduces four. One
    // above 128 repeats the next byte 257 - n times, so 0xFD, which is 253, gives four.
    std::vector<uint8_t> first = {0xFD, 10, 0x03, 20, 21, 22, 23};   // row 0 four times 10, row 1 literal
    uint32_t secondOffset = b.Data(second);
    b.Data({0xAA, 0xBB, 0xCC, 0xDD});  // unrelated bytes between the strips
    uint32_t firstOffset = b.Data(first);
    b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 4)
        .Tag(TAG_IMAGE_LENGTH, SHORT, 1, 4)
        .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 8)
        .Tag(TAG_COMPRESSION, SHORT, 1, COMPRESSION_PACKBITS);
    b.Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_BLACK_IS_ZERO).Tag(TAG_ROWS_PER_STRIP, SHORT, 1, 2);
    // The first table entry belongs to the top strip, whose data is last in the file. Reading
    // straight on after the strip at the lower offset would run into the unrelated bytes. The
    // counts are 7 although each strip was padded to 8.
    b.Tag(TAG_STRIP_OFFSETS, LONG, 2, b.Longs({firstOffset, secondOffset}))
        .Tag(TAG_STRIP_BYTE_COUNTS, LONG, 2, b.Longs({7, 7}));
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok());
    const uint8_t expected[4][4] = {{10, 10, 10, 10}, {20, 21, 22, 23}, {50, 51, 52, 53}, {60, 60, 60, 60}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(r, x, y), expected[y][x]) << x << "," << y;
}

TEST(TiffReadStructure, ResolutionsInEveryUnit) {
    // Expected values are whole pixels per metre for inches and centimetres, and the bare quotient
    // for unit 1. Unit 0 gives the same as inches. 601/2 expects 11830, which fits rounding the
    // product to 23661 and then dividing without rounding; 7/2 likewise gives 3. A denominator of
    // 0 counts as 1, so 9/0 gives 9.
    struct Case {
        uint32_t unit, numerator, denominator;
        int32_t expected;
    } cases[] = {
        {2, 300, 1, 11811}, {0, 300, 1, 11811},   {2, 72, 1, 2835},  // 72 x 39.37 = 2834.64
        {2, 601, 2, 11830},                                          // 601 x 39.37 = 23661.37, / 2
        {3, 100, 1, 10000}, {3, 1181, 10, 11810}, {1, 7, 2, 3},     {1, 9, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("unit " + std::to_string(c.unit) + " " + std::to_string(c.numerator) + "/" +
                     std::to_string(c.denominator));
        EXPECT_EQ(q9::TiffResolution(c.numerator, c.denominator, c.unit), c.expected);
        for (bool big : {false, true}) {
            TiffBuilder b = GreyImage(3, 2, 2, big);
            uint32_t x = b.Longs({c.numerator, c.denominator});
            // The vertical resolution is twice the horizontal one, so a reader that mixed up the
            // two tags or used one for both would be caught.
            uint32_t y = b.Longs({c.numerator * 2, c.denominator});
            b.Tag(TAG_X_RESOLUTION, RATIONAL, 1, x)
                .Tag(TAG_Y_RESOLUTION, RATIONAL, 1, y)
                .Tag(TAG_RESOLUTION_UNIT, SHORT, 1, c.unit);
            ReadResult r = ReadBytes(b.Build());
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.record.xResolution, c.expected);
            EXPECT_EQ(r.record.yResolution, q9::TiffResolution(c.numerator * 2, c.denominator, c.unit));
        }
    }
}

TEST(TiffReadStructure, GreyPalettesFollowPhotometricAndResponseCurve) {
    // 4-bit grey, two pixels per byte: values 0..15 across a 16-pixel row.
    auto fourBit = [](uint32_t photometric, bool big) {
        // Compression, samples per pixel and rows per strip are left out on purpose of this small
        // file, so each read here also relies on the reader's defaults for them. The high nibble
        // is the left pixel: 0x01 holds pixels 0 and 1.
        TiffBuilder b(big);
        uint32_t data = b.Data({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
        b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 16)
            .Tag(TAG_IMAGE_LENGTH, SHORT, 1, 1)
            .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 4)
            .Tag(TAG_PHOTOMETRIC, SHORT, 1, photometric);
        b.Tag(TAG_STRIP_OFFSETS, LONG, 1, data).Tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, 8);
        return b;
    };
    for (uint32_t photometric : {0u, 1u}) {
        ReadResult r = ReadBytes(fourBit(photometric, false).Build());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_TIF << 8 | DEPTH_GRAY4));
        EXPECT_EQ(r.record.colorCount, 256u);
        // Without a curve a 4-bit value is moved to the high nibble, so 5 is stored as 80, and it
        // is looked up in a palette of 256 levels.
        for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(r, x, 0), x * 16);
        // Steps of 51 visit 0, 51, 102, 153, 204 and 255, so both ends are checked. White-is-zero
        // shows in the palette, which runs from 255 down, while the pixels are the same for both
        // photometric values.
        for (uint32_t i = 0; i < 256; i += 51) {
            uint8_t level = uint8_t(photometric == 1 ? i : 255 - i);
            EXPECT_EQ(r.record.palette[i].rgbRed, level);
            EXPECT_EQ(r.record.palette[i].rgbBlue, level);
        }
    }
    // With a curve (unit 3: thousandths of density) the pixels are the nibbles
    // themselves and the palette comes from the curve under the density rule.
    std::vector<uint16_t> curve;
    // Entries run from 0 to 2250 thousandths, which are densities of 0 to 2.25. That is steep
    // enough for the linear rule to reach its floor: 255 - 127 x 2.25 is below zero.
    for (uint32_t i = 0; i < 16; ++i) curve.push_back(uint16_t(i * 150));
    // The rule is a setting of the process, not of one read. The call returns the value it
    // replaces, which is put back after the loops so that later tests see the rule they would have
    // seen without this one.
    int32_t previousRule = q9_SetTIFFOptions(3, 1);
    for (int32_t rule : {1, 0})
        for (bool big : {false, true})
            for (uint32_t photometric : {0u, 1u}) {
                SCOPED_TRACE("rule " + std::to_string(rule) + (big ? " MM" : " II") + " photometric " +
                             std::to_string(photometric));
                q9_SetTIFFOptions(3, rule);
                TiffBuilder b = fourBit(photometric, big);
                b.Tag(TAG_GRAY_RESPONSE_UNIT, SHORT, 1, 3).Tag(TAG_GRAY_RESPONSE_CURVE, SHORT, 16, b.Shorts(curve));
                ReadResult r = ReadBytes(b.Build());
                ASSERT_TRUE(r.ok());
                for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(r, x, 0), x);
                for (uint32_t i = 0; i < 16; ++i) {
                    // For white-is-zero the curve is taken from its far end: palette entry 0 comes
                    // from curve[15] and entry 15 from curve[0].
                    uint32_t from = photometric == 0 ? 15 - i : i;
                    EXPECT_EQ(r.record.palette[i].rgbGreen, q9::GrayResponseLevel(curve[from], 1000, rule)) << i;
                }
            }
    q9_SetTIFFOptions(3, previousRule);
    // The two rules: 255 x 10^-d, and 255 - 127 d.
    EXPECT_EQ(q9::GrayResponseLevel(0, 100, 1), 255);
    // Fractions are cut, not rounded: 255 x 0.501 is about 127.8 and gives 127, and a density of 1
    // gives 25.5 and so 25.
    EXPECT_EQ(q9::GrayResponseLevel(30, 100, 1), 127);  // 10^-0.3 = 0.501
    EXPECT_EQ(q9::GrayResponseLevel(100, 100, 1), 25);
    EXPECT_EQ(q9::GrayResponseLevel(100, 100, 0), 128);
    // A density of 3 would come to 255 - 381 under the linear rule, so the level is held at 0.
    EXPECT_EQ(q9::GrayResponseLevel(300, 100, 0), 0);
    // A rule number of 7 behaves like 0. With 5 tenths the logarithmic rule would give about 80,
    // so 192 can come only from the linear one.
    EXPECT_EQ(q9::GrayResponseLevel(5, 10, 7), 192);  // 255 - 63
}

TEST(TiffReadStructure, SixteenColourMapGivesTheFirstSixteenPaletteEntries) {
    TiffBuilder b;
    uint32_t data = b.Data({0x0F, 0x1E});
    // A colour map lists the reds, then the greens, then the blues, 16 of each for a 4-bit image,
    // and not one triple per colour.
    std::vector<uint16_t> map(48);
    for (uint32_t i = 0; i < 16; ++i) {
        // The low byte of red is 0xFF so that rounding would show: entry 1 is 0x10FF and must give
        // 16, where rounding to the nearest level would give 17.
        map[i] = uint16_t(i * 0x1000 + 0xFF);        // red: the high byte counts
        map[16 + i] = uint16_t(0xFF00 - i * 0x100);  // green
        map[32 + i] = uint16_t(i * 0x0800);          // blue
    }
    b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 4)
        .Tag(TAG_IMAGE_LENGTH, SHORT, 1, 1)
        .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 4)
        .Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_PALETTE);
    b.Tag(TAG_STRIP_OFFSETS, LONG, 1, data)
        .Tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, 2)
        .Tag(TAG_COLOR_MAP, SHORT, 48, b.Shorts(map));
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.record.kind, IMAGE_CMAP256);
    EXPECT_EQ(r.record.colorCount, 256u);
    // The nibbles of 0x0F and 0x1E as they are. Palette pixels are not shifted to the high nibble
    // as 4-bit grey is, because they index the 16 entries taken from the map.
    const uint8_t pixels[4] = {0, 15, 1, 14};
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(r, x, 0), pixels[x]);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(r.record.palette[i].rgbRed, i * 16);
        EXPECT_EQ(r.record.palette[i].rgbGreen, 255 - i);
        EXPECT_EQ(r.record.palette[i].rgbBlue, i * 8);
    }
}

TEST(TiffReadStructure, NoImageWidthGivesAZeroWidthImage) {
    TiffBuilder b = GreyImage(4, 3, 3);
    // A missing width is not refused: the read succeeds with width 0, and the height still comes
    // from its own tag. Code that uses the record must therefore cope with an image without
    // columns.
    b.Remove(TAG_IMAGE_WIDTH);
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.record.width, 0u);
    EXPECT_EQ(r.record.height, 3u);
}

// A directory longer than 65535 bytes: 5469 entries, the image's own last, are all read.
TEST(TiffReadStructure, DirectoriesLargerThanSixteenBitsOfBytesAreReadWhole) {
    TiffBuilder b = GreyImage(4, 2, 2);
    // With the nine entries of the image this makes 5469, or 65628 bytes. A size kept in 16 bits
    // would wrap to 92 bytes, which is seven fillers and none of the entries that matter. The
    // filler numbers differ from one another because a repeated tag can get a file refused.
    for (uint32_t i = 0; i < 5460; ++i) b.TagFirst(uint16_t(40000 + i), SHORT, 1, 0);
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r, 3, 1), GreyValue(3, 1));
}

// Hostile and unsupported structure: each ends in its status, says why,
// and nothing outside a block is touched (the sanitizers watch every case).
TEST(TiffReadStructure, HostileAndUnsupportedStructureEndsInItsStatus) {
    using Mutation = std::function<void(TiffBuilder &)>;
    // The mutation gets a fresh good image and changes its entries; status is what the read must
    // then report. A null reason leaves the text unchecked.
    struct Case {
        const char *name;
        Mutation mutate;
        uint32_t status;
        const char *reason = nullptr;  // a part of the reason given
    };
    // Three sizes of two bytes each do not fit the 4-byte value field, so they go into a data
    // block. The strip keeps its 64 grey bytes, since these cases are decided by the tags.
    auto rgb = [](TiffBuilder &b, uint32_t bits) {
        const uint16_t n = uint16_t(bits);
        b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_RGB)
            .Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 3)
            .Set(TAG_BITS_PER_SAMPLE, SHORT, 3, b.Shorts({n, n, n}));
    };
    auto inks = [](TiffBuilder &b) {
        b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_SEPARATED)
            .Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 4)
            .Set(TAG_BITS_PER_SAMPLE, SHORT, 4, b.Shorts({8, 8, 8, 8}));
    };
    auto ycbcr = [](TiffBuilder &b) {
        b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_YCBCR)
            .Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 3)
            .Set(TAG_BITS_PER_SAMPLE, SHORT, 3, b.Shorts({8, 8, 8}));
    };
    // 16 x 4 pixels in tiles of w x h: the tile tags in place of the strip tags.
    auto tiles = [](TiffBuilder &b, uint32_t w, uint32_t h, uint32_t offsets, uint32_t counts) {
        // The strip tags must go, or the file would describe two layouts at once. A count of 0
        // leaves out the offsets or byte counts tag, and a count of 1 puts the number in the
        // entry. Several tiles would share offset 8 and 64 bytes, the data of the original strip,
        // because these cases test the numbers and not the pixels.
        b.Remove(TAG_STRIP_OFFSETS)
            .Remove(TAG_STRIP_BYTE_COUNTS)
            .Remove(TAG_ROWS_PER_STRIP)
            .Tag(TAG_TILE_WIDTH, LONG, 1, w)
            .Tag(TAG_TILE_LENGTH, LONG, 1, h);
        std::vector<uint32_t> at(offsets, 8), bytes(counts, 64);
        if (offsets) b.Tag(TAG_TILE_OFFSETS, LONG, offsets, offsets == 1 ? 8 : b.Longs(at));
        if (counts) b.Tag(TAG_TILE_BYTE_COUNTS, LONG, counts, counts == 1 ? 64 : b.Longs(bytes));
    };
    // The base image is 16 x 4 grey with one strip of 64 bytes at offset 8. The first cases harm
    // just the strip's place, length or coding, and the read still succeeds. Harm to the tables or
    // tags that describe the image is refused. The tile width of 65552 is 4097 x 16, so it meets
    // the multiple-of-16 rule and is turned down for its size.
    const Case cases[] = {
        {"strip offset beyond the file", [](TiffBuilder &b) { b.Set(TAG_STRIP_OFFSETS, LONG, 1, 0x7FFFFF00); },
         q9::CODEC_OK},
        {"strip byte count beyond the file",
         [](TiffBuilder &b) {
             // PackBits makes the byte count matter, as the coded length cannot be worked out from
             // the rows. A count close to 4 GB must neither be allocated on trust nor overflow
             // when added to an offset; the read uses what the file holds.
             b.Set(TAG_STRIP_BYTE_COUNTS, LONG, 1, 0xFFFFFFF0).Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_PACKBITS);
         },
         q9::CODEC_OK},
        {"zero-length LZW strip",
         [](TiffBuilder &b) {
             b.Set(TAG_STRIP_BYTE_COUNTS, LONG, 1, 0).Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_LZW);
         },
         q9::CODEC_OK},
        {"zero-length Deflate strip",
         [](TiffBuilder &b) {
             b.Set(TAG_STRIP_BYTE_COUNTS, LONG, 1, 0).Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_ADOBE_DEFLATE);
         },
         q9::CODEC_OK},
        {"Deflate strip of garbage", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_DEFLATE); },
         q9::CODEC_OK},
        {"more strips than rows",
         [](TiffBuilder &b) {
             // 5000 strips of one row for an image of four rows: the surplus entries are ignored.
             // Each strip also gives 8 bytes for a row of 16, and that too leaves the read
             // successful.
             std::vector<uint32_t> many(5000, 8);
             b.Set(TAG_STRIP_OFFSETS, LONG, 5000, b.Longs(many))
                 .Set(TAG_STRIP_BYTE_COUNTS, LONG, 5000, b.Longs(many))
                 .Set(TAG_ROWS_PER_STRIP, SHORT, 1, 1);
         },
         q9::CODEC_OK},
        {"strip arrays beyond the file", [](TiffBuilder &b) { b.Set(TAG_STRIP_OFFSETS, LONG, 40, 0x10000); },
         q9::CODEC_BAD_DATA, "strip offsets"},
        {"no strips", [](TiffBuilder &b) { b.Remove(TAG_STRIP_OFFSETS); }, q9::CODEC_BAD_DATA, "no strips"},
        {"repeated width", [](TiffBuilder &b) { b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 9); }, q9::CODEC_BAD_DATA, "twice"},
        {"width beyond 16 bits", [](TiffBuilder &b) { b.Set(TAG_IMAGE_WIDTH, LONG, 1, 70000); }, q9::CODEC_UNSUPPORTED,
         "70000 x 4"},
        {"height beyond 16 bits", [](TiffBuilder &b) { b.Set(TAG_IMAGE_LENGTH, LONG, 1, 65536); },
         q9::CODEC_UNSUPPORTED},
        {"photometric 4", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, 4); }, q9::CODEC_UNSUPPORTED,
         "photometric interpretation 4"},
        {"inks of one sample", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_SEPARATED); },
         q9::CODEC_UNSUPPORTED, "CMYK"},
        {"inks other than CMYK", [&](TiffBuilder &b) { inks(b), b.Tag(TAG_INK_SET, SHORT, 1, 2); },
         q9::CODEC_UNSUPPORTED, "ink set 2"},
        {"inks in planes", [&](TiffBuilder &b) { inks(b), b.Tag(TAG_PLANAR_CONFIGURATION, SHORT, 1, 2); },
         q9::CODEC_UNSUPPORTED, "planes"},
        {"L*a*b*", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_CIELAB); }, q9::CODEC_UNSUPPORTED,
         "L*a*b*"},
        {"ITU L*a*b*", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_ITULAB); },
         q9::CODEC_UNSUPPORTED, "L*a*b*"},
        {"grey of 3 bits", [](TiffBuilder &b) { b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 3); }, q9::CODEC_BAD_FORMAT,
         "3 bits"},
        {"grey of 32 bits", [](TiffBuilder &b) { b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 32); }, q9::CODEC_BAD_FORMAT,
         "32 bits"},
        {"floating-point grey",
         [](TiffBuilder &b) { b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 32).Tag(TAG_SAMPLE_FORMAT, SHORT, 1, 3); },
         q9::CODEC_UNSUPPORTED, "floating-point"},
        {"2-bit grey with extra samples",
         [](TiffBuilder &b) { b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 2).Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 2); },
         q9::CODEC_UNSUPPORTED, "2 samples"},
        {"grey response unit 6", [](TiffBuilder &b) { b.Tag(TAG_GRAY_RESPONSE_UNIT, SHORT, 1, 6); },
         q9::CODEC_BAD_FORMAT},
        {"response curve beyond the file", [](TiffBuilder &b) { b.Tag(TAG_GRAY_RESPONSE_CURVE, SHORT, 256, 0x100000); },
         q9::CODEC_BAD_DATA},
        {"response curve of 70000 values beyond the file",
         [](TiffBuilder &b) { b.Tag(TAG_GRAY_RESPONSE_CURVE, SHORT, 70000, 8); }, q9::CODEC_BAD_DATA},
        {"palette without a colour map", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_PALETTE); },
         q9::CODEC_NO_PALETTE, "colour map"},
        {"colour map of the wrong count",
         [](TiffBuilder &b) {
             // The image has 8 bits a sample, which calls for 3 x 256 = 768 values. A map of 48
             // belongs to a 4-bit image and would leave most pixel values without a colour.
             b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_PALETTE)
                 .Tag(TAG_COLOR_MAP, SHORT, 3 * 16, b.Shorts(std::vector<uint16_t>(48)));
         },
         q9::CODEC_NO_PALETTE},
        {"colour map beyond the file",
         [](TiffBuilder &b) {
             // The count of 768 is right here, so the offset past the end is what makes the
             // palette unusable.
             b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_PALETTE).Tag(TAG_COLOR_MAP, SHORT, 768, 0x100000);
         },
         q9::CODEC_NO_PALETTE},
        {"palette of two samples",
         [](TiffBuilder &b) {
             b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_PALETTE).Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 2);
         },
         q9::CODEC_UNSUPPORTED},
        {"RGB of 32 bits", [&](TiffBuilder &b) { rgb(b, 32); }, q9::CODEC_UNSUPPORTED, "32 bits"},
        {"RGB of 4 bits", [&](TiffBuilder &b) { rgb(b, 4); }, q9::CODEC_UNSUPPORTED, "4 bits"},
        {"RGB of mixed sizes",
         [](TiffBuilder &b) {
             b.Set(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_RGB)
                 .Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 3)
                 .Set(TAG_BITS_PER_SAMPLE, SHORT, 3, b.Shorts({8, 8, 16}));
         },
         q9::CODEC_UNSUPPORTED},
        {"RGB of two samples", [&](TiffBuilder &b) { rgb(b, 8), b.Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 2); },
         q9::CODEC_UNSUPPORTED},
        {"100 samples a pixel", [](TiffBuilder &b) { b.Set(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 100); },
         q9::CODEC_UNSUPPORTED, "100 samples"},
        {"YCbCr of 16 bits",
         [&](TiffBuilder &b) {
             ycbcr(b), b.Set(TAG_BITS_PER_SAMPLE, SHORT, 3, b.Shorts({16, 16, 16}));
         },
         q9::CODEC_UNSUPPORTED},
        {"YCbCr subsampled 3 across", [&](TiffBuilder &b) { ycbcr(b), b.Tag(TAG_YCBCR_SUBSAMPLING, SHORT, 2, 3); },
         q9::CODEC_UNSUPPORTED, "subsampling"},
        {"YCbCr with the predictor", [&](TiffBuilder &b) { ycbcr(b), b.Tag(TAG_PREDICTOR, SHORT, 1, 2); },
         q9::CODEC_UNSUPPORTED, "predictor"},
        {"YCbCr strips of an odd number of rows",
         [&](TiffBuilder &b) {
             // No subsampling tag is given, so the TIFF default of 2 by 2 applies and a strip of
             // one row cannot hold a whole block. Four strips are listed for the four rows, so the
             // strip count is in order and the odd row number is what gets refused.
             ycbcr(b);
             b.Set(TAG_ROWS_PER_STRIP, SHORT, 1, 1)
                 .Set(TAG_STRIP_OFFSETS, LONG, 4, b.Longs({8, 8, 8, 8}))
                 .Set(TAG_STRIP_BYTE_COUNTS, LONG, 4, b.Longs({8, 8, 8, 8}));
         },
         q9::CODEC_BAD_DATA, "multiple of the subsampling"},
        {"YCbCr without green",
         [&](TiffBuilder &b) {
             // The three fractions are 1/2, 0/1 and 1/2. Green is found by dividing by its own
             // weight, so a weight of zero has no answer and must be refused before any pixel is
             // converted.
             ycbcr(b), b.Tag(TAG_YCBCR_COEFFICIENTS, RATIONAL, 3, b.Longs({1, 2, 0, 1, 1, 2}));
         },
         q9::CODEC_BAD_DATA, "green"},
        {"JPEG compression", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_JPEG); },
         q9::CODEC_UNSUPPORTED, "JPEG"},
        {"old-style JPEG compression",
         [&](TiffBuilder &b) { ycbcr(b), b.Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_OLD_JPEG); },
         q9::CODEC_UNSUPPORTED, "JPEG"},
        // Compressions and colour models are named; a number without a name stays a number.
        {"compression 34712", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 34712); }, q9::CODEC_UNSUPPORTED,
         "TIFF with JPEG 2000 compression (34712) is not supported"},
        {"LZMA", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 34925); }, q9::CODEC_UNSUPPORTED,
         "TIFF with LZMA compression (34925) is not supported"},
        {"ZSTD", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 50000); }, q9::CODEC_UNSUPPORTED,
         "TIFF with ZSTD compression (50000) is not supported"},
        {"WebP", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 50001); }, q9::CODEC_UNSUPPORTED,
         "TIFF with WebP compression (50001) is not supported"},
        {"ThunderScan", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 32809); }, q9::CODEC_UNSUPPORTED,
         "TIFF with ThunderScan compression (32809) is not supported"},
        {"compression 12345", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, LONG, 1, 12345); }, q9::CODEC_UNSUPPORTED,
         "TIFF with compression 12345 is not supported"},
        {"LogL", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, 32844); }, q9::CODEC_UNSUPPORTED,
         "TIFF in the LogL colour model (photometric interpretation 32844) is not supported"},
        {"LogLuv", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, 32845); }, q9::CODEC_UNSUPPORTED,
         "TIFF in the LogLuv colour model (photometric interpretation 32845) is not supported"},
        {"photometric 12345", [](TiffBuilder &b) { b.Set(TAG_PHOTOMETRIC, SHORT, 1, 12345); }, q9::CODEC_UNSUPPORTED,
         "TIFF with photometric interpretation 12345 is not supported"},
        {"Group 4 grey", [](TiffBuilder &b) { b.Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_GROUP4); },
         q9::CODEC_UNSUPPORTED},
        {"two-dimensional Group 3",
         [](TiffBuilder &b) {
             b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 1)
                 .Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_GROUP3)
                 .Tag(TAG_T4_OPTIONS, LONG, 1, 1);
         },
         q9::CODEC_UNSUPPORTED, "two-dimensional"},
        {"Group 3 data that is no Group 3 code",
         // the single strip sits at offset 8; from offset 9 it starts 0x10 0x20
         [](TiffBuilder &b) {
             // The grey bytes at offset 8 are 0x00 0x10, whose first twelve bits are eleven zeros
             // and a one, the end-of-line code of Group 3. Starting at offset 9 skips that, so
             // that decoding fails on the very first row as the reason demands.
             b.Set(TAG_BITS_PER_SAMPLE, SHORT, 1, 1)
                 .Set(TAG_COMPRESSION, SHORT, 1, COMPRESSION_GROUP3)
                 .Set(TAG_STRIP_OFFSETS, LONG, 1, 9);
         },
         q9::CODEC_BAD_DATA, "Group 3 data that cannot be decoded in row 0"},
        {"tiles", [&](TiffBuilder &b) { tiles(b, 16, 16, 1, 1); }, q9::CODEC_OK},
        {"tiles 17 across", [&](TiffBuilder &b) { tiles(b, 17, 16, 1, 1); }, q9::CODEC_BAD_DATA, "multiple of 16"},
        {"tiles 8 down", [&](TiffBuilder &b) { tiles(b, 16, 8, 1, 1); }, q9::CODEC_BAD_DATA, "multiple of 16"},
        {"tiles without a length", [&](TiffBuilder &b) { tiles(b, 16, 0, 1, 1); }, q9::CODEC_BAD_DATA},
        {"tiles of 65552 pixels", [&](TiffBuilder &b) { tiles(b, 65552, 16, 1, 1); }, q9::CODEC_UNSUPPORTED},
        {"more tiles than the image has", [&](TiffBuilder &b) { tiles(b, 16, 16, 2, 2); }, q9::CODEC_BAD_DATA,
         "2 tile offsets for an image of 1 tiles"},
        {"fewer tiles than the image has", [&](TiffBuilder &b) { tiles(b, 16, 16, 0, 1); }, q9::CODEC_BAD_DATA,
         "tile offsets"},
        {"tile byte counts missing", [&](TiffBuilder &b) { tiles(b, 16, 16, 1, 0); }, q9::CODEC_BAD_DATA,
         "tile byte counts"},
        {"tile offsets beyond the file",
         [&](TiffBuilder &b) {
             // Widening the image to 32 makes two tiles, so the two offsets agree with the layout,
             // but their array lies past the end of the file. The check of the array has to come
             // before any tile is looked up.
             tiles(b, 16, 16, 1, 1), b.Set(TAG_IMAGE_WIDTH, SHORT, 1, 32).Set(TAG_TILE_OFFSETS, LONG, 2, 0x100000);
         },
         q9::CODEC_BAD_DATA, "past the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that one mutation cannot leak into the next.
        TiffBuilder b = GreyImage(16, 4, 4);
        c.mutate(b);
        ReadResult r = ReadBytes(b.Build());
        EXPECT_EQ(r.status, c.status);
        if (c.reason) {
            // The reason is searched for as a part of the full text, so wording around it may
            // change without breaking the case.
            EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        }
    }
}

// Only the first SamplesPerPixel BitsPerSample values describe samples:
// some writers list a fourth for RGB.
TEST(TiffReadStructure, RgbWhoseBitsPerSampleListsFourValuesIsRead) {
    TiffBuilder b;
    uint32_t data = b.Data({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    // The fourth size is 1, which would make the sizes mixed if it were looked at, and mixed sizes
    // are refused. With three samples per pixel the reader must stop after the third.
    b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 2)
        .Tag(TAG_IMAGE_LENGTH, SHORT, 1, 2)
        .Tag(TAG_BITS_PER_SAMPLE, SHORT, 4, b.Shorts({8, 8, 8, 1}))
        .Tag(TAG_COMPRESSION, SHORT, 1, COMPRESSION_NONE);
    b.Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_RGB)
        .Tag(TAG_SAMPLES_PER_PIXEL, SHORT, 1, 3)
        .Tag(TAG_STRIP_OFFSETS, LONG, 1, data)
        .Tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, 12);
    ReadResult r = ReadBytes(b.Build());
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(r.record.kind, IMAGE_RGB);
    // Blue, green, red in the image; red, green, blue in the file.
    const uint8_t row0[] = {30, 20, 10, 60, 50, 40}, row1[] = {90, 80, 70, 120, 110, 100};
    // Six bytes a row are padded in the image, so the second row is found by the record's row size
    // and not at byte 6.
    EXPECT_TRUE(std::equal(row0, row0 + 6, r.pixels.begin()));
    EXPECT_TRUE(std::equal(row1, row1 + 6, r.pixels.begin() + r.record.rowBytes));
}

// BigTIFF's own ways to be broken, and offsets that lead out of the file.
TEST(TiffReadStructure, BrokenBigTiffHeadersDirectoriesAndOffsets) {
    const std::vector<uint8_t> good = GreyImage(4, 6, 2, false, true).Build();
    // Shows that the unharmed file reads, so that each failure below comes from its mutation.
    ASSERT_TRUE(ReadBytes(good).ok());
    // In this file bytes 4 and 5 hold the offset size and bytes 8 to 15 the directory offset.
    // Setting byte 12 to 1 and byte 8 to 16 makes the directory offset 4 GB + 16, which cut to 32
    // bits would be 16 and inside the file. The entry count case sets byte 5 of the count, far
    // beyond 32 bits, so the size of the directory must be computed without wrapping.
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> mutate;
        uint32_t status;
        const char *reason;
    } cases[] = {
        {"offsets of 4 bytes", [](std::vector<uint8_t> &f) { f[4] = 4; }, q9::CODEC_BAD_DATA, "offsets of 4 bytes"},
        {"header cut short", [](std::vector<uint8_t> &f) { f.resize(12); }, q9::CODEC_SEEK_FAILED,
         "ends inside the BigTIFF header"},
        {"directory beyond the file", [](std::vector<uint8_t> &f) { f[13] = 1; }, q9::CODEC_BAD_DATA,
         "directory lies outside the file"},
        {"directory beyond 4 GB", [](std::vector<uint8_t> &f) { f[8] = 16, f[12] = 1; }, q9::CODEC_BAD_DATA,
         "directory lies outside the file"},
        {"entry count past the file",
         [](std::vector<uint8_t> &f) { f[f[8] | f[9] << 8 | f[10] << 16] = 0xFF, f[f[8] + 5u] = 1; },
         q9::CODEC_SHORT_READ, "ends inside the TIFF directory"},
        {"a strip past the end of the file",
         [](std::vector<uint8_t> &f) {
             // The first strip offset (LONG8) sits at the start of the offsets array,
             // which follows the three strips' data.
             const size_t at = 16 + 3 * 8;
             // Adds 0x10 x 2^40 to the first strip's offset and leaves its low 32 bits as they
             // were. A reader that kept 32 bits would find the right strip and miss the damage, so
             // the case shows that the full offset is tested.
             f[at + 5] = 0x10;
         },
         q9::CODEC_BAD_DATA, "a strip starts past the end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = good;
        c.mutate(file);
        ReadResult r = ReadBytes(file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
}

TEST(TiffReadStructure, BrokenHeadersAndDirectories) {
    std::vector<uint8_t> good = GreyImage(4, 2, 2).Build();
    // The good file has 8 bytes of pixels, its directory at 16 and 130 bytes in all. Magic number
    // 43 announces BigTIFF, but then bytes 4 and 5 hold 16, the low half of the directory offset,
    // where the offset size 8 belongs. Cutting 20 bytes takes the final offset, the last entry and
    // a part of the one before it.
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> mutate;
        uint32_t status;
    } cases[] = {
        {"byte order", [](std::vector<uint8_t> &f) { f[0] = f[1] = 'X'; }, q9::CODEC_BAD_DATA},
        {"magic number", [](std::vector<uint8_t> &f) { f[2] = 43; }, q9::CODEC_BAD_DATA},
        {"directory beyond the file", [](std::vector<uint8_t> &f) { f[7] = 0x40; }, q9::CODEC_BAD_DATA},
        {"header cut short", [](std::vector<uint8_t> &f) { f.resize(6); }, q9::CODEC_SEEK_FAILED},
        {"directory cut short", [](std::vector<uint8_t> &f) { f.resize(f.size() - 20); }, q9::CODEC_SHORT_READ},
        {"entry count overflowing the file",
         [](std::vector<uint8_t> &f) {
             uint32_t ifd = f[4] | f[5] << 8 | f[6] << 16 | uint32_t(f[7]) << 24;
             // 65535 entries of 12 bytes would need 786420 bytes, far more than the file has.
             f[ifd] = f[ifd + 1] = 0xFF;
         },
         q9::CODEC_SHORT_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = good;
        c.mutate(file);
        EXPECT_EQ(ReadBytes(file).status, c.status);
    }
}

// LZW codes beyond the table and CCITT rows longer than the width end their
// strip; the rows before them are kept and nothing is written past a row.
// Coded data that makes no sense fails the read, with its reason; data
// that merely ends leaves the rows it does not reach white.
TEST(TiffReadStructure, CorruptCodedDataFailsTheRead) {
    // A page of 8 x 2 pixels, so each row is one byte and the coded data in the cases can be
    // worked out by hand. White is zero, so a row that was not reached and stays zero is white.
    auto bilevel = [](uint32_t compression, const std::vector<uint8_t> &data) {
        TiffBuilder b;
        uint32_t offset = b.Data(data);
        b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, 8)
            .Tag(TAG_IMAGE_LENGTH, SHORT, 1, 2)
            .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 1)
            .Tag(TAG_COMPRESSION, SHORT, 1, compression);
        b.Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_WHITE_IS_ZERO)
            .Tag(TAG_STRIP_OFFSETS, LONG, 1, offset)
            .Tag(TAG_STRIP_BYTE_COUNTS, LONG, 1, uint32_t(data.size()));
        return b.Build();
    };
    struct Case {
        const char *name;
        uint32_t compression;
        std::vector<uint8_t> data;
        const char *reason;  // null: the read succeeds
    };
    // The first five faults of the coding are found while a row is decoded, and the reason names
    // the row where the coding knows it. The two cases with a null reason stop without a false
    // code and must succeed.
    const Case cases[] = {
        // LZW: clear (256), 0xF0, then code 300, which the table does not hold yet.
        // 9-bit codes: 100000000 011110000 100101100
        {"LZW code beyond the table", 5, {0x80, 0x3C, 0x25, 0x80}, "LZW data with a code its table does not hold"},
        // Modified Huffman: a white run of 1728 in a row of 8 pixels, twice.
        // make-up 1728 (010011011) then terminating 0 (00110101): 0100 1101 1001 1010 1
        {"Modified Huffman run past the row",
         2,
         {0x4D, 0x9A, 0x80, 0x4D, 0x9A, 0x80},
         "Modified Huffman data that cannot be decoded in row 0"},
        // Group 4: horizontal mode with runs of white 1728 and black 2 in an 8-pixel row.
        // 001 + 010011011 00110101 + 11
        {"Group 4 runs past the row", 4, {0x29, 0xB3, 0x5C}, "Group 4 data that cannot be decoded in row 0"},
        // Group 4: row 0 V0 (1), then the extension code 0000001 111 in row 1.
        {"Group 4 extension code", 4, {0x81, 0xE0}, "Group 4 data that cannot be decoded in row 1"},
        // Group 4: row 0 white (V0), then nothing but padding: the data ended.
        {"Group 4 data ending early", 4, {0x80, 0x00}, nullptr},
        // LZW: clear, 0xF0, then six bits: one byte of the rows.
        {"LZW data ending early", 5, {0x80, 0x3C, 0x00}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = ReadBytes(bilevel(c.compression, c.data));
        if (!c.reason) {
            ASSERT_TRUE(r.ok()) << r.reason;
            // Rows are padded to four bytes, so byte 4 is the start of row 1, the row that the
            // data does not reach.
            EXPECT_EQ(r.pixels[4], 0x00) << "row 1 white";
            continue;
        }
        EXPECT_EQ(r.status, q9::CODEC_BAD_DATA);
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
}

// zlib data for the reader's Deflate chunks: the two-byte header, then the
// raw deflate stream of `bytes`, ended or left open, then the Adler-32 sum.
std::vector<uint8_t> ZlibStream(const std::vector<uint8_t> &bytes, bool finish, bool rightSum = true) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    // The bound is for a stream finished in one call. The extra 16 bytes leave room for the marker
    // that a sync flush adds when the stream is left open.
    std::vector<uint8_t> out(deflateBound(&z, uLong(bytes.size())) + 16);
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = uInt(bytes.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Finishing ends the stream with its sum. A sync flush instead writes out the whole input and
    // stops on a byte boundary, so bytes appended by a test are read as the header of the next
    // block.
    EXPECT_EQ(deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH), finish ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    // Changes the last byte of the Adler-32 sum and nothing of the compressed data, so the bytes
    // inflate correctly and the mismatch appears at the very end.
    if (finish && !rightSum) out.back() ^= 0x5A;
    return out;
}

// What zlib's own inflate gives of the data, as far as it goes, and no more
// than `most` bytes: the reference for what a chunk keeps.
std::vector<uint8_t> InflatedPrefix(const std::vector<uint8_t> &data, size_t most) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::vector<uint8_t> out(most);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Goes on while zlib reports progress and there is room. The end of the stream, a data error
    // or a lack of input stops it, and what was written by then counts. The limit of `most` bytes
    // is why a stream that runs on gives just one chunk's worth.
    while (z.avail_out > 0 && inflate(&z, Z_SYNC_FLUSH) == Z_OK) {}
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// A Deflate chunk whose stream ends before its rows do, runs on past them,
// breaks off, turns to garbage or carries a wrong sum keeps exactly what
// inflates of it into its rows (the rest stays zero), in strips and in tiles,
// and the chunk after it is read whole.
TEST(TiffReadStructure, DeflateChunksKeepWhatInflatesOfThem) {
    constexpr uint32_t CHUNK = 256;  // 16 x 16 grey pixels
    auto pixels = [](uint32_t n, uint32_t seed) {
        std::vector<uint8_t> bytes(n);
        // Each byte depends on its position and the seed, not on the length, so 100 bytes or 768
        // bytes with seed 1 begin like the full chunk. The second chunk uses seed 9, so mixing up
        // the two chunks would show.
        for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t((i * 7 + (i / 16) * 3 + seed) * (i % 5 + 1));
        return bytes;
    };
    const std::vector<uint8_t> chunk = pixels(CHUNK, 1);
    std::vector<uint8_t> brokenOff = ZlibStream(chunk, true);
    brokenOff.resize(brokenOff.size() / 2);
    // A first block of 100 bytes, then a block of the type that does not exist.
    std::vector<uint8_t> garbageAfter = ZlibStream(pixels(100, 1), false);
    // The first three bits of 0xFF are a final-block flag and block type 3, which deflate does not
    // define. The flush before it ended on a byte boundary, so exactly the first 100 bytes
    // inflate.
    garbageAfter.insert(garbageAfter.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        // Guards the reference itself: if zlib's prefix fell outside these limits, the case would
        // no longer test what its name says.
        size_t fewest, most;  // bytes of the chunk that inflate from it
    } cases[] = {
        {"whole", ZlibStream(chunk, true), CHUNK, CHUNK},
        {"ends early", ZlibStream(pixels(100, 1), true), 100, 100},
        {"runs on", ZlibStream(pixels(3 * CHUNK, 1), true), CHUNK, CHUNK},
        {"breaks off", brokenOff, 1, CHUNK - 1},
        {"garbage after a block", garbageAfter, 100, 100},
        {"wrong sum", ZlibStream(chunk, true, false), CHUNK, CHUNK},
    };
    const std::vector<uint8_t> second = pixels(CHUNK, 9);
    for (bool tiled : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(tiled ? "tile " : "strip ") + c.name);
            const std::vector<uint8_t> kept = InflatedPrefix(c.data, CHUNK);
            ASSERT_GE(kept.size(), c.fewest);
            ASSERT_LE(kept.size(), c.most);
            TiffBuilder b;
            // The second chunk is intact and directly follows the damaged one, so a decoder that
            // carried state or position over from the first would spoil it.
            const uint32_t first = b.Data(c.data), next = b.Data(ZlibStream(second, true));
            const uint32_t offsets = b.Longs({first, next});
            const uint32_t counts = b.Longs({uint32_t(c.data.size()), uint32_t(ZlibStream(second, true).size())});
            // As tiles the two chunks lie side by side in a 32 x 16 image, as strips one above the
            // other in a 16 x 32 one. Both chunks are 16 x 16 either way, so the same data and
            // tables serve both layouts.
            b.Tag(256, SHORT, 1, tiled ? 32 : 16).Tag(257, SHORT, 1, tiled ? 16 : 32).Tag(258, SHORT, 1, 8);
            b.Tag(259, SHORT, 1, 8).Tag(262, SHORT, 1, 1).Tag(277, SHORT, 1, 1);
            if (tiled) {
                b.Tag(322, SHORT, 1, 16).Tag(323, SHORT, 1, 16).Tag(324, LONG, 2, offsets).Tag(325, LONG, 2, counts);
            } else {
                b.Tag(278, SHORT, 1, 16).Tag(273, LONG, 2, offsets).Tag(279, LONG, 2, counts);
            }
            ReadResult r = ReadBytes(b.Build());
            ASSERT_TRUE(r.ok()) << r.reason;
            // Chunk pixel i (row i / 16, column i % 16) of the first and the second chunk.
            for (uint32_t i = 0; i < CHUNK; ++i) {
                const uint32_t x = i % 16, y = i / 16;
                // Bytes that did not inflate must be zero and not leftovers. For the stream of 100
                // bytes, pixels 100 to 255 are zero, which starts at row 6, column 4.
                const uint8_t expected = i < kept.size() ? kept[i] : 0;
                ASSERT_EQ(PixelAt(r, x, y), expected) << "first chunk pixel " << i;
                // The second chunk begins at column 16 when tiled and at row 16 when in strips.
                ASSERT_EQ(tiled ? PixelAt(r, 16 + x, y) : PixelAt(r, x, 16 + y), second[i])
                    << "second chunk pixel " << i;
            }
        }
}

// Strips of one row of noise, Deflate-coded, more of them than one read
// takes at a time: stored one after the other (padded to even offsets),
// in reverse, and with two rows sharing one strip's bytes.
TEST(TiffReadStructure, CodedStripsInAnyOrderAndPastWhatOneReadTakes) {
    constexpr uint32_t WIDTH = 1001, HEIGHT = 700;  // about 700 KB of strips that do not shrink
    auto row = [](uint32_t y) {
        std::vector<uint8_t> bytes(WIDTH);
        uint32_t state = 2654435761u * (y + 1);
        // Takes the top byte of the state, since the low bits of such a generator repeat after a
        // short cycle and would compress. The noise keeps each coded strip about as large as its
        // row, so the total stays big.
        for (uint8_t &b : bytes) b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
        return bytes;
    };
    for (const char *order : {"in order", "reversed", "shared"}) {
        SCOPED_TRACE(order);
        TiffBuilder b;
        std::vector<uint32_t> offsets(HEIGHT), counts(HEIGHT);
        const bool reversed = std::string(order) == "reversed";
        for (uint32_t i = 0; i < HEIGHT; ++i) {
            // Changes the order in which strips are stored, while the tables stay indexed by row.
            // An odd-length strip is followed by a padding byte, so even strips stored in order
            // need not touch.
            const uint32_t y = reversed ? HEIGHT - 1 - i : i;
            const std::vector<uint8_t> strip = ZlibStream(row(y), true);
            offsets[y] = b.Data(strip);
            counts[y] = uint32_t(strip.size());
        }
        const uint32_t sharedRow = 350;
        // Row 351 now points at the bytes of row 350, so the offsets step back to a place already
        // read. Its own strip stays in the file without an entry pointing at it.
        if (std::string(order) == "shared")
            offsets[sharedRow + 1] = offsets[sharedRow], counts[sharedRow + 1] = counts[sharedRow];
        b.Tag(TAG_IMAGE_WIDTH, SHORT, 1, WIDTH)
            .Tag(TAG_IMAGE_LENGTH, SHORT, 1, HEIGHT)
            .Tag(TAG_BITS_PER_SAMPLE, SHORT, 1, 8);
        b.Tag(TAG_COMPRESSION, SHORT, 1, 8).Tag(TAG_PHOTOMETRIC, SHORT, 1, PHOTOMETRIC_BLACK_IS_ZERO);
        b.Tag(TAG_ROWS_PER_STRIP, SHORT, 1, 1);
        b.Tag(TAG_STRIP_OFFSETS, LONG, HEIGHT, b.Longs(offsets))
            .Tag(TAG_STRIP_BYTE_COUNTS, LONG, HEIGHT, b.Longs(counts));
        ReadResult r = ReadBytes(b.Build());
        ASSERT_TRUE(r.ok()) << r.reason;
        for (uint32_t y = 0; y < HEIGHT; ++y) {
            const std::vector<uint8_t> expected =
                row(std::string(order) == "shared" && y == sharedRow + 1 ? sharedRow : y);
            for (uint32_t x = 0; x < WIDTH; ++x) ASSERT_EQ(PixelAt(r, x, y), expected[x]) << x << "," << y;
        }
    }
}

// Undoing the RGB predictor gives the same row whichever width of steps
// the processor allows, in place and from elsewhere, at every width around
// where the steps stop and the rest is done one pixel at a time.
TEST(TiffReadStructure, TheRgbPredictorGivesTheSameRowsEveryWayItTakes) {
    // Pixels handled per step. Wider ways are added only when the processor has the instructions,
    // since running them without support would stop the test program.
    std::vector<uint32_t> ways = {1};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("ssse3")) ways.push_back(4);
    if (__builtin_cpu_supports("avx2")) ways.push_back(8);
#endif
    const uint32_t widest = q9::rgbPredictorPixels;
    std::vector<uint32_t> widths;
    // Widths of 1 to 40 meet every remainder of 4 and 8, including rows shorter than a single
    // step. 61 and 1001 add longer rows that also end in a remainder.
    for (uint32_t w = 1; w <= 40; ++w) widths.push_back(w);
    widths.insert(widths.end(), {61, 1001});
    uint32_t state = 12345;
    for (uint32_t width : widths) {
        std::vector<uint8_t> file(3 * width);
        for (uint8_t &b : file) b = uint8_t((state = state * 1103515245u + 12345u) >> 23);
        // Each sample the sum of its own and those to its left, red and blue swapped.
        std::vector<uint8_t> expected(3 * width);
        uint8_t sum[3] = {0, 0, 0};
        // The sums run per colour and wrap at 256. File pixels 10 20 30 and 1 2 3 become 30 20 10
        // and 33 22 11: red 10 + 1 goes to the third byte, blue 30 + 3 to the first.
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) expected[3 * x + 2 - c] = sum[c] = uint8_t(sum[c] + file[3 * x + c]);
        q9::TiffRowLayout layout{};
        layout.kind = IMAGE_RGB;
        layout.bitsPerSample = 8;
        layout.width = width;
        layout.fileRowBytes = 3 * width;
        layout.rowBytes = 3 * width;
        layout.horizontalPredictor = true;
        layout.finish = q9::FINISH_BY_KIND;
        // Called once the fields are filled in and before a row is finished with the layout. The
        // width of the steps is not a field of the layout, so one prepared layout is used for all
        // the ways.
        q9::PrepareRowLayout(&layout);
        for (uint32_t way : ways) {
            SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(way) + " at a time");
            // A variable shared with the reader, which is why the value found at the start is put
            // back after the loops.
            q9::rgbPredictorPixels = way;
            // The source row is followed by 16 filler bytes that are not zero, so a step that
            // summed them into the row would change the result. The row in place and the output
            // have exactly the row's size, which lets the sanitizers catch an access past the end.
            std::vector<uint8_t> from(3 * width + 16, 0xEE), inPlace = file;
            std::vector<uint8_t> elsewhere(3 * width);
            std::copy(file.begin(), file.end(), from.begin());
            q9::FinishRowFrom(layout, from.data(), elsewhere.data());
            q9::FinishRow(layout, inPlace.data());
            EXPECT_EQ(elsewhere, expected);
            EXPECT_EQ(inPlace, expected);
        }
    }
    q9::rgbPredictorPixels = widest;
}

// The cuts of the test below for rows of `WIDTH` pixels.
void CheckUncompressedCuts(const uint32_t WIDTH) {
    // The file is written by hand because TiffBuilder puts the directory last, and cutting the
    // tail would then remove it. Here the tail is pixel data alone, so a cut leaves the
    // description whole.
    constexpr uint32_t HEIGHT = 12, ROWS_PER_STRIP = 3, STRIPS = HEIGHT / ROWS_PER_STRIP;
    const uint32_t ROW = 3 * WIDTH;
    // The directory first, then the strips one after the other.
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto Append16 = [](std::vector<uint8_t> &out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto Append32 = [&](std::vector<uint8_t> &out, uint32_t v) {
        Append16(out, v & 0xFFFF);
        Append16(out, v >> 16);
    };
    const uint16_t tags[][3] = {{TAG_IMAGE_WIDTH, SHORT, WIDTH},           {TAG_IMAGE_LENGTH, SHORT, HEIGHT},
                                {TAG_BITS_PER_SAMPLE, SHORT, 8},           {TAG_COMPRESSION, SHORT, 1},
                                {TAG_PHOTOMETRIC, SHORT, PHOTOMETRIC_RGB}, {TAG_STRIP_OFFSETS, LONG, 0},
                                {TAG_SAMPLES_PER_PIXEL, SHORT, 3},         {TAG_ROWS_PER_STRIP, SHORT, ROWS_PER_STRIP},
                                {TAG_STRIP_BYTE_COUNTS, LONG, 0}};
    const uint32_t entries = sizeof tags / sizeof tags[0];
    // With 9 entries the directory ends at 8 + 2 + 108 + 4 = 122. The four offsets stand there,
    // the four counts at 138, and the pixels start at 154.
    const uint32_t offsetsAt = 8 + 2 + 12 * entries + 4, countsAt = offsetsAt + 4 * STRIPS,
                   dataAt = countsAt + 4 * STRIPS;
    Append16(file, uint16_t(entries));
    for (const auto &t : tags) {
        Append16(file, t[0]);
        Append16(file, t[1]);
        const bool table = t[0] == TAG_STRIP_OFFSETS || t[0] == TAG_STRIP_BYTE_COUNTS;
        Append32(file, table ? STRIPS : 1);
        // The file is little-endian, so a SHORT written as 32 bits has its value in the first two
        // bytes, where it belongs.
        Append32(file, t[0] == TAG_STRIP_OFFSETS ? offsetsAt : t[0] == TAG_STRIP_BYTE_COUNTS ? countsAt : t[2]);
    }
    Append32(file, 0);
    // Each strip starts where the one before it ends, which is what allows many rows to be read in
    // one go.
    for (uint32_t k = 0; k < STRIPS; ++k) Append32(file, dataAt + k * ROWS_PER_STRIP * ROW);
    for (uint32_t k = 0; k < STRIPS; ++k) Append32(file, ROWS_PER_STRIP * ROW);
    for (uint32_t i = 0; i < HEIGHT * ROW; ++i) file.push_back(uint8_t(7 * i + 1));
    // The cuts are given in bytes of pixel data and fall in different strips: rows 9 to 11 form
    // the last strip, rows 6 to 8 the one before. A cut inside row 7 thus leaves the last strip
    // wholly outside the file.
    const struct {
        const char *name;
        uint32_t kept;  // bytes of the strips the file holds
    } cases[] = {{"whole", HEIGHT * ROW},
                 {"inside row 10", 10 * ROW + 5},
                 {"at row 10, inside its strip", 10 * ROW},
                 {"at the strip of row 9", 9 * ROW},
                 {"inside row 7", 7 * ROW + 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> cut(file.begin(), file.begin() + dataAt + c.kept);
        ReadResult r = ReadBytes(cut);
        ASSERT_TRUE(r.ok()) << r.reason;
        for (uint32_t y = 0; y < HEIGHT; ++y)
            for (uint32_t x = 0; x < ROW; ++x) {
                // Byte x of row y: the file's sample at the swapped place, 0 where the file has none.
                const uint32_t from = y * ROW + (x / 3) * 3 + 2 - x % 3;
                // The cut is applied per sample, after the swap. With row 10 cut after 5 bytes,
                // its second pixel keeps red and green from bytes 3 and 4, while blue, from byte
                // 5, is missing and must be 0 in the image.
                const uint8_t expected = from < c.kept ? uint8_t(7 * from + 1) : 0;
                ASSERT_EQ(r.pixels[size_t(y) * r.record.rowBytes + x], expected) << "row " << y << " byte " << x;
            }
    }
}

// Uncompressed RGB strips that follow one another, in a file that ends
// inside a row, at a row's start within a strip, at a strip's start, or not
// at all: every row the file reaches is there with red and blue swapped,
// the row it ends in too, and the rows after it stay zero.  Rows of 4
// pixels lie in the image as in the file (read straight into it), rows of
// 5 do not (read through a block of many rows).
TEST(TiffReadStructure, UncompressedStripsReadManyRowsAtATimeEndWhereTheFileEnds) {
    // Four pixels make 12 bytes, which needs no padding. Five make 15, padded to 16 in the image,
    // so file rows and image rows drift apart.
    for (uint32_t width : {4u, 5u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        CheckUncompressedCuts(width);
    }
}

}  // namespace
