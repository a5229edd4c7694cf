// Reading the first image of a GIF file into an 8-bit palette image.
#include <cstring>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/gif/gif.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

constexpr uint32_t INPUT_BUFFER_BYTES = 64 * 1024;

constexpr uint8_t EXTENSION_INTRODUCER = 0x21;
constexpr uint8_t IMAGE_SEPARATOR = 0x2C;
constexpr uint8_t TRAILER = 0x3B;
constexpr uint8_t GRAPHIC_CONTROL_LABEL = 0xF9;

uint32_t Word(const uint8_t *bytes) { return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8); }

// A colour table of `entries` red-green-blue triples into the palette.
bool ReadColorTable(GifInput &input, uint32_t entries, RGBQUAD *palette) {
    uint8_t rgb[3 * 256];
    if (!input.Read(rgb, 3 * entries)) return false;
    for (uint32_t i = 0; i < entries; ++i) {
        palette[i].rgbRed = rgb[3 * i];
        palette[i].rgbGreen = rgb[3 * i + 1];
        palette[i].rgbBlue = rgb[3 * i + 2];
        palette[i].rgbReserved = 0;
    }
    return true;
}

struct Transparency {
    bool given = false;
    uint8_t index = 0;
};

// Reads blocks up to the first image descriptor (its separator consumed).
// Extensions are skipped whole; the last graphic control extension before the
// image decides its transparent colour.
uint32_t FindFirstImage(GifInput &input, Transparency *transparency) {
    for (;;) {
        uint8_t introducer;
        if (!input.ReadByte(&introducer))  // no image in the file
            return Refuse(CODEC_BAD_DATA, "damaged: the GIF file ends before its first image");
        if (introducer == IMAGE_SEPARATOR) return CODEC_OK;
        if (introducer == TRAILER)  // a file without an image has nothing to read
            return Refuse(CODEC_BAD_DATA, "the GIF file holds no image");
        if (introducer != EXTENSION_INTRODUCER) continue;  // a stray byte between blocks
        uint8_t label;
        if (!input.ReadByte(&label)) return Refuse(CODEC_BAD_DATA, "damaged: the GIF file ends inside an extension");
        if (label == GRAPHIC_CONTROL_LABEL) {
            uint8_t size, body[255];
            if (!input.ReadByte(&size) || !input.Read(body, size))
                return Refuse(CODEC_BAD_DATA, "damaged: the GIF file ends inside an extension");
            if (size >= 4) {
                transparency->given = (body[0] & 1) != 0;
                transparency->index = body[3];
            }
        }
        // Application, comment, plain text and unknown extensions alike: their
        // data is a chain of sub-blocks.
        if (!input.SkipSubBlocks()) return Refuse(CODEC_BAD_DATA, "damaged: the GIF file ends inside an extension");
    }
}

// The header and the logical screen descriptor, with the global colour
// table if there is one: CODEC_OK or the refusal's status.
uint32_t ReadScreen(GifInput &input, ImageRecord *staging, RGBQUAD *palette, uint32_t *globalColors) {
    uint8_t header[13];
    if (!input.Read(header, 6) || std::memcmp(header, "GIF", 3) != 0 ||
        (std::memcmp(header + 3, "87a", 3) != 0 && std::memcmp(header + 3, "89a", 3) != 0)) {
        return Refuse(CODEC_BAD_DATA, "not a GIF file: it does not start with GIF87a or GIF89a");
    }
    // Logical screen descriptor: only its colour table matters; the image's
    // own descriptor gives the size.
    if (!input.Read(header + 6, 7)) {
        return Refuse(CODEC_BAD_DATA, "damaged: the file ends inside the GIF screen descriptor");
    }
    uint8_t screenFlags = header[10];
    staging->paletteState = PALETTE_EMPTY;
    if (screenFlags & 0x80) {
        *globalColors = 2u << (screenFlags & 7);
        if (!ReadColorTable(input, *globalColors, palette)) {
            return Refuse(CODEC_NO_PALETTE, "damaged: the file ends inside a GIF colour table");
        }
        staging->paletteState = PALETTE_OWN;
    }
    return CODEC_OK;
}

