#include "display/band_converter.h"

#include <cstring>

#include "core/chosen_colours.h"
#include "core/error_diffusion.h"
#include "core/error_rows.h"
#include "core/inverse_maps.h"
#include "core/lookup_tables.h"
#include "core/palettes.h"
#include "display/display_settings.h"
#include "display/rendering_state.h"

namespace q9 {

BandFormat ChooseBandFormat(uint32_t kind, uint8_t imageBits, uint32_t colorCount, int displayBits) {
    const DisplaySettings &s = displaySettings;
    BandFormat f;
    if (kind == IMAGE_BW) {
        f.path = BAND_BILEVEL;
        f.bitsPerPixel = 1;
        f.tableEntries = 2;
        return f;
    }
    if (displayBits == 8) {
        // The 256-colour display method matters on an 8-bit screen only.
        const DisplayMethod method = Method256(s);
        if (kind == IMAGE_RGB) {
            if (method == METHOD_DEVICE) {
                f.path = BAND_COPY;  // the device matches the colours itself
                f.bitsPerPixel = 24;
                f.tableEntries = 0;
            } else {
                f.path = BAND_REDUCE_RGB;
                f.bitsPerPixel = 8;
                f.tableEntries = 256;
                f.diffuse = method == METHOD_DIFFUSE;
            }
            return f;
        }
        f.bitsPerPixel = 8;
        f.tableEntries = 256;
        if (ShareMode(s) == SHARE_OWN_PALETTE) {
            f.path = BAND_COPY;  // the image's palette is the display palette
        } else {
            f.path = BAND_REDUCE_PALETTE;
            f.diffuse = method == METHOD_DIFFUSE;
        }
        return f;
    }
    if (displayBits == 4) {
        f.bitsPerPixel = 4;
        f.tableEntries = 16;
        // The 4-bit paths diffuse whatever the 16-colour display method says.
        f.path = kind == IMAGE_GRAY ? BAND_GREY_4 : kind == IMAGE_16COLOR ? BAND_PACK_16 : BAND_DIFFUSE_16;
        f.diffuse = f.path != BAND_PACK_16;
        return f;
    }
    f.path = BAND_COPY;
    f.bitsPerPixel = imageBits;
    f.tableEntries = kind == IMAGE_RGB ? 0 : (colorCount > 256 ? 256 : colorCount);
    return f;
}

uint64_t BandRowBytes(uint64_t width, int bitsPerPixel) {
    if (width > (UINT64_MAX - 7) / 32) return 0;
    uint64_t bytes = (width * uint64_t(bitsPerPixel) + 7) / 8;
    bytes = (bytes + 3) & ~uint64_t(3);
    return bytes > UINT32_MAX ? 0 : bytes;
}

namespace {

// Walks the source columns for the output pixels of a row: each source
// pixel stands for zoom output pixels, the first of them `phase` fewer.
struct ColumnWalk {
    uint32_t column;
    uint32_t zoom;
    uint32_t repeat;
    ColumnWalk(uint32_t left, uint32_t z, uint32_t phase) : column(left), zoom(z), repeat(phase) {}
    void Next() {
        if (++repeat == zoom) repeat = 0, ++column;
    }
};

inline uint8_t MapColor(const BandJob &job, uint8_t red, uint8_t green, uint8_t blue) {
    if (job.fixedMap) return uint8_t(job.fixedMap[ColorKey(red, green, blue)]);
    return LookupLazily(job.lazyMap, red, green, blue, renderingState.displayPalette);
}

void CopyRow(const BandJob &job, const uint8_t *source, uint8_t *out) {
    uint32_t bytes = job.image->bitsPerPixel / 8;
    const uint8_t *from = source + uint64_t(job.left) * bytes;
    if (job.zoom == 1) {
        std::memcpy(out, from, size_t(job.width * bytes));
        return;
    }
    ColumnWalk walk(0, job.zoom, job.phase);
    for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
        const uint8_t *p = from + uint64_t(walk.column) * bytes;
        for (uint32_t b = 0; b < bytes; ++b) *out++ = p[b];
    }
}

// The colour of a source pixel: its palette entry, or its own bytes.
struct PixelColor {
    uint8_t red, green, blue;
};

inline PixelColor ColorAt(const uint8_t *source, uint32_t column, bool rgb, const RGBQUAD *palette) {
    if (rgb) return {source[3 * uint64_t(column) + 2], source[3 * uint64_t(column) + 1], source[3 * uint64_t(column)]};
    const RGBQUAD &e = palette[source[column]];
    return {e.rgbRed, e.rgbGreen, e.rgbBlue};
}

// Reduces a row to the display palette of an 8-bit screen.
void ReduceRow(const BandJob &job, const uint8_t *source, uint8_t *out, bool rgb, const RGBQUAD *colors) {
    const RGBQUAD *display = renderingState.displayPalette;
    ColumnWalk walk(job.left, job.zoom, job.phase);
    if (!job.format.diffuse) {
        if (!rgb) {
            // Every pixel of a palette image is one of 256 colours: map each once.
            uint8_t indexOf[256];
            for (int i = 0; i < 256; ++i)
                indexOf[i] = MapColor(job, colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue);
            for (uint64_t x = 0; x < job.width; ++x, walk.Next()) out[x] = indexOf[source[walk.column]];
            return;
        }
        for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
            PixelColor c = ColorAt(source, walk.column, true, colors);
            out[x] = MapColor(job, c.red, c.green, c.blue);
        }
        return;
    }
    DiffusionChannel red{errorRows.red}, green{errorRows.green}, blue{errorRows.blue};
    for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
        PixelColor c = ColorAt(source, walk.column, rgb, colors);
        uint8_t r = red.Take(x, c.red), g = green.Take(x, c.green), b = blue.Take(x, c.blue);
        const uint32_t key = ColorKey(r, g, b);
        uint32_t chosen = chosenColors.entries[key];
        if (chosen == ChosenColors::UNKNOWN) {
            const uint8_t index = MapColor(job, r, g, b);
            chosen = chosenColors.Keep(key, index, display[index]);
        }
        out[x] = ChosenColors::Index(chosen);
        red.Spread(x, r - ChosenColors::Red(chosen));
        green.Spread(x, g - ChosenColors::Green(chosen));
        blue.Spread(x, b - ChosenColors::Blue(chosen));
    }
}

