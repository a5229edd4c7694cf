// PackBits: a control byte n, then n + 1 bytes as they are (n < 128) or one
// byte repeated 257 - n times (n > 128); 128 is nothing.
#pragma once

#include <cstdint>

#include "formats/tiff/tiff_rows.h"

namespace q9 {

// Decodes one strip or tile into the rows of the cursor; runs may cross
// rows.  Stops when the data ends or the rows are full.
void DecodePackBits(const uint8_t *in, uint32_t size, RowCursor *rows);

}  // namespace q9
