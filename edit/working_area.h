// The part of an image an editing call works on.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "core/locked_image.h"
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
// works on; ok() only when the image is sound, its record and pixels are
// locked and the area is not empty.
struct EditSource {
    LockedImage record;
    WorkingArea area{};

    EditSource(ImageHandle image, const RECT *rect) : record(image) {
        if (record.ok() && FindWorkingArea(*record, rect, &area)) record.LockPixels();
    }
    bool ok() const { return record.pixels() != nullptr; }
    uint8_t *pixels() const { return record.pixels(); }
};

// Bytes one pixel takes in a row: 3 for RGB, 1 for the 8-bit kinds, 0 for bilevel.
inline uint32_t BytesPerPixel(const ImageRecord &record) {
    return record.kind == IMAGE_RGB ? 3 : record.kind == IMAGE_BW ? 0 : 1;
}

}  // namespace q9
