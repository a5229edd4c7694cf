// TIFF and fax files checked by the peer tools (libtiff's tiffinfo, netpbm).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q9test.h"

namespace q9test {

// The pixels libtiff decodes from a TIFF file (through netpbm's tifftopnm);
// width 0 when the tool refuses the file or is missing.
RgbPixels PeerReadTiff(const std::string &path);

// What `tiffinfo` prints about the file ("" when it fails).
std::string PeerTiffInfo(const std::string &path);

// A bilevel page for the CCITT round trips: rows of `width` pixels, most
// significant bit first, 1 black; (width + 7) / 8 bytes a row.
struct BilevelPage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    uint32_t RowBytes() const { return (width + 7) / 8; }
    const uint8_t *Row(uint32_t y) const { return bits.data() + size_t(y) * RowBytes(); }
    bool Black(uint32_t x, uint32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

// The pixels of a page, black 0 and white 255, as ReadPnm gives a PBM file.
RgbPixels PageToRgb(const BilevelPage &page);

// The test pages: rows all white, all black, starting black, runs longer than
// 2560 pixels of both colours, text, and a noise row alternating pixel by
// pixel, at the width given.
BilevelPage MakeTestPage(uint32_t width, uint32_t height, uint32_t seed);

}  // namespace q9test
