// The part of an image an editing call works on.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "core/scope_guards.h"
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

// A source image locked for an editing call, with the part of it the call
// works on; ok() only when the record and pixels are locked and the area is
// not empty.
struct EditSource {
    LockedBlock<ImageRecord> record;
    WorkingArea area{};
    LockedBlock<uint8_t> pixels;

    EditSource(ImageHandle image, const RECT *rect) : record(image) {
        if (record.ok() && FindWorkingArea(*record, rect, &area)) pixels = LockedBlock<uint8_t>(record->hBits);
    }
    bool ok() const { return pixels.ok(); }
};

// Bytes one pixel takes in a row: 3 for RGB, 1 for the 8-bit kinds, 0 for bilevel.
inline uint32_t BytesPerPixel(const ImageRecord &record) { return record.kind == IMAGE_RGB ? 3 : record.kind == IMAGE_BW ? 0 : 1; }

}  // namespace q9
