// Coded strips as other writers made them, each read as libtiff reads it:
// Group 4 with runs of no pixels, 1-D Group 3 without a first end-of-line
// code, and LZW in the order TIFF writers used before 1990.
#include <functional>
#include <map>
#include <random>

#include "core/last_error.h"
#include "core/lookup_tables.h"
#include "fileio/codec_contract.h"
#include "formats/ccitt/ccitt_tables.h"
#include "libtiff_reference.h"
#include "q9test.h"

using namespace q9test;
using tifftest::TiffImage;

namespace {

// Bits most significant first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;
    int count = 0;
    void Put(uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i) {
            pending = (pending << 1) | ((value >> i) & 1);
            if (++count == 8) {
                bytes.push_back(uint8_t(pending));
                pending = 0;
                count = 0;
            }
        }
    }
    void Put(const char *bits) {
        for (; *bits; ++bits) Put(*bits == '1', 1);
    }
    std::vector<uint8_t> Finish() {
        if (count) bytes.push_back(uint8_t(pending << (8 - count)));
        count = 0;
        pending = 0;
        return bytes;
    }
};

// The T.4 run codes, found in the decoder's own look-ahead tables: a code of
// length L is every look-ahead value that starts with it.
class RunCodes {
public:
    RunCodes() {
        std::vector<uint8_t> space(sizeof(q9::CcittCodeTables));
        auto *tables = reinterpret_cast<q9::CcittCodeTables *>(space.data());
        EXPECT_TRUE(q9::BuildCcittTables(tables));
        for (int black = 0; black < 2; ++black) {
            const uint32_t *table = black ? tables->black : tables->white;
            for (uint32_t look = 0; look < q9::CCITT_LOOKAHEAD_ENTRIES; ++look) {
                const uint32_t entry = table[look];
                if (entry == 0 || (entry & q9::CCITT_EOL)) continue;
                const int length = int((entry >> q9::CCITT_LENGTH_SHIFT) & 0xF);
                const uint32_t run = entry & q9::CCITT_RUN_MASK;
                Code &code = (entry & q9::CCITT_MAKEUP) ? makeup_[black][run / 64] : terminating_[black][run];
                code = {look >> (q9::CCITT_LOOKAHEAD_BITS - length), length};
            }
        }
    }
    // A run of `run` pixels: make-up codes of 2560, one more make-up code, the terminating code.
    void Put(BitWriter &out, bool black, uint32_t run) const {
        for (; run >= 2560; run -= 2560) Put(out, makeup_[black][40]);
        if (run >= 64) Put(out, makeup_[black][run / 64]);
        Put(out, terminating_[black][run % 64]);
    }

private:
    struct Code {
        uint32_t value = 0;
        int length = 0;
    };
    static void Put(BitWriter &out, const Code &code) {
        ASSERT_GT(code.length, 0);
        out.Put(code.value, code.length);
    }
    Code terminating_[2][64];
    Code makeup_[2][41];
};

// Group 4 rows of random modes, as a writer that codes runs of no pixels
// makes them: such a run stays in the reference line as two changes at one
// place, which the next row's modes are coded against (as libtiff decodes).
// Each row's pixels go to `rows`, (width + 7) / 8 bytes a row.
std::vector<uint8_t> RandomGroup4Strip(const RunCodes &codes, uint32_t width, uint32_t height, std::mt19937 &rng,
                                       std::vector<uint8_t> *rows) {
    BitWriter out;
    std::vector<uint32_t> reference;  // changes, with repeats
    auto at = [&](int j) -> uint32_t { return j < 0 ? 0 : size_t(j) < reference.size() ? reference[j] : width; };
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint32_t> coding;
        int64_t a0 = 0;
        int j = 0;
        for (int steps = 0; a0 < width; ++steps) {
            // b1: past a0 in pairs, once the row has a change.
            if (!coding.empty())
                while (at(j) <= a0 && at(j) < width) j += 2;
            const uint32_t b1 = at(j), b2 = at(j + 1);
            const bool black = coding.size() & 1;
            uint32_t choice = rng() % 10;
            if (steps > int(width) + 20) choice = 9;  // end the row
            if (choice < 4) {
                const int k = int(rng() % 7) - 3;
                const int64_t a1 = int64_t(b1) + k;
                if (a1 < a0 || a1 > width) continue;
                static const char *const VERTICAL[] = {"0000010", "000010", "010", "1", "011", "000011", "0000011"};
                out.Put(VERTICAL[k + 3]);
                coding.push_back(uint32_t(a1));
                a0 = a1;
                j += k < 0 ? -1 : 1;
            } else if (choice < 6) {
                // A pass needs a b2 on the line (libtiff reads past the line's end for one beyond it).
                if (b1 >= width || int64_t(b2) < a0) continue;
                out.Put("0001");
                a0 = b2;
                j += 2;
            } else {
                const uint32_t left = uint32_t(width - a0);
                auto pick = [&]() -> uint32_t {
                    const uint32_t kind = rng() % 6;
                    return kind == 0 ? 0 : kind < 3 ? rng() % 8 : kind < 5 ? rng() % 200 : rng() % 6000;
                };
                uint32_t first = pick(), second = pick();
                if (choice == 9) first = left, second = 0;
                if (first > left) first = rng() % (left + 1);
                if (second > left - first) second = rng() % (left - first + 1);
                out.Put("001");
                codes.Put(out, black, first);
                codes.Put(out, !black, second);
                coding.push_back(uint32_t(a0 + first));
                coding.push_back(uint32_t(a0 + first + second));
                a0 += first + second;
            }
        }
        std::vector<uint8_t> row((width + 7) / 8, 0);
        for (size_t k = 0; k < coding.size(); k += 2)
            for (uint32_t x = coding[k]; x < (k + 1 < coding.size() ? coding[k + 1] : width); ++x)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        rows->insert(rows->end(), row.begin(), row.end());
        reference = coding;
    }
    out.Put("000000000001000000000001");  // end of block
    return out.Finish();
}

