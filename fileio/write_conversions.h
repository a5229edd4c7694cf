// The conversions the write calls use to bring an image to the kind a depth
// code needs.  Each is the exported conversion of the same name; an entry is
// null until its conversion is built, and the write then fails as a failed
// conversion (error 10).
#pragma once

#include "q9img.h"

namespace q9 {

struct WriteConversions {
    ImageHandle (*toGray)(ImageHandle image);
    ImageHandle (*toRgb)(ImageHandle image);
    ImageHandle (*grayToCMap)(ImageHandle image);
    ImageHandle (*rgbToCMap256)(ImageHandle image, int32_t method);
    ImageHandle (*to16Color)(ImageHandle image, int32_t method);
    ImageHandle (*toBw)(ImageHandle image, int32_t method);
};

extern const WriteConversions writeConversions;

}  // namespace q9
