// Targa files: colour-mapped, true-colour and grey, raw or run-length
// encoded, either vertical orientation.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadTga(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WriteTga(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);

}  // namespace q9
