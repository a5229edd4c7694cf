// One reader of DIB headers for the screen's drawing, the printer and the
// image library: each header below is accepted or refused by the reader, and
// every caller draws, prints or reads exactly the headers it accepts.
#include "win32/dib_header.h"

#include <cstring>
#include <vector>

#include "q9test.h"

using namespace q9test;

namespace {

// One header and the verdict expected of ReadDibHeader. The fields are written into the DIB as
// given, even when they contradict the buffers behind them.
struct HeaderCase {
    const char *what;
    uint32_t size;
    int32_t width, height;
    uint16_t bitCount;
    uint32_t compression, colorsUsed;
    q9win::DibHeaderFault fault;
};

// The printer's words for a failed drawing (only for a refusal's message).
std::string PrinterFailure() {
    char reason[512];
    q9win_GetPrinterFailure(reason, sizeof reason);
    return reason;
}

// A DIB of the case's header, a full colour table and rows for a small image;
// the header's own fields say what they say.
struct CaseDib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
    // Both buffers have a fixed size whatever the case claims: 192 bytes of rows, where a 4x4
    // image at 24 bits needs 48. Header fields not set below stay zero.
    explicit CaseDib(const HeaderCase &c) : info(q9win::DIB_LARGEST_PREFIX_BYTES + 4 * 256), bits(4 * 4 * 3 * 4, 0x5A) {
        // Copies bytes instead of writing through a cast pointer, so neither alignment nor
        // aliasing matters.
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(info.data() + at, &v, 4); };
        put32(0, c.size);
        put32(4, uint32_t(c.width));
        // The cast keeps the sign bits: a top-down height of -4 is stored as 0xFFFFFFFC.
        put32(8, uint32_t(c.height));
        const uint16_t planes = 1;
        std::memcpy(info.data() + 12, &planes, 2);
        std::memcpy(info.data() + 14, &c.bitCount, 2);
        put32(16, c.compression);
        put32(32, c.colorsUsed);
        // The colour table follows the header at its claimed size. A claim above the largest
        // header, such as 0x10000, would put the table past the end of info, so the table then
        // goes after a plain info header. With size 12 the entries overwrite the fields from
        // offset 12 on, so that case expects the size to be judged first.
        const size_t table = c.size <= q9win::DIB_LARGEST_HEADER_BYTES ? c.size : q9win::DIB_INFO_HEADER_BYTES;
        // The colours repeat every eight entries: entry 3 and entry 11 are both 0x00306090.
        for (uint32_t i = 0; i < 256; ++i) put32(table + 4 * i, 0x00102030u * (i % 8));
    }
    // Points into info, so it is good only while this object lives.
    const BITMAPINFO *header() const { return reinterpret_cast<const BITMAPINFO *>(info.data()); }
};

