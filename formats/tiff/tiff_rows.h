// Rows of a TIFF image as they come out of the file (uncompressed, PackBits
// or LZW) and as the image record stores them.
//
// File bytes of a row are placed straight into the image row (for 4-bit data
// at its end, so the row can be widened in place); when a row is complete it
// is finished in place: predictor undone, red and blue swapped, nibbles
// widened to one byte per pixel.
#pragma once

#include <cstdint>

namespace q9 {

struct TiffRowLayout {
    uint32_t kind;            // IMAGE_BW, IMAGE_GRAY, IMAGE_CMAP256 or IMAGE_RGB
    uint32_t bitsPerSample;   // 1, 2, 4 or 8
    uint32_t width;
    uint32_t fileRowBytes;    // bytes of one row in the file
    uint32_t fileRowOffset;   // where the file bytes go inside the image row
    uint32_t rowBytes;        // stride of the image rows
    bool horizontalPredictor; // undo horizontal differencing (8-bit samples)
    bool scaleNibbles;        // 4-bit grey without a response curve: nibble x 16
};

// The layout of the image's rows; the caller fills the fields that describe the file.
void PrepareRowLayout(TiffRowLayout *layout);

// Finishes one row whose file bytes sit at row + fileRowOffset.
void FinishRow(const TiffRowLayout &layout, uint8_t *row);

// Where decoded file bytes go: rows of one strip, filled in order.
struct RowCursor {
    const TiffRowLayout *layout;
    uint8_t *row;        // the image row being filled
    uint32_t filled;     // file bytes of that row already there
    uint32_t rowsLeft;   // rows this strip may still fill

    uint8_t *target() const { return row + layout->fileRowOffset + filled; }
    uint32_t room() const { return layout->fileRowBytes - filled; }
    bool done() const { return rowsLeft == 0; }
    // Counts n bytes just written at target() (n <= room()); finishes the row when full.
    void Advance(uint32_t n) {
        filled += n;
        if (filled >= layout->fileRowBytes) NextRow();
    }
    // Finishes the full row and moves to the next.
    void NextRow();
    // Copies bytes across as many rows as they reach; stops when the strip's rows are full.
    void Put(const uint8_t *bytes, uint32_t n);
    // n copies of a byte, the same way.
    void Fill(uint8_t value, uint32_t n);
};

RowCursor StartRows(const TiffRowLayout &layout, uint8_t *firstRow, uint32_t rows);

}  // namespace q9
