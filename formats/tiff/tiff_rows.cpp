// Finishing TIFF rows in place, and the cursor the strip decoders fill.
#include "formats/tiff/tiff_rows.h"

#include <cstring>

#include "q9img.h"

namespace q9 {

void PrepareRowLayout(TiffRowLayout *layout) {
    // Rows of fewer than 8 bits per pixel are widened from the start of the
    // row while their packed bytes sit at its end: the pixels of packed byte
    // i land before it, so no byte is overwritten before it is read.
    layout->fileRowOffset = 0;
    if (layout->kind != IMAGE_BW && layout->bitsPerSample < 8)
        layout->fileRowOffset = layout->width - layout->fileRowBytes;
}

void FinishRow(const TiffRowLayout &layout, uint8_t *row) {
    uint8_t *bytes = row + layout.fileRowOffset;
    const uint32_t width = layout.width;
    if (layout.kind == IMAGE_RGB) {
        if (layout.horizontalPredictor) {
            uint8_t red = 0, green = 0, blue = 0;
            for (uint32_t x = 0; x < width; ++x, bytes += 3) {
                red = uint8_t(red + bytes[0]);
                green = uint8_t(green + bytes[1]);
                blue = uint8_t(blue + bytes[2]);
                bytes[0] = blue;
                bytes[1] = green;
                bytes[2] = red;
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, bytes += 3) {
                uint8_t red = bytes[0];
                bytes[0] = bytes[2];
                bytes[2] = red;
            }
        }
        return;
    }
    if (layout.kind == IMAGE_BW) return;
    if (layout.bitsPerSample == 8) {
        if (layout.horizontalPredictor) {
            uint8_t sum = 0;
            for (uint32_t x = 0; x < width; ++x) {
                sum = uint8_t(sum + bytes[x]);
                bytes[x] = sum;
            }
        }
        return;
    }
    // Fewer than 8 bits (4-bit grey, 1- to 4-bit palettes): the first
    // pixel in the high bits, one byte per pixel from the start of the row.
    const uint32_t bits = layout.bitsPerSample;
    const uint32_t perByte = 8 / bits;
    const uint8_t mask = uint8_t((1u << bits) - 1);
    const uint8_t scale = layout.scaleNibbles ? 4 : 0;
    for (uint32_t x = 0, i = 0; x < width; ++i) {
        uint8_t packed = bytes[i];
        for (uint32_t k = 0; k < perByte && x < width; ++k, ++x)
            row[x] = uint8_t(((packed >> (8 - bits * (k + 1))) & mask) << scale);
    }
}

void RowCursor::NextRow() {
    FinishRow(*layout, row);
    row += layout->rowBytes;
    filled = 0;
    --rowsLeft;
}

void RowCursor::Put(const uint8_t *bytes, uint32_t n) {
    while (n > 0 && rowsLeft > 0) {
        uint32_t step = n < room() ? n : room();
        std::memcpy(target(), bytes, step);
        bytes += step;
        n -= step;
        Advance(step);
    }
}

void RowCursor::Fill(uint8_t value, uint32_t n) {
    while (n > 0 && rowsLeft > 0) {
        uint32_t step = n < room() ? n : room();
        std::memset(target(), value, step);
        n -= step;
        Advance(step);
    }
}

RowCursor StartRows(const TiffRowLayout &layout, uint8_t *firstRow, uint32_t rows) {
    RowCursor cursor{&layout, firstRow, 0, layout.fileRowBytes == 0 ? 0 : rows};
    return cursor;
}

}  // namespace q9
