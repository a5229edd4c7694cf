// Rows of a TIFF image as they come out of the file (uncompressed or from
// a decoder) and as the image record stores them.
//
// File bytes of a row are placed straight into the image row (for packed data
// at its end, so the row can be widened in place); when a row is complete it
// is finished in place: predictor undone, red and blue swapped, nibbles
// widened to one byte per pixel, wide samples reduced and the samples the
// image does not keep dropped (which only ever shortens the row).
#pragma once

#include <cstdint>

namespace q9 {

// How a row's file bytes become the image's pixels.
enum TiffRowFinish : uint8_t {
    FINISH_BY_KIND = 0,  // decided by PrepareRowLayout from the kind and the bits per sample
    FINISH_NONE,         // kept as they are: bilevel rows, rows a later step converts
    FINISH_BYTES,        // 8-bit grey or palette
    FINISH_PACKED,       // 1-, 2- or 4-bit grey or palette, widened to a byte per pixel
    FINISH_RGB,          // 8-bit red, green, blue to blue, green, red
    FINISH_SAMPLES,      // any other samples (tiff_samples.h): 16 bits, extra samples, inks
};

struct TiffRowLayout {
    uint32_t kind;           // IMAGE_BW, IMAGE_GRAY, IMAGE_CMAP256 or IMAGE_RGB
    uint32_t bitsPerSample;  // 1, 2, 4, 8 or 16
    uint32_t width;
    uint32_t fileRowBytes;     // bytes of one row in the file
    uint32_t fileRowOffset;    // where the file bytes go inside the image row
    uint32_t rowBytes;         // stride of the image rows
    bool horizontalPredictor;  // undo horizontal differencing (8- and 16-bit samples)
    uint8_t levelStep;         // packed grey without a response curve: the level of value 1 (16 for 4 bits); else 1
    TiffRowFinish finish;
    // For FINISH_SAMPLES:
    uint8_t samplesPerPixel;  // samples stored per pixel in the row (1 for a plane of its own)
    uint8_t channels;         // the leading samples kept: 1 grey or one plane, 3 RGB, 4 inks
    bool bigEndianSamples;    // 16-bit samples stored most significant byte first
    bool associatedAlpha;     // the sample after the kept ones is an alpha the colour is multiplied by
    bool keepWide;            // 16-bit samples stay 16-bit (in the machine's order), for a later step
};

// The most pixels the RGB predictor undoes at a time: 8, 4 or 1, the widest
// this processor has (tests narrow it to check each way against the others).
extern uint32_t rgbPredictorPixels;

// The layout of the image's rows; the caller fills the fields that describe the file.
void PrepareRowLayout(TiffRowLayout *layout);

// Finishes one row whose file bytes sit at row + fileRowOffset.
void FinishRow(const TiffRowLayout &layout, uint8_t *row);
// Finishes one row whose file bytes are at from (elsewhere), as copying them
// to row + fileRowOffset and finishing it would.
void FinishRowFrom(const TiffRowLayout &layout, const uint8_t *from, uint8_t *row);

// Where decoded file bytes go: rows of one strip, filled in order.
struct RowCursor {
    const TiffRowLayout *layout;
    uint8_t *row;       // the image row being filled
    uint32_t filled;    // file bytes of that row already there
    uint32_t rowsLeft;  // rows this strip may still fill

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
