/*
 * Clips a rectangle to a bitmap's bounds and reverses the row order of a pixel buffer in place, as
 * two independent helpers without shared state.
 */
#include "interop/dib_image.h"

#include <climits>
#include <cstring>

namespace q9 {

bool ClipToBitmap(uint32_t width, uint32_t height, const RECT *rect, WorkingArea *area) {
    RECT whole{0, 0, LONG(width > uint32_t(INT32_MAX) ? INT32_MAX : width),
               LONG(height > uint32_t(INT32_MAX) ? INT32_MAX : height)};
    RECT clipped = whole;
    // On an empty result the function returns before *area is written, so the caller's area keeps
    // its old contents.
    if (rect ? !IntersectRect(&clipped, rect, &whole) : IsRectEmpty(&whole)) return false;
    *area = WorkingArea{uint32_t(clipped.left), uint32_t(clipped.top), uint32_t(clipped.right - clipped.left),
                        uint32_t(clipped.bottom - clipped.top)};
    return true;
}

void ReverseRows(uint8_t *rows, uint64_t rowBytes, uint32_t height) {
    // Through a small buffer a piece at a time: three copies per piece run
    // at memory speed, which a byte-by-byte exchange does not.
    uint8_t buffer[4096];
    // A height of 0 starts both indices at 0 instead of wrapping; with 5 rows, 0/4 and 1/3 are
    // exchanged and row 2 stays.
    for (uint32_t top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom) {
        uint8_t *a = rows + top * rowBytes;
        uint8_t *b = rows + bottom * rowBytes;
        for (uint64_t done = 0; done < rowBytes;) {
            size_t piece = size_t(rowBytes - done < sizeof buffer ? rowBytes - done : sizeof buffer);
            std::memcpy(buffer, a + done, piece);
            std::memcpy(a + done, b + done, piece);
            std::memcpy(b + done, buffer, piece);
            done += piece;
        }
    }
}

}  // namespace q9
