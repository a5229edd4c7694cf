// The stand-in's printer: PDF printer contexts, their escapes, what
// StretchDIBits places and the PDF file ENDDOC writes, read back by qpdf and
// poppler.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdf_peers.h"
#include "q9test.h"

using namespace q9test;

namespace {

// Prints small jobs through a PDF printer context and compares the resulting file with pictures
// computed separately. A job runs from CreateDCA through STARTDOC, any number of StretchDIBits and
// NEWFRAME calls, to ENDDOC, which alone puts a file at the port. The placement tests collect the
// expected pixels for each drawing, render the page at the context's own resolution and check both
// the images and the white around them. The later tests make jobs fail and check that the port and
// its folder are left as they were, with the reason kept for q9win_GetPrinterFailure.
std::string PrinterFailure() {
    char reason[512];
    q9win_GetPrinterFailure(reason, sizeof reason);
    return reason;
}

// For the escapes that need no input. A result of 1 means done, SP_ERROR means failed, and 0 means
// that the context does not know the escape.
int Esc(HDC dc, int code) { return Escape(dc, code, 0, nullptr, nullptr); }

TEST(PrinterContext, DriverAndDeviceNameChooseSheetAndResolution) {
    // The driver name is matched without regard to case. The device name is read word by word: a
    // sheet name picks the sheet, a number picks the resolution and other words are ignored, with
    // Letter and 300 as defaults. Pixel sizes are rounded down: A4 at 600 is 210 / 25.4 * 600 =
    // 4960.6, so 4960. Millimetres are rounded to the nearest: 8.5 inches are 215.9, so 216.
    struct Case {
        const char *driver, *device, *port;
        bool made;
        int dpi, width, height, millimetresWide, millimetresHigh;
    } cases[] = {
        {"PDF", "Letter", "out.pdf", true, 300, 2550, 3300, 216, 279},
        {"pdf", "A4 600", "out.pdf", true, 600, 4960, 7015, 210, 297},  // A4 is 210 x 297 mm: rounded down
        {"Pdf", "Office legal 150", "out.pdf", true, 150, 1275, 2100, 216, 356},
        {"PDF", "", "out.pdf", true, 300, 2550, 3300, 216, 279},
        {"PDF", nullptr, "out.pdf", true, 300, 2550, 3300, 216, 279},
        {"PDF", "My Printer 72", "out.pdf", true, 72, 612, 792, 216, 279},
        {"PDF", "A4 71", "out.pdf", false, 0, 0, 0, 0, 0},       // below the lowest resolution
        {"PDF", "A4 2401", "out.pdf", false, 0, 0, 0, 0, 0},     // above the highest
        {"PDF", "Letter A4", "out.pdf", false, 0, 0, 0, 0, 0},   // two sheets
        {"PDF", "A4 300 600", "out.pdf", false, 0, 0, 0, 0, 0},  // two resolutions
        {"PCL", "Letter", "out.pdf", false, 0, 0, 0, 0, 0},      // a driver the stand-in has no printer for
        {nullptr, "Letter", "out.pdf", false, 0, 0, 0, 0, 0},
        {"PDF", "Letter", "", false, 0, 0, 0, 0, 0},  // nowhere to print to
        {"PDF", "Letter", nullptr, false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::string label = std::string(c.driver ? c.driver : "(null)") + " / " + (c.device ? c.device : "(null)");
        HDC dc = CreateDCA(c.driver, c.device, c.port, nullptr);
        EXPECT_EQ(dc != 0, c.made) << label;
        // A refused context has no capabilities to ask about. The line above has already checked
        // that the refusal was expected.
        if (!dc) continue;
        EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER) << label;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi) << label;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi) << label;
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.width) << label;
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.height) << label;
        // The physical page equals the printable area and the offset is 0: this printer has no
        // margin that it cannot print on.
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.width) << label;
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), c.height) << label;
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 0) << label;
        EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), c.millimetresWide) << label;
        EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), c.millimetresHigh) << label;
        EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_STRETCHDIB) << label;
        EXPECT_TRUE(DeleteDC(dc)) << label;
    }
}

