// The process-wide last error of the two read calls.
#pragma once

#include <cstdint>

namespace q9 {

// Stores the low 16 bits of code; returns 0.
uint32_t SetLastErrorCode(uint32_t code);

}  // namespace q9
