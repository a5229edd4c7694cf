// One logical palette that suits several images at once, for applications
// that show them side by side on a palette screen: the colour quantizer runs
// over all of them, optionally leaving the system's reserved colours where
// the screen keeps them.
#include <cstring>

#include "core/library_state.h"
#include "core/logical_palette.h"
#include "core/scope_guards.h"
#include "palette/quantizer.h"
#include "palette/static_colours.h"
#include "q9img.h"

namespace q9 {
namespace {

constexpr uint32_t SAMPLE_BITS = 0x07;
constexpr uint32_t SAMPLE_EVERY_PIXEL = 4;
constexpr uint32_t RESERVE_SYSTEM_COLORS = 0x80;

// The quantizer's switches are process-wide; this call sets them for its
// own run and puts them back, so that a later conversion works as before.
struct QuantizerSettings {
    uint32_t maxColors = quantizerState.maxColors;
    bool sampling = quantizerState.sampling;
    bool errorDiffusion = quantizerState.errorDiffusion;
    ~QuantizerSettings() {
        quantizerState.maxColors = maxColors;
        quantizerState.sampling = sampling;
        quantizerState.errorDiffusion = errorDiffusion;
    }
};

}  // namespace
}  // namespace q9

using namespace q9;

extern "C" HPALETTE Q9API q9_CreateMultiImagePalette(const ImageHandle *images, uint32_t count, uint32_t flags) {
    if (count == 0 || !images) return 0;
    ScratchBlock<RGBQUAD> work(256 * sizeof(RGBQUAD));  // zero-filled: unplaced colours stay black
    if (!work.ok()) return 0;

    // Where the quantizer may place its colours: everywhere, or between the
    // reserved colours, half of which sit at each end of the palette.
    uint32_t size = 256, reserved = 0;
    OwnedDeviceContext screen;
    const bool reserve = (flags & RESERVE_SYSTEM_COLORS) != 0;
    const bool paletteScreen = reserve && libraryState.display.displayBits == 8;
    if (paletteScreen) {
        screen.Reset(CreateDCA("DISPLAY", nullptr, nullptr, nullptr));
        if (!screen) return 0;
        int sizePalette = GetDeviceCaps(screen.get(), SIZEPALETTE);
        int numReserved = GetDeviceCaps(screen.get(), NUMRESERVED);
        if (sizePalette <= 0 || sizePalette > 256 || numReserved < 0 || numReserved >= sizePalette) return 0;
        size = uint32_t(sizePalette);
        reserved = uint32_t(numReserved);
    } else if (reserve) {
        reserved = STATIC_COLOR_COUNT;
    }
    const uint32_t half = reserved / 2;
    const uint32_t placed = size - reserved;

    {
        QuantizerSettings restore;
        quantizerState.maxColors = placed;
        quantizerState.sampling = (flags & SAMPLE_BITS) != SAMPLE_EVERY_PIXEL;
        quantizerState.errorDiffusion = false;
        if (Quantize(count, images, work.get(), 0) != QUANTIZE_OK) return 0;
    }
    // Later lookups through the tree land on the positions the colours take here.
    ShiftLeafIndices(half);

    PALETTEENTRY colors[256] = {};
    for (uint32_t i = 0; i < placed && half + i < 256; ++i) colors[half + i] = PaletteEntryOf(work.get()[i]);
    if (paletteScreen) {
        GetSystemPaletteEntries(screen.get(), 0, half, colors);
        GetSystemPaletteEntries(screen.get(), size - half, half, colors + (size - half));
    } else if (reserve) {
        for (uint32_t i = 0; i < STATIC_COLOR_COUNT / 2; ++i) {
            colors[i] = PaletteEntryOf(STATIC_COLORS[i]);
            colors[256 - STATIC_COLOR_COUNT / 2 + i] = PaletteEntryOf(STATIC_COLORS[STATIC_COLOR_COUNT / 2 + i]);
        }
    }
    return MakeLogicalPalette(colors, 256);
}
