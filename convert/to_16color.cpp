// Any image to the standard 16 colours, by error diffusion through the
// built-in 15-bit to 16-colour table (colour) or four grey levels (grey).
#include <cstring>

#include "core/built_in_maps.h"
#include "core/error_diffusion.h"
#include "core/error_rows.h"
#include "core/image_record.h"
#include "core/inverse_maps.h"
#include "core/locked_image.h"
#include "core/lookup_tables.h"
#include "core/new_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "core/unpack_bits.h"
#include "display/rendering_state.h"

using namespace q9;

namespace {

// Releases the 16-colour table on every way out.
struct Rgb16MapGuard {
    // The release in the destructor also runs when the acquire gave no map, so the caller can test
    // the map and simply return.
    Rgb16ColorMapLock lock = AcquireRgb16ColorMap();
    ~Rgb16MapGuard() { ReleaseRgb16ColorMap(lock); }
};

// Reduces one row from left to right. Paletted pixels are read through the display palette, so the
// caller must have filled it first; true-colour pixels are stored blue, green, red.
void ColorRow(const ImageRecord &source, const uint8_t *row, uint8_t *out, const uint8_t *map,
              const RGBQUAD *standard) {
    DiffusionChannel channel[3] = {{errorRows.red}, {errorRows.green}, {errorRows.blue}};
    const bool rgb = source.kind == IMAGE_RGB;
    for (uint32_t x = 0; x < source.width; ++x) {
        int32_t colour[3];
        if (rgb) {
            colour[0] = row[3 * x + 2], colour[1] = row[3 * x + 1], colour[2] = row[3 * x];
        } else {
            const RGBQUAD &entry = renderingState.displayPalette[row[x]];
            colour[0] = entry.rgbRed, colour[1] = entry.rgbGreen, colour[2] = entry.rgbBlue;
        }
        uint8_t q[3];
        // Take must come before Spread in each column: it consumes the error the row above left
        // there, then Spread adds to what the row below will find. Being clamped, a 250 with 20 of
        // error counts as 255, not 270.
        for (int c = 0; c < 3; ++c) q[c] = channel[c].Take(x, colour[c]);
        uint8_t index = map[ColorKey(q[0], q[1], q[2])];
        out[x] = index;
        const int32_t chosen[3] = {standard[index].rgbRed, standard[index].rgbGreen, standard[index].rgbBlue};
        // The key keeps only five bits a channel, but the error is taken from all eight, so what
        // the key dropped is still diffused.
        for (int c = 0; c < 3; ++c) channel[c].Spread(x, q[c] - chosen[c]);
    }
}

// Reads only the red component of the display palette as the grey value. In each pair of levels,
// entry 0 is the grey the error is measured against and entry 1 the index written.
void GreyRow(const ImageRecord &source, const uint8_t *row, uint8_t *out, const uint8_t (*levels)[2]) {
    const uint8_t *clamp = lookupTables.clamp();
    DiffusionChannel grey{errorRows.red};
    for (uint32_t x = 0; x < source.width; ++x) {
        int32_t v = grey.Add(x, renderingState.displayPalette[row[x]].rgbRed);
        uint8_t g = ClampThroughTable(clamp, v);
        out[x] = levels[g][1];
        // Measured from the unclamped value, unlike the colour path.
        grey.Spread(x, v - levels[g][0]);
    }
}

}  // namespace

extern "C" ImageHandle Q9API q9_ConvertTo16Color(ImageHandle image, int32_t) {
    LockedImage source(image);
    if (!source.ok()) return 0;
    NewImage target(*source, source->width, source->height, IMAGE_16COLOR, COPY_NAME | COPY_RESOLUTIONS,
                    NewImage::RECORD);
    if (!target.ok()) return 0;
    // Bounds both palette copies below: a count of 300 copies 256 entries.
    uint32_t sourceColors = source->colorCount > 256 ? 256 : source->colorCount;
    if (source->kind == IMAGE_16COLOR)
        CopyPalette(target->palette, source->palette, sourceColors);
    else
        FillStandard16Palette(target->palette);
    target->paletteState = PALETTE_OWN;
    // The palette-index paths read their colours through the display palette,
    // which keeps them after the call.
    if (!(source->kind == IMAGE_RGB && source->paletteState == PALETTE_EMPTY))
        CopyPalette(renderingState.displayPalette, source->palette, sourceColors);

    // Acquired for every kind, so even a grey or bilevel conversion answers 0 without the table.
    Rgb16MapGuard map;
    if (!map.lock.map) return 0;
    uint8_t levels[256][2];
    std::memcpy(levels, lookupTables.grayLevels16, sizeof levels);
    ErrorRowsGuard rowsGuard;
    // The rows are shared state, and allocating frees those already held, so no other dithering
    // loop may be using them during this call.
    if (AllocateErrorRows(source->width) != CODEC_OK) return 0;
    ResetErrorRows();
    RGBQUAD standard[16];
    FillStandard16Palette(standard);

    LockedBlock<uint8_t> to(target->hBits);
    if (!source.LockPixels() || !to.ok()) return 0;
    // Bilevel rows are expanded to a byte per pixel here; other kinds ask for one byte just so
    // that the same check serves them.
    ScratchBlock<uint8_t> work(source->kind == IMAGE_BW ? target->rowBytes : 1);
    if (!work.ok()) return 0;
    // A non-zero green in entry 0 makes clear bits the light ones: bit 0 then becomes index 15 and
    // bit 1 index 0.
    const bool invert = source->kind == IMAGE_BW && source->palette[0].rgbGreen != 0;
    // Rows must go from top to bottom, since each diffused row starts from the errors the previous
    // one left.
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint8_t *row = source.Row(y);
        uint8_t *out = to.get() + uint64_t(y) * target->rowBytes;
        switch (source->kind) {
        case IMAGE_16COLOR: std::memcpy(out, row, source->width); break;
        case IMAGE_BW:
            UnpackBitsToIndices(row, work.get(), 0, source->width);
            for (uint32_t x = 0; x < source->width; ++x) out[x] = (work.get()[x] != 0) != invert ? 15 : 0;
            break;
        case IMAGE_RGB:
        case IMAGE_CMAP256: ColorRow(*source, row, out, map.lock.map, standard); break;
        case IMAGE_GRAY: GreyRow(*source, row, out, levels); break;
        default: return 0;
        }
    }
    to.Unlock();
    return target.Release();
}
