// The CCITT decoders on hand-made bit strings: row results, positioning past
// end-of-line codes, the first-row measure and Group 4 against its reference line.
#include <string>
#include <vector>

#include "core/lookup_tables.h"
#include "formats/ccitt/ccitt_decode.h"
#include "q9test.h"

namespace {

// "0101 1..." (spaces ignored) as bytes, most significant bit first, padded with 0 bits.
std::vector<uint8_t> Bits(const std::string &text) {
    std::vector<uint8_t> bytes;
    int n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() |= uint8_t(0x80 >> (n % 8));
        ++n;
    }
    return bytes;
}

std::vector<uint8_t> Reversed(std::vector<uint8_t> bytes) {
    for (uint8_t &b : bytes) b = q9::lookupTables.bitReverseTable[b];
    return bytes;
}

class CcittDecode : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ccitt.PrepareTables(), 0u); }
    void TearDown() override { ccitt.Release(); }

    q9::CcittContext ccitt;
};

const char *const EOL = "000000000001";

struct RowCase {
    const char *name;
    std::string bits;
    uint32_t width;
    uint32_t options;
    uint32_t result;
    std::vector<uint8_t> row;  // expected row bytes
    uint32_t consumedBits;     // where the next row starts
};

TEST_F(CcittDecode, OneRowResults) {
    const std::string makeup1728 = "010011011", white0 = "00110101";
    // clang-format off
    const RowCase cases[] = {
        {"1728 white as make-up and terminating 0", makeup1728 + white0 + EOL, 1728, 0, q9::CCITT_ROW_OK,
         std::vector<uint8_t>(216, 0), 9 + 8 + 12},
        {"make-up without its terminating 0", makeup1728 + EOL, 1728, 0, q9::CCITT_ROW_NO_TERMINATOR,
         std::vector<uint8_t>(216, 0), 9},
        // white 2 (0111), black 3 (10), white 3 (1000): 8 pixels, then fill to the byte and an end-of-line code
        {"row, fill, end of line", "0111 10 1000 0000" + std::string("00000000 0001"), 8, 0, q9::CCITT_ROW_OK,
         {0x38}, 26},
        {"row followed directly by data", "0111 10 1000 0111", 8, 0, q9::CCITT_ROW_NO_EOL, {0x38}, 10},
        {"a 1 bit in the fill", "0111 10 1000 0001 00000000 0001", 8, 0, q9::CCITT_ROW_NO_EOL, {0x38}, 10},
        {"runs beyond the width", std::string("1100") + EOL, 4, 0, q9::CCITT_ROW_TOO_LONG, {0x00}, 16},
        {"end of line before the row is complete", std::string("0111") + EOL, 8, 0, q9::CCITT_ROW_EARLY_EOL, {0x00},
         16},
        // after a black run, fill of one and of nine 0 bits before the code
        {"end of line behind fill", "0111 10 0" + std::string(EOL), 8, 0, q9::CCITT_ROW_EARLY_EOL, {0x38}, 19},
        {"end of line behind long fill", "0111 10 000000000" + std::string(EOL), 8, 0, q9::CCITT_ROW_EARLY_EOL, {0x38},
         27},
        {"no code in the middle of a row", "0111 0000000011111111", 8, 0, q9::CCITT_ROW_BAD_CODE, {0x00}, 4},
        {"no code at the start of a row", "0000000011111111", 8, 0, q9::CCITT_ROW_NO_DATA, {0x00}, 0},
        {"the data has ended", "", 8, 0, q9::CCITT_ROW_NO_DATA, {0x00}, 0},
        // Modified Huffman: white 2, black 6 (0010), then the next row starts at the next byte
        {"byte-aligned row", "0111 0010 1111 1111", 8, q9::CCITT_BYTE_ALIGNED, q9::CCITT_ROW_OK, {0x3F}, 8},
        // white 2, black 4 (011), white 1 (000111): 13 bits, so the next row starts at bit 16
        {"byte-aligned row ending inside a byte", "0111 011 000111 111", 7, q9::CCITT_BYTE_ALIGNED,
         q9::CCITT_ROW_OK, {0x3C}, 16},
        // black runs of 0: a row that starts black codes white 0 first
        {"row starting black", "00110101 011 0111 " + std::string(EOL), 6, 0, q9::CCITT_ROW_OK, {0xF0}, 8 + 3 + 4 + 12},
    };
    // clang-format on
    for (const RowCase &c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", fill order 2" : ""));
            std::vector<uint8_t> input = Bits(c.bits);
            if (reversed) input = Reversed(input);
            // The row exactly as long as the width needs: writing past it is caught.
            std::vector<uint8_t> row((c.width + 7) / 8, 0xAA);
            uint32_t consumed = 77;
            uint8_t mask = q9::CCITT_FIRST_BIT;
            uint32_t result = q9::DecodeCcittRow(ccitt, input.data(), input.size(), row.data(), c.width, &consumed,
                                                 c.options | (reversed ? q9::CCITT_FILL_REVERSED : 0), &mask);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(row, c.row);
            EXPECT_EQ(consumed * 8 + (7 - __builtin_ctz(mask)), c.consumedBits);
        }
    }
}