TEST(PrinterContext, EscapesGiveTheWindowsResults) {
    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    // Half an inch in from each edge at 72 dpi: 612 - 36 = 576 and 792 - 36 = 756. The RECT is
    // four 32-bit values, hence the 16 bytes passed with SET_BOUNDS below.
    RECT bounds = {36, 36, 576, 756};
    int32_t startDoc = STARTDOC, unknown = 9999;
    // QUERYESCSUPPORT accepts the escape number in 2 bytes as well as in 4, so both widths are
    // tried.
    int16_t shortNewFrame = NEWFRAME;
    auto in = [](const void *p) { return static_cast<LPCSTR>(p); };
    // The steps run in this order on one context, and each expected result depends on the state
    // the earlier ones left. The same NEWFRAME fails before STARTDOC, works inside the document
    // and fails again after ENDDOC, so moving a row changes what it tests.
    struct Step {
        const char *what;
        int code, size;
        LPCSTR in;
        int expected;
    } steps[] = {
        {"frame before any document", NEWFRAME, 0, nullptr, SP_ERROR},
        {"end before any document", ENDDOC, 0, nullptr, SP_ERROR},
        {"abort before any document", ABORTDOC, 0, nullptr, SP_ERROR},
        {"bounds", SET_BOUNDS, 16, in(&bounds), 1},
        {"bounds cut short", SET_BOUNDS, 8, in(&bounds), SP_ERROR},
        {"bounds without a rectangle", SET_BOUNDS, 16, nullptr, SP_ERROR},
        {"ask about STARTDOC", QUERYESCSUPPORT, 4, in(&startDoc), 1},
        {"ask about NEWFRAME in 2 bytes", QUERYESCSUPPORT, 2, in(&shortNewFrame), 1},
        {"ask about an unknown escape", QUERYESCSUPPORT, 4, in(&unknown), 0},
        {"an unknown escape", 9999, 0, nullptr, 0},
        {"start", STARTDOC, 0, nullptr, 1},
        {"start again", STARTDOC, 0, nullptr, SP_ERROR},
        {"frame", NEWFRAME, 0, nullptr, 1},
        {"end", ENDDOC, 0, nullptr, 1},
        {"end again", ENDDOC, 0, nullptr, SP_ERROR},
        {"frame after the end", NEWFRAME, 0, nullptr, SP_ERROR},
    };
    for (const Step &step : steps)
        EXPECT_EQ(Escape(dc, step.code, step.size, step.in, nullptr), step.expected) << step.what;
    EXPECT_TRUE(DeleteDC(dc));
    // The one frame is one blank page.
    EXPECT_TRUE(PdfChecks(port));
    // NEWFRAME ended the only page, and ENDDOC must not add an empty one after it.
    EXPECT_EQ(PdfPageSizes(port).size(), 1u);
    EXPECT_TRUE(PdfImages(port).empty());

    // A context that is not a printer knows no escape; a dead one fails.
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, 0u);
    EXPECT_EQ(Esc(screen, STARTDOC), 0);
    EXPECT_TRUE(DeleteDC(screen));
    // The context was deleted above, so its handle is stale. That gives SP_ERROR, unlike the 0 of
    // a live context that is no printer.
    EXPECT_EQ(Esc(dc, STARTDOC), SP_ERROR);
}

// The page size in points has to come from the sheet and not from the rounded pixel count. A4 at
// 150 dpi is 1240 pixels wide, which would make 595.2 points, while 210 mm are 595.276; the
// tolerance of 0.01 tells the two apart.
TEST(PrinterJob, EverySheetIsThePagesMediaBox) {
    struct Case {
        const char *device;
        double width, height;
    } cases[] = {{"Letter", 612, 792}, {"A4 150", 595.276, 841.89}, {"Legal 100", 612, 1008}};
    TempDir dir;
    for (const Case &c : cases) {
        std::string port = dir.File(std::string(c.device) + ".pdf");
        HDC dc = CreateDCA("PDF", c.device, port.c_str(), nullptr);
        ASSERT_NE(dc, 0u) << c.device;
        EXPECT_EQ(Esc(dc, STARTDOC), 1);
        // Nothing is drawn, so the two frames also show that a blank frame still becomes a page.
        EXPECT_EQ(Esc(dc, NEWFRAME), 1);
        EXPECT_EQ(Esc(dc, NEWFRAME), 1);
        EXPECT_EQ(Esc(dc, ENDDOC), 1);
        DeleteDC(dc);
        std::vector<PdfPageSize> sizes = PdfPageSizes(port);
        ASSERT_EQ(sizes.size(), 2u) << c.device;
        for (const PdfPageSize &size : sizes) {
            EXPECT_NEAR(size.width, c.width, 0.01) << c.device;
            EXPECT_NEAR(size.height, c.height, 0.01) << c.device;
        }
    }
}

