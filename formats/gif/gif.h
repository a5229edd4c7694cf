// GIF files (GIF87a and GIF89a): the first image of a file in, a single-image
// file with a global colour table out.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadGif(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WriteGif(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);
// What the headers tell of the first image (the codec table's inspector).
uint32_t InspectGif(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
