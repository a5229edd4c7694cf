/*
 * Fills caller-owned colour tables with fixed palettes or a grey ramp, copies them, and finds the
 * closest entry to a packed colour. The functions share no state and can be called in any order.
 * None of them checks the table's size, so the caller must supply room for every entry written or
 * read.
 */
#include "palettes.h"

#include <cstdlib>
#include <cstring>

namespace q9 {
namespace {

// The sixteen colours of a VGA screen, as red, green, blue.
const uint8_t STANDARD_16[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

void FillDefaultPalette(RGBQUAD *destination) {
    // An 8 x 8 x 4 colour cube walked red fastest; the blue step of 64 wraps
    // after four planes, so entries 204-255 repeat entries 8-59.
    uint8_t red = 0, green = 0, blue = 0;
    for (int i = 0; i < 256; ++i) {
        destination[i].rgbRed = red;
        destination[i].rgbGreen = green;
        destination[i].rgbBlue = blue;
        red = uint8_t(red + 32);
        if (red == 0) {
            // Only the very first row starts at red 0; later rows restart at 32 and hold seven
            // entries, so entry 7 is (224, 0, 0) and entry 8 is (32, 32, 0).
            red = 32;
            green = uint8_t(green + 32);
            if (green == 0) {
                green = 32;
                blue = uint8_t(blue + 64);
            }
        }
    }
    // Overrides the cube: entry 1 would otherwise be (32, 0, 0).
    destination[0].rgbRed = destination[0].rgbGreen = destination[0].rgbBlue = 0;
    destination[1].rgbRed = destination[1].rgbGreen = destination[1].rgbBlue = 255;
}

void FillStandard16Palette(RGBQUAD *destination) {
    for (int i = 0; i < 16; ++i) {
        destination[i].rgbRed = STANDARD_16[i][0];
        destination[i].rgbGreen = STANDARD_16[i][1];
        destination[i].rgbBlue = STANDARD_16[i][2];
        destination[i].rgbReserved = 0;
    }
}

void FillGrayRamp(RGBQUAD *destination, uint32_t n) {
    // Keeps the division below from seeing zero and the step from becoming 0; the table is then
    // left untouched.
    if (n == 0 || n > 256) return;
    // The step rounds down, so the ramp can end short of white: n = 16 gives 0, 16 up to 240, and
    // n = 256 reaches 255.
    uint32_t step = 256 / n;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t level = uint8_t(i * step);
        destination[i].rgbRed = destination[i].rgbGreen = destination[i].rgbBlue = level;
        destination[i].rgbReserved = 0;
    }
}

void CopyPalette(RGBQUAD *destination, const RGBQUAD *source, uint32_t n) {
    // The two ranges may overlap.
    std::memmove(destination, source, size_t(n) * sizeof(RGBQUAD));
}

uint32_t NearestColor(uint32_t color, const RGBQUAD *palette) {
    int red = int((color >> 16) & 0xFF), green = int((color >> 8) & 0xFF), blue = int(color & 0xFF);
    uint32_t best = 0;
    // Above the largest possible distance, 3 x 255 = 765, so entry 0 is always accepted first.
    int bestDistance = 0x40000;
    for (uint32_t i = 0; i < 256; ++i) {
        int distance = std::abs(red - palette[i].rgbRed) + std::abs(green - palette[i].rgbGreen) +
                       std::abs(blue - palette[i].rgbBlue);
        // Strictly less, so a tie keeps the lower index.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace q9