TEST_F(CcittDecode, ConsecutiveRowsContinueInsideAByte) {
    // Two rows of 5 pixels: white 2 black 3 (0111 10), each followed by an
    // end-of-line code, without fill: the second row starts at bit 2 of byte 2.
    std::vector<uint8_t> input = Bits("0111 10 " + std::string(EOL) + "0111 10" + EOL + EOL);
    const uint8_t *position = input.data();
    uint8_t mask = q9::CCITT_FIRST_BIT;
    uint8_t row[1];
    for (int r = 0; r < 2; ++r) {
        uint32_t consumed = 0;
        size_t left = input.size() - size_t(position - input.data());
        EXPECT_EQ(q9::DecodeCcittRow(ccitt, position, left, row, 5, &consumed, q9::CCITT_GROUP3, &mask),
                  q9::CCITT_ROW_OK);
        EXPECT_EQ(row[0], 0x38) << r;
        position += consumed;
    }
    EXPECT_EQ(position - input.data(), 4);
    EXPECT_EQ(mask, 0x08);
    // What is left is the return to control: end-of-line codes, then nothing.
    uint32_t consumed = 0;
    size_t left = input.size() - size_t(position - input.data());
    EXPECT_EQ(q9::DecodeCcittRow(ccitt, position, left, row, 5, &consumed, 0, &mask), q9::CCITT_ROW_EARLY_EOL);
    position += consumed;
    left = input.size() - size_t(position - input.data());
    EXPECT_EQ(q9::DecodeCcittRow(ccitt, position, left, row, 5, &consumed, 0, &mask), q9::CCITT_ROW_NO_DATA);
}

TEST_F(CcittDecode, PositioningPastAnEndOfLineCode) {
    struct Case {
        const char *name;
        std::vector<uint8_t> input;
        uint8_t mask;
        long offset;  // -1: not found, input returned unchanged
        uint8_t maskAfter;
    } cases[] = {
        {"byte-aligned code", {0x00, 0x01, 0x55}, 0x80, 2, 0x80},
        {"code without fill", {0x00, 0x1A}, 0x80, 1, 0x08},
        {"code after fill bytes", {0x00, 0x00, 0x01}, 0x80, 3, 0x80},
        {"from the middle of a byte", {0xF0, 0x00, 0x80}, 0x08, 2, 0x40},
        {"0xFF bytes skipped", {0xFF, 0xFF, 0x00, 0x01}, 0x80, 4, 0x80},
        {"too few zeros", {0x00, 0x40}, 0x80, -1, 0x80},
        {"a 1 bit in the rest of the byte", {0xF4, 0x00, 0x01}, 0x08, -1, 0x08},
        {"no 1 bit at all", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x80, -1, 0x80},
    };
    for (const Case &c : cases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", fill order 2" : ""));
            std::vector<uint8_t> input = reversed ? Reversed(c.input) : c.input;
            uint8_t mask = c.mask;
            const uint8_t *after = q9::SkipCcittEol(input.data(), input.size(), &mask, reversed);
            EXPECT_EQ(after - input.data(), c.offset < 0 ? 0 : c.offset);
            EXPECT_EQ(mask, c.maskAfter);
        }
    }
}

