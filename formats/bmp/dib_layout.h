// The device-independent bitmap layout (win32/dib_header.h).  A BMP file carries one after its 14-byte file header; a
// packed DIB (a memory block handed between programs, the clipboard's bitmap, a .dib file) is one on its own.  The DIB
// calls, the clipboard and the BMP writer share this code so that the three agree byte for byte.
#pragma once

#include <cstdint>

#include "q9win.h"
#include "win32/dib_header.h"

namespace q9 {

// The header's reading and the row size are the stand-in's own (one reader
// for drawing, printing and the DIB calls); here they are given the words a
// refusal takes.
using q9win::DIB_INFO_HEADER_BYTES;
using q9win::DIB_LARGEST_HEADER_BYTES;
using q9win::DIB_LARGEST_PREFIX_BYTES;
using q9win::DibFullTableEntries;
using q9win::DibLayout;
using q9win::DibRowBytes;

// Reads and checks the info header at `header`, of which `available` bytes
// may be read, as q9win::ReadDibHeader does.  Returns CODEC_OK,
// CODEC_BAD_FORMAT (damaged, too large, or a bit count other than 1, 4, 8
// and 24) or CODEC_UNSUPPORTED (compressed rows), with the reason recorded.
uint32_t ReadDibLayout(const uint8_t *header, uint64_t available, DibLayout *layout);

// The values a 40-byte info header is written with; planes 1, compression 0,
// biClrImportant 0.
struct DibHeaderValues {
    uint32_t width = 0;
    uint32_t height = 0;  // written positive: rows bottom-up
    uint32_t bitCount = 0;
    uint32_t sizeImage = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t colorsUsed = 0;
};
void PutDibHeader(uint8_t *header, const DibHeaderValues &values);
// The info header and, after it, values.colorsUsed entries of table: the
// start of a packed DIB.
void PutDibPrefix(uint8_t *dib, const DibHeaderValues &values, const RGBQUAD *table);

// Pixels left .. left + width of an image row into one stored row of
// dibRowBytes.  The image row is in the library's layout for the bit count:
// bits for 1, a byte a pixel for 4 (packed here two a byte, the left pixel in
// the high nibble) and 8, three bytes for 24.  The row's padding is zeroed.
void PutDibRow(const uint8_t *imageRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *dibRow,
               uint32_t dibRowBytes);

// The reverse: pixels left .. left + width of a stored row into an image row
// (4-bit pixels widened to a byte each); the image row's bytes past its
// pixels, up to imageRowBytes, are zeroed.
void GetDibRow(const uint8_t *dibRow, uint32_t left, uint32_t width, uint32_t bitCount, uint8_t *imageRow,
               uint32_t imageRowBytes);

}  // namespace q9
