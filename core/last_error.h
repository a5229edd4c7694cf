// The process-wide last error of the two read calls, and the reason behind it.
#pragma once

#include <cstdint>

namespace q9 {

// Stores the low 16 bits of code; returns 0.
uint32_t SetLastErrorCode(uint32_t code);

// Why the last read or write was refused, in words a user can act on
// ("TIFF with 16 bits per sample is not supported", "damaged: run-length data
// runs past the row").  The public error code stays what it is; this only
// explains it.  Codecs call SetFailureReason where they know the cause (the
// first reason recorded during a call stands: the innermost code knows best);
// the read and write calls clear it when they start.
void SetFailureReason(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ClearFailureReason();
// Records the reason and returns status: "return Refuse(CODEC_BAD_DATA, ...);".
uint32_t Refuse(uint32_t status, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *FailureReason();  // "" when nothing was recorded

}  // namespace q9
