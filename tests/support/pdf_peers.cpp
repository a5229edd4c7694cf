/*
 * Runs qpdf, pdfinfo, pdfimages and pdftoppm on a PDF and turns their output into assertion
 * results, lists and pixels, so those tools must be installed. A page from RenderPdfPage goes to
 * PageShows, which compares the inside of each placement, and to WhiteElsewhere, which checks the
 * ground outside them. Both take the same placements and a guard distance, and leave out the
 * blurred band along the borders. MakeDib and DibPixels take the same arguments, one giving a
 * bitmap's bytes and the other the pixels it should show.
 */
#include "pdf_peers.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace q9test {

namespace {

// The lines a command writes to standard output; false when it fails.
bool OutputLines(const std::string &command, std::vector<std::string> *lines) {
    // Lines are added to the caller's vector only after the command succeeds, so a failure leaves
    // it as it was.
    std::string output;
    if (RunCommand(command, &output) != 0) return false;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines->push_back(line);
    return true;
}

}  // namespace

::testing::AssertionResult PdfChecks(const std::string &pdf) {
    std::string output;
    // Standard error is folded into the output so that a failing assertion shows qpdf's own
    // complaints. Any nonzero status fails, which includes the one qpdf gives for warnings alone.
    int status = RunCommand("qpdf --check " + ShellQuote(pdf) + " 2>&1", &output);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "qpdf --check " << pdf << " exited " << status << ":\n" << output;
}

std::vector<PdfPageSize> PdfPageSizes(const std::string &pdf) {
    std::vector<PdfPageSize> sizes;
    std::vector<std::string> lines;
    // Given a page range, pdfinfo prints a numbered size line for each page; the high upper bound
    // covers the whole document. A failed command gives an empty list without a test failure of
    // its own.
    if (!OutputLines("pdfinfo -f 1 -l 100000 " + ShellQuote(pdf) + " 2>/dev/null", &lines)) return sizes;
    // Stays -1 if no page count is found, which can never equal the number of sizes and so is
    // reported too.
    int pages = -1;
    for (const std::string &line : lines) {
        int page;
        double width, height;
        // A space in the pattern matches any run of blanks, so "Page    2 size: 612 x 792 pts"
        // gives 612 and 792. A "Pages:" line fails at %d, because an s follows "Page", and falls
        // to the second pattern.
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &page, &width, &height) == 3)
            sizes.push_back({width, height});
        else if (std::sscanf(line.c_str(), "Pages: %d", &page) == 1)
            pages = page;
    }
    // The per-page lines must account for every page pdfinfo counted.
    if (pages != int(sizes.size()))
        ADD_FAILURE() << pdf << ": pdfinfo counts " << pages << " pages, sizes " << sizes.size();
    return sizes;
}

std::vector<PdfImage> PdfImages(const std::string &pdf) {
    std::vector<PdfImage> images;
    std::vector<std::string> lines;
    if (!OutputLines("pdfimages -list " + ShellQuote(pdf) + " 2>/dev/null", &lines)) return images;
    for (const std::string &line : lines) {
        std::istringstream fields(line);
        PdfImage image{};
        int number;
        std::string type, components;
        // The columns are read in the order pdfimages prints them. The number, type and component
        // count are read only to step over them, and what follows the encoding is ignored.
        if (!(fields >> image.page >> number >> type >> image.width >> image.height >> image.color >> components >>
              image.bitsPerComponent >> image.encoding))
            continue;  // the two heading lines
        images.push_back(image);
    }
    return images;
}

RgbPixels RenderPdfPage(const std::string &pdf, int page, int dpi) {
    TempDir scratch;
    std::string base = scratch.File("page");
    // With -singlefile pdftoppm writes exactly base.ppm, with no page number in the name, which is
    // the name read below.
    std::string command = "pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                          std::to_string(page) + " -singlefile " + ShellQuote(pdf) + " " + ShellQuote(base);
    // The empty result has width 0, which PageShows and WhiteElsewhere report as no rendering.
    if (RunCommand(command + " 2>/dev/null") != 0) return {};
    return ReadPnm(base + ".ppm");
}

namespace {

// The image pixel's colour a device pixel shows; false outside the rectangle.
bool SourceColour(const PlacedPixels &p, int x, int y, const uint8_t **colour) {
    // A negative size extends the rectangle back from its origin: x = 10 with width -4 covers
    // columns 6 to 9.
    int left = std::min(p.x, p.x + p.width), right = std::max(p.x, p.x + p.width);
    int top = std::min(p.y, p.y + p.height), bottom = std::max(p.y, p.y + p.height);
    // The right and bottom edges are outside. A placement of zero width or height always returns
    // here, before the divisions below.
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // Offsets into the rectangle in the image's own direction (a negative
    // size mirrors it).
    double u = p.width > 0 ? x - left + 0.5 : right - x - 0.5;
    double v = p.height > 0 ? y - top + 0.5 : bottom - y - 0.5;
    // The added half samples at the pixel's centre and keeps the column below the image's width.
    // For the mirrored columns 6 to 9 over an image 2 wide, x = 6 gives u = 3.5 and 3.5 * 2 / 4 =
    // 1.75, column 1, while x = 9 gives column 0.
    uint32_t column = uint32_t(u * p.image.width / (right - left));
    uint32_t row = uint32_t(v * p.image.height / (bottom - top));
    *colour = &p.image.rgb[(size_t(row) * p.image.width + column) * 3];
    return true;
}

// Whether a device pixel of the rectangle lies at least `guard` pixels from
// any pixel of another colour or from the rectangle's edge: only there can
// the rendering be held to the image's colour exactly.
bool WellInside(const PlacedPixels &p, int x, int y, int guard, const uint8_t *colour) {
    // Looks at nine points, the pixel itself and eight at distance guard; a guard of 2 uses
    // offsets -2, 0 and 2. The guard must be at least 1, as the loops step by it.
    for (int dy = -guard; dy <= guard; dy += guard)
        for (int dx = -guard; dx <= guard; dx += guard) {
            const uint8_t *near;
            if (!SourceColour(p, x + dx, y + dy, &near) || std::memcmp(near, colour, 3) != 0) return false;
        }
    return true;
}

}  // namespace

