#include "last_error.h"

#include "q9img.h"

namespace q9 {
namespace {
uint16_t lastError = 0;
}

uint32_t SetLastErrorCode(uint32_t code) {
    lastError = uint16_t(code);
    return 0;
}

}  // namespace q9

extern "C" uint32_t Q9API q9_GetErrorInfo(void) { return q9::lastError; }
