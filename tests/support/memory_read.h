// Reading bytes held in memory through the library's embedded-read entry, as
// a caller with a file handle of its own would.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "q9img.h"

namespace q9test {

// The image a read gave (0 when it failed; the caller destroys it) and the
// codec status the read left.
struct MemoryRead {
    ImageHandle image = 0;
    uint32_t status = 0;
};

// Puts `bytes` in a memory file, reads the image at `offset` as `format`
// (FORMAT_DETECT to let the library tell) and closes the file.
MemoryRead ReadFromMemory(const std::vector<uint8_t> &bytes, uint32_t format, uint32_t offset = 0);

// The bytes, read as `format`, give no image, the codec status `status` and
// the public error that stands for it; a failure names each that differs.
testing::AssertionResult RefusedFromMemory(const std::vector<uint8_t> &bytes, uint32_t format, uint32_t status);

}  // namespace q9test
