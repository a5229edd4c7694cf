// What the DIB and clipboard tests share: global blocks made from bytes and
// read back, little-endian fields of a DIB, and a clipboard and display
// palette object left as a test found them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "q9win.h"

namespace interoptest {

// A new global block holding bytes; 0 when it cannot be had.
inline HGLOBAL BlockOf(const std::vector<uint8_t> &bytes) {
    HGLOBAL block = GlobalAlloc(GHND, bytes.size());
    q9::LockedBlock<uint8_t> data(block);
    if (!data.ok()) return 0;
    std::memcpy(data.get(), bytes.data(), bytes.size());
    return block;
}

// The bytes of a global block; none when it does not lock.
inline std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    q9::LockedBlock<uint8_t> data(block);
    if (!data.ok()) return {};
    return std::vector<uint8_t>(data.get(), data.get() + GlobalSize(block));
}

inline uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Every test starts with an empty clipboard and no display palette object
// (a copy to the clipboard makes one), and leaves them so.
class ClearedClipboard : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        q9win_SetClipboardUnavailable(FALSE);
        if (OpenClipboard(0)) {
            EmptyClipboard();
            CloseClipboard();
        }
        if (q9::renderingState.displayPaletteObject) DeleteObject(q9::renderingState.displayPaletteObject);
        q9::renderingState.displayPaletteObject = 0;
    }
};

}  // namespace interoptest