inline void PutNibble(uint8_t *out, uint64_t x, uint8_t index) {
    if (x & 1)
        out[x >> 1] = uint8_t(out[x >> 1] | index);
    else
        out[x >> 1] = uint8_t(index << 4);  // the low nibble of an odd last pixel stays 0
}

// Error diffusion to the 16 standard colours of a 4-bit screen.
void Diffuse16Row(const BandJob &job, const uint8_t *source, uint8_t *out, const RGBQUAD *standard) {
    const bool rgb = job.image->kind == IMAGE_RGB;
    const RGBQUAD *display = renderingState.displayPalette;
    DiffusionChannel red{errorRows.red}, green{errorRows.green}, blue{errorRows.blue};
    ColumnWalk walk(job.left, job.zoom, job.phase);
    for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
        PixelColor c = ColorAt(source, walk.column, rgb, display);
        uint8_t r = red.Take(x, c.red), g = green.Take(x, c.green), b = blue.Take(x, c.blue);
        uint8_t index = uint8_t(job.vga16Map[ColorKey(r, g, b)] & 15);
        PutNibble(out, x, index);
        const RGBQUAD &chosen = standard[index];
        red.Spread(x, r - chosen.rgbRed);
        green.Spread(x, g - chosen.rgbGreen);
        blue.Spread(x, b - chosen.rgbBlue);
    }
}

// One channel, the green byte of each pixel's display palette entry, to the
// four greys of the 16 colours.
void Grey4Row(const BandJob &job, const uint8_t *source, uint8_t *out) {
    const RGBQUAD *display = renderingState.displayPalette;
    DiffusionChannel grey{errorRows.red};
    ColumnWalk walk(job.left, job.zoom, job.phase);
    for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
        uint8_t v = grey.Take(x, display[source[walk.column]].rgbGreen);
        const uint8_t *level = lookupTables.grayLevels16[v];
        PutNibble(out, x, level[1]);
        grey.Spread(x, v - level[0]);
    }
}

