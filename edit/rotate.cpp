// Turning an image a quarter turn clockwise into a new image: pixel (x, y)
// of the working area goes to (height - 1 - y, x).
#include <cstring>

#include "core/locked_image.h"
#include "core/new_image.h"
#include "core/scope_guards.h"
#include "edit/working_area.h"

using namespace q9;

namespace {

// Eight rows of eight bilevel pixels, turned clockwise: output byte c holds
// source column c, its most significant bit from the bottom row.
inline void TurnBlock(const uint8_t *source, uint64_t sourceStride, uint8_t *target, uint64_t targetStride) {
    uint64_t x = 0;
    for (int r = 7; r >= 0; --r) x = (x << 8) | source[uint64_t(r) * sourceStride];
    // A transpose of the 8 x 8 bit matrix held bottom row first.
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    for (int c = 0; c < 8; ++c) target[uint64_t(c) * targetStride] = uint8_t(x >> (56 - 8 * c));
}

void TurnBilevel(const ImageRecord &source, const uint8_t *from, const ImageRecord &target, uint8_t *to) {
    uint32_t bandCount = target.width / 8;     // the source's rows, in bands of eight
    uint32_t columnBytes = target.height / 8;  // the source's bytes per row used
    for (uint32_t band = 0; band < bandCount; ++band) {
        const uint8_t *bandStart = from + uint64_t(band) * 8 * source.rowBytes;
        uint32_t targetByte = bandCount - 1 - band;
        for (uint32_t x = 0; x < columnBytes; ++x)
            TurnBlock(bandStart + x, source.rowBytes, to + uint64_t(x) * 8 * target.rowBytes + targetByte,
                      target.rowBytes);
    }
}

template <uint32_t BYTES>
void TurnBytes(const uint8_t *from, uint32_t sourceRowBytes, const WorkingArea &area, uint8_t *to,
               uint32_t targetRowBytes) {
    // In tiles, so that the rows read and the rows written both stay in cache.
    constexpr uint32_t TILE = 64;
    const uint32_t h = area.height;
    for (uint32_t y0 = 0; y0 < h; y0 += TILE) {
        uint32_t y1 = y0 + TILE < h ? y0 + TILE : h;
        for (uint32_t x0 = 0; x0 < area.width; x0 += TILE) {
            uint32_t x1 = x0 + TILE < area.width ? x0 + TILE : area.width;
            for (uint32_t x = x0; x < x1; ++x) {
                uint8_t *targetRow = to + uint64_t(x) * targetRowBytes;
                const uint8_t *sourceColumn = from + uint64_t(area.left + x) * BYTES;
                for (uint32_t y = y0; y < y1; ++y) {
                    const uint8_t *pixel = sourceColumn + uint64_t(area.top + y) * sourceRowBytes;
                    uint8_t *out = targetRow + uint64_t(h - 1 - y) * BYTES;
                    for (uint32_t b = 0; b < BYTES; ++b) out[b] = pixel[b];
                }
            }
        }
    }
}

}  // namespace

extern "C" ImageHandle Q9API q9_Rotate(ImageHandle image, const RECT *rect) {
    LockedImage source(image);
    if (!source.ok()) return 0;
    WorkingArea area;
    if (source->kind == IMAGE_BW) {
        // Bilevel images turn whole 8 x 8 blocks: the rectangle is ignored and
        // both sizes are rounded down to a multiple of eight.
        area = WorkingArea{0, 0, source->width & ~7u, source->height & ~7u};
    } else if (!FindWorkingArea(*source, rect, &area)) {
        return 0;
    }
    if (!source.LockPixels()) return 0;
    // The resolutions stay in their fields although the axes change places.
    NewImage turned(*source, area.height, area.width, source->kind,
                    COPY_NAME | COPY_RESOLUTIONS | (source->kind != IMAGE_RGB ? COPY_PALETTE : COPY_NOTHING));
    if (!turned.ok()) return 0;
    const ImageRecord &target = turned.record();
    uint8_t *targetPixels = turned.pixels();
    switch (source->kind) {
    case IMAGE_BW: TurnBilevel(*source, source.pixels(), target, targetPixels); break;
    case IMAGE_RGB: TurnBytes<3>(source.pixels(), source->rowBytes, area, targetPixels, target.rowBytes); break;
    default: TurnBytes<1>(source.pixels(), source->rowBytes, area, targetPixels, target.rowBytes); break;
    }
    return turned.Release();
}