// Flat blocks: the image's pixels are large on the page, so resampling
// cannot blur what a pixel well inside a block shows.
uint32_t Checker(int x, int y, uint32_t colors) { return uint32_t(x + 3 * y) % colors; }

// One StretchDIBits call and the page it lands on. A negative width mirrors the image: x is then
// its right edge, so 300 and -250 cover the columns from 50 to 300.
struct Placement {
    int page;  // 1-based
    int bits;
    int dibWidth, dibHeight;
    bool topDown;
    int srcX, srcY, srcWidth, srcHeight;  // srcY counted from the DIB's first stored row
    int x, y, width, height;              // device rectangle at 72 dpi
};

TEST(PrinterJob, FramesArePagesAndImagesKeepTheirDepthAndPlace) {
    const std::vector<uint32_t> palettes[] = {
        {},
        {0x1020A0, 0xF0E010},                                                              // 1 bit: dark blue, yellow
        {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080},  // 4 bits, 8 entries used
        {0x101010, 0xC04000, 0x00C040, 0x4000C0, 0xE0E0E0, 0x602080},                      // 8 bits
    };
    // The return type is spelled out so that callers get a reference to one of the palettes above.
    // A 24-bit image gets the empty one, since its pixels are colours themselves.
    auto paletteFor = [&](int bits) -> const std::vector<uint32_t> & {
        return bits == 1 ? palettes[1] : bits == 4 ? palettes[2] : bits == 8 ? palettes[3] : palettes[0];
    };
    // Gives the pixel function for a depth: a full colour for 24 bits, otherwise a palette index.
    // The colour counts stay within the palettes above, 2, 8 and 6 entries, so no index points
    // past the end.
    auto valueFor = [&](int bits) {
        return [bits](int x, int y) -> uint32_t {
            if (bits == 24) return 0x1F3F5Fu * uint32_t(1 + Checker(x, y, 5)) & 0xFFFFFF;
            uint32_t colors = bits == 1 ? 2 : bits == 4 ? 8 : 6;
            return Checker(x, y, colors);
        };
    };
    // The order matters twice. The drawing loop only moves forward through the pages, and the
    // images read back from the PDF are matched to these rows by position.
    const Placement placements[] = {
        // page 1: a 1-bit image, and an 8-bit one partly covering it
        {1, 1, 12, 6, false, 0, 0, 12, 6, 40, 50, 240, 120},
        {1, 8, 6, 4, false, 0, 0, 6, 4, 200, 150, 180, 120},
        // page 2: a 4-bit image mirrored across, a 24-bit one from a top-down DIB
        {2, 4, 5, 3, false, 0, 0, 5, 3, 300, 60, -250, 150},
        {2, 24, 4, 4, true, 0, 0, 4, 4, 100, 400, 160, 160},
        // page 3: source rectangles, 1 bit from an odd column (rows counted from the bottom)
        {3, 1, 20, 10, false, 3, 2, 9, 5, 72, 72, 270, 150},
        {3, 24, 8, 6, false, 2, 1, 4, 3, 360, 400, 200, 150},
    };
    const int pages = 4;  // the fourth frame is left blank

    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    std::vector<std::vector<PlacedPixels>> expected(pages);
    int page = 1;
    for (const Placement &p : placements) {
        // Ends as many frames as it takes to reach the page of this placement. Rows on the same
        // page end none.
        while (page < p.page) {
            EXPECT_EQ(Esc(dc, NEWFRAME), 1);
            ++page;
        }
        const std::vector<uint32_t> &palette = paletteFor(p.bits);
        auto value = valueFor(p.bits);
        TestDib dib = MakeDib(p.bits, p.dibWidth, p.dibHeight, value, palette);
        if (p.topDown) {
            // The same picture stored top row first.
            size_t rowBytes = dib.bits.size() / p.dibHeight;
            std::vector<uint8_t> flipped(dib.bits.size());
            for (int r = 0; r < p.dibHeight; ++r)
                std::memcpy(&flipped[r * rowBytes], &dib.bits[(p.dibHeight - 1 - r) * rowBytes], rowBytes);
            dib.bits = flipped;
            reinterpret_cast<BITMAPINFOHEADER *>(dib.info.data())->biHeight = -p.dibHeight;
        }
        EXPECT_EQ(StretchDIBits(dc, p.x, p.y, p.width, p.height, p.srcX, p.srcY, p.srcWidth, p.srcHeight,
                                dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY),
                  p.srcHeight);
        // The source rectangle in top-down terms: bottom-up DIBs count srcY from the bottom.
        int top = p.topDown ? p.srcY : p.dibHeight - p.srcY - p.srcHeight;
        // Computed from the pixel function and the palette, not from the packed DIB bits, so a
        // mistake in unpacking a row cannot hide in the expected picture as well.
        RgbPixels all = DibPixels(p.bits, p.dibWidth, p.dibHeight, value, palette);
        RgbPixels part;
        part.width = uint32_t(p.srcWidth);
        part.height = uint32_t(p.srcHeight);
        for (int y = 0; y < p.srcHeight; ++y)
            for (int x = 0; x < p.srcWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    part.rgb.push_back(all.rgb[((size_t(top + y) * p.dibWidth) + p.srcX + x) * 3 + c]);
        // The signed width goes along, so the comparison knows which image is mirrored.
        expected[p.page - 1].push_back({p.x, p.y, p.width, p.height, part});
    }
    while (page < pages) {
        EXPECT_EQ(Esc(dc, NEWFRAME), 1);
        ++page;
    }
    // The loop above ended page 3, and this frame ends the blank page 4. That makes four frames
    // for four pages, and ENDDOC adds none.
    EXPECT_EQ(Esc(dc, NEWFRAME), 1);
    EXPECT_EQ(Esc(dc, ENDDOC), 1);
    EXPECT_TRUE(DeleteDC(dc));

    ASSERT_TRUE(PdfChecks(port));
    std::vector<PdfPageSize> sizes = PdfPageSizes(port);
    ASSERT_EQ(sizes.size(), size_t(pages));
    std::vector<PdfImage> images = PdfImages(port);
    ASSERT_EQ(images.size(), std::size(placements));
    for (size_t i = 0; i < images.size(); ++i) {
        const Placement &p = placements[i];
        EXPECT_EQ(images[i].page, p.page) << i;
        // Only the source rectangle is stored in the PDF, not the whole DIB: 9 by 5 pixels of the
        // 20 by 10 one on page 3.
        EXPECT_EQ(images[i].width, p.srcWidth) << i;
        EXPECT_EQ(images[i].height, p.srcHeight) << i;
        // A 24-bit pixel has three components of 8 bits. The other depths keep their own bit count
        // and a palette.
        EXPECT_EQ(images[i].bitsPerComponent, p.bits == 24 ? 8 : p.bits) << i;
        EXPECT_EQ(images[i].color, p.bits == 24 ? "rgb" : "index") << i;
        // Bilevel images are stored in Group 4, the others losslessly in Flate.
        EXPECT_EQ(images[i].encoding, p.bits == 1 ? "ccitt" : "image") << i;
    }
    for (int n = 1; n <= pages; ++n) {
        // At 72 dpi one rendered pixel is one device unit of this context, so the placements'
        // coordinates can be used on the picture unchanged.
        RgbPixels rendered = RenderPdfPage(port, n, 72);
        ASSERT_EQ(rendered.width, 612u) << "page " << n;
        ASSERT_EQ(rendered.height, 792u) << "page " << n;
        // Page 4 has no image to look for, but the check for white around the images still runs,
        // over the whole page.
        if (!expected[n - 1].empty()) {
            EXPECT_TRUE(PageShows(rendered, expected[n - 1])) << "page " << n;
        }
        EXPECT_TRUE(WhiteElsewhere(rendered, expected[n - 1])) << "page " << n;
    }
    // Nothing but the PDF may be left in the folder, so any working file placed there has to be
    // gone by now.
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"job.pdf"});
}

