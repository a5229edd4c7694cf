#include "memory_read.h"

#include <gtest/gtest.h>

#include "fileio/codec_contract.h"
#include "q9win.h"

namespace q9test {

MemoryRead ReadFromMemory(const std::vector<uint8_t> &bytes, uint32_t format, uint32_t offset) {
    HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
    EXPECT_NE(file, HANDLE(0)) << "no memory file for " << bytes.size() << " bytes";
    MemoryRead result;
    result.image = q9_ReadEmbeddedImageFile(nullptr, file, offset, format);
    result.status = q9::codecState.codecStatus;
    // The caller's handle stays the caller's: the read must not have closed it.
    EXPECT_TRUE(CloseHandle(file));
    return result;
}

}  // namespace q9test
