// The two entry points of the JPEG codec library, as the image library calls
// them.  Every argument is a 32-bit value or a pointer; a "16-bit" value is
// one of which the callee reads or writes only the low 16 bits.
#pragma once

#include <cstdint>

#include "q9win.h"

extern "C" {

// Decodes the JPEG file at path into a new movable block of pixel rows, or
// returns 0.  *components asks for 3 (blue, green, red) or 1 (one byte a
// pixel) and says on return what was delivered; with one component,
// *colorFlag 1 reduces a colour image to at most 256 colours (palette in
// palette, 256 RGBQUAD entries, *paletteCount set to 256) and 0 delivers grey
// levels (palette filled with the grey ramp).  Rows are top-down, each
// width x components bytes rounded up to a multiple of 4, followed by 4 spare
// bytes.
typedef HGLOBAL(WINAPI *ReadJpegFileFunction)(const char *path, uint32_t *width, uint32_t *height, uint32_t *components,
                                              uint32_t *colorFlag, RGBQUAD *palette, uint32_t *paletteCount);

// Encodes width x height pixels (rows as above: blue, green, red for 3
// components, palette indexes for 1) into a JPEG file at path.  colorFlag 1
// writes a colour file, 0 a grey one; quality 1 to 100; mode 1 baseline with
// the standard Huffman tables, 2 baseline with tables optimised for the image,
// 3 progressive.  Returns 0 on success; otherwise 1 for an argument out of
// range, 2 out of memory, 3 the file could not be created, 4 encoding failed,
// 5 the file could not be written (a full disk).
enum : int32_t {
    JPEG_WRITE_OK = 0,
    JPEG_WRITE_BAD_ARGUMENT = 1,
    JPEG_WRITE_NO_MEMORY = 2,
    JPEG_WRITE_CREATE_FAILED = 3,
    JPEG_WRITE_ENCODE_FAILED = 4,
    JPEG_WRITE_FILE_FAILED = 5,
};
typedef int32_t(WINAPI *WriteJpegFileFunction)(const char *path, uint32_t width, uint32_t height, uint32_t components,
                                               const uint8_t *pixels, const RGBQUAD *palette, uint32_t paletteCount,
                                               uint32_t colorFlag, uint32_t quality, uint32_t mode);

// Optional (a codec library may lack it): libjpeg's or the codec's words for
// why the last ReadJPEGFile or WriteJPEGFile call failed.  Copies at most
// size - 1 bytes and a terminating zero; returns the whole length, 0 when
// there are none.
typedef uint32_t(WINAPI *GetJpegErrorTextFunction)(char *buffer, uint32_t size);

}  // extern "C"