TEST(PrinterJob, PackedPixelsFromEverySourceColumnArriveExactly) {
    // 1- and 4-bit rows start mid-byte for most source columns; every column
    // of a 13-pixel DIB, to its end and one pixel alone, magnified six times.
    const int dibWidth = 13, scale = 6;
    std::vector<uint32_t> sixteen;
    // The multiplier is odd, so the 16 colours stay different after the cut to 24 bits, and a
    // wrong index always shows as a wrong colour.
    for (uint32_t i = 0; i < 16; ++i) sixteen.push_back((i * 0x3B1F47u + 0x102030u) & 0xFFFFFF);
    // left is the page column where the drawings of this depth begin. The 1-bit pattern takes its
    // 13 columns from the bits of a constant and inverts every second row. The 4-bit one steps by
    // 7 modulo 16, so no two of the 13 columns hold the same index and a shift by one column is
    // seen.
    struct Depth {
        int bits, left;
        std::vector<uint32_t> palette;
        std::function<uint32_t(int, int)> value;
    } depths[] = {
        {1, 20, {0x000000, 0xFFFF00}, [](int x, int y) { return ((0x1671u >> x) & 1) ^ uint32_t(y & 1); }},
        {4, 320, sixteen, [](int x, int y) { return uint32_t(x * 7 + y * 3) % 16; }},
    };
    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    std::vector<PlacedPixels> expected;
    for (const Depth &depth : depths) {
        TestDib dib = MakeDib(depth.bits, dibWidth, 2, depth.value, depth.palette);
        RgbPixels all = DibPixels(depth.bits, dibWidth, 2, depth.value, depth.palette);
        for (int xSrc = 0; xSrc < dibWidth; ++xSrc)
            for (int whole : {0, 1}) {
                // From column 4, for example, this is 9 pixels to the end of the row, or just 1.
                int width = whole ? dibWidth - xSrc : 1;
                // The single pixel is 6 units wide and the wide strip starts 12 units in, so 6
                // units stay white between them. Each source column has its own band 18 units down
                // from the last, of which 12 are used. The widest 1-bit strip ends at 20 + 12 + 78
                // = 110, well before the 4-bit ones at 320.
                int x = depth.left + whole * 2 * scale, y = 20 + xSrc * 3 * scale;
                ASSERT_EQ(StretchDIBits(dc, x, y, width * scale, 2 * scale, xSrc, 0, width, 2, dib.bits.data(),
                                        dib.header(), DIB_RGB_COLORS, SRCCOPY),
                          2);
                RgbPixels part;
                part.width = uint32_t(width);
                part.height = 2;
                // Both rows of the DIB are drawn, so the bottom-up order needs no conversion here:
                // the top expected row is row 0 of the full picture.
                for (int row = 0; row < 2; ++row)
                    part.rgb.insert(part.rgb.end(), all.rgb.begin() + (row * dibWidth + xSrc) * 3,
                                    all.rgb.begin() + (row * dibWidth + xSrc + width) * 3);
                expected.push_back({x, y, width * scale, 2 * scale, part});
            }
    }
    // No NEWFRAME comes before it; the drawings since STARTDOC are enough to make the page.
    EXPECT_EQ(Esc(dc, ENDDOC), 1);
    DeleteDC(dc);
    RgbPixels rendered = RenderPdfPage(port, 1, 72);
    EXPECT_TRUE(PageShows(rendered, expected));
    EXPECT_TRUE(WhiteElsewhere(rendered, expected));
}