// The first image's descriptor and its local colour table, and the staging
// record they describe: CODEC_OK or the refusal's status.
uint32_t ReadImageDescriptor(GifInput &input, const Transparency &transparency, uint32_t globalColors,
                             ImageRecord *staging, RGBQUAD *palette, bool *interlaced) {
    uint8_t descriptor[9];  // left, top, width, height, flags
    if (!input.Read(descriptor, 9)) {
        return Refuse(CODEC_BAD_DATA, "damaged: the file ends inside the GIF image descriptor");
    }
    uint32_t width = Word(descriptor + 4);
    uint32_t height = Word(descriptor + 6);
    uint8_t imageFlags = descriptor[8];
    *interlaced = (imageFlags & 0x40) != 0;
    uint32_t colors = globalColors;
    if (imageFlags & 0x80) {
        // The local table replaces the global one for this image, and its
        // size is the image's colour count.
        colors = 2u << (imageFlags & 7);
        if (!ReadColorTable(input, colors, palette)) {
            return Refuse(CODEC_NO_PALETTE, "damaged: the file ends inside a GIF colour table");
        }
        staging->paletteState = PALETTE_OWN;
    }

    staging->width = width;
    staging->height = height;
    staging->bitsPerPixel = 8;
    staging->rowBytes = uint32_t(RowBytesFor(IMAGE_CMAP256, width));
    staging->xResolution = 0;
    staging->yResolution = 0;
    if (colors == 0) {
        // No colour table anywhere: the indexes are taken as grey levels.
        staging->kind = IMAGE_GRAY;
        staging->colorCount = 256;
        codecState.lastReadDepth = DEPTH_GRAY8;
    } else {
        staging->kind = colors == 16 ? IMAGE_16COLOR : IMAGE_CMAP256;
        staging->colorCount = colors;
        codecState.lastReadDepth = colors > 16 ? DEPTH_CMAP256 : DEPTH_CMAP16;
    }
    staging->flags = transparency.given ? FLAG_TRANSPARENT : 0;
    staging->transparentIndex = transparency.given ? transparency.index : 0;
    if (width == 0 || height == 0) {
        return Refuse(CODEC_BAD_DATA, "damaged: GIF image of width %u and height %u", width, height);
    }
    return CODEC_OK;
}

}  // namespace

HGLOBAL ReadGif(const char *path, HANDLE fileHandle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    CodecFile file(path, fileHandle);
    *status = file.StartAt(baseOffset);
    if (*status != CODEC_OK) return 0;
    ScratchBlock<uint8_t> buffer(INPUT_BUFFER_BYTES);
    if (CodecStatus failed = buffer.status()) {
        *status = failed;
        return 0;
    }
    GifInput input;
    input.file = file.get();
    input.buffer = buffer.get();
    input.capacity = INPUT_BUFFER_BYTES;

    uint32_t globalColors = 0;
    if ((*status = ReadScreen(input, staging, palette, &globalColors)) != CODEC_OK) return 0;

    Transparency transparency;
    if ((*status = FindFirstImage(input, &transparency)) != CODEC_OK) return 0;
    bool interlaced = false;
    if ((*status = ReadImageDescriptor(input, transparency, globalColors, staging, palette, &interlaced)) != CODEC_OK)
        return 0;

    uint8_t minimumCodeSize = 0;
    if (!input.ReadByte(&minimumCodeSize)) {
        *status = Refuse(CODEC_BAD_DATA, "damaged: the GIF file ends before its image data");
        return 0;
    }
    if (minimumCodeSize == 0 || minimumCodeSize > GIF_MAX_MIN_CODE_SIZE) {
        *status = Refuse(CODEC_BAD_DATA, "damaged: GIF LZW minimum code size %u", minimumCodeSize);
        return 0;
    }
    // Zero-filled, so rows the data never reaches are defined.
    OwnedBlock pixels(AllocateReadPixels(*staging, true, status));
    if (!pixels) return 0;
    staging->hBits = pixels.get();
    bool corrupt = false;
    uint32_t decoded = LzwDecode(input, minimumCodeSize, *staging, interlaced, &corrupt);
    if (decoded != CODEC_OK) {
        staging->hBits = 0;
        *status = decoded;
        return 0;
    }
    if (input.readFailed) {
        // Data that stopped because a read failed is not the file's data.
        staging->hBits = 0;
        *status = CODEC_SHORT_READ;
        return 0;
    }
    if (corrupt) {
        // The pixels decoded up to the broken code are kept.
        MessageBoxA(GetFocus(), "Internal GIF Error", nullptr, MB_OK);
    }
    codecState.lastReadFormat = FORMAT_GIF;
    return pixels.Release();
}

