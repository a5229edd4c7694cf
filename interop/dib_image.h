// What the DIB calls share: clipping a rectangle to a bitmap, and turning
// rows end for end.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "edit/working_area.h"
#include "q9win.h"

namespace q9 {

// The rectangle clipped to (0, 0, width, height), or the whole bitmap when
// rect is null; false when nothing is left.  Sizes beyond what a RECT holds
// are clipped to it.
bool ClipToBitmap(uint32_t width, uint32_t height, const RECT *rect, WorkingArea *area);

// Exchanges rows end for end: the top row becomes the bottom one.
void ReverseRows(uint8_t *rows, uint64_t rowBytes, uint32_t height);

}  // namespace q9