TEST_F(CcittDecode, FirstRowMeasure) {
    struct Case {
        std::string bits;
        uint32_t pixels;
    } cases[] = {
        {"010011011 00110101" + std::string(EOL), 1728},
        {"0111 10 1000" + std::string(EOL), 8},
        {"011011000 0111 0000111 " + std::string(EOL), 1216 + 2 + 12},  // make-up 1216, white 2, black 12
        {"0000000011111111", 0},
        {"000000011111 000000011111 000000011111 000000011111", 8192},  // four make-ups of 2560: capped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<uint8_t> input = Bits(c.bits);
        EXPECT_EQ(q9::MeasureCcittFirstRow(ccitt, input.data(), input.size(), false, q9::CCITT_FIRST_BIT), c.pixels);
        std::vector<uint8_t> reversed = Reversed(input);
        EXPECT_EQ(q9::MeasureCcittFirstRow(ccitt, reversed.data(), reversed.size(), true, q9::CCITT_FIRST_BIT),
                  c.pixels);
    }
}

TEST_F(CcittDecode, Group4RowsAgainstTheReferenceLine) {
    const uint32_t width = 16;
    ASSERT_EQ(ccitt.PrepareGroup4(width), 0u);
    // Row 0: horizontal (001) white 4 (1011) black 4 (011), then V0 (1) at the
    //        reference's end: pixels 4-7 black.
    // Row 1: V0 (b1 = 4), VR1 (011: 8 + 1 = 9), V0 (1) to the end: 4-8 black.
    // Row 2: pass (0001) over 4..9, then V0 at the end: all white.
    // Row 3: VL1 (010: b1 = 16 - 1 = 15) then V0: pixel 15 black.
    std::vector<uint8_t> strip = Bits(
        "001 1011 011 1"
        "1 011 1"
        "0001 1"
        "010 1");
    std::vector<uint8_t> rows(4 * 4, 0xAA);
    EXPECT_EQ(q9::DecodeGroup4Strip(ccitt, strip.data(), strip.size(), rows.data(), 4, width, 4, false), 0u);
    const uint8_t expected[4][2] = {{0x0F, 0x00}, {0x0F, 0x80}, {0x00, 0x00}, {0x00, 0x01}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rows[r * 4], expected[r][0]) << r;
        EXPECT_EQ(rows[r * 4 + 1], expected[r][1]) << r;
        EXPECT_EQ(rows[r * 4 + 2], 0xAA) << "row " << r << " written past its bytes";
    }
    // The same strip in fill order 2 (reversed in place by the decoder).
    std::vector<uint8_t> reversed = Reversed(strip);
    std::vector<uint8_t> again(4 * 4, 0xAA);
    EXPECT_EQ(q9::DecodeGroup4Strip(ccitt, reversed.data(), reversed.size(), again.data(), 4, width, 4, true), 0u);
    EXPECT_EQ(again, rows);

    // Broken rows: an undefined mode, a vertical mode left of a0, runs beyond the width.
    const std::string broken[] = {
        "0000001 1111",  // the extension code
        // row 0 as above; row 1: VL3 to 1, horizontal black 6 white 0 to 7, then VL3 from b1 = 8 to 5
        "001 1011 011 1"
        "0000010 001 0010 00110101 0000010",
        "001 1100 0011 001 1100 0011",  // white 5 black 5, twice: 20 pixels in 16
        "001 010011011 00110101 11",    // white 1728 in a row of 16
    };
    for (const std::string &bits : broken) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> data = Bits(bits);
        std::vector<uint8_t> rows(2 * 2, 0);
        EXPECT_EQ(q9::DecodeGroup4Strip(ccitt, data.data(), data.size(), rows.data(), 2, width, 2, false), 1u);
    }
    ccitt.ReleaseGroup4();
}