TEST(PrinterJob, StretchDIBitsPlacesOnlyWhatItCanShowExactly) {
    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "Letter", port.c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    TestDib dib = MakeDib(8, 4, 4, [](int x, int y) { return uint32_t(x + y) % 2; }, {0x000000, 0xFFFFFF});
    // Points into the DIB's own header, so the cases below can alter single fields in place and
    // draw sees the change on its next call.
    auto header = [&]() { return reinterpret_cast<BITMAPINFOHEADER *>(dib.info.data()); };
    auto draw = [&](int xSrc, int ySrc, int w, int h, int destW, UINT use, DWORD rop) {
        return StretchDIBits(dc, 10, 10, destW, 40, xSrc, ySrc, w, h, dib.bits.data(), dib.header(), use, rop);
    };
    // The arguments are the same as those of a valid drawing, so only the missing document can be
    // the reason for the 0.
    EXPECT_EQ(draw(0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY), 0) << "outside a document";
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    // Each row spoils one thing about a valid 4 by 4 drawing, so a result of 0 can be put down to
    // that one thing. The source rectangles that reach outside are refused outright and not
    // clipped: the one at column -1 still has a column inside the DIB, yet nothing is drawn.
    struct Case {
        const char *what;
        int xSrc, ySrc, width, height, destWidth;
        UINT use;
        DWORD rop;
        WORD bitCount;
        DWORD compression, size;
    } cases[] = {
        {"another raster operation", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCAND, 8, 0, 40},
        {"palette indices", 0, 0, 4, 4, 40, DIB_PAL_COLORS, SRCCOPY, 8, 0, 40},
        {"16 bits", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 16, 0, 40},
        {"32 bits", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 32, 0, 40},
        {"run-length compressed", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 1, 40},
        {"a core header", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 12},
        {"no header at all", 0, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 0x10000},
        {"source past the right", 1, 0, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 40},
        {"source past the top", 0, 1, 4, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 40},
        {"source left of the DIB", -1, 0, 2, 2, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 40},
        {"empty source", 0, 0, 0, 4, 40, DIB_RGB_COLORS, SRCCOPY, 8, 0, 40},
        {"empty destination", 0, 0, 4, 4, 0, DIB_RGB_COLORS, SRCCOPY, 8, 0, 40},
    };
    for (const Case &c : cases) {
        // All three fields are set for every row, so that a value spoiled by one case does not
        // carry over into the next.
        header()->biBitCount = c.bitCount;
        header()->biCompression = c.compression;
        header()->biSize = c.size;
        EXPECT_EQ(draw(c.xSrc, c.ySrc, c.width, c.height, c.destWidth, c.use, c.rop), 0) << c.what;
    }
    // The header has to be valid again, both for the two null-pointer calls here and for the
    // drawing that must succeed further down.
    header()->biBitCount = 8;
    header()->biCompression = 0;
    header()->biSize = 40;
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, nullptr, dib.header(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 4, 4, dib.bits.data(), nullptr, DIB_RGB_COLORS, SRCCOPY), 0);
    // Nothing was placed and no frame ended: the job prints nothing at all,
    // and says so.
    EXPECT_EQ(Esc(dc, ENDDOC), SP_ERROR);
    char failure[512];
    EXPECT_TRUE(q9win_GetPrinterFailure(failure, sizeof failure));
    EXPECT_EQ(std::string(failure), port + ": nothing was printed; it is left as it was");
    EXPECT_TRUE(ListNames(dir.path()).empty());

    // What was drawn after the last frame still makes a page.
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    // The rectangle touches the right side at 1 + 2 = 3 of 4 columns and the top at exactly 1 + 3
    // = 4 of 4 rows, which is still inside. The result is the number of source rows.
    EXPECT_EQ(draw(1, 1, 2, 3, 40, DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(Esc(dc, ENDDOC), 1);
    EXPECT_TRUE(DeleteDC(dc));
    std::vector<PdfImage> images = PdfImages(port);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 2);
    EXPECT_EQ(images[0].height, 3);
}

