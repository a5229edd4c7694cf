#include "core/logical_palette.h"

#include <cstring>

namespace q9 {
namespace {

// LOGPALETTE with room for every entry it may hold; small enough for the
// stack, so making a palette allocates nothing of the library's own.
struct LogicalPalette {
    WORD version;
    WORD entries;
    PALETTEENTRY colours[LOGICAL_PALETTE_LIMIT];
};

HPALETTE Create(LogicalPalette &logical, uint32_t count) {
    logical.version = 0x300;
    logical.entries = WORD(count);
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

}  // namespace

HPALETTE MakeLogicalPalette(const PALETTEENTRY *entries, uint32_t count) {
    if (count == 0 || count > LOGICAL_PALETTE_LIMIT) return 0;
    LogicalPalette logical;
    std::memcpy(logical.colours, entries, count * sizeof(PALETTEENTRY));
    return Create(logical, count);
}

HPALETTE MakeLogicalPalette(const RGBQUAD *colours, uint32_t count, bool flagsFromReserved) {
    if (count == 0 || count > LOGICAL_PALETTE_LIMIT) return 0;
    LogicalPalette logical;
    for (uint32_t i = 0; i < count; ++i)
        logical.colours[i] = PaletteEntryOf(colours[i], flagsFromReserved ? colours[i].rgbReserved : BYTE(0));
    return Create(logical, count);
}

HPALETTE CopyLogicalPalette(HPALETTE palette) {
    WORD count = 0;
    if (GetObjectA(palette, sizeof count, &count) != int(sizeof count) || count == 0) return 0;
    if (count > LOGICAL_PALETTE_LIMIT) return 0;
    LogicalPalette logical;
    if (GetPaletteEntries(palette, 0, count, logical.colours) != count) return 0;
    return Create(logical, count);
}

}  // namespace q9
