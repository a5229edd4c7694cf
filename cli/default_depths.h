// The depth `q9img convert` writes when none is asked for.
#pragma once

#include <stdint.h>

#include <vector>

namespace q9cli {

// By format and image kind: the image's own kind where the format can hold
// it, else the nearest the format's writer takes; DEPTH_ASIS for a format or
// kind the table does not know.
uint32_t DefaultDepth(uint32_t format, uint32_t kind);

// Whether a --depth is one the format's files hold as asked.  The library
// writes a compressed variant it has no layout for as the plain one (a
// Group 4 depth makes a plain 1-bit BMP), so the command refuses those
// instead.  True for a format the table does not know.  *held lists the
// depth codes the format takes, in the order they are named.
bool FormatHoldsDepth(uint32_t format, uint32_t depth, std::vector<uint32_t> *held);

}  // namespace q9cli