TEST(PrinterJob, DeletingTheContextAbandonsTheJob) {
    TempDir dir;
    std::string port = dir.File("job.pdf");
    HDC dc = CreateDCA("PDF", "A4", port.c_str(), nullptr);
    ASSERT_NE(dc, 0u);
    TestDib dib = MakeDib(24, 8, 8, [](int x, int y) { return uint32_t(x * 0x102030 + y); });
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 80, 80, 0, 0, 8, 8, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY), 8);
    EXPECT_EQ(Esc(dc, NEWFRAME), 1);
    // Now one image belongs to a finished page and one to a page still open; deleting the context
    // has to drop both.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 80, 80, 0, 0, 8, 8, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY), 8);
    EXPECT_TRUE(DeleteDC(dc));  // the leak check sees the images' blocks go with it
    // No file appears at the port before ENDDOC, so an abandoned job has nothing there to remove.
    EXPECT_TRUE(ListNames(dir.path()).empty());
    // An aborted job drops its pages the same way.
    dc = CreateDCA("PDF", "A4", port.c_str(), nullptr);
    ASSERT_EQ(Esc(dc, STARTDOC), 1);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 80, 80, 0, 0, 8, 8, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY), 8);
    EXPECT_EQ(Esc(dc, ABORTDOC), 1);
    // ABORTDOC has closed the document, so there is none left to end.
    EXPECT_EQ(Esc(dc, ENDDOC), SP_ERROR);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(ListNames(dir.path()).empty());
}

// Places an image too varied to compress much (about 50 KB); 1 when it was placed.
int PlaceNoise(HDC dc) {
    // The factors are unsigned, so the products wrap around instead of overflowing an int. The 128
    // * 128 pixels take 49,152 bytes, three times the 16,384 that the full-disk test allows a
    // file.
    TestDib dib =
        MakeDib(24, 128, 128, [](int x, int y) { return uint32_t((x * 2654435761u) ^ (y * 40503u)) & 0xFFFFFF; });
    return StretchDIBits(dc, 0, 0, 128, 128, 0, 0, 128, 128, dib.bits.data(), dib.header(), DIB_RGB_COLORS, SRCCOPY) ==
           128;
}