::testing::AssertionResult PageShows(const RgbPixels &page, const std::vector<PlacedPixels> &placed, int guard) {
    if (page.width == 0) return ::testing::AssertionFailure() << "no rendering";
    std::vector<int> checked(placed.size(), 0);
    for (int y = 0; y < int(page.height); ++y)
        for (int x = 0; x < int(page.width); ++x) {
            // The last placement over a pixel is the one that shows.
            for (size_t i = placed.size(); i-- > 0;) {
                const uint8_t *want;
                // Outside this placement, one further down may still show, so the search goes on.
                // Near a border of this one, the break below leaves the pixel unchecked, since
                // whatever lies under it is covered.
                if (!SourceColour(placed[i], x, y, &want)) continue;
                if (!WellInside(placed[i], x, y, guard, want)) break;
                const uint8_t *got = &page.rgb[(size_t(y) * page.width + x) * 3];
                if (std::memcmp(want, got, 3) != 0) {
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  "device pixel (%d, %d) of placement %zu shows %02x%02x%02x, not %02x%02x%02x", x, y,
                                  i, got[0], got[1], got[2], want[0], want[1], want[2]);
                    return ::testing::AssertionFailure() << text;
                }
                ++checked[i];
                break;
            }
        }
    // A placement with no compared pixel proves nothing, so it counts as a failure. With a guard
    // of 2 a rectangle must be at least 5 pixels wide and high to have one, and it must not be
    // wholly covered.
    for (size_t i = 0; i < placed.size(); ++i)
        if (checked[i] == 0)
            return ::testing::AssertionFailure() << "no pixel of placement " << i << " was away from its borders";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult WhiteElsewhere(const RgbPixels &page, const std::vector<PlacedPixels> &placed, int guard) {
    if (page.width == 0) return ::testing::AssertionFailure() << "no rendering";
    for (int y = 0; y < int(page.height); ++y)
        for (int x = 0; x < int(page.width); ++x) {
            bool near = false;
            for (const PlacedPixels &p : placed) {
                int left = std::min(p.x, p.x + p.width), right = std::max(p.x, p.x + p.width);
                int top = std::min(p.y, p.y + p.height), bottom = std::max(p.y, p.y + p.height);
                // Grows the rectangle by guard on each side: with left 10, right 20 and guard 2,
                // columns 8 to 21 are exempt.
                if (x >= left - guard && x < right + guard && y >= top - guard && y < bottom + guard) near = true;
            }
            if (near) continue;
            const uint8_t *got = &page.rgb[(size_t(y) * page.width + x) * 3];
            if (got[0] != 255 || got[1] != 255 || got[2] != 255) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel (%d, %d) outside every placement is %02x%02x%02x", x, y, got[0],
                              got[1], got[2]);
                return ::testing::AssertionFailure() << text;
            }
        }
    return ::testing::AssertionSuccess();
}

TestDib MakeDib(int bits, int width, int height, const std::function<uint32_t(int x, int y)> &value,
                const std::vector<uint32_t> &palette) {
    TestDib dib;
    // Above 8 bits pixels hold colours themselves, so a palette passed in is ignored and no table
    // is written.
    uint32_t entries = bits <= 8 ? uint32_t(palette.size()) : 0;
    dib.info.assign(sizeof(BITMAPINFOHEADER) + 4 * entries, 0);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A positive height means the rows are stored bottom-up, which the row address below follows.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = WORD(bits);
    header.biClrUsed = entries;
    std::memcpy(dib.info.data(), &header, sizeof header);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t *entry = &dib.info[sizeof header + 4 * i];
        entry[0] = uint8_t(palette[i]);        // blue
        entry[1] = uint8_t(palette[i] >> 8);   // green
        entry[2] = uint8_t(palette[i] >> 16);  // red
    }
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // words, 16 bytes.
    size_t rowBytes = (size_t(width) * bits + 31) / 32 * 4;
    dib.bits.assign(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = &dib.bits[size_t(height - 1 - y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            uint32_t v = value(x, y);
            if (bits == 24) {
                row[x * 3] = uint8_t(v);
                row[x * 3 + 1] = uint8_t(v >> 8);
                row[x * 3 + 2] = uint8_t(v >> 16);
            } else {
                size_t bit = size_t(x) * bits;
                // The leftmost pixel takes the highest bits. With 4 bits, x = 2 starts at bit 8
                // and shifts by 4, x = 3 starts at bit 12 and shifts by 0, both in byte 1. The OR
                // relies on the zeroed buffer, and v must fit in the given bits or it spills into
                // its left neighbour.
                row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
            }
        }
    }
    return dib;
}

RgbPixels DibPixels(int bits, int width, int height, const std::function<uint32_t(int x, int y)> &value,
                    const std::vector<uint32_t> &palette) {
    return MakeRgbPixels(uint32_t(width), uint32_t(height), [&](uint32_t x, uint32_t y) {
        // Palette values are 0xRRGGBB, as MakeDib reads them. An index past the palette makes at()
        // throw instead of giving a wrong expected colour.
        return bits == 24 ? value(int(x), int(y)) : palette.at(value(int(x), int(y)));
    });
}

}  // namespace q9test
