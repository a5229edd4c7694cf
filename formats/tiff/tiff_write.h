// Writing TIFF files: little-endian, one image file directory, one strip, in
// the variant the write depth asks for (4- or 8-bit grey, 8-bit grey with
// PackBits, 8-bit palette, 24-bit RGB, bilevel raw, CCITT Group 3 or Group 4).
#pragma once

#include <cstdint>

#include "fileio/codec_contract.h"

namespace q9 {

uint32_t WriteTiff(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);

// PackBits-codes `count` source bytes into `out`, which must hold
// count + (count + 127) / 128 bytes; returns the bytes written.
uint32_t PackBitsRow(const uint8_t *source, uint8_t *out, uint32_t count);

}  // namespace q9
