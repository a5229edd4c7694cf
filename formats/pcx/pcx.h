// PCX images and the multi-page DCX container.
#pragma once

#include "fileio/codec_contract.h"

namespace q9 {

HGLOBAL ReadPcx(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WritePcx(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette);

// The third argument of both is a page number (read) or ignored (write): the
// page table always sits at the start of the file.
HGLOBAL ReadDcx(const char *path, HANDLE file, uint32_t pageIndex, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);
uint32_t WriteDcx(const char *path, HANDLE file, uint32_t ignored, ImageRecord *staging, RGBQUAD *palette,
                  uint32_t *pageIndex);

}  // namespace q9
