// Writing an image as a PNG file through libspng, each kind at its own
// depth: bilevel as 1-bit grey (or a 2-entry palette when its colours are
// not black and white), 16-colour as a 4-bit palette, 256-colour as an 8-bit
// palette, grey as 8-bit grey (4-bit for the 4-bit grey depth), RGB as 24-bit
// true colour.  libspng filters, deflates and frames the chunks; what is
// left here is handing it each row in the file's layout.
#include <cstring>

#include "core/last_error.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "core/swap_red_blue.h"
#include "fileio/file_access.h"
#include "formats/png/png.h"
#include "formats/png/png_library.h"

namespace q9 {
namespace {

enum PngLayout : uint8_t {
    LAYOUT_NONE,
    LAYOUT_BILEVEL,  // 1 bit a pixel, grey or a 2-entry palette
    LAYOUT_PALETTE4,
    LAYOUT_PALETTE8,
    LAYOUT_GREY4,
    LAYOUT_GREY8,
    LAYOUT_RGB,
};

// The layout for the image's kind and the depth it is written at; NONE when
// the kind does not suit the depth (the dispatcher has converted the image
// for every depth a PNG file takes).
PngLayout LayoutFor(const ImageRecord &image, uint32_t depth) {
    const uint32_t kind = image.kind;
    const bool indexed = kind == IMAGE_CMAP256 || kind == IMAGE_16COLOR || kind == IMAGE_GRAY;
    switch (depth) {
    case DEPTH_GRAY4: return kind == IMAGE_GRAY ? LAYOUT_GREY4 : LAYOUT_NONE;
    case DEPTH_GRAY8:
    case DEPTH_GRAY8_PACKED: return kind == IMAGE_GRAY ? LAYOUT_GREY8 : LAYOUT_NONE;
    case DEPTH_CMAP256: return indexed ? LAYOUT_PALETTE8 : LAYOUT_NONE;
    case DEPTH_CMAP16: return kind == IMAGE_16COLOR ? LAYOUT_PALETTE4 : LAYOUT_NONE;
    case DEPTH_RGB16:
    case DEPTH_RGB24: return kind == IMAGE_RGB ? LAYOUT_RGB : LAYOUT_NONE;
    // The bilevel depth takes any two-colour image, as every writer does.
    case DEPTH_BW: return image.colorCount == 2 && (indexed || kind == IMAGE_BW) ? LAYOUT_BILEVEL : LAYOUT_NONE;
    case DEPTH_ASIS:
        switch (kind) {
        case IMAGE_BW: return LAYOUT_BILEVEL;
        case IMAGE_16COLOR: return LAYOUT_PALETTE4;
        case IMAGE_CMAP256: return LAYOUT_PALETTE8;
        case IMAGE_GRAY: return LAYOUT_GREY8;
        case IMAGE_RGB: return LAYOUT_RGB;
        default: return LAYOUT_NONE;
        }
    default: return LAYOUT_NONE;  // the fax compressions have no PNG form
    }
}

bool Is(const RGBQUAD &entry, uint8_t level) {
    return entry.rgbRed == level && entry.rgbGreen == level && entry.rgbBlue == level;
}

// The grey level a grey image's pixel shows: its palette entry.
uint8_t LevelOf(const RGBQUAD &entry) {
    if (entry.rgbRed == entry.rgbGreen && entry.rgbGreen == entry.rgbBlue) return entry.rgbRed;
    return uint8_t((entry.rgbRed * 77u + entry.rgbGreen * 150u + entry.rgbBlue * 29u + 128) >> 8);
}

// Everything a row needs to be laid out as the file's row.
struct RowSource {
    PngLayout layout;
    uint32_t kind;
    uint32_t width;
    uint8_t levels[256];  // grey: each pixel's level (4-bit: its 4-bit level)
};

void LayOutRow(const RowSource &s, const uint8_t *from, uint8_t *to, uint32_t fileRowBytes) {
    const uint32_t width = s.width;
    switch (s.layout) {
    case LAYOUT_BILEVEL:
        if (s.kind == IMAGE_BW) {
            std::memcpy(to, from, fileRowBytes);
        } else {
            std::memset(to, 0, fileRowBytes);
            for (uint32_t x = 0; x < width; ++x) to[x / 8] |= uint8_t((from[x] & 1) << (7 - x % 8));
        }
        // The bits past the last pixel are the file's padding.
        if (width % 8) to[fileRowBytes - 1] &= uint8_t(0xFF << (8 - width % 8));
        break;
    case LAYOUT_PALETTE4:
    case LAYOUT_GREY4:
        std::memset(to, 0, fileRowBytes);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t value = s.layout == LAYOUT_GREY4 ? s.levels[from[x]] : uint8_t(from[x] & 15);
            to[x / 2] |= uint8_t(x % 2 ? value : value << 4);
        }
        break;
    case LAYOUT_PALETTE8: std::memcpy(to, from, width); break;
    case LAYOUT_GREY8:
        for (uint32_t x = 0; x < width; ++x) to[x] = s.levels[from[x]];
        break;
    case LAYOUT_RGB: SwapRedBlue(from, to, width); break;
    case LAYOUT_NONE: break;
    }
}

// The status and reason of a libspng failure while encoding.
uint32_t SpngWriteFailure(int error, const PngStream &stream) {
    if (stream.failed) return CODEC_SHORT_WRITE;
    if (error == SPNG_EMEM) return Refuse(CODEC_NO_MEMORY, "out of memory encoding the PNG file");
    return Refuse(CODEC_DECODE_FAILED, "the PNG encoder failed: %s", spng_strerror(error));
}

}  // namespace

