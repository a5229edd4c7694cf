// CCITT encoding: exact codes for the rows whose coding T.4 and T.6 pin
// down, and round trips of whole pages through libtiff and our own decoders.
#include <cstring>
#include <string>
#include <vector>

#include "ccitt_pages.h"
#include "core/lookup_tables.h"
#include "fileio/codec_contract.h"
#include "formats/ccitt/ccitt_decode.h"
#include "formats/ccitt/ccitt_encode.h"
#include "formats/ccitt/ccitt_tables.h"
#include "formats/tiff/tiff_tags.h"
#include "q9test.h"
#include "tiff_peer_tools.h"

namespace {

using ccitttest::Coding;
using ccitttest::DecodeWithOurs;
using q9test::BilevelPage;

// The coded strip of a page: for Modified Huffman an end-of-line code first
// and one after every row, for Group 4 the rows and the end-of-block.
std::vector<uint8_t> EncodePage(const BilevelPage &page, Coding coding, bool reversed) {
    const uint32_t options = reversed ? q9::CCITT_OUTPUT_REVERSED : 0;
    const size_t bound = size_t(q9::CcittRowBytesBound(page.width));
    std::vector<uint8_t> strip;
    if (coding == Coding::ModifiedHuffman) {
        strip = {0x00, uint8_t(reversed ? 0x80 : 0x01)};
        for (uint32_t y = 0; y < page.height; ++y) {
            std::vector<uint8_t> out(bound);  // exactly the bound: an overrun is caught
            uint32_t n = q9::EncodeModifiedHuffmanRow(page.Row(y), out.data(), page.width, options);
            EXPECT_LE(n, bound);
            strip.insert(strip.end(), out.begin(), out.begin() + n);
        }
        return strip;
    }
    q9::Group4Encoder encoder;
    EXPECT_EQ(q9::PrepareGroup4Encoder(encoder, page.width, options), q9::CODEC_OK);
    for (uint32_t y = 0; y < page.height; ++y) {
        std::vector<uint8_t> out(bound);
        uint32_t n = q9::EncodeGroup4Row(encoder, page.Row(y), out.data());
        EXPECT_LE(n, bound);
        strip.insert(strip.end(), out.begin(), out.begin() + n);
    }
    uint8_t tail[8];
    uint32_t n = q9::FinishGroup4(encoder, tail);
    strip.insert(strip.end(), tail, tail + n);
    return strip;
}

void Put16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
    Put16(v, x);
    Put16(v, x >> 16);
}

// A minimal TIFF around a coded strip (white is zero, so a 1 bit is black).
std::vector<uint8_t> WrapInTiff(const std::vector<uint8_t> &strip, const BilevelPage &page, Coding coding,
                                bool reversed) {
    using namespace q9::tiff;
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    std::vector<Entry> tags = {
        {TAG_IMAGE_WIDTH, TYPE_LONG, page.width},
        {TAG_IMAGE_LENGTH, TYPE_LONG, page.height},
        {TAG_BITS_PER_SAMPLE, TYPE_SHORT, 1},
        {TAG_COMPRESSION, TYPE_SHORT, coding == Coding::Group4 ? COMPRESSION_GROUP4 : COMPRESSION_GROUP3},
        {TAG_PHOTOMETRIC, TYPE_SHORT, PHOTOMETRIC_WHITE_IS_ZERO},
        {TAG_FILL_ORDER, TYPE_SHORT, reversed ? 2u : 1u},
        {TAG_STRIP_OFFSETS, TYPE_LONG, 0},
        {TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1},
        {TAG_ROWS_PER_STRIP, TYPE_LONG, page.height},
        {TAG_STRIP_BYTE_COUNTS, TYPE_LONG, uint32_t(strip.size())}};
    if (coding == Coding::ModifiedHuffman) tags.push_back({TAG_T4_OPTIONS, TYPE_LONG, 4});
    const uint32_t dataOffset = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
    std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    Put16(file, uint32_t(tags.size()));
    for (const Entry &t : tags) {
        Put16(file, t.tag);
        Put16(file, t.type);
        Put32(file, 1);
        if (t.type == TYPE_SHORT) {
            Put16(file, t.value);
            Put16(file, 0);
        } else {
            Put32(file, t.tag == TAG_STRIP_OFFSETS ? dataOffset : t.value);
        }
    }
    Put32(file, 0);
    file.insert(file.end(), strip.begin(), strip.end());
    return file;
}