TiffImage Bilevel(uint32_t width, uint32_t height, const std::vector<uint8_t> &rows) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = 1;
    image.photometric = 0;
    image.rows = rows;
    return image;
}

// Our reader and libtiff give the same pixels, and both the ones meant.
testing::AssertionResult ReadsAsLibtiff(const std::string &path, const TiffImage &meant) {
    std::string error;
    RgbPixels peer = tifftest::LibtiffAppearance(path, &error);
    if (peer.width == 0) return testing::AssertionFailure() << error;
    const std::string source = path + ".source.tif";
    if (!tifftest::WriteWithLibtiff(source, meant, {}, &error)) return testing::AssertionFailure() << error;
    RgbPixels expected = tifftest::LibtiffAppearance(source, &error);
    if (FirstDifference(expected, peer) != "")
        return testing::AssertionFailure() << "libtiff reads other pixels: " << FirstDifference(expected, peer);
    ImageHolder ours(q9_ReadImageFile(path.c_str()));
    if (!ours) return testing::AssertionFailure() << "refused: " << q9::FailureReason();
    std::string difference = FirstDifference(peer, ToRgb(ours.get()));
    if (difference != "") return testing::AssertionFailure() << difference;
    return testing::AssertionSuccess();
}

// Pages of random Group 4 modes with runs of no pixels, one strip or
// several, against libtiff's decoder: the first is a page 2453 pixels wide,
// kept as the regression file of the fault that stopped such pages at their
// first run of no pixels with the rest of the page white.
TEST(TiffReadCodings, Group4RunsOfNoPixelsReadAsLibtiffReadsThem) {
    TempDir dir;
    RunCodes codes;
    std::mt19937 rng(2453);
    for (int page = 0; page < 120; ++page) {
        const uint32_t width = page == 0 ? 2453 : 1 + rng() % (page % 8 == 0 ? 3000 : 120);
        const uint32_t height = page == 0 ? 60 : 1 + rng() % 30;
        const uint32_t rowsPerStrip = page % 3 == 0 ? height : 1 + rng() % height;
        SCOPED_TRACE("page " + std::to_string(page) + ": " + std::to_string(width) + " x " + std::to_string(height) +
                     ", " + std::to_string(rowsPerStrip) + " rows a strip");
        std::vector<std::vector<uint8_t>> strips;
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < height; y += rowsPerStrip)
            strips.push_back(RandomGroup4Strip(codes, width, std::min(rowsPerStrip, height - y), rng, &rows));
        tifftest::TiffWriteOptions options;
        options.compression = 4;
        options.rowsPerStrip = rowsPerStrip;
        const std::string path = dir.File("g4-" + std::to_string(page) + ".tif");
        std::string error;
        ASSERT_TRUE(tifftest::WriteRawStrips(path, Bilevel(width, height, rows), options, strips, &error)) << error;
        ASSERT_TRUE(ReadsAsLibtiff(path, Bilevel(width, height, rows)));
    }
}

// Bits [from, end) of data, moved to the start.
std::vector<uint8_t> DropBits(const std::vector<uint8_t> &data, size_t from) {
    BitWriter out;
    for (size_t bit = from; bit < data.size() * 8; ++bit) out.Put((data[bit / 8] >> (7 - bit % 8)) & 1, 1);
    return out.Finish();
}

