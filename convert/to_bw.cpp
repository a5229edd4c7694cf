// Any image to black and white: grey values diffused against a threshold of
// 127, bilevel sources copied bit for bit.
#include <cstring>

#include "core/bit_ranges.h"
#include "core/error_diffusion.h"
#include "core/error_rows.h"
#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/luminance.h"
#include "core/new_image.h"
#include "core/scope_guards.h"

using namespace q9;

namespace {

// A value must exceed this to become white: 127 gives black, 128 white.
constexpr int32_t BW_THRESHOLD = 127;

}  // namespace

extern "C" ImageHandle Q9API q9_ConvertToBW(ImageHandle image, int32_t) {
    LockedImage source(image);
    if (!source.ok()) return 0;
    NewImage target(*source, source->width, source->height, IMAGE_BW, COPY_RESOLUTIONS, NewImage::RECORD);
    if (!target.ok()) return 0;
    target->colorCount = 2;
    target->palette[0] = RGBQUAD{0, 0, 0, 0};
    target->palette[1] = RGBQUAD{255, 255, 255, 0};
    target->paletteState = PALETTE_OWN;

    ErrorRowsGuard rowsGuard;
    if (AllocateErrorRows(source->width) != CODEC_OK) return 0;
    ResetErrorRows();
    LockedBlock<uint8_t> to(target->hBits);
    if (!source.LockPixels() || !to.ok()) return 0;

    // The grey of every palette index, once.
    uint8_t paletteGrey[256];
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD &entry = source->palette[i];
        // A grey image uses the red component directly, and 240 and above count as full white.
        // Such a pixel adds no error of its own, where 240 would otherwise leave -15 to speckle
        // light areas.
        if (source->kind == IMAGE_GRAY)
            paletteGrey[i] = entry.rgbRed >= 240 ? 255 : entry.rgbRed;
        else
            paletteGrey[i] = Luminance(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
    }
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint8_t *row = source.Row(y);
        uint8_t *out = to.get() + uint64_t(y) * target->rowBytes;
        if (source->kind == IMAGE_BW) {
            CopyBitRange(row, out, 0, source->width);
            continue;
        }
        // A new channel per row clears the carry from the previous row's right edge, while
        // errorRows.red keeps the errors meant for this row.
        DiffusionChannel grey{errorRows.red};
        uint8_t bits = 0;
        for (uint32_t x = 0; x < source->width; ++x) {
            int32_t v = grey.Add(x, source->kind == IMAGE_RGB ? Luminance(row[3 * x + 2], row[3 * x + 1], row[3 * x])
                                                              : paletteGrey[row[x]]);
            // Clamping before the error is taken keeps that error within -127 to 127, so it cannot
            // build up across the image.
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            int32_t level = v > BW_THRESHOLD ? 255 : 0;
            // A value of 100 becomes black with error 100: 37 goes right, 37 below, and the next
            // Add leaves 25 diagonally.
            grey.Spread(x, v - level);
            // Earlier pixels move up, so the leftmost of eight ends in the most significant bit.
            bits = uint8_t(bits << 1 | (level != 0));
            if ((x & 7) == 7) {
                out[x >> 3] = bits;
                bits = 0;
            }
        }
        // A partial last byte is shifted up to the same alignment: at width 10 the two remaining
        // bits move up by 6 into byte 1, and its low six bits are 0.
        if (uint32_t rest = source->width & 7) out[source->width >> 3] = uint8_t(bits << (8 - rest));
    }
    to.Unlock();
    return target.Release();
}