// A run of no pixels in horizontal mode is two changes at one place, and
// the row below is coded against both (as libtiff decodes such pages): the
// reference line keeps them.
TEST_F(CcittDecode, Group4RunsOfNoPixelsStayInTheReferenceLine) {
    const uint32_t width = 8;
    ASSERT_EQ(ccitt.PrepareGroup4(width), 0u);
    // Row 0: horizontal white 2 (0111) black 0 (0000110111), horizontal white 3
    //        (1000) black 3 (10): changes 2, 2, 5, 8; pixels 5-7 black.
    // Row 1: V0 to b1 = 2, then V0 to the next change of the other colour
    //        past 2, which is 8 (the second 2 does not count): pixels 2-7 black.
    std::vector<uint8_t> strip = Bits(
        "001 0111 0000110111 001 1000 10"
        "1 1"
        "000000000001 000000000001");
    std::vector<uint8_t> rows(2 * 4, 0xAA);
    uint32_t decoded = 0;
    EXPECT_EQ(q9::DecodeGroup4Strip(ccitt, strip.data(), strip.size(), rows.data(), 4, width, 2, false, &decoded),
              q9::CCITT_G4_OK);
    EXPECT_EQ(decoded, 2u);
    EXPECT_EQ(rows[0], 0x07);
    EXPECT_EQ(rows[4], 0x3F);
    // The same rows and then an end of block before the third: the data ended.
    std::vector<uint8_t> three(3 * 4, 0xAA);
    EXPECT_EQ(q9::DecodeGroup4Strip(ccitt, strip.data(), strip.size(), three.data(), 4, width, 3, false, &decoded),
              q9::CCITT_G4_DATA_ENDED);
    EXPECT_EQ(decoded, 2u);
    EXPECT_EQ(three[8], 0xAA) << "a row not reached is left as it was";
    ccitt.ReleaseGroup4();
}

TEST(CcittTables, EveryCodeHasItsOwnLookAheadValues) {
    // A clash between two codes (a code set that is not prefix-free) fails the build.
    std::vector<uint8_t> space(sizeof(q9::CcittCodeTables));
    auto *tables = reinterpret_cast<q9::CcittCodeTables *>(space.data());
    ASSERT_TRUE(q9::BuildCcittTables(tables));
    // Every look-ahead value that is not a code prefix of 13 bits or less is
    // one the T.4 set leaves unused: values starting with eight zeros and a 1.
    for (const uint32_t *table : {tables->white, tables->black})
        for (uint32_t look = 0; look < q9::CCITT_LOOKAHEAD_ENTRIES; ++look)
            if (table[look] == 0) {
                EXPECT_LT(look, 1u << 5) << look;
            }
}

// Each read owns its tables and lists: two at once do not share them, and
// each read's blocks go with it.
TEST(CcittContext, EachReadOwnsItsTablesAndLists) {
    uint32_t blocks = q9win_LiveBlockCount();
    {
        q9::CcittContext first, second;
        EXPECT_EQ(first.tables(), nullptr);
        EXPECT_EQ(first.group4Lists(), nullptr);
        ASSERT_EQ(first.PrepareTables(), 0u);
        ASSERT_EQ(second.PrepareTables(), 0u);
        ASSERT_EQ(second.PrepareGroup4(64), 0u);
        EXPECT_NE(first.tables(), nullptr);
        EXPECT_NE(first.tables(), second.tables());
        EXPECT_EQ(first.group4Lists(), nullptr);
        EXPECT_NE(second.group4Lists(), nullptr);
        EXPECT_EQ(q9win_LiveBlockCount(), blocks + 3);
        first.Release();
        EXPECT_EQ(first.tables(), nullptr);
        EXPECT_NE(second.tables(), nullptr) << "releasing one read's tables leaves the other's";
        // The other read still decodes: one white row of 8 (a white run of 8 is 10011).
        std::vector<uint8_t> strip = Bits("001 10011 0000110111");
        uint8_t row = 0xAA;
        EXPECT_EQ(q9::DecodeGroup4Strip(second, strip.data(), strip.size(), &row, 1, 8, 1, false), q9::CCITT_G4_OK);
        EXPECT_EQ(row, 0x00);
        EXPECT_EQ(q9::DecodeGroup4Strip(first, strip.data(), strip.size(), &row, 1, 8, 1, false), q9::CCITT_G4_BAD_CODE)
            << "a context without tables decodes nothing";
        q9win_FailNth(Q9WIN_FAULT_ALLOC, 1);
        EXPECT_EQ(first.PrepareTables(), q9::CODEC_NO_MEMORY);
        q9win_ResetFaults();
        EXPECT_EQ(first.tables(), nullptr);
    }
    EXPECT_EQ(q9win_LiveBlockCount(), blocks) << "a context's blocks go with it";
}

}  // namespace