void ReverseEveryByte(std::vector<uint8_t> *bytes) {
    for (uint8_t &b : *bytes) b = q9::lookupTables.bitReverseTable[b];
}

// Rows first to first + n of a bilevel image as 1-D runs, one row straight
// after the other, with no end-of-line code anywhere.
std::vector<uint8_t> RowsWithoutEndOfLine(const RunCodes &codes, const TiffImage &image, uint32_t first, uint32_t n) {
    BitWriter out;
    const size_t rowBytes = (image.width + 7) / 8;
    auto black = [&](uint32_t x, uint32_t y) { return bool((image.rows[y * rowBytes + x / 8] >> (7 - x % 8)) & 1); };
    for (uint32_t y = first; y < first + n; ++y) {
        bool colour = false;
        for (uint32_t x = 0; x < image.width;) {
            uint32_t run = 0;
            while (x + run < image.width && black(x + run, y) == colour) ++run;
            codes.Put(out, colour, run);
            x += run;
            colour = !colour;
        }
    }
    return out.Finish();
}

// libtiff's 1-D Group 3 strips of a page, in a fill order, each changed by
// `change` (which sees the bits most significant first).
std::vector<std::vector<uint8_t>> Group3Strips(const std::string &source, const char *mode, uint16_t fillOrder,
                                               const std::string &coded,
                                               const std::function<void(std::vector<uint8_t> &)> &change) {
    std::string error;
    EXPECT_EQ(RunCommand("tiffcp -c " + std::string(mode) + " -r 7 -f " + (fillOrder == 1 ? "msb2lsb " : "lsb2msb ") +
                         ShellQuote(source) + " " + ShellQuote(coded)),
              0);
    std::vector<std::vector<uint8_t>> strips = tifftest::ReadRawStrips(coded, &error);
    EXPECT_FALSE(strips.empty()) << error;
    for (std::vector<uint8_t> &strip : strips) {
        if (fillOrder == 2) ReverseEveryByte(&strip);
        change(strip);
        if (fillOrder == 2) ReverseEveryByte(&strip);
    }
    return strips;
}

// 1-D Group 3 strips that do not open as libtiff writes them: a long fill
// before the first end-of-line code (which libtiff reads), no such code
// first but one after each row, and no end-of-line code at all, rows one
// after the other (both of which libtiff 4.5 does not read: the page meant
// is the reference).  In either fill order, with and without fill.
TEST(TiffReadCodings, Group3StripsWithOrWithoutAFirstEndOfLineCode) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp is not installed";
    TempDir dir;
    RunCodes codes;
    std::string error;
    const TiffImage page = tifftest::TextPage(300, 40, 0);
    const std::string source = dir.File("source.tif");
    ASSERT_TRUE(tifftest::WriteWithLibtiff(source, page, {}, &error)) << error;
    ImageHolder meant(q9_ReadImageFile(source.c_str()));
    ASSERT_TRUE(meant);
    int index = 0;
    auto write = [&](const std::vector<std::vector<uint8_t>> &strips, uint16_t fillOrder) {
        tifftest::TiffWriteOptions options;
        options.compression = 3;
        options.rowsPerStrip = 7;
        options.fillOrder = fillOrder;
        const std::string path = dir.File("g3-" + std::to_string(index++) + ".tif");
        EXPECT_TRUE(tifftest::WriteRawStrips(path, page, options, strips, &error)) << error;
        return path;
    };
    auto readsAsMeant = [&](const std::string &path) {
        ImageHolder ours(q9_ReadImageFile(path.c_str()));
        ASSERT_TRUE(ours) << q9::FailureReason();
        EXPECT_EQ(q9_GetLastReadFormat(), uint32_t(FORMAT_TIF << 8 | DEPTH_BW_G3));
        EXPECT_EQ(FirstDifference(ToRgb(meant.get()), ToRgb(ours.get())), "");
    };
    for (const char *mode : {"g3:1d", "g3:1d:fill"})
        for (uint16_t fillOrder : {1, 2}) {
            SCOPED_TRACE(std::string(mode) + ", fill order " + std::to_string(fillOrder));
            const bool filled = std::string(mode).find("fill") != std::string::npos;
            const std::string coded = dir.File("coded" + std::to_string(index) + ".tif");
            // The first code: 0x00 0x01 with fill, else the strip's first 12 bits.
            auto firstCode = [&](const std::vector<uint8_t> &strip) {
                ASSERT_EQ(strip[0], 0x00);
                ASSERT_EQ(filled ? strip[1] : strip[1] >> 4, 1);
            };
            const std::string longFill = write(Group3Strips(source, mode, fillOrder, coded,
                                                            [&](std::vector<uint8_t> &strip) {
                                                                firstCode(strip);
                                                                strip.insert(strip.begin(), 5, 0x00);
                                                            }),
                                               fillOrder);
            EXPECT_TRUE(ReadsAsLibtiff(longFill, page));
            readsAsMeant(longFill);
            readsAsMeant(write(Group3Strips(source, mode, fillOrder, coded,
                                            [&](std::vector<uint8_t> &strip) {
                                                firstCode(strip);
                                                strip = DropBits(strip, filled ? 16 : 12);
                                            }),
                               fillOrder));
        }
    for (uint16_t fillOrder : {1, 2}) {
        SCOPED_TRACE("no end-of-line code, fill order " + std::to_string(fillOrder));
        std::vector<std::vector<uint8_t>> strips;
        for (uint32_t y = 0; y < page.height; y += 7) {
            strips.push_back(RowsWithoutEndOfLine(codes, page, y, std::min(7u, page.height - y)));
            if (fillOrder == 2) ReverseEveryByte(&strips.back());
        }
        readsAsMeant(write(strips, fillOrder));
    }
}

