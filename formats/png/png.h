// PNG files, decoded and encoded by libspng: every colour type and bit depth
// in, each image kind at its own depth out.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadPng(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WritePng(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);
// The header facts of a PNG file, from the chunks before its image data.
uint32_t InspectPng(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
