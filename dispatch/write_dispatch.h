// The write calls' depth codes.
#pragma once

#include <cstdint>

namespace q9 {

// A depth code of the write calls and the kind of image it makes of the
// caller's (DEPTH_AS_IT_IS: the image's own, where the write allows that).
constexpr uint32_t DEPTH_AS_IT_IS = 0;
struct DepthCode {
    uint32_t code;  // DEPTH_GRAY8 ...
    uint32_t kind;  // IMAGE_GRAY ..., or DEPTH_AS_IT_IS
};
// The entry of a depth code; null for a number that is none.
const DepthCode *FindDepthCode(uint32_t depth);

}  // namespace q9