// LZW as TIFF writers coded it before 1990: codes least significant bit
// first, the width growing only when the table passes it, a clear code
// before the table is full.
std::vector<uint8_t> OldOrderLzw(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out;
    uint64_t pending = 0;
    int count = 0;
    uint32_t decoded = 0;  // codes the decoder has read since the clear
    auto width = [&]() {
        const uint32_t nextFree = 258 + (decoded > 0 ? decoded - 1 : 0);  // the decoder's table
        return nextFree <= 511 ? 9 : nextFree <= 1023 ? 10 : nextFree <= 2047 ? 11 : 12;
    };
    auto put = [&](uint32_t code) {
        pending |= uint64_t(code) << count;
        count += width();
        ++decoded;
        for (; count >= 8; count -= 8, pending >>= 8) out.push_back(uint8_t(pending));
    };
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
    auto clear = [&]() {
        put(256);
        decoded = 0;
        table.clear();
    };
    clear();
    uint32_t prefix = bytes[0];
    for (size_t i = 1; i < bytes.size(); ++i) {
        auto found = table.find({prefix, bytes[i]});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(prefix);
        table[{prefix, bytes[i]}] = 258 + uint32_t(table.size());
        prefix = bytes[i];
        if (258 + table.size() >= 4093) {  // before a code needs 13 bits
            put(prefix);
            clear();
            prefix = bytes[++i < bytes.size() ? i : i - 1];
            if (i >= bytes.size()) return out;  // cannot happen for the test images
        }
    }
    put(prefix);
    put(257);
    if (count) out.push_back(uint8_t(pending));
    return out;
}

TEST(TiffReadCodings, LzwInTheOldOrderReadsAsLibtiffReadsIt) {
    TempDir dir;
    TiffImage grey = tifftest::SampleImage(240, 120, 8, 1, 1);  // enough codes for every width and a clear
    TiffImage photo = tifftest::PhotoImage(61, 37);
    TiffImage text = tifftest::TextPage(300, 40, 0);
    int index = 0;
    for (const TiffImage *image : {&grey, &photo, &text})
        for (uint32_t rowsPerStrip : {image->height, 7u}) {
            SCOPED_TRACE("image " + std::to_string(index) + ", " + std::to_string(rowsPerStrip) + " rows a strip");
            const size_t rowBytes = image->rows.size() / image->height;
            std::vector<std::vector<uint8_t>> strips;
            for (uint32_t y = 0; y < image->height; y += rowsPerStrip) {
                const uint32_t n = std::min(rowsPerStrip, image->height - y);
                std::vector<uint8_t> rows(image->rows.begin() + y * rowBytes, image->rows.begin() + (y + n) * rowBytes);
                strips.push_back(OldOrderLzw(rows));
                ASSERT_EQ(strips.back()[0], 0x00);
                ASSERT_EQ(strips.back()[1] & 1, 1);
            }
            tifftest::TiffWriteOptions options;
            options.compression = 5;
            options.rowsPerStrip = rowsPerStrip;
            const std::string path = dir.File("old-lzw" + std::to_string(index++) + ".tif");
            std::string error;
            ASSERT_TRUE(tifftest::WriteRawStrips(path, *image, options, strips, &error)) << error;
            EXPECT_TRUE(ReadsAsLibtiff(path, *image));
        }
}

}  // namespace
