// LZW strips from a small reference encoder: with and without a leading clear
// code, past the full table (no clear, 12-bit codes go on), in both the
// contiguous and the chained row layouts.
#include <map>
#include <string>

#include "formats/tiff/tiff_lzw_decode.h"
#include "q9img.h"
#include "q9test.h"

namespace {

// TIFF LZW as a writer that never clears the table produces it: codes most
// significant bit first, the width chosen as the decoder, one code behind,
// will expect it.
std::vector<uint8_t> EncodeLzw(const std::vector<uint8_t> &data, bool leadingClear) {
    std::vector<uint8_t> out;
    uint64_t window = 0;
    int bits = 0;
    auto put = [&](uint32_t code, int width) {
        window = (window << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(uint8_t(window >> (bits - 8)));
            bits -= 8;
        }
    };
    std::map<std::string, uint32_t> table;
    for (uint32_t c = 0; c < 256; ++c) table[std::string(1, char(c))] = c;
    uint32_t next = 258, emitted = 0;
    auto width = [&] {
        uint32_t decoderFree = emitted == 0 ? 258 : next - 1;
        return decoderFree < 511 ? 9 : decoderFree < 1023 ? 10 : decoderFree < 2047 ? 11 : 12;
    };
    if (leadingClear) put(256, 9);
    std::string w;
    for (uint8_t byte : data) {
        std::string wc = w + char(byte);
        if (table.count(wc)) {
            w = wc;
            continue;
        }
        put(table[w], width());
        ++emitted;
        if (next < 4096) table[wc] = next++;
        w = std::string(1, char(byte));
    }
    put(table[w], width());
    ++emitted;
    put(257, width());
    if (bits) put(0, 8 - bits);
    return out;
}

// Bytes with enough repetition for long strings and enough variety to fill the table.
std::vector<uint8_t> Sample(size_t n) {
    std::vector<uint8_t> data(n);
    uint32_t state = 12345;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1103515245 + 12345;
        data[i] = (state >> 16) % 7 == 0 ? uint8_t(state >> 24) : uint8_t(i / 97 % 13);
    }
    return data;
}

TEST(TiffLzwDecode, StripsDecodeWithOrWithoutClearAndBeyondAFullTable) {
    q9::TiffLzwState lzw;
    ASSERT_EQ(q9::PrepareTiffLzw(&lzw), 0u);
    struct Case {
        const char *name;
        uint32_t width, rowBytes;
    } layouts[] = {{"rows without a gap", 500, 500}, {"rows with padding", 499, 500}};
    const std::vector<uint8_t> data = Sample(500 * 120);
    for (const Case &layoutCase : layouts)
        for (bool clear : {true, false}) {
            SCOPED_TRACE(std::string(layoutCase.name) + (clear ? ", leading clear" : ", no clear"));
            const uint32_t rows = 120;
            const uint32_t width = layoutCase.width;
            std::vector<uint8_t> input(data.begin(), data.begin() + size_t(width) * rows);
            std::vector<uint8_t> coded = EncodeLzw(input, clear);
            q9::TiffRowLayout layout{};
            layout.kind = IMAGE_GRAY;
            layout.bitsPerSample = 8;
            layout.width = width;
            layout.fileRowBytes = width;
            layout.rowBytes = layoutCase.rowBytes;
            q9::PrepareRowLayout(&layout);
            std::vector<uint8_t> image(size_t(layout.rowBytes) * rows + 4, 0xEE);
            q9::RowCursor cursor = q9::StartRows(layout, image.data(), rows);
            uint32_t consumed = 0;
            EXPECT_EQ(q9::DecodeTiffLzwStrip(&lzw, coded.data(), uint32_t(coded.size()), &cursor, &consumed),
                      uint32_t(q9::TIFF_LZW_OK));
            // The rows fill before the end code is read: at most its 12 bits and the pad are left.
            EXPECT_LE(consumed, coded.size());
            EXPECT_GE(consumed + 2, coded.size());
            EXPECT_TRUE(cursor.done());
            for (uint32_t y = 0; y < rows; ++y)
                ASSERT_TRUE(std::equal(input.begin() + size_t(y) * width, input.begin() + size_t(y + 1) * width,
                                       image.begin() + size_t(y) * layout.rowBytes))
                    << "row " << y;
        }
    q9::ReleaseTiffLzw(&lzw);
}

TEST(TiffLzwDecode, TheTableFillsUpInThisSample) {
    // The case above only shows what it claims if the encoder ran out of codes.
    std::vector<uint8_t> coded = EncodeLzw(Sample(499 * 120), false);
    EXPECT_GT(coded.size() * 8 / 12, 4096u);
}

}  // namespace
