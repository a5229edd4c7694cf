// Movable global memory: blocks behind handles, with lock counts.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "handle_table.h"
#include "q9win.h"

namespace q9win {
namespace {

struct Block {
    void *data = nullptr;
    size_t size = 0;
    uint32_t locks = 0;
};

HandleTable<Block> &Blocks() {
    // Never destroyed: the image library's unload destructor still frees
    // its blocks after this library's static objects would have gone.
    static HandleTable<Block> &table = *new HandleTable<Block>(TAG_MEMORY);
    return table;
}

size_t maxBlockSize = 0x7FFFFFFFu;

// Blocks of an image's size ask for huge pages before they are touched: a
// new block is then filled at nearly the speed of one that exists, instead
// of taking a fault for every 4 KB page.  Much of the lead of the large
// reads over a plain read() into malloc'd memory comes from this, so it is a
// setting: Q9_HUGE_PAGES=0 in the environment, or q9win_SetHugePageAdvice,
// turns it off (the kernel may still use huge pages when its
// transparent_hugepage setting is "always").
constexpr size_t HUGE_PAGE_BYTES = size_t(2) << 20;

bool HugePagesFromEnvironment() {
    const char *value = std::getenv("Q9_HUGE_PAGES");
    return !(value && value[0] == '0' && value[1] == '\0');
}
bool adviseHugePages = HugePagesFromEnvironment();

void AdviseHugePages(void *data, size_t bytes) {
    if (!adviseHugePages || bytes < 2 * HUGE_PAGE_BYTES) return;
    uintptr_t start = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE_BYTES - 1) & ~uintptr_t(HUGE_PAGE_BYTES - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(HUGE_PAGE_BYTES - 1);
    if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT /*flags*/, size_t bytes) {
    if (ShouldFail(Q9WIN_FAULT_ALLOC)) return 0;
    if (bytes > maxBlockSize) return 0;
    // One byte at least, so that even an empty block has an address to lock.
    void *data = std::calloc(bytes ? bytes : 1, 1);
    if (!data) return 0;
    AdviseHugePages(data, bytes);
    HGLOBAL handle = Blocks().Add(Block{data, bytes, 0});
    if (!handle) std::free(data);
    return handle;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL handle, size_t bytes, UINT /*flags*/) {
    Block *block = Blocks().Find(handle);
    if (!block) return 0;
    if (ShouldFail(Q9WIN_FAULT_ALLOC)) return 0;
    if (bytes > maxBlockSize) return 0;
    void *data = std::realloc(block->data, bytes ? bytes : 1);
    if (!data) return 0;
    if (bytes > block->size) std::memset(static_cast<char *>(data) + block->size, 0, bytes - block->size);
    block->data = data;
    block->size = bytes;
    return handle;
}

void *WINAPI GlobalLock(HGLOBAL handle) {
    Block *block = Blocks().Find(handle);
    if (!block) return nullptr;
    if (ShouldFail(Q9WIN_FAULT_LOCK)) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL handle) {
    Block *block = Blocks().Find(handle);
    if (!block) return FALSE;
    if (block->locks > 0) --block->locks;
    return block->locks > 0 ? TRUE : FALSE;
}

size_t WINAPI GlobalSize(HGLOBAL handle) {
    Block *block = Blocks().Find(handle);
    return block ? block->size : 0;
}

UINT WINAPI GlobalFlags(HGLOBAL handle) {
    Block *block = Blocks().Find(handle);
    if (!block) return GMEM_INVALID_HANDLE;
    return block->locks > 255 ? 255 : block->locks;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL handle) {
    Block *block = Blocks().Find(handle);
    if (!block) return handle;
    std::free(block->data);
    Blocks().Remove(handle);
    return 0;
}

size_t WINAPI q9win_SetMaxBlockSize(size_t bytes) {
    size_t previous = maxBlockSize;
    maxBlockSize = bytes;
    return previous;
}

BOOL WINAPI q9win_SetHugePageAdvice(BOOL on) {
    BOOL previous = adviseHugePages ? TRUE : FALSE;
    adviseHugePages = on != FALSE;
    return previous;
}

DWORD WINAPI q9win_LiveBlockCount(void) { return Blocks().LiveCount(); }

}  // extern "C"