// A one-page job of that image; the ENDDOC result.
// The job's end: a drawing that could not be kept (its samples spooled to
// a full disk) fails it as surely as a file that cannot be written.
int PrintNoise(HDC dc) {
    // -100 is neither 1 nor SP_ERROR, so a job that could not even start is not mistaken for one
    // that failed at its end.
    if (Esc(dc, STARTDOC) != 1) return -100;
    PlaceNoise(dc);
    return Esc(dc, ENDDOC);
}

TEST(PrinterJob, AFailedEndLeavesNoPartialFileAndKeepsTheEarlierOne) {
    TempDir dir, temporary;
    // A device's output waits in the temporary folder: it must be left empty too.
    const char *previousTemporary = std::getenv("TMPDIR");
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // variable changes.
    std::string keptTemporary = previousTemporary ? previousTemporary : "";
    setenv("TMPDIR", temporary.path().c_str(), 1);
    std::string earlier = "the earlier file\n";
    WriteFileText(dir.File("earlier.pdf"), earlier);
    WriteFileText(dir.File("target"), earlier);
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link.pdf").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("folder.pdf").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo.pdf").c_str(), 0644), 0);
    // Ports that cannot take the file. Each is refused only at the end of the job: CreateDCA and
    // STARTDOC still succeed, as a failed start would make PrintNoise return -100.
    struct Case {
        const char *what;
        std::string port;
        std::string says = "";  // the reason after the port, where it is pinned
    } cases[] = {
        {"a folder that does not exist", dir.File("missing/out.pdf")},
        {"a file taken for a folder", dir.File("earlier.pdf/out.pdf")},
        {"a folder", dir.File("folder.pdf")},
        {"a link", dir.File("link.pdf")},
        {"a FIFO nobody reads", dir.File("fifo.pdf"), ": a FIFO that nobody reads"},
    };
    // Taken after all the fixtures are made and compared after each case, so both a leftover file
    // and a vanished link, folder or FIFO would show.
    std::vector<std::string> before = ListNames(dir.path());
    for (const Case &c : cases) {
        HDC dc = CreateDCA("PDF", "Letter 72", c.port.c_str(), nullptr);
        ASSERT_NE(dc, 0u) << c.what;
        EXPECT_EQ(PrintNoise(dc), SP_ERROR) << c.what;
        EXPECT_NE(PrinterFailure().find(c.port), std::string::npos) << c.what << ": " << PrinterFailure();
        if (!c.says.empty()) {
            EXPECT_EQ(PrinterFailure(), c.port + c.says) << c.what;
        }
        // The job is over, and the context can start another.
        EXPECT_EQ(Esc(dc, STARTDOC), 1) << c.what;
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_EQ(ListNames(dir.path()), before) << c.what;
        EXPECT_TRUE(ListNames(temporary.path()).empty()) << c.what;
        EXPECT_EQ(ReadFileText(dir.File("earlier.pdf")), earlier) << c.what;
        EXPECT_EQ(ReadFileText(dir.File("target")), earlier) << c.what;
    }
    struct stat info;
    // lstat looks at the link itself. stat would follow it to the target and could not tell
    // whether the link had been replaced by a plain file.
    ASSERT_EQ(lstat(dir.File("link.pdf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(lstat(dir.File("fifo.pdf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // A device is written into once the job is whole, never replaced.
    HDC dc = CreateDCA("PDF", "Letter 72", "/dev/null", nullptr);
    EXPECT_EQ(PrintNoise(dc), 1);
    DeleteDC(dc);
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_TRUE(ListNames(temporary.path()).empty());

    // The same job to a plain path replaces the earlier file whole, keeping its permissions.
    ASSERT_EQ(chmod(dir.File("earlier.pdf").c_str(), 0640), 0);
    dc = CreateDCA("PDF", "Letter 72", dir.File("earlier.pdf").c_str(), nullptr);
    EXPECT_EQ(PrintNoise(dc), 1);
    // A job that succeeds leaves the reason empty, although other contexts failed before it.
    EXPECT_EQ(PrinterFailure(), "");
    DeleteDC(dc);
    EXPECT_TRUE(PdfChecks(dir.File("earlier.pdf")));
    ASSERT_EQ(stat(dir.File("earlier.pdf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(ListNames(dir.path()), before);
    // An unset variable has to be removed again and not set to an empty string, which other code
    // could take for a folder name.
    if (previousTemporary)
        setenv("TMPDIR", keptTemporary.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(PrinterJob, AFullDiskLeavesTheEarlierFile) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    std::string earlier = "the earlier file\n";
    WriteFileText(port, earlier);
    // Files may not grow past 16 KB: writes past it fail as on a full disk.
    HDC dc = 0;
    int result = 0;
    ASSERT_TRUE(WithFileSizeLimit(16384, [&] {
        // The earlier file was written before the limit applied, and the context is made and the
        // whole job is run under it.
        dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
        result = PrintNoise(dc);
    }));
    EXPECT_EQ(result, SP_ERROR);
    EXPECT_NE(PrinterFailure().find("cannot write"), std::string::npos) << PrinterFailure();
    DeleteDC(dc);
    EXPECT_EQ(ReadFileText(port), earlier);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
}

TEST(PrinterJob, EveryFailingOperationEndsTheJobCleanly) {
    TempDir dir;
    std::string port = dir.File("out.pdf");
    std::string earlier = "the earlier file\n";
    // Small and two-coloured, while the noise image on the second page is 24-bit, so the faults
    // reach the handling of both kinds of image.
    TestDib small = MakeDib(1, 16, 8, [](int x, int y) { return uint32_t(x / 4 + y / 4) % 2; }, {0, 0xFFFFFF});
    for (int kind : {Q9WIN_FAULT_ALLOC, Q9WIN_FAULT_LOCK, Q9WIN_FAULT_OPEN, Q9WIN_FAULT_WRITE, Q9WIN_FAULT_GDI}) {
        // The body has to hold whichever operation of the kind fails, and also when none does. It
        // therefore branches on what happened instead of expecting one fixed result.
        int fired = SweepFaults(kind, [&] {
            // Written anew for each run, because a run that succeeded has replaced the file with a
            // PDF.
            WriteFileText(port, earlier);
            bool fault = false;
            HDC dc = CreateDCA("PDF", "Letter 72", port.c_str(), nullptr);
            // A missing context is acceptable only when the fault caused it, and the earlier file
            // must still be there.
            if (!dc) {
                EXPECT_TRUE(q9win_FaultFired());
                EXPECT_EQ(ReadFileText(port), earlier);
                return;
            }
            // A placement that cannot be had is refused; the job goes on without it.
            int placed = 0;
            EXPECT_EQ(Esc(dc, STARTDOC), 1);
            // Adds 1 only when all 8 rows were reported as placed, so that placed ends up as the
            // number of images the PDF should hold.
            placed += StretchDIBits(dc, 0, 0, 160, 80, 0, 0, 16, 8, small.bits.data(), small.header(), DIB_RGB_COLORS,
                                    SRCCOPY) == 8;
            // Ends the first page even when its image was refused, so that page is in the PDF
            // either way.
            EXPECT_EQ(Esc(dc, NEWFRAME), 1);
            int noise = PlaceNoise(dc);
            placed += noise;
            int end = Esc(dc, ENDDOC);
            // Read before DeleteDC, so that it speaks only for the job itself.
            fault = q9win_FaultFired();
            DeleteDC(dc);
            // A job can succeed although the fault fired. If the small image is refused and the
            // noise placed, the PDF has one image on two pages; the other way round it has one
            // image on one page, since the second page then has nothing on it.
            if (end == 1) {
                EXPECT_TRUE(PdfChecks(port));
                EXPECT_EQ(PdfImages(port).size(), size_t(placed));
                // The second page is there when something was drawn on it.
                EXPECT_EQ(PdfPageSizes(port).size(), size_t(1 + noise));
            } else {
                EXPECT_EQ(end, SP_ERROR);
                // A failed end needs a cause: without a fault the job must succeed.
                EXPECT_TRUE(fault);
                EXPECT_EQ(ReadFileText(port), earlier);
            }
            EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.pdf"});
        });
        // A kind that never fires would mean that the job does no such operation and the sweep has
        // tested nothing.
        EXPECT_GT(fired, 0) << "fault kind " << kind;
    }
}

}  // namespace
