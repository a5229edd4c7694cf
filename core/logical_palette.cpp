/*
 * Turns palette entries, colours or an existing palette into a new GDI palette object. Each public
 * function supplies a lambda that writes the entries; Build checks the count and picks stack or
 * block memory, then FillAndCreate runs the lambda, completes the header and calls CreatePalette.
 */
#include "core/logical_palette.h"

#include <cstring>

#include "core/scope_guards.h"

namespace q9 {
namespace {

// LOGPALETTE with room for every entry it may hold.
struct LogicalPalette {
    // Field order and types must match LOGPALETTE, because FillAndCreate casts this struct to it.
    WORD version;
    WORD entries;
    PALETTEENTRY colors[LOGICAL_PALETTE_LIMIT];
};

// Fills the entries of a new logical palette and makes the palette object;
// fill may refuse (false).
template <typename Fill>
HPALETTE FillAndCreate(LogicalPalette &logical, uint32_t count, Fill fill) {
    if (!fill(logical.colors)) return 0;
    logical.version = 0x300;
    logical.entries = WORD(count);
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

template <typename Fill>
HPALETTE Build(uint32_t count, PaletteScratch scratch, Fill fill) {
    // Must precede the fill: the lambdas write count entries unchecked, and colors has room for
    // 256.
    if (count == 0 || count > LOGICAL_PALETTE_LIMIT) return 0;
    if (scratch == PALETTE_IN_BLOCK) {
        ScratchBlock<LogicalPalette> block(sizeof(LogicalPalette));
        return block.ok() ? FillAndCreate(*block.get(), count, fill) : 0;
    }
    LogicalPalette onStack;
    return FillAndCreate(onStack, count, fill);
}

}  // namespace

HPALETTE MakeLogicalPalette(const PALETTEENTRY *entries, uint32_t count, PaletteScratch scratch) {
    return Build(count, scratch, [&](PALETTEENTRY *target) {
        std::memcpy(target, entries, count * sizeof(PALETTEENTRY));
        return true;
    });
}

HPALETTE MakeLogicalPalette(const RGBQUAD *colors, uint32_t count, bool flagsFromReserved, PaletteScratch scratch) {
    return Build(count, scratch, [&](PALETTEENTRY *target) {
        for (uint32_t i = 0; i < count; ++i)
            target[i] = PaletteEntryOf(colors[i], flagsFromReserved ? colors[i].rgbReserved : BYTE(0));
        return true;
    });
}

HPALETTE CopyLogicalPalette(HPALETTE palette, PaletteScratch scratch) {
    WORD count = 0;
    // GetObjectA reports a palette's entry count as one WORD, so another returned size yields 0.
    if (GetObjectA(palette, sizeof count, &count) != int(sizeof count) || count == 0) return 0;
    // A short read makes the fill refuse, so unwritten entries never reach CreatePalette.
    return Build(count, scratch,
                 [&](PALETTEENTRY *target) { return GetPaletteEntries(palette, 0, count, target) == count; });
}

}  // namespace q9
