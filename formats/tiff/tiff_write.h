// Writing TIFF files: little-endian, one image file directory, one strip, in
// the variant the write depth asks for (4- or 8-bit grey, 8-bit grey with
// PackBits, 8-bit palette, 24-bit RGB, bilevel raw, CCITT Group 3 or Group 4).
#pragma once

#include <cstdint>

#include "fileio/codec_contract.h"

namespace q9 {

uint32_t WriteTiff(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);

// CODEC_BAD_FORMAT when the staged image does not suit the write depth (or
// its record is unsound), else CODEC_OK.
uint32_t CheckTiffWrite(const ImageRecord &image, const RGBQUAD *palette);

// One image's directory (with no next directory), its values and its strip,
// written from position `at` of the open file; the offsets stored count
// from position `origin`, where the TIFF header is.  A codec status.
uint32_t WriteTiffImage(HANDLE file, uint32_t origin, uint32_t at, ImageRecord *staging, RGBQUAD *palette);

// The most bytes PackBitsRow can produce from `count` bytes: count +
// ceil(count / 3).  Every literal costs one count byte and every repeat
// costs nothing extra, and a literal that is not the row's last is followed
// by a repeat of at least two bytes or is 128 long, so there is at most one
// literal per three source bytes, plus one for the last.  A row alternating
// one literal byte and a repeat of two ("a bb c dd ...") reaches it.
uint64_t PackBitsBound(uint64_t count);

// PackBits-codes `count` source bytes into `out`, which must hold
// PackBitsBound(count) bytes; returns the bytes written.
uint32_t PackBitsRow(const uint8_t *source, uint8_t *out, uint32_t count);

}  // namespace q9
