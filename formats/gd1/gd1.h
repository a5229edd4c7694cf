// GD1 files (a raw 256 x 255 grey image behind a 128-byte header) and FIF
// files, which are recognised but not decoded.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadGd1(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
// Always fails: CODEC_BAD_FORMAT in the low half of the status, nothing else touched.
HGLOBAL ReadFif(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);

}  // namespace q9
