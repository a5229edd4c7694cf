// Re-expressing an 8-bit image in a palette the application supplies: every
// colour of the image's palette is mapped to the nearest colour of the new
// one, and the pixels follow the map.
#include <cstring>

#include "core/locked_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9img.h"

using namespace q9;

extern "C" int32_t Q9API q9_ReplaceImagePalette(ImageHandle image, HPALETTE palette, int32_t /*reserved*/) {
    LockedImage record(image);
    if (!record.ok()) return 1;
    if (record->bitsPerPixel != 8) return 2;

    PALETTEENTRY entries[256];
    UINT n = GetPaletteEntries(palette, 0, 0, nullptr);
    if (n > 256) n = 256;
    if (n == 0 || GetPaletteEntries(palette, 0, n, entries) != n) return 3;
    if (!record.LockPixels()) return 1;

    // The new colours in the image's order (blue, green, red).  Positions
    // past them repeat the first, which the search, keeping the lowest of
    // equal distances, never prefers to it.
    RGBQUAD search[256];
    for (UINT i = 0; i < 256; ++i) {
        const PALETTEENTRY &entry = entries[i < n ? i : 0];
        search[i] = RGBQUAD{entry.peBlue, entry.peGreen, entry.peRed, 0};
    }
    uint8_t map[256];
    for (uint32_t i = 0; i < 256; ++i) {
        const RGBQUAD &old = record->palette[i];
        map[i] = uint8_t(NearestColor(ColorValue(old.rgbRed, old.rgbGreen, old.rgbBlue), search));
    }
    // The image holds the new palette; no pixel refers past its entries, so
    // the positions beyond them are black rather than stale colours.
    std::memcpy(record->palette, search, n * sizeof(RGBQUAD));
    std::memset(record->palette + n, 0, (256 - n) * sizeof(RGBQUAD));

    for (uint32_t y = 0; y < record->height; ++y) {
        uint8_t *row = record.Row(y);
        for (uint32_t x = 0; x < record->width; ++x) row[x] = map[row[x]];
    }
    return 0;
}
