// What the PCX and DCX readers and writers share.
#pragma once

#include <cstdint>

#include "core/byte_order.h"
#include "fileio/codec_contract.h"

namespace q9 {

constexpr uint32_t PCX_HEADER_BYTES = 128;
constexpr uint32_t PCX_MANUFACTURER = 10;
constexpr uint8_t PCX_PALETTE_MARKER = 0x0C;
// The 256-colour palette: a marker byte and 768 bytes, red, green, blue per entry.
constexpr uint32_t PCX_PALETTE_TAIL_BYTES = 769;

constexpr uint32_t DCX_SIGNATURE = 0x3ADE68B1u;
constexpr uint32_t DCX_TABLE_ENTRIES = 1024;
constexpr uint32_t DCX_TABLE_BYTES = 4 + 4 * DCX_TABLE_ENTRIES;  // the first page follows it
constexpr uint32_t DCX_MAX_PAGES = DCX_TABLE_ENTRIES - 1;        // the list always ends with a 0 entry

// Reads the PCX image at baseOffset; its 256-colour palette is found at
// baseOffset + length - 769 when length is not 0, else 769 bytes before the
// end of the file.
HGLOBAL ReadPcxImage(const char *path, HANDLE file, uint32_t baseOffset, uint32_t length, ImageRecord *staging,
                     RGBQUAD *palette, uint32_t *status);

// Whether the writer takes the image (its kind for the depth being written,
// and a size the header can hold); checked before any file is opened.
bool PcxWriterAccepts(uint32_t depth, const ImageRecord &staging);

}  // namespace q9
