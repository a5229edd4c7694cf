#include "formats/png/png_library.h"

#include <cstring>

#include "core/codec_status.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"

namespace q9 {
namespace {

// Every block libspng holds, by address: what it frees is looked up here,
// so that a pointer it frees twice or never had is ignored rather than
// handed to the stand-in, and what it loses on a way out after a failure is
// freed with its context.  One context at a time, as the library runs one call at a time.
struct HeldBlock {
    void *address;
    HGLOBAL block;
    size_t size;
};
struct HeldBlocks {
    HGLOBAL tableBlock = 0;
    HeldBlock *table = nullptr;
    size_t count = 0, capacity = 0;
} held;

// Failures since the library started; one thread at a time, as everywhere.
uint64_t failedAllocations = 0, failedLocks = 0;

bool Remember(void *address, HGLOBAL block, size_t size) {
    if (held.count == held.capacity) {
        const size_t capacity = held.capacity ? 2 * held.capacity : 64;
        HGLOBAL tableBlock = GlobalAlloc(GMEM_MOVEABLE, capacity * sizeof(HeldBlock));
        if (!tableBlock) {
            ++failedAllocations;
            return false;
        }
        auto *table = static_cast<HeldBlock *>(GlobalLock(tableBlock));
        if (!table) {
            ++failedLocks;
            GlobalFree(tableBlock);
            return false;
        }
        if (held.count) std::memcpy(table, held.table, held.count * sizeof(HeldBlock));
        UnlockAndFree(&held.tableBlock);
        held.tableBlock = tableBlock;
        held.table = table;
        held.capacity = capacity;
    }
    held.table[held.count++] = HeldBlock{address, block, size};
    return true;
}

// The entry of a block libspng holds; null for any other address.
HeldBlock *Find(void *address) {
    for (size_t i = held.count; i-- > 0;)  // the newest first: libspng frees them soonest
        if (held.table[i].address == address) return &held.table[i];
    return nullptr;
}

void Release(HeldBlock *entry) {
    GlobalUnlock(entry->block);
    GlobalFree(entry->block);
    *entry = held.table[--held.count];
}

// When libspng cannot grow its list of texts (or of suggested palettes) it
// has already counted the new entry, and freeing its context later reads
// that entry past the list's end.  Every block ends in zeros enough for one
// entry, so that the read stays inside the block and finds no pointers.
constexpr size_t ZERO_TAIL_BYTES = 256;

void *Allocate(size_t size) {
    HGLOBAL block = size > SIZE_MAX - ZERO_TAIL_BYTES ? 0 : GlobalAlloc(GHND, size + ZERO_TAIL_BYTES);
    if (!block) {
        ++failedAllocations;
        return nullptr;
    }
    void *address = GlobalLock(block);
    if (!address) {
        ++failedLocks;
        GlobalFree(block);
        return nullptr;
    }
    if (!Remember(address, block, size)) {
        GlobalUnlock(block);
        GlobalFree(block);
        return nullptr;
    }
    return address;
}

void *SpngMalloc(size_t size) { return Allocate(size); }

void *SpngCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        ++failedAllocations;
        return nullptr;
    }
    return Allocate(count * size);
}

void SpngFree(void *address) {
    if (HeldBlock *entry = address ? Find(address) : nullptr) Release(entry);
}

// A new block with the old contents; the old block stays as it was when
// the new one cannot be had, as realloc promises.
void *SpngRealloc(void *address, size_t size) {
    if (!address) return SpngMalloc(size);
    if (!Find(address)) return nullptr;
    void *moved = SpngMalloc(size);
    if (!moved) return nullptr;
    HeldBlock *old = Find(address);  // the table may have moved
    std::memcpy(moved, address, old->size < size ? old->size : size);
    // The old entry goes and the new block's stays the last, where the next
    // look-up for it (a list that grows chunk by chunk) starts.
    GlobalUnlock(old->block);
    GlobalFree(old->block);
    const size_t last = held.count - 1;  // the new block's; the old one's is before it
    *old = held.table[last - 1];
    held.table[last - 1] = held.table[last];
    --held.count;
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
    while (held.count) Release(&held.table[held.count - 1]);
    UnlockAndFree(&held.tableBlock);
    held.table = nullptr;
    held.capacity = 0;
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
