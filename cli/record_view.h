// The image record as an application sees it: an image handle is a movable
// block holding these fields in this order, so a caller that locks it can
// read what the accessors do not return (the kind, the colour count, the
// full 32-bit height).  The command reads images only through this view and
// the exported calls.
#pragma once

#include <stdint.h>

#include "q9img.h"

namespace q9cli {

struct ImageRecordView {
    uint32_t flags;  // bit 0: transparentIndex is valid
    char name[16];
    HGLOBAL hBits;
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;
    int32_t xResolution;
    int32_t yResolution;
    uint8_t kind;
    uint8_t bitsPerPixel;
    uint8_t transparentIndex;
    uint32_t colorCount;
    int32_t rect[4];
    uint32_t paletteState;
    RGBQUAD palette[256];
};

// What the command needs of an image's record; false when it cannot be locked.
struct ImageFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t kind = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t colorCount = 0;
};

inline bool ReadImageFacts(ImageHandle image, ImageFacts *facts) {
    if (!image || GlobalSize(image) < sizeof(ImageRecordView)) return false;
    const ImageRecordView *record = static_cast<const ImageRecordView *>(GlobalLock(image));
    if (!record) return false;
    facts->width = record->width;
    facts->height = record->height;
    facts->kind = record->kind;
    facts->bitsPerPixel = record->bitsPerPixel;
    facts->colorCount = record->colorCount;
    GlobalUnlock(image);
    return true;
}

}  // namespace q9cli
