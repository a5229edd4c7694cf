// Writing a palette or grey image as a single-image GIF file.
#include <cstring>

#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/gif/gif.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

// Bits needed to write value (0 for 0).
uint32_t BitsFor(uint32_t value) {
    uint32_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// The bitwise OR of every pixel: it needs as many bits as the largest one.
uint32_t PixelBitsUsed(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t rowBytes) {
    uint32_t all = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + uint64_t(y) * rowBytes;
        uint8_t bits = 0;
        for (uint32_t x = 0; x < width; ++x) bits |= row[x];
        all |= bits;
    }
    return all;
}

void PutWord(uint8_t *at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

}  // namespace

uint32_t WriteGif(const char *path, HANDLE fileHandle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    const ImageRecord &image = *staging;
    if (image.kind != IMAGE_CMAP256 && image.kind != IMAGE_GRAY) return CODEC_BAD_FORMAT;
    // GIF sizes are 16 bits; a record whose rows or block cannot hold its
    // pixels is not an image.
    if (image.width == 0 || image.height == 0 || image.width > 0xFFFF || image.height > 0xFFFF ||
        CheckRecord(image) != IMAGE_SOUND)
        return CODEC_BAD_FORMAT;

    LockedBlock<uint8_t> pixels(image.hBits);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;

    // The table covers the colour count, at least 2 entries, and every index
    // the pixels use.
    uint32_t colors = image.colorCount > 256 ? 256 : image.colorCount;
    uint32_t tableBits = BitsFor(colors > 0 ? colors - 1 : 0);
    uint32_t pixelBits = BitsFor(PixelBitsUsed(pixels.get(), image.width, image.height, image.rowBytes));
    if (pixelBits > tableBits) tableBits = pixelBits;
    if (tableBits == 0) tableBits = 1;
    uint32_t tableEntries = 1u << tableBits;
    bool transparent = (image.flags & FLAG_TRANSPARENT) != 0;

    uint8_t head[6 + 7 + 3 * 256 + 8 + 10 + 1];
    uint32_t n = 0;
    // Extensions belong to GIF89a; a plain image stays GIF87a.
    std::memcpy(head, transparent ? "GIF89a" : "GIF87a", 6);
    n = 6;
    PutWord(head + n, image.width);
    PutWord(head + n + 2, image.height);
    head[n + 4] = uint8_t(0x80 | ((tableBits - 1) << 4) | (tableBits - 1));
    head[n + 5] = 0;  // background
    head[n + 6] = 0;  // aspect
    n += 7;
    for (uint32_t i = 0; i < tableEntries; ++i) {
        // Entries past the image's colours are black.
        RGBQUAD entry = i < colors ? palette[i] : RGBQUAD{0, 0, 0, 0};
        head[n++] = entry.rgbRed;
        head[n++] = entry.rgbGreen;
        head[n++] = entry.rgbBlue;
    }
    if (transparent) {
        const uint8_t control[8] = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, image.transparentIndex, 0x00};
        std::memcpy(head + n, control, 8);
        n += 8;
    }
    head[n] = 0x2C;
    PutWord(head + n + 1, 0);
    PutWord(head + n + 3, 0);
    PutWord(head + n + 5, image.width);
    PutWord(head + n + 7, image.height);
    head[n + 9] = 0;  // no local table, not interlaced
    n += 10;
    uint32_t minimumCodeSize = tableBits < 2 ? 2 : tableBits;
    head[n++] = uint8_t(minimumCodeSize);

    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, fileHandle, &status), fileHandle);
    if (!file) return status;
    if (FileSeek(file.get(), int32_t(baseOffset), 0) != baseOffset) return CODEC_SEEK_FAILED;
    if (FileWrite(file.get(), head, n) != n) return CODEC_SHORT_WRITE;
    status = LzwEncode(file.get(), minimumCodeSize, pixels.get(), image.width, image.height, image.rowBytes);
    if (status != CODEC_OK) return status;
    const uint8_t trailer = 0x3B;
    if (FileWrite(file.get(), &trailer, 1) != 1) return CODEC_SHORT_WRITE;
    return CODEC_OK;
}

}  // namespace q9
