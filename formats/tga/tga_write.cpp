// Writing Targa files: uncompressed, colour-mapped (also for grey images) or
// true colour, always bottom-up.
#include <cstring>

#include "core/byte_order.h"
#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/tga/tga.h"
#include "formats/tga/tga_format.h"
#include "q9img.h"

namespace q9 {
namespace {

// The depth actually written: "as is" means the depth of the image's own kind.
uint32_t EffectiveDepth(uint32_t depth, uint32_t kind) {
    if (depth != DEPTH_ASIS) return depth;
    switch (kind) {
    case IMAGE_GRAY: return DEPTH_GRAY8;
    case IMAGE_CMAP256:
    case IMAGE_16COLOR: return DEPTH_CMAP256;
    case IMAGE_RGB: return DEPTH_RGB24;
    // KindSuitsDepth refuses an unknown kind whatever depth comes with it, so this 0 never reaches
    // the writing code.
    default: return 0;
    }
}

// Pixels are not converted between kinds: only an RGB image has a choice, 16 or 24 bits, and a
// grey or mapped image must be asked for in its own depth.
bool KindSuitsDepth(uint32_t depth, uint32_t kind) {
    switch (depth) {
    case DEPTH_GRAY8: return kind == IMAGE_GRAY;
    case DEPTH_CMAP256: return kind == IMAGE_CMAP256 || kind == IMAGE_16COLOR;
    case DEPTH_RGB16:
    case DEPTH_RGB24: return kind == IMAGE_RGB;
    default: return false;  // the other depth codes have no Targa form here
    }
}

}  // namespace

// All checks of the image come before the file is opened, so a refused image creates or changes no
// file. The parts then go out in file order: header, colour map if there is one, rows.
uint32_t WriteTga(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    const uint32_t depth = EffectiveDepth(codecState.writeDepth, staging->kind);
    if (!KindSuitsDepth(depth, staging->kind)) return CODEC_BAD_FORMAT;
    const uint32_t width = staging->width, height = staging->height;
    const bool mapped = depth == DEPTH_GRAY8 || depth == DEPTH_CMAP256;
    const uint32_t fileBytesPerPixel = mapped ? 1 : depth == DEPTH_RGB16 ? 2 : 3;
    // Computed in 64 bits so that a huge width cannot wrap past the limit below. At 24 bits a
    // width of 21845 gives 65535 bytes and passes; 21846 gives 65538 and is refused.
    const uint64_t fileRow = uint64_t(width) * fileBytesPerPixel;
    // The header holds 16-bit sizes, and rows are kept within 65535 bytes.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF || fileRow > 0xFFFF) return CODEC_BAD_FORMAT;
    const uint64_t pixelBytes = RowBytesFor(staging->kind, width);
    if (staging->rowBytes < pixelBytes || CheckRecord(*staging) != IMAGE_SOUND) return CODEC_BAD_FORMAT;

    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, callerFile, &status), callerFile);
    if (!file) return CODEC_CREATE_FAILED;
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;

    // Fields left at zero matter too: no identification text, and a descriptor byte that puts the
    // first row at the bottom, which the row loop relies on.
    uint8_t header[TGA_HEADER_BYTES] = {};
    if (mapped) {
        header[1] = 1;
        header[2] = 1;
        PutLittle16(header + 5, 256);
        header[7] = 24;
        header[16] = 8;
    } else {
        header[2] = 2;
        header[16] = depth == DEPTH_RGB16 ? 16 : 24;
    }
    PutLittle16(header + 12, width);
    PutLittle16(header + 14, height);
    if (FileWrite(file.get(), header, sizeof header) != sizeof header) return CODEC_SHORT_WRITE;

    if (mapped) {
        ScratchBlock<uint8_t> map(256 * 3);
        if (CodecStatus failed = map.status()) return failed;
        // Entries past the image's colours are written black rather than
        // whatever an earlier image left in the staging palette.
        const uint32_t colors = staging->colorCount > 256 ? 256 : staging->colorCount;
        // Targa map entries are three bytes in blue, green, red order, while an RGBQUAD has a
        // fourth byte, so the fields are copied one by one.
        for (uint32_t i = 0; i < colors; ++i) {
            map.get()[3 * i] = palette[i].rgbBlue;
            map.get()[3 * i + 1] = palette[i].rgbGreen;
            map.get()[3 * i + 2] = palette[i].rgbRed;
        }
        if (FileWrite(file.get(), map.get(), 256 * 3) != 256 * 3) return CODEC_SHORT_WRITE;
    }

    LockedBlock<uint8_t> image(staging->hBits);
    if (!image.ok()) return CODEC_LOCK_FAILED;
    ScratchBlock<uint8_t> row(fileRow);
    if (CodecStatus failed = row.status()) return failed;
    for (uint32_t i = 0; i < height; ++i) {
        // Source rows are taken last to first: with a height of 3 the order is 2, 1, 0. The step
        // is staging->rowBytes, which may be longer than the row in the file.
        const uint8_t *source = image.get() + uint64_t(height - 1 - i) * staging->rowBytes;
        uint8_t *out = row.get();
        if (depth == DEPTH_RGB16) {
            // Keeps the top five bits of each sample and leaves bit 15 clear. Source bytes 0xFF,
            // 0x80, 0x40 give 0x001F, 0x0200 and 0x2000, together 0x221F.
            for (uint32_t x = 0; x < width; ++x, source += 3, out += 2)
                PutLittle16(out, ((source[0] & 0xF8u) >> 3) | ((source[1] & 0xF8u) << 2) | ((source[2] & 0xF8u) << 7));
        } else {
            // Only fileRow bytes are taken, so padding at the end of a staging row stays out of
            // the file.
            std::memcpy(out, source, size_t(fileRow));
        }
        if (FileWrite(file.get(), row.get(), uint32_t(fileRow)) != fileRow) return CODEC_SHORT_WRITE;
    }
    return CODEC_OK;
}

}  // namespace q9
