// BMP and DIB files.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadBmp(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WriteBmp(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);

// .dib files: read as a BMP file or a packed DIB (no file header); written
// by WriteBmp, as BMP files.
HGLOBAL ReadDib(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);

}  // namespace q9
