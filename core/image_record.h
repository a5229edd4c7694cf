// The image record: one movable block per image, its pixels in a second one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scope_guards.h"
#include "q9img.h"

namespace q9 {

struct ImageRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Field order is part of the contract: adopting a reader's result copies the
// staging record byte for byte.
struct ImageRecord {
    uint32_t flags;  // bit 0: transparentIndex is valid
    char name[16];   // zero-terminated, empty when created
    HGLOBAL hBits;   // the PixelBuffer, or 0
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;    // bytes per stored row, a multiple of 4
    int32_t xResolution;  // as read from or written to files; 0 when unknown
    int32_t yResolution;
    uint8_t kind;              // IMAGE_CMAP256 ... IMAGE_BW
    uint8_t bitsPerPixel;      // 1, 8 or 24
    uint8_t transparentIndex;  // when flags bit 0 is set
    uint32_t colorCount;       // meaningful palette entries (0 for IMAGE_RGB)
    ImageRect rect;            // the source rectangle handed to the scaling workers
    uint32_t paletteState;     // 0 nothing, 5 the image's own colours, 1/3/4 a display palette
    RGBQUAD palette[256];
};

constexpr uint32_t FLAG_TRANSPARENT = 1u;
constexpr uint32_t PALETTE_EMPTY = 0;
constexpr uint32_t PALETTE_OWN = 5;

// The four spare bytes after the last row of every pixel buffer.
constexpr uint64_t PIXEL_BUFFER_SLACK = 4;

// Bits per pixel and the colour count a new image of the kind gets; false for an unknown kind.
bool KindLayout(uint32_t kind, uint8_t *bitsPerPixel, uint32_t *colorCount);

// Bytes per stored row for the kind and width, computed without overflow:
// 0 when the kind is unknown or the row would not fit 32 bits.
uint64_t RowBytesFor(uint32_t kind, uint64_t width);

// The size of a pixel buffer of height rows of rowBytes, 0 when it would not
// fit a block (the stand-in's limit is checked by the allocation itself).
uint64_t PixelBufferBytes(uint64_t rowBytes, uint64_t height);

// A new pixel buffer of height x rowBytes + 4 bytes, unlocked; 0 on failure.
HGLOBAL AllocatePixelBuffer(uint64_t rowBytes, uint64_t height);

// A new, empty record (moveable, zero-initialised), unlocked; 0 on failure.
ImageHandle NewEmptyRecord();

// Zeroes everything but the palette.
void ClearRecord(ImageRecord &record);

// A new image of the kind with its pixel buffer; the pixels are zero until
// written.  0 when the record or the pixel buffer cannot be had.
ImageHandle AllocateImage(uint32_t width, uint32_t height, uint32_t kind);

// Destroys an image (record and pixels) when the guard ends unless released.
using OwnedImage = OwnedHandle<ImageHandle, q9_DestroyImage>;

}  // namespace q9
