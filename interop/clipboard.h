// The clipboard's bitmap and palette: images go out as a packed DIB with a
// logical palette, and come back from the DIB, through the staging record
// and the display palette as a codec's images do.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "q9win.h"

namespace q9 {

// A packed DIB of an image record whose colours are in `palette` (the
// record's own two entries for a bilevel image): 4 bits for a 16-colour
// image, its own bits per pixel otherwise, biClrUsed its colour count, sizes
// and resolutions left 0.  The block is unlocked; status CODEC_OK.  0 with status
// CODEC_NO_MEMORY when a block cannot be had, CODEC_BAD_FORMAT for a record
// a bitmap cannot describe.
HGLOBAL BuildClipboardDIB(const ImageRecord &record, const RGBQUAD *palette, uint32_t *status);

// Fills record (cleared first), palette (colorCount entries for the palette
// kinds) and a new pixel block from a packed DIB of 4, 8 or 24 bits, which is
// copied first so that it is never held locked.  1, or 0 with status
// CODEC_BAD_FORMAT (another bit count, compressed, damaged), CODEC_NO_MEMORY
// or CODEC_LOCK_FAILED; nothing is left allocated on failure.
uint32_t ReadClipboardDIB(HGLOBAL dib, ImageRecord *record, RGBQUAD *palette, uint32_t *status);

}  // namespace q9

namespace q9 {

// Gives the stand-in the conversions of the desktop's clipboard that need
// the library's codecs: an image file's bytes to a packed DIB (for what other
// programs copy), and a packed DIB to PNG once the library writes PNG.
void RegisterClipboardConverters();

}  // namespace q9
