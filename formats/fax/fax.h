// Raw fax files: one bilevel page as a bare CCITT Modified Huffman stream,
// least significant bit first, with no header; the width is the length of
// the first coded line.
#pragma once

#include <cstdint>

#include "fileio/codec_contract.h"

namespace q9 {

// Every page read is this many rows tall; rows the data does not reach stay white.
constexpr uint32_t FAX_PAGE_ROWS = 2167;
// A first line of any other length is read as this wide.
constexpr uint32_t FAX_DEFAULT_WIDTH = 1728;

HGLOBAL ReadFax(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status);

// Writes the image (two colours) as a fax file; on success stores the bytes
// written, the leading end-of-line code included, through bytesOut.
uint32_t WriteFax(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                  uint32_t *bytesOut);

}  // namespace q9
