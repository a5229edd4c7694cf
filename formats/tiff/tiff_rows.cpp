// Finishing TIFF rows in place, and the cursor the strip decoders fill.
#include "formats/tiff/tiff_rows.h"

#include <cstring>

#include "formats/tiff/tiff_samples.h"
#include "q9img.h"

namespace q9 {

void PrepareRowLayout(TiffRowLayout *layout) {
    if (layout->finish == FINISH_BY_KIND) {
        layout->finish = layout->kind == IMAGE_BW     ? FINISH_NONE
                         : layout->kind == IMAGE_RGB  ? FINISH_RGB
                         : layout->bitsPerSample == 8 ? FINISH_BYTES
                                                      : FINISH_PACKED;
    }
    if (layout->levelStep == 0) layout->levelStep = 1;
    // Rows of fewer than 8 bits per pixel are widened from the start of the
    // row while their packed bytes sit at its end: the pixels of packed byte
    // i land before it, so no byte is overwritten before it is read.
    layout->fileRowOffset = 0;
    if (layout->finish == FINISH_PACKED) layout->fileRowOffset = layout->width - layout->fileRowBytes;
}

namespace {

void FinishRgb(const TiffRowLayout &layout, uint8_t *bytes) {
    const uint32_t width = layout.width;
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
}

void FinishBytes(const TiffRowLayout &layout, uint8_t *bytes) {
    if (!layout.horizontalPredictor) return;
    uint8_t sum = 0;
    for (uint32_t x = 0; x < layout.width; ++x) {
        sum = uint8_t(sum + bytes[x]);
        bytes[x] = sum;
    }
}

// Fewer than 8 bits (2- and 4-bit grey, 1- to 4-bit palettes): the first
// pixel in the high bits, one byte per pixel from the start of the row.
void FinishPacked(const TiffRowLayout &layout, uint8_t *row) {
    const uint8_t *bytes = row + layout.fileRowOffset;
    const uint32_t width = layout.width;
    const uint32_t bits = layout.bitsPerSample;
    const uint32_t perByte = 8 / bits;
    const uint8_t mask = uint8_t((1u << bits) - 1);
    const uint8_t step = layout.levelStep;
    for (uint32_t x = 0, i = 0; x < width; ++i) {
        uint8_t packed = bytes[i];
        for (uint32_t k = 0; k < perByte && x < width; ++k, ++x)
            row[x] = uint8_t(((packed >> (8 - bits * (k + 1))) & mask) * step);
    }
}

}  // namespace

void FinishRow(const TiffRowLayout &layout, uint8_t *row) {
    switch (layout.finish) {
    case FINISH_RGB: FinishRgb(layout, row + layout.fileRowOffset); return;
    case FINISH_BYTES: FinishBytes(layout, row + layout.fileRowOffset); return;
    case FINISH_PACKED: FinishPacked(layout, row); return;
    case FINISH_SAMPLES: FinishSamples(layout, row); return;
    case FINISH_BY_KIND:
    case FINISH_NONE: return;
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