uint32_t InspectGif(const char *path, HANDLE fileHandle, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    CodecFile file(path, fileHandle);
    if (uint32_t failed = file.StartAt(baseOffset)) return failed;
    ScratchBlock<uint8_t> buffer(INPUT_BUFFER_BYTES);
    if (CodecStatus failed = buffer.status()) return failed;
    GifInput input;
    input.file = file.get();
    input.buffer = buffer.get();
    input.capacity = INPUT_BUFFER_BYTES;
    uint8_t header[13];
    if (!input.Read(header, 6) || std::memcmp(header, "GIF", 3) != 0 ||
        (std::memcmp(header + 3, "87a", 3) != 0 && std::memcmp(header + 3, "89a", 3) != 0))
        return Refuse(CODEC_BAD_DATA, "not a GIF file: it does not start with GIF87a or GIF89a");
    if (!input.Read(header + 6, 7))
        return Refuse(CODEC_BAD_DATA, "damaged: the file ends inside the GIF screen descriptor");
    // The colours, for the transparent one.
    RGBQUAD palette[256] = {};
    uint32_t colors = 0;
    if (header[10] & 0x80) {
        colors = 2u << (header[10] & 7);
        if (!ReadColorTable(input, colors, palette))
            return Refuse(CODEC_NO_PALETTE, "damaged: the file ends inside a GIF colour table");
    }
    Transparency transparency;
    if (uint32_t failed = FindFirstImage(input, &transparency)) return failed;
    uint8_t descriptor[9];
    if (!input.Read(descriptor, 9))
        return Refuse(CODEC_BAD_DATA, "damaged: the file ends inside the GIF image descriptor");
    if (descriptor[8] & 0x80) {
        colors = 2u << (descriptor[8] & 7);
        if (!ReadColorTable(input, colors, palette))
            return Refuse(CODEC_NO_PALETTE, "damaged: the file ends inside a GIF colour table");
    }
    info->pageCount = 1;
    info->width = Word(descriptor + 4);
    info->height = Word(descriptor + 6);
    info->samplesPerPixel = 1;
    info->compression = Q9_COMPRESSION_LZW;
    info->colorCount = colors;
    uint32_t bits = 1;
    while ((1u << bits) < colors) ++bits;
    info->bitsPerPixel = colors ? bits : 8;
    info->kind = colors == 0 ? IMAGE_GRAY : colors == 16 ? IMAGE_16COLOR : IMAGE_CMAP256;
    info->depth = colors == 0 ? DEPTH_GRAY8 : colors > 16 ? DEPTH_CMAP256 : DEPTH_CMAP16;
    if (transparency.given) {
        info->hasTransparency = 1;
        const RGBQUAD &c = palette[transparency.index];
        info->transparentColor = uint32_t(c.rgbBlue) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbRed) << 16;
    }
    return CODEC_OK;
}

}  // namespace q9
