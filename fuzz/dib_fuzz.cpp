// Feeds arbitrary bytes as a packed DIB to the calls that take one: the copy
// and the conversion to an image, with and without a rectangle, and the
// clipboard.  Whatever the bytes, each call returns an image or 0 cleanly, a
// refused block is left as it was, and nothing stays allocated.  A BMP file
// (the seeds) is taken from its info header on, as a packed DIB.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "q9img.h"
#include "q9win.h"

namespace {

void Require(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

HGLOBAL BlockOf(const uint8_t *data, size_t size) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    Require(block != 0, "no block for the input");
    void *bytes = GlobalLock(block);
    if (size) std::memcpy(bytes, data, size);
    GlobalUnlock(block);
    return block;
}

bool SameBytes(HGLOBAL block, const uint8_t *data, size_t size) {
    if (GlobalSize(block) != size) return false;
    const void *bytes = GlobalLock(block);
    bool same = size == 0 || std::memcmp(bytes, data, size) == 0;
    GlobalUnlock(block);
    return same;
}

// An image made from the input goes out as a DIB and back unchanged.
void RoundTrip(ImageHandle image) {
    Require(q9_GetImageBitsPerPixel(image) != 0, "an image without bits per pixel");
    HGLOBAL dib = q9_CopyImageToDIB(image, nullptr);
    if (!dib) return;  // an image too large for the block limit
    ImageHandle back = q9_CopyDIBToImage(dib, nullptr);
    if (back) {
        Require(q9_GetImageWidth(back) == q9_GetImageWidth(image), "the width changed on the way back");
        q9_DestroyImage(back);
    }
    GlobalFree(dib);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    q9win_SetMaxBlockSize(size_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size >= 14 && data[0] == 'B' && data[1] == 'M') data += 14, size -= 14;
    if (size > (size_t(16) << 20)) return 0;
    const DWORD blocks = q9win_LiveBlockCount(), objects = q9win_GdiObjectCount();
    // A rectangle from the last bytes, so that clipping meets every edge.
    RECT rect{0, 0, 1, 1};
    if (size >= 56) {
        const uint8_t *r = data + size - 4;
        rect = RECT{LONG(r[0]) - 8, LONG(r[1]) - 8, LONG(r[2]), LONG(r[3])};
    }
    for (const RECT *area : {static_cast<const RECT *>(nullptr), static_cast<const RECT *>(&rect)}) {
        HGLOBAL dib = BlockOf(data, size);
        ImageHandle image = q9_CopyDIBToImage(dib, area);
        Require(SameBytes(dib, data, size), "a copy changed its DIB");
        if (image) {
            RoundTrip(image);
            q9_DestroyImage(image);
        }
        image = q9_ConvertDIBToImage(dib, area);
        if (image) {
            RoundTrip(image);
            q9_DestroyImage(image);
        } else {
            Require(SameBytes(dib, data, size), "a refused conversion changed its DIB");
            GlobalFree(dib);
        }
    }
    // Through the clipboard, which holds the block until it is emptied.
    if (OpenClipboard(0)) {
        EmptyClipboard();
        SetClipboardData(CF_DIB, BlockOf(data, size));
        CloseClipboard();
        ImageHandle image = q9_GetImageFromClipboard(0);
        if (image) {
            RoundTrip(image);
            q9_DestroyImage(image);
        }
        OpenClipboard(0);
        EmptyClipboard();
        CloseClipboard();
    }
    Require(q9win_LiveBlockCount() == blocks, "a block was left allocated");
    Require(q9win_GdiObjectCount() == objects, "a GDI object was left");
    return 0;
}
