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

// What the headers tell (the codec table's inspectors); a .dib file may be a packed DIB.
uint32_t InspectBmp(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);
uint32_t InspectDib(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