namespace {

// The file's header, palette and transparency for an image, and how its
// rows are laid out: each kind at its own depth.
struct PngPlan {
    spng_ihdr header{};
    spng_plte plte{};
    spng_trns trns{};
    bool transparency = false;
};

uint32_t PlanPng(const ImageRecord &image, const RGBQUAD *palette, PngLayout layout, const uint8_t *pixelRows,
                 PngPlan *plan, RowSource *source) {
    spng_ihdr &header = plan->header;
    spng_plte &plte = plan->plte;
    spng_trns &trns = plan->trns;
    bool &transparency = plan->transparency;
    header.width = image.width;
    header.height = image.height;
    const bool transparent = (image.flags & FLAG_TRANSPARENT) != 0;
    source->layout = layout;
    source->kind = image.kind;
    source->width = image.width;
    // Entries past the image's colours are black, as the reader shows them.
    const uint32_t colors = image.colorCount > 256 ? 256 : image.colorCount;
    auto usePalette = [&](uint32_t entries) {
        plte.n_entries = entries;
        for (uint32_t i = 0; i < entries; ++i) {
            const RGBQUAD entry = i < colors ? palette[i] : RGBQUAD{0, 0, 0, 0};
            plte.entries[i].red = entry.rgbRed;
            plte.entries[i].green = entry.rgbGreen;
            plte.entries[i].blue = entry.rgbBlue;
            plte.entries[i].alpha = 255;
        }
        if (transparent && image.transparentIndex < entries) {
            transparency = true;
            trns.n_type3_entries = image.transparentIndex + 1u;
            std::memset(trns.type3_alpha, 255, trns.n_type3_entries);
            trns.type3_alpha[image.transparentIndex] = 0;
        }
    };
    switch (layout) {
    case LAYOUT_BILEVEL:
        header.bit_depth = 1;
        if (Is(palette[0], 0) && Is(palette[1], 255)) {
            header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
            if (transparent && image.transparentIndex < 2) {
                transparency = true;
                trns.gray = image.transparentIndex;
            }
        } else {
            header.color_type = SPNG_COLOR_TYPE_INDEXED;
            usePalette(2);
        }
        break;
    case LAYOUT_PALETTE4:
        header.bit_depth = 4;
        header.color_type = SPNG_COLOR_TYPE_INDEXED;
        usePalette(16);
        break;
    case LAYOUT_PALETTE8: {
        header.bit_depth = 8;
        header.color_type = SPNG_COLOR_TYPE_INDEXED;
        // The palette covers the colour count and every index the pixels use.
        uint32_t entries = colors;
        for (uint32_t y = 0; y < image.height && entries < 256; ++y) {
            const uint8_t *row = pixelRows + uint64_t(y) * image.rowBytes;
            for (uint32_t x = 0; x < image.width; ++x)
                if (row[x] >= entries) entries = row[x] + 1u;
        }
        usePalette(entries ? entries : 1);
        break;
    }
    case LAYOUT_GREY4:
    case LAYOUT_GREY8: {
        const bool four = layout == LAYOUT_GREY4;
        header.bit_depth = four ? 4 : 8;
        header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
        // A grey image's pixels show their palette's levels, whatever its
        // colour count; indices past it show the level of their number.
        for (uint32_t i = 0; i < 256; ++i) {
            const uint8_t level = i < colors ? LevelOf(palette[i]) : uint8_t(i);
            source->levels[i] = four ? uint8_t((level * 15u + 127) / 255) : level;
        }
        if (transparent) {
            transparency = true;
            trns.gray = source->levels[image.transparentIndex];
        }
        break;
    }
    case LAYOUT_RGB:
        header.bit_depth = 8;
        header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
        break;
    case LAYOUT_NONE: return CODEC_BAD_FORMAT;
    }
    return CODEC_OK;
}

}  // namespace

