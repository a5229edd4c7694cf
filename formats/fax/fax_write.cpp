// Writing fax files: an end-of-line code, then every row coded with Modified
// Huffman and followed by its own end-of-line code, least significant bit first.
#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/ccitt/ccitt_encode.h"
#include "formats/fax/fax.h"
#include "q9img.h"

namespace q9 {
namespace {

// The coded-line buffer of the classic fax writer; wider rows get the room
// their worst case needs.
constexpr uint64_t LINE_BUFFER_BYTES = 1080;

}  // namespace

uint32_t WriteFax(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                  uint32_t *bytesOut) {
    const ImageRecord &image = *staging;
    if (image.colorCount != 2) return CODEC_BAD_FORMAT;
    // Rows of bits, or of 8-bit indices of a two-colour palette image.
    const bool paletteKind = image.kind != IMAGE_RGB;
    if (!paletteKind || (image.bitsPerPixel != 1 && image.bitsPerPixel != 8)) return CODEC_BAD_FORMAT;
    const uint64_t sourceRow = image.bitsPerPixel == 1 ? (uint64_t(image.width) + 7) / 8 : image.width;
    if (image.width == 0 || image.rowBytes < sourceRow || CheckRecord(image) != IMAGE_SOUND) return CODEC_BAD_FORMAT;

    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, callerFile, &status), callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;

    const uint64_t bound = CcittRowBytesBound(image.width);
    ScratchBlock<uint8_t> line(bound > LINE_BUFFER_BYTES ? bound : LINE_BUFFER_BYTES);
    if (!line.ok()) return CODEC_LOCK_FAILED;
    ScratchBlock<uint8_t> flipped((uint64_t(image.width) + 7) / 8 + 8);
    if (!flipped.ok()) return CODEC_LOCK_FAILED;
    LockedBlock<uint8_t> pixels(image.hBits);
    if (image.height > 0 && !pixels.ok()) return CODEC_LOCK_FAILED;

    // An end-of-line code before the first line: fifteen 0 bits and a 1, reversed.
    const uint8_t start[2] = {0x00, 0x80};
    if (FileWrite(file.get(), start, 2) != 2) return CODEC_CREATE_FAILED;
    uint64_t total = 2;
    // The coder takes 1 as black: rows of an image whose entry 0 is black are flipped (on a copy).
    const bool invert = palette[0].rgbRed == 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *source = pixels.get() + uint64_t(y) * image.rowBytes;
        const uint8_t *row = BilevelRow(source, image.bitsPerPixel, image.width, invert, flipped.get());
        const uint32_t n = EncodeModifiedHuffmanRow(row, line.get(), image.width, CCITT_OUTPUT_REVERSED);
        if (FileWrite(file.get(), line.get(), n) != n) return CODEC_SHORT_WRITE;
        total += n;
    }
    if (bytesOut) *bytesOut = uint32_t(total);
    return CODEC_OK;
}

}  // namespace q9
