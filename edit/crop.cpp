// Copying a rectangle of an image into a new image.
#include <cstring>

#include "core/bit_ranges.h"
#include "core/new_image.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"

using namespace q9;

extern "C" ImageHandle Q9API q9_Crop(ImageHandle image, const RECT *rect) {
    EditSource edit(image, rect);
    if (!edit.ok()) return 0;
    const ImageRecord *source = edit.record.get();
    const WorkingArea &area = edit.area;
    NewImage cropped(*source, area.width, area.height, source->kind,
                     COPY_NAME | COPY_RESOLUTIONS | (source->colorCount ? COPY_PALETTE : COPY_NOTHING));
    if (!cropped.ok()) return 0;
    const ImageRecord *target = &cropped.record();
    const uint8_t *from = edit.pixels() + uint64_t(area.top) * source->rowBytes;
    uint8_t *to = cropped.pixels();
    if (source->kind == IMAGE_BW) {
        for (uint32_t y = 0; y < area.height; ++y, from += source->rowBytes, to += target->rowBytes)
            CopyBitRange(from, to, area.left, area.width);
    } else {
        // The working pixels and what fills the new row to its multiple of
        // four, as far as the source row has them.
        uint64_t start = uint64_t(area.left) * BytesPerPixel(*source);
        uint64_t available = source->rowBytes - start;
        size_t bytes = size_t(target->rowBytes < available ? target->rowBytes : available);
        for (uint32_t y = 0; y < area.height; ++y, from += source->rowBytes, to += target->rowBytes)
            std::memcpy(to, from + start, bytes);
    }
    return cropped.Release();
}
