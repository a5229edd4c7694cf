// Reading TIFF files (classic and BigTIFF): the first image of the file.
// Bilevel; 2-, 4-, 8- and 16-bit grey; 1- to 8-bit palettes; 8- and 16-bit
// RGB; 8-bit CMYK and YCbCr to RGB; an associated alpha divided out of grey
// and RGB, extra samples dropped; in strips or tiles (their tables under the
// tile tags or, as old writers stored them, the strip tags), samples
// together or in planes; uncompressed, PackBits, LZW (in either bit order)
// or Deflate (with or without the horizontal predictor), or CCITT Modified
// Huffman, Group 3 or Group 4 for bilevel images.  16-bit samples are
// reduced to 8 bits by rounding.  Coded data that makes no sense fails the
// read; data that ends early leaves the rows it does not reach zero.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadTiff(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                 uint32_t *status);

// What the headers of page `page` tell (the codec table's inspector).
uint32_t InspectTiff(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);
// Every page's headers in one pass (the codec table's inspector of all pages).
uint32_t InspectTiffPages(const char *path, HANDLE file, uint32_t baseOffset, Q9ImageInfo *pages, uint32_t capacity,
                          uint32_t *count);

// The grey level of a grey-response-curve value: value / divisor is an
// optical density d; with densityRule 1 the level is 255 x 10^-d, otherwise
// 255 - 127 d, clamped to 0..255.
uint8_t GrayResponseLevel(uint32_t value, uint32_t divisor, int32_t densityRule);

// Pixels per metre for a TIFF resolution (numerator / denominator in the
// given ResolutionUnit: 0 or 2 inch, 1 none, 3 centimetre).
int32_t TiffResolution(uint32_t numerator, uint32_t denominator, uint32_t unit);

}  // namespace q9
