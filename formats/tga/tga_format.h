// What the Targa reader and writer share.
#pragma once

#include <cstdint>

namespace q9 {

constexpr uint32_t TGA_HEADER_BYTES = 18;

}  // namespace q9