void Pack16Row(const BandJob &job, const uint8_t *source, uint8_t *out) {
    ColumnWalk walk(job.left, job.zoom, job.phase);
    for (uint64_t x = 0; x < job.width; ++x, walk.Next()) PutNibble(out, x, uint8_t(source[walk.column] & 15));
}

// The bits of a bilevel row from source column left on, shifted so that the
// first output pixel is the band row's first bit.
void BilevelRow(const BandJob &job, const uint8_t *source, uint8_t *out) {
    const uint64_t sourceBytes = (uint64_t(job.image->width) + 7) / 8;
    const uint8_t flip = job.invertBits ? 0xFF : 0x00;
    const uint64_t start = job.left / 8;
    const unsigned shift = job.left % 8;
    // Eight source bits from column left + 8k on; bytes past the row read as 0.
    auto sourceByte = [&](uint64_t k) -> uint8_t {
        uint64_t i = start + k;
        uint8_t high = i < sourceBytes ? source[i] : 0;
        if (shift == 0) return high;
        uint8_t low = i + 1 < sourceBytes ? source[i + 1] : 0;
        return uint8_t(high << shift | low >> (8 - shift));
    };
    const uint64_t outBytes = (job.width + 7) / 8;
    if (job.zoom == 1) {
        for (uint64_t k = 0; k < outBytes; ++k) out[k] = uint8_t(sourceByte(k) ^ flip);
    } else if (job.zoom == 2 && job.phase == 0) {
        // Each source bit doubled across the row.
        for (uint64_t k = 0; k < outBytes; k += 2) {
            uint16_t pair = lookupTables.bitPairTable[sourceByte(k / 2)];
            out[k] = uint8_t((pair >> 8) ^ flip);
            if (k + 1 < outBytes) out[k + 1] = uint8_t((pair & 0xFF) ^ flip);
        }
    } else {
        std::memset(out, 0, size_t(outBytes));
        ColumnWalk walk(job.left, job.zoom, job.phase);
        for (uint64_t x = 0; x < job.width; ++x, walk.Next()) {
            uint8_t bit = uint8_t(((source[walk.column >> 3] >> (7 - (walk.column & 7))) & 1) ^ (flip & 1));
            out[x >> 3] = uint8_t(out[x >> 3] | bit << (7 - (x & 7)));
        }
    }
    // Bits past the output width stay 0.
    if (job.width & 7) out[outBytes - 1] = uint8_t(out[outBytes - 1] & (0xFF00 >> (job.width & 7)));
}

}  // namespace

void ConvertBand(const BandJob &job) {
    const ImageRecord &image = *job.image;
    RGBQUAD standard[16];
    FillStandard16Palette(standard);
    const bool replicable = !job.format.diffuse;  // equal source rows give equal output rows
    const uint8_t *previousOut = nullptr;
    uint64_t previousSourceRow = UINT64_MAX;
    const bool reducing = job.format.path == BAND_REDUCE_PALETTE || job.format.path == BAND_REDUCE_RGB;
    if (reducing && job.format.diffuse) chosenColors.Forget();
    for (uint32_t r = 0; r < job.rows; ++r) {
        uint64_t sourceRow = job.top + (job.firstRow + r) / job.zoom;
        const uint8_t *source = job.pixels + sourceRow * image.rowBytes;
        // Bottom-up: the band's first row is the buffer's last.
        uint8_t *out = job.band + uint64_t(job.rows - 1 - r) * job.rowBytes;
        if (replicable && previousOut && sourceRow == previousSourceRow) {
            std::memcpy(out, previousOut, size_t(job.rowBytes));
            previousOut = out;
            continue;
        }
        switch (job.format.path) {
        case BAND_COPY: CopyRow(job, source, out); break;
        case BAND_REDUCE_PALETTE: ReduceRow(job, source, out, false, image.palette); break;
        case BAND_REDUCE_RGB: ReduceRow(job, source, out, true, image.palette); break;
        case BAND_DIFFUSE_16: Diffuse16Row(job, source, out, standard); break;
        case BAND_GREY_4: Grey4Row(job, source, out); break;
        case BAND_PACK_16: Pack16Row(job, source, out); break;
        case BAND_BILEVEL: BilevelRow(job, source, out); break;
        }
        previousOut = out;
        previousSourceRow = sourceRow;
    }
}

}  // namespace q9
