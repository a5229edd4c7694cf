// Targa files: colour-mapped, true-colour and grey, raw or run-length
// encoded, either vertical orientation.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadTga(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WriteTga(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);
// What the header tells (the codec table's inspector).
uint32_t InspectTga(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
