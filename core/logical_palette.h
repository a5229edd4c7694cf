// Logical palettes as CreatePalette takes them: version 0x300 and 1 to 256
// entries.  Every palette object the library makes comes from here.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

// The most entries a logical palette holds.
constexpr uint32_t LOGICAL_PALETTE_LIMIT = 256;

// A palette entry of a colour; the flags (PC_RESERVED and the like) are
// the caller's.
inline PALETTEENTRY PaletteEntryOf(const RGBQUAD &colour, BYTE flags = 0) {
    return PALETTEENTRY{colour.rgbRed, colour.rgbGreen, colour.rgbBlue, flags};
}

// A palette object of the first count entries; 0 for none or more than 256,
// or when the stand-in cannot make it.
HPALETTE MakeLogicalPalette(const PALETTEENTRY *entries, uint32_t count);
// The same from colours, with no flags, or with each colour's rgbReserved
// as its flags.
HPALETTE MakeLogicalPalette(const RGBQUAD *colours, uint32_t count, bool flagsFromReserved = false);
// A palette object holding the entries another one holds; 0 when it holds none.
HPALETTE CopyLogicalPalette(HPALETTE palette);

}  // namespace q9
