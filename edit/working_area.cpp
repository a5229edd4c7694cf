#include "edit/working_area.h"

#include <climits>

namespace q9 {

bool FindWorkingArea(const ImageRecord &record, const RECT *rect, WorkingArea *area) {
    // Image sizes beyond what a RECT can hold are clipped to it.
    RECT whole{0, 0, LONG(record.width > uint32_t(INT32_MAX) ? INT32_MAX : record.width),
               LONG(record.height > uint32_t(INT32_MAX) ? INT32_MAX : record.height)};
    RECT clipped = whole;
    if (rect ? !IntersectRect(&clipped, rect, &whole) : IsRectEmpty(&whole)) return false;
    *area = WorkingArea{uint32_t(clipped.left), uint32_t(clipped.top), uint32_t(clipped.right - clipped.left),
                        uint32_t(clipped.bottom - clipped.top)};
    return true;
}

}  // namespace q9
