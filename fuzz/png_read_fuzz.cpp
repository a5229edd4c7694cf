// Feeds arbitrary bytes to the PNG reader (libspng behind it) through the
// embedded read on a memory file: as a PNG at the start, detected, and at
// an offset the first byte chooses.  Whatever the bytes, a read returns an
// image or 0 cleanly, leaves no block allocated and no file open, and an
// image it returns is laid out as its kind says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "q9img.h"
#include "q9win.h"

namespace {

void Require(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "PNG read: %s\n", what);
    std::abort();
}

void ReadOnce(const uint8_t *data, size_t size, uint32_t format, uint32_t offset) {
    const DWORD blocks = q9win_LiveBlockCount(), files = q9win_OpenFileCount();
    HANDLE file = q9win_CreateMemoryFile(data, DWORD(size));
    Require(file != 0, "no memory file");
    ImageHandle image = q9_ReadEmbeddedImageFile("", file, offset, format);
    if (image) {
        {
            q9::LockedBlock<q9::ImageRecord> record(image);
            Require(record.ok(), "the image cannot be locked");
            Require(q9::CheckRecord(*record) == q9::IMAGE_SOUND, "the record does not match its pixels");
            Require(record->width > 0 && record->height > 0, "an image without pixels");
            Require((q9_GetLastReadFormat() >> 8) == FORMAT_PNG, "the last read format is not PNG");
        }
        ImageHandle copy = q9_CopyImage(image);
        if (copy) q9_DestroyImage(copy);
        q9_DestroyImage(image);
    }
    Require(CloseHandle(file) != 0, "the caller's file was closed by the read");
    Require(q9win_LiveBlockCount() == blocks, "a block was left allocated");
    Require(q9win_OpenFileCount() == files, "a file was left open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A huge declared size must fail as an allocation, not exhaust the machine.
    q9win_SetMaxBlockSize(size_t(256) << 20);
    q9win_SetMessageBoxEcho(FALSE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (size_t(16) << 20)) return 0;
    ReadOnce(data, size, FORMAT_PNG, 0);
    // Behind a few bytes of something else, found by its signature.
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(data, SIGNATURE, 8) == 0) {
        const uint32_t offset = data[size - 1] % 8 + 1;
        std::vector<uint8_t> shifted(offset, 0xEE);
        shifted.insert(shifted.end(), data, data + size);
        ReadOnce(shifted.data(), shifted.size(), FORMAT_DETECT, offset);
    }
    return 0;
}
