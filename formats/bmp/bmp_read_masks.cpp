// Bit-field pixels to RGB.
#include "formats/bmp/bmp_read_masks.h"

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "formats/bmp/bmp_internal.h"

namespace q9 {
namespace bmp {
namespace {

// Turns 16- and 32-bit pixels into blue, green, red bytes by way of per-colour masks.
// PreparePixelMasks must succeed first: it checks the masks and fills a PixelMasks, which
// MaskedRowToRgb then only reads, row after row. Colours of up to 8 bits go through a table built
// once; wider ones are computed per pixel.
const char *const CHANNEL_NAMES[] = {"red", "green", "blue", "alpha"};

// A value of `bits` bits at 8 bits: up to 8 bits the value's bits repeated
// down to the last (5 bits abcde make abcdeabc, full scale stays full);
// wider values rounded to the nearest of 256 levels.
uint8_t Level(uint32_t value, uint32_t bits) {
    // Without this return the loop below would step by 0 and never end.
    if (bits == 0) return 0;
    if (bits > 8) {
        // 64 bits keep both the shift by 32 and the product from overflowing. With 10 bits, 512
        // gives (130560 + 511) / 1023 = 128.
        const uint64_t top = (uint64_t(1) << bits) - 1;
        return uint8_t((uint64_t(value) * 255 + top / 2) / top);
    }
    uint32_t level = 0;
    // For 5 bits the shifts are 3 and -2, so 31 gives 248 | 7 = 255.
    for (int shift = 8 - int(bits); shift > -int(bits); shift -= int(bits))
        level |= shift >= 0 ? value << shift : value >> -shift;
    return uint8_t(level);
}

void Prepare(uint32_t mask, ChannelMask *channel) {
    channel->mask = mask;
    channel->shift = 0;
    channel->bits = 0;
    // A zero mask has no lowest bit to find; it keeps 0 bits, and the table's single entry is 0.
    // 0x03E0 gives shift 5, bits 5.
    if (mask) {
        while (!((mask >> channel->shift) & 1)) ++channel->shift;
        while (channel->shift + channel->bits < 32 && ((mask >> (channel->shift + channel->bits)) & 1)) ++channel->bits;
    }
    if (channel->bits <= 8)
        for (uint32_t v = 0; v < (1u << channel->bits); ++v) channel->levels[v] = Level(v, channel->bits);
}

inline uint8_t Channel(const ChannelMask &c, uint32_t pixel) {
    // Masking first keeps the value below 2^bits, so it stays inside the filled part of the table.
    const uint32_t value = (pixel & c.mask) >> c.shift;
    return c.bits <= 8 ? c.levels[value] : Level(value, c.bits);
}

}  // namespace

void DefaultMasks(uint32_t bitCount, uint32_t masks[4]) {
    if (bitCount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else {
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
    }
    masks[3] = 0;
}

uint32_t PreparePixelMasks(uint32_t bitCount, const uint32_t masks[4], PixelMasks *out) {
    const uint64_t inside = bitCount == 16 ? 0xFFFF : 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) {
        const uint32_t mask = masks[i];
        if (mask & ~inside)
            return Refuse(CODEC_BAD_DATA, "damaged: the BMP %s mask 0x%08X lies outside the %u bits of a pixel",
                          CHANNEL_NAMES[i], mask, bitCount);
        // One run of bits: adding the lowest bit carries through the run
        // and leaves nothing of it behind.
        const uint64_t low = mask & (~mask + 1u);
        // 0x05E0 fails: adding 0x20 gives 0x600, which still shares 0x400 with the mask.
        if (mask && ((uint64_t(mask) + low) & mask))
            return Refuse(CODEC_BAD_DATA, "damaged: the BMP %s mask 0x%08X is not one run of bits", CHANNEL_NAMES[i],
                          mask);
        for (int j = 0; j < i; ++j)
            if (mask & masks[j])
                return Refuse(CODEC_BAD_DATA, "damaged: the BMP %s mask 0x%08X overlaps the %s mask 0x%08X",
                              CHANNEL_NAMES[i], mask, CHANNEL_NAMES[j], masks[j]);
    }
    // Reached only once all four masks pass, so a refusal leaves the output untouched. Alpha is
    // checked but not kept.
    out->bytesPerPixel = bitCount / 8;
    Prepare(masks[0], &out->red);
    Prepare(masks[1], &out->green);
    Prepare(masks[2], &out->blue);
    out->plain = bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
    return CODEC_OK;
}

void MaskedRowToRgb(const PixelMasks &masks, const uint8_t *in, uint8_t *row, uint32_t width) {
    if (masks.plain) {
        for (uint32_t x = 0; x < width; ++x, in += 4, row += 3) {
            row[0] = in[0];
            row[1] = in[1];
            row[2] = in[2];
        }
        return;
    }
    const bool wide = masks.bytesPerPixel == 4;
    for (uint32_t x = 0; x < width; ++x, row += 3) {
        // The 64-bit offset cannot wrap for large x.
        const uint32_t pixel = wide ? Little32(in + 4 * uint64_t(x)) : Little16(in + 2 * uint64_t(x));
        row[0] = Channel(masks.blue, pixel);
        row[1] = Channel(masks.green, pixel);
        row[2] = Channel(masks.red, pixel);
    }
}

}  // namespace bmp
}  // namespace q9