// Each case goes first to the reader, which must give the exact fault, then to the screen, the
// printer and the library, which must succeed just when that fault is DIB_HEADER_OK. The last part
// gives the reader a byte count and tries the lengths on either side of its limits.
TEST(DibHeader, EveryCallerTakesWhatTheReaderAccepts) {
    using namespace q9win;
    // clang-format off
    const HeaderCase cases[] = {
        {"40-byte header",            40,   4,  4,  8, 0,   0, DIB_HEADER_OK},
        {"version 4 header",         108,   4,  4,  8, 0,   0, DIB_HEADER_OK},
        {"version 5 header",         124,   4,  4,  8, 0,   0, DIB_HEADER_OK},
        {"header of 125 bytes",      125,   4,  4,  8, 0,   0, DIB_HEADER_SIZE},
        {"core header",               12,   4,  4,  8, 0,   0, DIB_HEADER_SIZE},
        {"no header at all",     0x10000,   4,  4,  8, 0,   0, DIB_HEADER_SIZE},
        {"1 bit",                     40,   4,  4,  1, 0,   0, DIB_HEADER_OK},
        {"4 bits",                    40,   4,  4,  4, 0,   0, DIB_HEADER_OK},
        {"24 bits",                   40,   4,  4, 24, 0,   0, DIB_HEADER_OK},
        {"2 bits",                    40,   4,  4,  2, 0,   0, DIB_HEADER_BIT_COUNT},
        {"16 bits",                   40,   4,  4, 16, 0,   0, DIB_HEADER_BIT_COUNT},
        {"32 bits",                   40,   4,  4, 32, 0,   0, DIB_HEADER_BIT_COUNT},
        {"run-length",                40,   4,  4,  8, 1,   0, DIB_HEADER_COMPRESSED},
        {"bit fields",                40,   4,  4, 24, 3,   0, DIB_HEADER_COMPRESSED},
        {"no width",                  40,   0,  4,  8, 0,   0, DIB_HEADER_SIDES},
        {"negative width",            40,  -4,  4,  8, 0,   0, DIB_HEADER_SIDES},
        {"no height",                 40,   4,  0,  8, 0,   0, DIB_HEADER_SIDES},
        {"top-down",                  40,   4, -4,  8, 0,   0, DIB_HEADER_OK},
        {"short table",               40,   4,  4,  8, 0,   2, DIB_HEADER_OK},
        {"4 bits, 256 colours",       40,   4,  4,  4, 0, 256, DIB_HEADER_OK},
        {"257 colours",               40,   4,  4,  8, 0, 257, DIB_HEADER_COLORS},
        {"rows past 4 GB",            40, 1 << 30, 8, 24, 0, 0, DIB_HEADER_TOO_LARGE},
        {"height of -2^31",           40,   4, INT32_MIN, 8, 0, 0, DIB_HEADER_TOO_LARGE},
    };
    // clang-format on
    TempDir dir;
    const std::string port = dir.File("headers.pdf");
    HDC printer = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
    ASSERT_NE(printer, 0u);
    // The printer's drawings belong to a document, so the job starts before the loop; the test
    // stops here if it cannot.
    ASSERT_EQ(Escape(printer, STARTDOC, 0, nullptr, nullptr), 1);
    HDC screen = CreateCompatibleDC(0);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    // A new memory DC holds only a 1x1 monochrome bitmap, so a larger one is selected for the 4x4
    // drawings. The old one is kept to be put back at the end.
    HGDIOBJ previous = SelectObject(screen, bitmap);
    // The cases with huge sides have the same small row buffer as the rest, so a caller that
    // failed to refuse them could read past its end.
    for (const HeaderCase &c : cases) {
        CaseDib dib(c);
        DibLayout layout;
        EXPECT_EQ(ReadDibHeader(dib.info.data(), DIB_SIZE_UNKNOWN, &layout), c.fault) << c.what;
        const bool accepted = c.fault == DIB_HEADER_OK;
        if (accepted) {
            // The layout is checked only for accepted headers. A 40-byte header with 256 stored
            // entries puts the pixels at 40 + 1024 = 1064.
            EXPECT_EQ(layout.bitsOffset, c.size + 4ull * layout.storedEntries) << c.what;
            // Every accepted case is 4 pixels wide, hence the constant. Rows are padded to four
            // bytes: 12 bytes at 24 bits, 4 at 1 bit.
            EXPECT_EQ(layout.rowBytes, DibRowBytes(4, c.bitCount)) << c.what;
        }
        // Stretches one source pixel over 4x4. Only a positive result counts as drawn, so zero and
        // a negative error both read as a refusal.
        EXPECT_EQ(
            StretchDIBits(screen, 0, 0, 4, 4, 0, 0, 1, 1, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY) > 0,
            accepted)
            << "screen: " << c.what;
        EXPECT_EQ(
            StretchDIBits(printer, 0, 0, 4, 4, 0, 0, 1, 1, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY) > 0,
            accepted)
            << "printer: " << c.what << " " << PrinterFailure();
        // The holder destroys an accepted image at the end of each pass, so none is left for the
        // leak check.
        ImageHolder image(q9_CopyBmiAndBitsToImage(dib.header(), dib.bits.data(), nullptr));
        EXPECT_EQ(bool(image), accepted) << "library: " << c.what;
    }
    // The bitmap must be out of the DC before it is deleted, so the previous one goes back first.
    SelectObject(screen, previous);
    DeleteObject(bitmap);
    DeleteDC(screen);
    EXPECT_TRUE(DeleteDC(printer));  // the job is abandoned

    // Where the bytes are known, a header or table past them is refused.
    CaseDib dib(cases[0]);
    DibLayout layout;
    // One byte less than the 40-byte header.
    EXPECT_EQ(ReadDibHeader(dib.info.data(), 39, &layout), DIB_HEADER_CUT_SHORT);
    // The table ends at byte 1064, so 1063 cuts its last entry. The next check passes with exactly
    // 1064, which shows that the count need not include any pixel rows.
    EXPECT_EQ(ReadDibHeader(dib.info.data(), 40 + 4 * 256 - 1, &layout), DIB_HEADER_TABLE_SHORT);
    EXPECT_EQ(ReadDibHeader(dib.info.data(), 40 + 4 * 256, &layout), DIB_HEADER_OK);
}

}  // namespace