uint32_t WritePng(const char *path, HANDLE fileHandle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    const ImageRecord &image = *staging;
    const PngLayout layout = LayoutFor(image, codecState.writeDepth);
    if (layout == LAYOUT_NONE) return CODEC_BAD_FORMAT;
    if (image.width == 0 || image.height == 0)
        return Refuse(CODEC_BAD_FORMAT, "the image has no pixels (%u x %u): a PNG file holds at least one", image.width,
                      image.height);
    if (CheckRecord(image) != IMAGE_SOUND) return CODEC_BAD_FORMAT;

    LockedBlock<uint8_t> pixels(image.hBits);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;
    PngPlan plan;
    RowSource source;
    if (uint32_t refused = PlanPng(image, palette, layout, pixels.get(), &plan, &source)) return refused;
    const spng_ihdr &header = plan.header;
    const uint32_t channels = layout == LAYOUT_RGB ? 3 : 1;
    const uint64_t fileRowBytes = (uint64_t(image.width) * channels * header.bit_depth + 7) / 8;
    ScratchBlock<uint8_t> row(fileRowBytes);
    if (CodecStatus failed = row.status()) return failed;

    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, fileHandle, &status), fileHandle);
    if (!file) return status;
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;

    PngContext context(SPNG_CTX_ENCODER);
    if (!context) return Refuse(CODEC_NO_MEMORY, "out of memory: no PNG encoder");
    spng_ctx *ctx = context.get();
    PngStream stream;
    stream.file = file.get();
    int error = spng_set_png_stream(ctx, PngWriteStream, &stream);
    if (!error) error = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, codecState.pngLevel);
    if (!error) error = spng_set_ihdr(ctx, &plan.header);
    if (!error && header.color_type == SPNG_COLOR_TYPE_INDEXED) error = spng_set_plte(ctx, &plan.plte);
    if (!error && plan.transparency) error = spng_set_trns(ctx, &plan.trns);
    if (!error && image.xResolution > 0 && image.yResolution > 0) {
        spng_phys phys{uint32_t(image.xResolution), uint32_t(image.yResolution), 1};
        error = spng_set_phys(ctx, &phys);
    }
    if (error) return SpngWriteFailure(error, stream);

    error = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error) return SpngWriteFailure(error, stream);
    for (uint32_t y = 0; y < image.height; ++y) {
        LayOutRow(source, pixels.get() + uint64_t(y) * image.rowBytes, row.get(), uint32_t(fileRowBytes));
        error = spng_encode_row(ctx, row.get(), fileRowBytes);
        if (error == SPNG_EOI) break;
        if (error) return SpngWriteFailure(error, stream);
    }
    if (error != SPNG_EOI) return SpngWriteFailure(error ? error : SPNG_EINTERNAL, stream);
    if (stream.failed) return CODEC_SHORT_WRITE;
    return CODEC_OK;
}

}  // namespace q9
