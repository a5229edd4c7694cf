// The depth `q9img convert` writes when none is asked for.
#pragma once

#include <stdint.h>

namespace q9cli {

// By format and image kind: the image's own kind where the format can hold
// it, else the nearest the format's writer takes; DEPTH_ASIS for a format or
// kind the table does not know.
uint32_t DefaultDepth(uint32_t format, uint32_t kind);

}  // namespace q9cli