std::string Hex(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

std::vector<uint8_t> RowOf(uint32_t width, bool black) {
    return std::vector<uint8_t>((width + 7) / 8, black ? 0xFF : 0x00);
}

struct ExactRowCase {
    const char *name;
    uint32_t width;
    bool black;
    bool reversed;
    const char *bytes;
};

// A white row of 1728: make-up 1728 (010011011), white 0 (00110101), one
// free-bit-padded byte, then the end-of-line byte.  A black row of 2561:
// white 0, make-up 2560 (000000011111), black 1 (010).
TEST(ModifiedHuffmanRow, CodesTheRunsAndAByteAlignedEndOfLine) {
    const ExactRowCase cases[] = {
        {"white 1728", 1728, false, false, "4D9A8001"},
        {"white 1728 reversed", 1728, false, true, "B2590180"},
        {"black 2561 after a white run of 0", 2561, true, false, "3501F40001"},
        {"white 2560 exactly", 2560, false, false, "01F35001"},
    };
    for (const ExactRowCase &c : cases) {
        std::vector<uint8_t> row = RowOf(c.width, c.black);
        std::vector<uint8_t> out(size_t(q9::CcittRowBytesBound(c.width)));
        uint32_t n =
            q9::EncodeModifiedHuffmanRow(row.data(), out.data(), c.width, c.reversed ? q9::CCITT_OUTPUT_REVERSED : 0);
        EXPECT_EQ(Hex(out.data(), n), c.bytes) << c.name;
    }
}

// Eight white rows against the white reference are eight vertical-0 codes
// (one byte of 1 bits); the end-of-block is two end-of-line codes.
TEST(Group4Row, RowsEqualToTheReferenceCodeInVerticalModeZero) {
    q9::Group4Encoder encoder;
    ASSERT_EQ(q9::PrepareGroup4Encoder(encoder, 1728, 0), q9::CODEC_OK);
    std::vector<uint8_t> white = RowOf(1728, false);
    std::vector<uint8_t> out;
    uint8_t buffer[2000];
    for (int y = 0; y < 8; ++y) {
        uint32_t n = q9::EncodeGroup4Row(encoder, white.data(), buffer);
        out.insert(out.end(), buffer, buffer + n);
    }
    uint32_t n = q9::FinishGroup4(encoder, buffer);
    out.insert(out.end(), buffer, buffer + n);
    EXPECT_EQ(Hex(out.data(), out.size()), "FF001001");

    // A text row coded twice: the second time every change is vertical 0.
    BilevelPage page = q9test::MakeTestPage(1000, 6, 1);
    ASSERT_EQ(q9::PrepareGroup4Encoder(encoder, 1000, 0), q9::CODEC_OK);
    uint32_t changes = 0;
    for (uint32_t x = 0; x < 1000; ++x) changes += page.Black(x, 4) != (x ? page.Black(x - 1, 4) : false);
    q9::EncodeGroup4Row(encoder, page.Row(4), buffer);
    uint32_t carried = encoder.count;
    uint32_t second = q9::EncodeGroup4Row(encoder, page.Row(4), buffer);
    EXPECT_EQ(second * 8 + encoder.count, carried + changes + 1);
}

struct RoundTripCase {
    uint32_t width;
    uint32_t height;
    Coding coding;
    bool reversed;
};

std::string Name(const RoundTripCase &c) {
    return std::string(c.coding == Coding::Group4 ? "G4" : "MH") + " width " + std::to_string(c.width) +
           (c.reversed ? " LSB first" : " MSB first");
}

// Pages with all-white and all-black rows, rows starting black, runs past
// 2560 (and past 5120), alternating pixels and text, at widths on and off
// byte and word boundaries, in both codings and both fill orders.
TEST(CcittRoundTrip, PagesDecodeToTheSamePixelsInLibtiffAndOurDecoders) {
    if (!q9test::HaveTool("tifftopnm")) GTEST_SKIP() << "tifftopnm missing";
    q9test::TempDir dir;
    std::vector<RoundTripCase> cases;
    for (uint32_t width : {1u, 13u, 64u, 1727u, 5300u})
        for (Coding coding : {Coding::ModifiedHuffman, Coding::Group4})
            for (bool reversed : {false, true}) cases.push_back({width, 24, coding, reversed});
    for (const RoundTripCase &c : cases) {
        BilevelPage page = q9test::MakeTestPage(c.width, c.height, c.width);
        std::vector<uint8_t> strip = EncodePage(page, c.coding, c.reversed);
        const std::string path = dir.File("page.tif");
        q9test::WriteFileBytes(path, WrapInTiff(strip, page, c.coding, c.reversed));
        q9test::RgbPixels peer = q9test::PeerReadTiff(path);
        q9test::RgbPixels expected = q9test::PageToRgb(page);
        EXPECT_TRUE(peer == expected) << Name(c) << ": " << q9test::FirstDifference(peer, expected);

        BilevelPage ours = DecodeWithOurs(strip, c.width, c.height, c.coding, c.reversed);
        EXPECT_TRUE(q9test::PageToRgb(ours) == expected)
            << Name(c) << " (our decoder): " << q9test::FirstDifference(q9test::PageToRgb(ours), expected);
    }
}

// Bits past the width in a row's last byte are padding, not pixels.
TEST(CcittRoundTrip, PaddingBitsAfterTheLastPixelAreIgnored) {
    BilevelPage clean = q9test::MakeTestPage(13, 8, 5);
    BilevelPage dirty = clean;
    for (uint32_t y = 0; y < dirty.height; ++y) dirty.bits[size_t(y) * dirty.RowBytes() + 1] |= 0x07;
    for (Coding coding : {Coding::ModifiedHuffman, Coding::Group4})
        EXPECT_EQ(EncodePage(dirty, coding, false), EncodePage(clean, coding, false));
}

// The output buffers are sized by CcittRowBytesBound: no row, however
// busy, and no row against however different a reference, may pass it.
TEST(CcittRowBytesBound, HoldsForRandomAndAlternatingRowsInBothCodings) {
    uint32_t state = 12345;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (uint32_t width = 1; width <= 70; ++width) {
        const size_t rowBytes = (width + 7) / 8;
        const size_t bound = size_t(q9::CcittRowBytesBound(width));
        q9::Group4Encoder encoder;
        ASSERT_EQ(q9::PrepareGroup4Encoder(encoder, width, 0), q9::CODEC_OK);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> row(rowBytes);
            const uint32_t kind = next() % 4;
            for (size_t b = 0; b < rowBytes; ++b) row[b] = kind == 0 ? 0x55 : kind == 1 ? 0xAA : uint8_t(next());
            std::vector<uint8_t> out(bound);  // exactly the bound: an overrun is caught
            EXPECT_LE(q9::EncodeGroup4Row(encoder, row.data(), out.data()), bound) << "width " << width;
            EXPECT_LE(q9::EncodeModifiedHuffmanRow(row.data(), out.data(), width, 0), bound) << "width " << width;
        }
    }
}

TEST(Group4Encoder, ListAllocationFailuresAreReportedAndLeaveNothing) {
    int fired = q9test::SweepFaults(Q9WIN_FAULT_ALLOC, [] {
        q9::Group4Encoder encoder;
        uint32_t status = q9::PrepareGroup4Encoder(encoder, 100, 0);
        EXPECT_EQ(status, q9win_FaultFired() ? q9::CODEC_NO_MEMORY : q9::CODEC_OK);
    });
    EXPECT_EQ(fired, 1);
    fired = q9test::SweepFaults(Q9WIN_FAULT_LOCK, [] {
        q9::Group4Encoder encoder;
        uint32_t status = q9::PrepareGroup4Encoder(encoder, 100, 0);
        EXPECT_EQ(status, q9win_FaultFired() ? q9::CODEC_LOCK_FAILED : q9::CODEC_OK);
    });
    EXPECT_EQ(fired, 1);
}

}  // namespace
