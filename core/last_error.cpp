/*
 * Holds one 16-bit error code and one reason text for the whole process, which the exported
 * getters read back. Each stored code replaces the last, but a reason stays until
 * ClearFailureReason empties it, so an operation must clear first or its own reason is dropped.
 */
#include "last_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "q9img.h"

namespace q9 {
namespace {
uint16_t lastError = 0;
char failureReason[256] = "";
}  // namespace

uint32_t SetLastErrorCode(uint32_t code) {
    lastError = uint16_t(code);
    return 0;
}

namespace {
// The first reason recorded during a call stands.
void RecordReason(const char *format, va_list arguments) {
    if (failureReason[0] != '\0') return;
    std::vsnprintf(failureReason, sizeof failureReason, format, arguments);
}
}  // namespace

void SetFailureReason(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    RecordReason(format, arguments);
    va_end(arguments);
}

uint32_t Refuse(uint32_t status, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    RecordReason(format, arguments);
    va_end(arguments);
    return status;
}

void ClearFailureReason() { failureReason[0] = '\0'; }

const char *FailureReason() { return failureReason; }

}  // namespace q9

extern "C" {

uint32_t Q9API q9_GetErrorInfo(void) { return q9::lastError; }

// The result is the whole reason's length, even when less was copied: a 20-character reason and
// size 8 give 7 characters, a terminator and 20.
uint32_t Q9API q9_GetErrorReason(char *buffer, uint32_t size) {
    const char *reason = q9::failureReason;
    const size_t length = std::strlen(reason);
    if (buffer && size > 0) {
        const size_t copied = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, reason, copied);
        buffer[copied] = '\0';
    }
    return uint32_t(length);
}

}  // extern "C"
