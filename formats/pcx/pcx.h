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

// What the headers tell (the codec table's inspectors): a PCX image, a DCX
// file's page `page` with the file's page count.
uint32_t InspectPcx(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);
uint32_t InspectDcx(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info);

}  // namespace q9
