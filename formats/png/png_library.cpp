#include "formats/png/png_library.h"

#include <cstring>

#include "core/codec_status.h"
#include "fileio/file_access.h"

namespace q9 {
namespace {

// Every block handed to libspng starts with the stand-in's handle and the
// size asked for, in a header that keeps what follows aligned for any type.
struct BlockHeader {
    HGLOBAL block;
    size_t size;
};
constexpr size_t HEADER_BYTES = 16;
static_assert(sizeof(BlockHeader) <= HEADER_BYTES, "the header must fit its room");

// Failures since the library started; one thread at a time, as everywhere.
uint64_t failedAllocations = 0, failedLocks = 0;

void *Allocate(size_t size, UINT flags) {
    HGLOBAL block = size > SIZE_MAX - HEADER_BYTES ? 0 : GlobalAlloc(flags, size + HEADER_BYTES);
    if (!block) {
        ++failedAllocations;
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(GlobalLock(block));
    if (!bytes) {
        ++failedLocks;
        GlobalFree(block);
        return nullptr;
    }
    const BlockHeader header{block, size};
    std::memcpy(bytes, &header, sizeof header);
    return bytes + HEADER_BYTES;
}

BlockHeader HeaderOf(void *address) {
    BlockHeader header;
    std::memcpy(&header, static_cast<uint8_t *>(address) - HEADER_BYTES, sizeof header);
    return header;
}

void *SpngMalloc(size_t size) { return Allocate(size, GMEM_MOVEABLE); }

void *SpngCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        ++failedAllocations;
        return nullptr;
    }
    return Allocate(count * size, GHND);
}

void SpngFree(void *address) {
    if (!address) return;
    const BlockHeader header = HeaderOf(address);
    GlobalUnlock(header.block);
    GlobalFree(header.block);
}

// A new block with the old contents; the old block stays as it was when
// the new one cannot be had, as realloc promises.
void *SpngRealloc(void *address, size_t size) {
    if (!address) return SpngMalloc(size);
    void *moved = SpngMalloc(size);
    if (!moved) return nullptr;
    const size_t old = HeaderOf(address).size;
    std::memcpy(moved, address, old < size ? old : size);
    SpngFree(address);
    return moved;
}

spng_alloc STAND_IN_MEMORY = {SpngMalloc, SpngRealloc, SpngCalloc, SpngFree};

}  // namespace

PngMemoryWatch::PngMemoryWatch() : allocations_(failedAllocations), locks_(failedLocks) {}

uint32_t PngMemoryWatch::Failure() const {
    if (failedLocks != locks_) return CODEC_LOCK_FAILED;
    if (failedAllocations != allocations_) return CODEC_NO_MEMORY;
    return CODEC_OK;
}

PngContext::PngContext(int flags) : context_(spng_ctx_new2(&STAND_IN_MEMORY, flags)) {}

PngContext::~PngContext() {
    if (context_) spng_ctx_free(context_);
}

int PngReadStream(spng_ctx *, void *user, void *destination, size_t length) {
    auto *stream = static_cast<PngStream *>(user);
    auto *bytes = static_cast<uint8_t *>(destination);
    while (length > 0) {
        const uint32_t piece = length < (1u << 30) ? uint32_t(length) : (1u << 30);
        uint32_t got = 0;
        if (!FileReadUpTo(stream->file, bytes, piece, &got)) {
            stream->failed = true;
            return SPNG_IO_ERROR;
        }
        if (got == 0) return SPNG_IO_EOF;
        bytes += got;
        length -= got;
    }
    return 0;
}

int PngWriteStream(spng_ctx *, void *user, void *source, size_t length) {
    auto *stream = static_cast<PngStream *>(user);
    const auto *bytes = static_cast<const uint8_t *>(source);
    while (length > 0) {
        const uint32_t piece = length < (1u << 30) ? uint32_t(length) : (1u << 30);
        if (FileWrite(stream->file, bytes, piece) != piece) {
            stream->failed = true;
            return SPNG_IO_ERROR;
        }
        bytes += piece;
        length -= piece;
    }
    return 0;
}

}  // namespace q9
