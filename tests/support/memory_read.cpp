/*
 * Feeds bytes to the embedded reader through an in-memory file handle and collects the image and
 * the codec status. The refusal check runs on top of that read and also asks for the public error,
 * so a refusal passes only when image, status and error all agree.
 */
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
    // The codec status is shared state, so it is copied before another call can change it.
    result.status = q9::codecState.codecStatus;
    // The caller's handle stays the caller's: the read must not have closed it.
    EXPECT_TRUE(CloseHandle(file));
    return result;
}

testing::AssertionResult RefusedFromMemory(const std::vector<uint8_t> &bytes, uint32_t format, uint32_t status) {
    MemoryRead r = ReadFromMemory(bytes, format);
    const uint32_t error = q9_GetErrorInfo();
    const bool imageMade = r.image != 0;
    // An image nobody expected is still destroyed, so the failing test does not leak as well.
    if (r.image) q9_DestroyImage(r.image);
    if (!imageMade && r.status == status && error == q9::PublicErrorFor(status)) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (imageMade) failure << "[an image was made] ";
    if (r.status != status) failure << "[status " << r.status << ", not " << status << "] ";
    if (error != q9::PublicErrorFor(status))
        failure << "[error " << error << ", not " << q9::PublicErrorFor(status) << "]";
    return failure;
}

}  // namespace q9test
