// Reducing TIFF samples to the image's pixels: 16-bit samples to 8 bits by
// rounding, extra samples (alpha and the like) dropped once an associated
// alpha is divided out of the colour, CMYK inks and YCbCr
// to red, green and blue, planes of one sample each into their channel.
#pragma once

#include <cstdint>

#include "formats/tiff/tiff_rows.h"

namespace q9 {

// The 8-bit level nearest a 16-bit one: v x 255 / 65535, rounded.
inline uint8_t ReduceSample16(uint32_t v) { return uint8_t((v * 255 + 32895) >> 16); }

// A colour sample stored multiplied by its alpha (associated alpha), with
// the alpha divided out: v x top / alpha rounded down, at most top (255 or
// 65535).  With no alpha at all 0 stays 0 and anything else is the top.
inline uint32_t UnassociateAlpha(uint32_t v, uint32_t alpha, uint32_t top) {
    if (alpha == 0) return v ? top : 0;
    const uint32_t c = v * top / alpha;
    return c < top ? c : top;
}

// Red, green and blue from cyan, magenta, yellow and black inks of 8 bits:
// each colour is what is left of the paper after its ink and the black.
inline void InksToRgb(uint32_t c, uint32_t m, uint32_t y, uint32_t k, uint8_t *blueGreenRed) {
    const uint32_t white = 255 - k;
    blueGreenRed[0] = uint8_t(white * (255 - y) / 255);
    blueGreenRed[1] = uint8_t(white * (255 - m) / 255);
    blueGreenRed[2] = uint8_t(white * (255 - c) / 255);
}

// Finishes a FINISH_SAMPLES row in place: samples of 8 or 16 bits,
// samplesPerPixel of them a pixel, the first `channels` kept (1: one byte a
// pixel; 3: blue, green, red; 4: inks to blue, green, red), divided by the
// alpha after them when it is associated; with keepWide (one sample a
// pixel) 16-bit samples stay 16-bit words in the machine's order.
void FinishSamples(const TiffRowLayout &layout, uint8_t *row);

// The tables that turn YCbCr samples into red, green and blue, from the
// luma coefficients (red, green, blue) and the reference black and white
// of each component, in fixed point as libtiff's RGBA interface computes them,
// so both give the same pixels.
struct YCbCrTables {
    int32_t crToRed[256];
    int32_t cbToBlue[256];
    int32_t crToGreen[256];
    int32_t cbToGreen[256];
    int32_t luma[256];
};
void PrepareYCbCrTables(const float lumaCoefficients[3], const float referenceBlackWhite[6], YCbCrTables *tables);

// One row of subsampled YCbCr blocks (each: across x down luma samples, then
// Cb and Cr) into up to `down` image rows of blue, green, red: `pixels`
// pixels of each row from `out` on, rows rowBytes apart, `rows` of them there.
void YCbCrBlocksToRows(const YCbCrTables &tables, const uint8_t *blocks, uint32_t across, uint32_t down, uint8_t *out,
                       uint32_t rowBytes, uint32_t rows, uint32_t pixels);

// One finished plane row (a byte a sample) into channel `channel` (0 red,
// 1 green, 2 blue) of `pixels` blue, green, red pixels; a plane of a grey
// image (bytesPerPixel 1) is copied.
void PlaneToPixels(const uint8_t *plane, uint8_t *out, uint32_t pixels, uint32_t bytesPerPixel, uint32_t channel);

// A finished alpha plane row (bytes, or 16-bit words when wide) as words.
void AlphaPlaneToWords(const uint8_t *plane, bool wide, uint16_t *alpha, uint32_t pixels);

// PlaneToPixels for a plane whose colour is multiplied by the alpha of the
// same pixels (alpha: words of the plane's bits), which is divided out first.
void AssociatedPlaneToPixels(const uint8_t *plane, const uint16_t *alpha, bool wide, uint8_t *out, uint32_t pixels,
                             uint32_t bytesPerPixel, uint32_t channel);

}  // namespace q9
