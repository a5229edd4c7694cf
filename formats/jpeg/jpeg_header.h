// What the JPEG adapter learns from a file's markers before the codec
// library decodes it: the frame's size (so the pixel limit is checked before
// the library allocates the pixels) and the resolution, from the JFIF
// density or, without a JFIF segment, the EXIF resolution.
#pragma once

#include <cstdint>

namespace q9 {

struct JpegHeaderFacts {
    bool startsAsJpeg = false;  // the start-of-image marker is there
    bool haveFrame = false;     // a start-of-frame segment was read
    uint32_t width = 0;
    uint32_t height = 0;      // 0 when the frame leaves it to a later marker
    int32_t xResolution = 0;  // pixels per metre, as the other readers keep it; 0 unknown
    int32_t yResolution = 0;
    uint32_t components = 0;   // of the frame
    bool progressive = false;  // a progressive frame (markers C2, C6, CA, CE)
    // The resolution as the file gives it: hundredths of a dot per unit, in
    // the unit (Q9_RESOLUTION_...; Q9_RESOLUTION_ASPECT for a JFIF density
    // without a unit), 0 when the file gives none.
    uint32_t xDensity = 0;
    uint32_t yDensity = 0;
    uint32_t densityUnit = 0;
};

// Reads the markers of the file at path up to the start of the scan data.
// A file that is not JPEG, or whose markers are damaged, gives CODEC_OK with
// what was found before the damage (the codec library has the last word).
// The file cannot be opened or read: CODEC_DECODE_FAILED, the reason
// recorded (a JPEG read that cannot open its file is error 3); no block for
// the markers: CODEC_NO_MEMORY or CODEC_LOCK_FAILED.
uint32_t ScanJpegHeader(const char *path, JpegHeaderFacts *facts);

// A density in dots per unit (1 inch, 2 centimetre) as pixels per metre;
// 0 for any other unit.  Rounded as the TIFF reader rounds.
int32_t PixelsPerMetre(uint32_t density, uint32_t unit);

}  // namespace q9
