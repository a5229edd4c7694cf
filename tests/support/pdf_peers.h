// Reading printed PDF files with the peers: qpdf checks the structure,
// poppler's pdfinfo, pdfimages and pdftoppm report the pages, the images and
// what a page looks like.
#pragma once

#include <string>
#include <vector>

#include "q9test.h"

namespace q9test {

// qpdf --check passes (its report in the failure message).
::testing::AssertionResult PdfChecks(const std::string &pdf);

// Each page's size in points, as pdfinfo reports it; empty when pdfinfo fails.
struct PdfPageSize {
    double width, height;
};
std::vector<PdfPageSize> PdfPageSizes(const std::string &pdf);

// One line of pdfimages -list.
struct PdfImage {
    int page;
    int width, height;
    std::string color;  // "rgb", "index", "gray"
    int bitsPerComponent;
    std::string encoding;  // "image" (Flate), "ccitt", "jpeg"
};
std::vector<PdfImage> PdfImages(const std::string &pdf);

// A page rendered by pdftoppm at `dpi` (width 0 when it fails).  Rendered at
// the printer's resolution, pixel (x, y) is device pixel (x, y).
RgbPixels RenderPdfPage(const std::string &pdf, int page, int dpi);

// Where an image was placed: its device rectangle and its pixels.
struct PlacedPixels {
    int x, y, width, height;
    RgbPixels image;
};

// Every rendered pixel of the rectangles shows the image pixel stretched over
// it, except those within `guard` pixels of a pixel of another colour or of
// the rectangle's edge (where resampling may blend neighbours); some pixels
// of every placement must be checked.  Later placements cover earlier ones,
// as on the page.
::testing::AssertionResult PageShows(const RgbPixels &page, const std::vector<PlacedPixels> &placed, int guard = 2);

// Every rendered pixel farther than `guard` from all placed rectangles is white.
::testing::AssertionResult WhiteElsewhere(const RgbPixels &page, const std::vector<PlacedPixels> &placed,
                                          int guard = 2);

// A DIB in memory for StretchDIBits: header, colour table, rows padded to
// four bytes, bottom row first; built from an image of the library's kinds.
struct TestDib {
    std::vector<uint8_t> info;  // BITMAPINFOHEADER then the colour table
    std::vector<uint8_t> bits;
    const BITMAPINFO *header() const { return reinterpret_cast<const BITMAPINFO *>(info.data()); }
};
// `bits` 1, 4, 8 or 24; `value(x, y)` an index, or 0xRRGGBB for 24 bits; the
// palette (red, green, blue as 0xRRGGBB) for the indexed depths.
TestDib MakeDib(int bits, int width, int height, const std::function<uint32_t(int x, int y)> &value,
                const std::vector<uint32_t> &palette = {});
// The pixels a DIB shows, rows top-down.
RgbPixels DibPixels(int bits, int width, int height, const std::function<uint32_t(int x, int y)> &value,
                    const std::vector<uint32_t> &palette = {});

}  // namespace q9test
