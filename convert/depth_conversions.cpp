// Conversions between image kinds: to RGB, to grey, grey to 256 colours and
// RGB to 256 colours through the colour quantizer.  Each leaves its source
// alone and returns a new image, or 0.
#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/luminance.h"
#include "core/new_image.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "core/unpack_bits.h"
#include "display/rendering_state.h"
#include "palette/quantizer.h"
#include "q9img.h"

using namespace q9;

extern "C" {

// Turns an image of any kind into a new RGB one, row by row. Bilevel bits are first unpacked to
// one index per byte, 8-bit kinds look their bytes up in the source palette, and RGB rows are
// copied as they are. Pixels are stored blue, green, red.
ImageHandle Q9API q9_ConvertToRGB(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return 0;
    const uint32_t width = source->width, kind = source->kind;
    // A bilevel row is unpacked into a work row of its own first.
    OwnedBlock bitsBlock;
    LockedBlock<uint8_t> bits;
    if (kind == IMAGE_BW) {
        // The extra byte keeps the request above zero for an image of width 0.
        bitsBlock.Reset(GlobalAlloc(GHND, size_t(width) + 1));
        if (!bitsBlock) return 0;
        bits = LockedBlock<uint8_t>(bitsBlock.get());
        if (!bits.ok()) return 0;
    }
    NewImage result(*source, source->width, source->height, IMAGE_RGB, COPY_RESOLUTIONS);
    if (!result.ok()) return 0;
    const RGBQUAD *palette = source->palette;
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint8_t *in = source.Row(y);
        uint8_t *out = result.Row(y);
        switch (kind) {
        case IMAGE_BW:
            // Only the green components count: a bilevel image always comes out grey.
            UnpackBitsToIndices(in, bits.get(), 0, width);
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t level = palette[bits.get()[x]].rgbGreen;
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = level;
            }
            break;
        case IMAGE_RGB:
            // The two images may pad their rows differently, so the shorter row length bounds the
            // copy and neither buffer is overrun.
            std::memcpy(out, in, source->rowBytes < result->rowBytes ? source->rowBytes : result->rowBytes);
            break;
        // The 8-bit kinds share this path: each byte is an index, and the palette entry decides
        // the colour.
        default:
            for (uint32_t x = 0; x < width; ++x) {
                const RGBQUAD &entry = palette[in[x]];
                out[3 * x] = entry.rgbBlue;
                out[3 * x + 1] = entry.rgbGreen;
                out[3 * x + 2] = entry.rgbRed;
            }
            break;
        }
    }
    return result.Release();
}

ImageHandle Q9API q9_ConvertToGray(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return 0;
    const uint32_t width = source->width, kind = source->kind;
    const RGBQUAD *palette = source->palette;
    // Only the green of entry 0 is tested: a palette starting with 255, 255, 255 sets the flag,
    // one starting with 0, 0, 0 leaves it clear.
    int invert = kind == IMAGE_BW && palette[0].rgbGreen != 0;
    NewImage result(*source, source->width, source->height, IMAGE_GRAY, COPY_RESOLUTIONS);
    if (!result.ok()) return 0;
    if (kind == IMAGE_GRAY)
        CopyPalette(result->palette, palette, 256);
    else
        FillGrayRamp(result->palette, 256);
    result->paletteState = PALETTE_OWN;
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint8_t *in = source.Row(y);
        uint8_t *out = result.Row(y);
        switch (kind) {
        case IMAGE_BW: UnpackBitsToGray(in, out, 0, width, invert); break;
        case IMAGE_RGB:
            // Luminance takes red, green, blue while the bytes lie blue first, hence the offsets
            // 2, 1, 0.
            for (uint32_t x = 0; x < width; ++x) out[x] = Luminance(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            break;
        default:
            for (uint32_t x = 0; x < width; ++x) {
                const RGBQUAD &entry = palette[in[x]];
                out[x] = Luminance(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            }
            break;
        }
    }
    return result.Release();
}

// Relabels a grey image as a 256-colour one. Both kinds hold one index byte per pixel, so the
// bytes and the palette carry over unchanged. Sources of another kind are refused with 0.
ImageHandle Q9API q9_GrayToCMap(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok() || source->kind != IMAGE_GRAY) return 0;
    NewImage result(*source, source->width, source->height, IMAGE_CMAP256, COPY_RESOLUTIONS);
    if (!result.ok()) return 0;
    CopyPalette(result->palette, source->palette, 256);
    result->paletteState = PALETTE_OWN;
    // Copies width bytes, not a whole stored row, so the padding of either image plays no part.
    for (uint32_t y = 0; y < source->height; ++y) std::memcpy(result.Row(y), source.Row(y), source->width);
    return result.Release();
}

// Reduces an RGB image to 256 colours through Quantize, which takes image handles rather than
// locked records. The source record is therefore copied into shape and both locks end with their
// blocks before Quantize runs. Until the last line the result stays in its OwnedImage, so a
// failure hands nothing to the caller.
ImageHandle Q9API q9_RGBToCMap256(ImageHandle image, int32_t method) {
    ImageRecord shape;
    {
        LockedImage source(image);
        if (!source.ok()) return 0;
        // The quantizer reads three bytes per pixel: only true-colour sources make sense.
        if (source->kind != IMAGE_RGB) return 0;
        shape = *source;
    }
    OwnedImage result;
    {
        NewImage made(shape, shape.width, shape.height, IMAGE_CMAP256, COPY_RESOLUTIONS, NewImage::RECORD);
        if (!made.ok()) return 0;
        result.Reset(made.Release());
    }
    // Method 3 asks for error diffusion and other values go without. The flag lives in shared
    // state, so it is cleared straight after the call, before the status is looked at; otherwise a
    // failed run would leave it set for the next one.
    quantizerState.errorDiffusion = method == 3;
    int32_t status = Quantize(1, &image, renderingState.displayPalette, result.get());
    quantizerState.errorDiffusion = false;
    if (status != QUANTIZE_OK) return 0;
    LockedBlock<ImageRecord> target(result.get());
    if (!target.ok()) return 0;
    // The same display palette was passed to Quantize, so the result must take its 256 entries
    // before anything else changes them.
    CopyPalette(target->palette, renderingState.displayPalette, 256);
    target.Unlock();
    return result.Release();
}

}  // extern "C"
