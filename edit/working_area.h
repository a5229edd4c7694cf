// The part of an image an editing call works on.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "q9win.h"

namespace q9 {

struct WorkingArea {
    uint32_t left, top, width, height;
    uint32_t right() const { return left + width; }
    uint32_t bottom() const { return top + height; }
};

// The whole image, or the caller's rectangle clipped to it; false when that
// leaves nothing (or the image itself is empty).
bool FindWorkingArea(const ImageRecord &record, const RECT *rect, WorkingArea *area);

// Bytes one pixel takes in a row: 3 for RGB, 1 for the 8-bit kinds, 0 for bilevel.
inline uint32_t BytesPerPixel(const ImageRecord &record) { return record.kind == IMAGE_RGB ? 3 : record.kind == IMAGE_BW ? 0 : 1; }

}  // namespace q9
