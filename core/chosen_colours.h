// The palette index and colour each 15-bit colour key was reduced to during
// one dithering pass, in one word.  A diffusing loop measures every pixel's
// error from the colour it chose; through an inverse map and then the
// palette that is two loads one after the other, on the path the next pixel
// waits on.  Read from here it is one.
#pragma once

#include <cstdint>
#include <cstring>

#include "q9win.h"

namespace q9 {

struct ChosenColors {
    // Also white at index 255, which then only ever takes the slower way.
    static constexpr uint32_t UNKNOWN = 0xFFFFFFFFu;
    uint32_t entries[32768];  // index << 24 | red << 16 | green << 8 | blue

    // Every key unknown: at the start of each pass, since the palette or the
    // map it was read from may have changed.
    void Forget() { std::memset(entries, 0xFF, sizeof entries); }
    uint32_t Keep(uint32_t key, uint8_t index, const RGBQUAD &colour) {
        return entries[key] = uint32_t(index) << 24 | uint32_t(colour.rgbRed) << 16 | uint32_t(colour.rgbGreen) << 8 |
                              colour.rgbBlue;
    }
    static uint8_t Index(uint32_t chosen) { return uint8_t(chosen >> 24); }
    static int Red(uint32_t chosen) { return int((chosen >> 16) & 0xFF); }
    static int Green(uint32_t chosen) { return int((chosen >> 8) & 0xFF); }
    static int Blue(uint32_t chosen) { return int(chosen & 0xFF); }
};

// One pass at a time uses it (the quantizer's mapping, a band of a drawing).
extern ChosenColors chosenColors;

}  // namespace q9
