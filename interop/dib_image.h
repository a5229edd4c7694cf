// What the DIB calls and the clipboard share: trusting an image record
// before its rows are read, clipping a rectangle to a bitmap, and the kinds
// stored bit counts become.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "edit/working_area.h"
#include "q9win.h"

namespace q9 {

// A locked record whose fields describe its own pixel block: a known kind
// with its bits per pixel, rows long enough for the width, and a block that
// holds them all.  Anything else (a forged record, another block passed as
// an image) is refused before a row is read.
bool RecordDescribesPixels(HGLOBAL image, const ImageRecord &record);

// The rectangle clipped to (0, 0, width, height), or the whole bitmap when
// rect is null; false when nothing is left.  Sizes beyond what a RECT holds
// are clipped to it.
bool ClipToBitmap(uint32_t width, uint32_t height, const RECT *rect, WorkingArea *area);

// Exchanges rows end for end: the top row becomes the bottom one.
void ReverseRows(uint8_t *rows, uint64_t rowBytes, uint32_t height);

}  // namespace q9
