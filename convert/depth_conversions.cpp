// Conversions between image kinds: to RGB, to grey, grey to 256 colours and
// RGB to 256 colours through the colour quantizer.  Each leaves its source
// alone and returns a new image, or 0.
#include <cstring>

#include "core/unpack_bits.h"
#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/luminance.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "palette/quantizer.h"
#include "q9img.h"

namespace q9 {
namespace {

// A new image of the source's size and the kind, locked with its pixels.
struct NewImage {
    OwnedImage image;
    LockedBlock<ImageRecord> record;
    LockedBlock<uint8_t> pixels;

    NewImage(const ImageRecord &source, uint32_t kind) : image(AllocateImage(source.width, source.height, kind)) {
        if (!image) return;
        record = LockedBlock<ImageRecord>(image.get());
        if (record.ok()) pixels = LockedBlock<uint8_t>(record->hBits);
        if (ok()) {
            record->xResolution = source.xResolution;
            record->yResolution = source.yResolution;
        }
    }
    bool ok() const { return record.ok() && pixels.ok(); }
    uint8_t *Row(uint32_t y) const { return pixels.get() + uint64_t(y) * record->rowBytes; }
    ImageHandle Finish() {
        pixels.Unlock();
        record.Unlock();
        return image.Release();
    }
};

}  // namespace
}  // namespace q9

using namespace q9;

extern "C" {

ImageHandle Q9API q9_ConvertToRGB(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return 0;
    const uint32_t width = source->width, kind = source->kind;
    // A bilevel row is unpacked into a work row of its own first.
    OwnedBlock bitsBlock;
    LockedBlock<uint8_t> bits;
    if (kind == IMAGE_BW) {
        bitsBlock.Reset(GlobalAlloc(GHND, size_t(width) + 1));
        if (!bitsBlock) return 0;
        bits = LockedBlock<uint8_t>(bitsBlock.get());
        if (!bits.ok()) return 0;
    }
    NewImage result(*source, IMAGE_RGB);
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
        case IMAGE_RGB: std::memcpy(out, in, source->rowBytes < result.record->rowBytes ? source->rowBytes : result.record->rowBytes); break;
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
    return result.Finish();
}

ImageHandle Q9API q9_ConvertToGray(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return 0;
    const uint32_t width = source->width, kind = source->kind;
    const RGBQUAD *palette = source->palette;
    int invert = kind == IMAGE_BW && palette[0].rgbGreen != 0;
    NewImage result(*source, IMAGE_GRAY);
    if (!result.ok()) return 0;
    if (kind == IMAGE_GRAY) CopyPalette(result.record->palette, palette, 256);
    else FillGrayRamp(result.record->palette, 256);
    result.record->paletteState = PALETTE_OWN;
    for (uint32_t y = 0; y < source->height; ++y) {
        const uint8_t *in = source.Row(y);
        uint8_t *out = result.Row(y);
        switch (kind) {
        case IMAGE_BW: UnpackBitsToGray(in, out, 0, width, invert); break;
        case IMAGE_RGB:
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
    return result.Finish();
}

ImageHandle Q9API q9_GrayToCMap(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok() || source->kind != IMAGE_GRAY) return 0;
    NewImage result(*source, IMAGE_CMAP256);
    if (!result.ok()) return 0;
    CopyPalette(result.record->palette, source->palette, 256);
    result.record->paletteState = PALETTE_OWN;
    for (uint32_t y = 0; y < source->height; ++y) std::memcpy(result.Row(y), source.Row(y), source->width);
    return result.Finish();
}

ImageHandle Q9API q9_RGBToCMap256(ImageHandle image, int32_t method) {
    ImageRecord shape;
    {
        LockedImage source(image);
        if (!source.ok()) return 0;
        // The quantizer reads three bytes per pixel: only true-colour sources make sense.
        if (source->kind != IMAGE_RGB) return 0;
        shape = *source;
    }
    OwnedImage result(AllocateImage(shape.width, shape.height, IMAGE_CMAP256));
    if (!result) return 0;
    {
        LockedBlock<ImageRecord> target(result.get());
        if (!target.ok()) return 0;
        target->xResolution = shape.xResolution;
        target->yResolution = shape.yResolution;
    }
    quantizerState.errorDiffusion = method == 3;
    int32_t status = Quantize(1, &image, renderingState.displayPalette, result.get());
    quantizerState.errorDiffusion = false;
    if (status != QUANTIZE_OK) return 0;
    LockedBlock<ImageRecord> target(result.get());
    if (!target.ok()) return 0;
    CopyPalette(target->palette, renderingState.displayPalette, 256);
    target.Unlock();
    return result.Release();
}

}  // extern "C"
