// Logical palettes as CreatePalette takes them: version 0x300 and 1 to 256
// entries.  Every palette object the library makes comes from here.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

// The most entries a logical palette holds.
constexpr uint32_t LOGICAL_PALETTE_LIMIT = 256;

// Where the LOGPALETTE is put together.  Drawing builds its palettes on the
// stack (1 KB), so that it draws the same however tight memory is; the calls
// that hand a new palette to the caller build it in a block of the stand-in's
// memory, whose failure is then one of theirs.
enum PaletteScratch : uint8_t { PALETTE_ON_STACK, PALETTE_IN_BLOCK };

// A palette entry of a colour; the flags (PC_RESERVED and the like) are
// the caller's.
inline PALETTEENTRY PaletteEntryOf(const RGBQUAD &colour, BYTE flags = 0) {
    return PALETTEENTRY{colour.rgbRed, colour.rgbGreen, colour.rgbBlue, flags};
}

// A palette object of the first count entries; 0 for none or more than 256,
// or when memory or the stand-in's GDI objects run out.
HPALETTE MakeLogicalPalette(const PALETTEENTRY *entries, uint32_t count, PaletteScratch scratch = PALETTE_ON_STACK);
// The same from colours, with no flags or with each colour's rgbReserved as
// its flags.
HPALETTE MakeLogicalPalette(const RGBQUAD *colors, uint32_t count, bool flagsFromReserved,
                            PaletteScratch scratch = PALETTE_ON_STACK);
// A palette object holding the entries another one holds; 0 when it holds
// none, or as above.
HPALETTE CopyLogicalPalette(HPALETTE palette, PaletteScratch scratch = PALETTE_ON_STACK);

}  // namespace q9
