// Negative, hue, saturation, brightness and contrast, in place: palette
// images through their palettes, true-colour images through their pixels.
#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "edit/hsb.h"

using namespace q9;

namespace {

// One result per 5-6-5 colour key for the length of one call; an entry
// whose blue byte is 0 counts as empty.
constexpr uint32_t HSB_CACHE_ENTRIES = 65536;

void AdjustEntry(RGBQUAD &entry, int32_t dh, int32_t ds, int32_t dv) {
    Hsb colour = AdjustHsb(RgbToHsb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue), dh, ds, dv);
    HsbToRgb(colour, &entry.rgbRed, &entry.rgbGreen, &entry.rgbBlue);
}

// Shifts beyond a full turn are reduced to one: a single correction of 360
// would otherwise leave hues the conversion back has no sector for.
int32_t ReduceHueShift(int32_t dh) { return dh > 360 || dh < -360 ? dh % 360 : dh; }

}  // namespace

extern "C" {

int32_t Q9API q9_Negative(ImageHandle image) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    if (record->bitsPerPixel == 8 && record->colorCount != 0) {
        uint32_t entries = record->colorCount > 256 ? 256 : record->colorCount;
        for (uint32_t i = 0; i < entries; ++i) {
            RGBQUAD &entry = record->palette[i];
            entry.rgbRed = uint8_t(255 - entry.rgbRed);
            entry.rgbGreen = uint8_t(255 - entry.rgbGreen);
            entry.rgbBlue = uint8_t(255 - entry.rgbBlue);
        }
        return 0;
    }
    if (record->kind != IMAGE_BW && record->kind != IMAGE_RGB) return 0;
    if (!record.LockPixels()) return 1;
    // Every byte of every row, padding included: for bilevel rows every bit.
    uint64_t bytes = uint64_t(record->rowBytes) * record->height;
    uint8_t *p = record.pixels();
    for (uint64_t i = 0; i < bytes; ++i) p[i] = uint8_t(~p[i]);
    return 0;
}

int32_t Q9API q9_SetHSB(ImageHandle image, int32_t dh, int32_t ds, int32_t dv) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    dh = ReduceHueShift(dh);
    if (record->kind == IMAGE_CMAP256 || record->kind == IMAGE_GRAY) {
        // All 256 entries, whatever the colour count says.
        if (record->bitsPerPixel == 8)
            for (RGBQUAD &entry : record->palette) AdjustEntry(entry, dh, ds, dv);
        return 1;
    }
    if (record->kind != IMAGE_RGB) return 0;
    ScratchBlock<uint8_t> cache(uint64_t(HSB_CACHE_ENTRIES) * 3);
    if (!cache.ok()) return 1;  // the image stays as it was
    if (!record.LockPixels()) return 1;
    for (uint32_t y = 0; y < record->height; ++y) {
        uint8_t *pixel = record.Row(y);
        for (uint32_t x = 0; x < record->width; ++x, pixel += 3) {
            uint32_t key = uint32_t(pixel[2] >> 3) << 11 | uint32_t(pixel[1] >> 2) << 5 | uint32_t(pixel[0] >> 3);
            uint8_t *entry = cache.get() + key * 3;
            if (entry[0] == 0) {
                RGBQUAD colour{pixel[0], pixel[1], pixel[2], 0};
                AdjustEntry(colour, dh, ds, dv);
                entry[0] = colour.rgbBlue;
                entry[1] = colour.rgbGreen;
                entry[2] = colour.rgbRed;
            }
            pixel[0] = entry[0];
            pixel[1] = entry[1];
            pixel[2] = entry[2];
        }
    }
    record->paletteState = PALETTE_EMPTY;
    return 1;
}

int32_t Q9API q9_SetHue(ImageHandle image, int32_t shift) { return q9_SetHSB(image, shift, 0, 0); }

int32_t Q9API q9_SetSaturation(ImageHandle image, int32_t shift) { return q9_SetHSB(image, 0, shift, 0); }

int32_t Q9API q9_SetBrightness(ImageHandle image, int32_t shift) { return q9_SetHSB(image, 0, 0, shift); }

int32_t Q9API q9_SetContrast(ImageHandle image, int32_t contrast) {
    LockedImage record(image);
    if (!record.ok()) return 1;
    uint8_t table[256];
    if (contrast >= 0) {
        int32_t k = contrast < 127 ? contrast : 127;
        for (int32_t i = 0; i < 256; ++i)
            table[i] = uint8_t(i <= k ? 0 : i >= 256 - k ? 255 : ((i - k) * 128) / (128 - k));
    } else {
        int32_t a = contrast < -127 ? 127 : -contrast;
        for (int32_t i = 0; i < 256; ++i) table[i] = uint8_t(a + (((128 - a) * i) >> 7));
    }
    if (record->bitsPerPixel == 8 && record->colorCount != 0) {
        uint32_t entries = record->colorCount > 256 ? 256 : record->colorCount;
        for (uint32_t i = 0; i < entries; ++i) {
            RGBQUAD &entry = record->palette[i];
            entry.rgbRed = table[entry.rgbRed];
            entry.rgbGreen = table[entry.rgbGreen];
            entry.rgbBlue = table[entry.rgbBlue];
        }
        return 0;
    }
    if (record->kind != IMAGE_RGB) return 2;
    if (!record.LockPixels()) return 3;
    uint64_t bytes = uint64_t(record->rowBytes) * record->height;
    uint8_t *p = record.pixels();
    for (uint64_t i = 0; i < bytes; ++i) p[i] = table[p[i]];
    record->paletteState = PALETTE_EMPTY;
    return 0;
}

}  // extern "C"
