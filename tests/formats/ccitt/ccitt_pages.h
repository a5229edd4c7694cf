// The CCITT tests' decoding side: a strip or a fax file read back through
// our own row and strip decoders.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "formats/ccitt/ccitt_decode.h"
#include "formats/ccitt/ccitt_tables.h"
#include "tiff_peer_tools.h"

namespace ccitttest {

enum class Coding { ModifiedHuffman, Group4 };

// A coded strip decoded by our own decoders: for Modified Huffman an
// end-of-line code first and rows that end in their own, for Group 4 rows to
// the end-of-block; bits reversed in every byte when `reversed`.
inline q9test::BilevelPage DecodeWithOurs(const std::vector<uint8_t> &strip, uint32_t width, uint32_t height,
                                          Coding coding, bool reversed) {
    q9test::BilevelPage page;
    page.width = width;
    page.height = height;
    const uint32_t rowBytes = (page.RowBytes() + 3) & ~3u;
    std::vector<uint8_t> rows(size_t(rowBytes) * height + 4);
    q9::CcittContext ccitt;
    EXPECT_EQ(ccitt.PrepareTables(), 0u);
    std::vector<uint8_t> data = strip;
    if (coding == Coding::Group4) {
        EXPECT_EQ(ccitt.PrepareGroup4(width), 0u);
        EXPECT_EQ(
            q9::DecodeGroup4Strip(ccitt, data.data(), data.size(), rows.data(), rowBytes, width, height, reversed), 0u);
    } else {
        uint8_t mask = q9::CCITT_FIRST_BIT;
        const uint8_t *at = q9::SkipCcittEol(data.data(), data.size(), &mask, reversed);
        EXPECT_NE(at, data.data()) << "no end-of-line code at the start";
        for (uint32_t y = 0; y < height; ++y) {
            uint32_t consumed = 0;
            const size_t left = data.size() - size_t(at - data.data());
            uint32_t result = q9::DecodeCcittRow(ccitt, at, left, rows.data() + size_t(y) * rowBytes, width, &consumed,
                                                 reversed ? q9::CCITT_FILL_REVERSED : 0, &mask);
            EXPECT_EQ(result, 0u) << "row " << y;
            if (result != 0) break;
            at += consumed;
        }
    }
    ccitt.Release();
    page.bits.resize(size_t(page.RowBytes()) * height);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(page.bits.data() + size_t(y) * page.RowBytes(), rows.data() + size_t(y) * rowBytes,
                    page.RowBytes());
    return page;
}

}  // namespace ccitttest
