// 16- and 32-bit BMP pixels: each colour in the bits its mask names (the
// default 5-5-5 and 8-8-8 layouts, bit fields, the masks of the longer
// headers), widened or narrowed to 8 bits; alpha is dropped.
#pragma once

#include <cstdint>

namespace q9 {
namespace bmp {

constexpr uint32_t COMPRESSION_BITFIELDS = 3;
constexpr uint32_t COMPRESSION_ALPHABITFIELDS = 6;

// One colour's place in a pixel and the 8-bit level of each of its values.
struct ChannelMask {
    uint32_t mask;
    uint32_t shift;       // of the mask's lowest bit
    uint32_t bits;        // of the mask
    uint8_t levels[256];  // for masks of up to 8 bits
};

struct PixelMasks {
    uint32_t bytesPerPixel;  // 2 or 4
    ChannelMask red, green, blue;
    bool plain;  // 8-8-8 in bytes 2, 1, 0: the pixel's first three bytes are blue, green, red
};

// The masks of a BI_RGB pixel: 5-5-5 in 16 bits, 8-8-8 in 32.
void DefaultMasks(uint32_t bitCount, uint32_t masks[4]);

// Checks red, green, blue and alpha masks (alpha may be 0, and so may a
// colour, which then reads 0) and prepares them: every mask must be one run
// of bits inside the pixel and share no bit with another.  Returns CODEC_OK,
// or CODEC_BAD_DATA with the reason recorded.
uint32_t PreparePixelMasks(uint32_t bitCount, const uint32_t masks[4], PixelMasks *pixelMasks);

// One stored row of width pixels into an image row of blue, green, red.
void MaskedRowToRgb(const PixelMasks &masks, const uint8_t *stored, uint8_t *row, uint32_t width);

}  // namespace bmp
}  // namespace q9
