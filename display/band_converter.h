// The band converter: fills one band of output rows, in the pixel format the
// rendering path prepared, from the image's pixels.  It copies what the
// device takes as it is, reduces colours to the 16 colours of a 4-bit screen
// or to the display palette of an 8-bit one (through the inverse colour
// maps, with or without error diffusion), and repeats pixels and rows for
// the zoom factor on every path.
#pragma once

#include <cstdint>

#include "core/image_record.h"

namespace q9 {

enum BandPath {
    BAND_COPY,            // the source bytes as they are (24-bit screen; own palette or true colour)
    BAND_REDUCE_PALETTE,  // each pixel's palette colour to the display palette (8-bit screen)
    BAND_REDUCE_RGB,      // each pixel's colour to the display palette (8-bit screen)
    BAND_DIFFUSE_16,      // error diffusion to the 16 standard colours (4-bit screen)
    BAND_GREY_4,          // grey error diffusion to the four greys of the 16 (4-bit screen)
    BAND_PACK_16,         // 16-colour indices packed two a byte (4-bit screen)
    BAND_BILEVEL,         // the bits, inverted when asked
};

// What a band of an image looks like on a screen, and how it is made.
struct BandFormat {
    BandPath path = BAND_COPY;
    int bitsPerPixel = 24;      // 1, 4, 8 or 24
    uint32_t tableEntries = 0;  // colour table entries: 0, 2, 16 or 256
    bool diffuse = false;       // the reducing paths: through error diffusion
};

// The band for an image kind on a screen of displayBits (4, 8, anything
// else is true colour) under the current display settings.
BandFormat ChooseBandFormat(uint32_t kind, uint8_t imageBits, uint32_t colorCount, int displayBits);

// Bytes per band row: (width x bits + 7) / 8 rounded up to a multiple of 4,
// in full width; 0 when it would not fit 32 bits.
uint64_t BandRowBytes(uint64_t width, int bitsPerPixel);

// One band to convert.  The caller has checked that the output fits the
// source: column left + (phase + width - 1) / zoom and row top + (last row) /
// zoom lie inside the image.
struct BandJob {
    const ImageRecord *image = nullptr;
    const uint8_t *pixels = nullptr;  // the image's locked pixel buffer
    uint8_t *band = nullptr;          // rowBytes x rows, written bottom-up
    uint64_t rowBytes = 0;
    uint32_t left = 0;      // first source column of the rectangle
    uint32_t top = 0;       // first source row of the rectangle
    uint64_t firstRow = 0;  // first output row of this band, from the rectangle's top
    uint32_t rows = 0;      // output rows in this band
    uint64_t width = 0;     // output pixels per row
    uint32_t zoom = 1;
    uint32_t phase = 0;  // output pixels of source column left that lie left of the band (below zoom)
    BandFormat format;
    // The reducing paths on an 8-bit screen: the map of the display palette,
    // fixed (every entry known) or filled lazily.
    const uint16_t *fixedMap = nullptr;
    uint16_t *lazyMap = nullptr;
    // The 4-bit paths: the 16-colour inverse map.
    const uint8_t *vga16Map = nullptr;
    bool invertBits = false;  // the bilevel path
};

// Fills the band.  The diffusing paths use errorRows (allocated for the
// output width and reset before the first band), which carry the column
// errors from one band to the next.
void ConvertBand(const BandJob &job);

}  // namespace q9
