// Writing BMP and DIB files: 1, 4, 8 or 24 bits per pixel, uncompressed,
// with a 40-byte info header.  A .dib file is written as a BMP file, its
// 14-byte file header first, as the tools that save .dib files write them:
// every BMP reader (ours by name, embedded and detected included) takes it.
//
// Every file carries the palette its header announces (2, 16 or 256 entries
// for 1, 4 and 8 bits): the image's colours first, black for the entries past
// its colour count.  Every write is checked, so a full disk is reported
// (CODEC_SHORT_WRITE) instead of leaving a silently broken file.
#include <algorithm>
#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "formats/bmp/dib_layout.h"

namespace q9 {
namespace {

using namespace bmp;

// The kind tests for the depth codes that name a kind.
bool KindSuitsDepth(const ImageRecord &image, uint32_t depth) {
    switch (depth) {
    case DEPTH_CMAP256: return image.kind == IMAGE_CMAP256 || image.kind == IMAGE_16COLOR || image.kind == IMAGE_GRAY;
    case DEPTH_CMAP16: return image.kind == IMAGE_16COLOR;
    case DEPTH_RGB24: return image.kind == IMAGE_RGB;
    case DEPTH_BW: return image.colorCount == 2;
    default: return true;
    }
}

// A record we can trust to describe its pixel block, of a size the header
// holds, with rows of whole 32-bit words as the file's.
bool RecordIsSound(const ImageRecord &image) {
    if (CheckRecord(image) != IMAGE_SOUND) return false;
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFFFFFFu || image.height > 0x7FFFFFFFu) return false;
    return image.rowBytes % 4 == 0;
}

// The image size and colours used stay 0: the file header says where the
// rows start, and the table is the full one of the bit count.
void PutInfoHeader(uint8_t *header, const ImageRecord &image, uint32_t bitCount) {
    DibHeaderValues values;
    values.width = image.width;
    values.height = image.height;
    values.bitCount = bitCount;
    values.xResolution = image.xResolution;
    values.yResolution = image.yResolution;
    PutDibHeader(header, values);
}

void PutFileHeader(uint8_t *header, uint32_t fileSize, uint32_t pixelOffset) {
    std::memset(header, 0, FILE_HEADER_BYTES);
    PutLittle16(header, BMP_TYPE);
    PutLittle32(header + 2, fileSize);
    PutLittle32(header + 10, pixelOffset);
}

bool WriteAll(HANDLE file, const void *data, uint32_t count) { return FileWrite(file, data, count) == count; }

uint32_t WritePalette(HANDLE file, const ImageRecord &image, const RGBQUAD *palette, uint32_t entries) {
    ScratchBlock<RGBQUAD> block(uint64_t(entries) * sizeof(RGBQUAD));
    if (CodecStatus failed = block.status()) return failed;
    uint32_t own = std::min(image.colorCount, entries);
    for (uint32_t i = 0; i < own; ++i) {
        block.get()[i] = palette[i];
        block.get()[i].rgbReserved = 0;
    }
    return WriteAll(file, block.get(), entries * sizeof(RGBQUAD)) ? CODEC_OK : CODEC_SHORT_WRITE;
}

// The rows, last first.  Rows whose stored layout is the file's go out
// straight from the pixel block; 16-colour rows are packed two pixels a byte.
uint32_t WriteRows(HANDLE file, const ImageRecord &image, const uint8_t *pixels, uint32_t bitCount, uint32_t fileRow) {
    if (bitCount != 4 && fileRow == image.rowBytes) {
        for (uint32_t i = image.height; i-- > 0;)
            if (!WriteAll(file, pixels + uint64_t(i) * image.rowBytes, fileRow)) return CODEC_SHORT_WRITE;
        return CODEC_OK;
    }
    ScratchBlock<uint8_t> buffer(fileRow);
    if (CodecStatus failed = buffer.status()) return failed;
    uint8_t *out = buffer.get();
    for (uint32_t i = image.height; i-- > 0;) {
        PutDibRow(pixels + uint64_t(i) * image.rowBytes, 0, image.width, bitCount, out, fileRow);
        if (!WriteAll(file, out, fileRow)) return CODEC_SHORT_WRITE;
    }
    return CODEC_OK;
}

}  // namespace

uint32_t WriteBmp(const char *path, HANDLE handle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    const ImageRecord &image = *staging;
    const uint32_t depth = codecState.writeDepth;
    if (!KindSuitsDepth(image, depth) || !RecordIsSound(image)) return CODEC_BAD_FORMAT;

    const uint32_t bitCount = depth == DEPTH_CMAP16 ? 4 : image.bitsPerPixel;
    const uint32_t entries = bitCount == 24 ? 0 : 1u << bitCount;
    const uint64_t fileRow = FileRowBytes(image.width, bitCount);
    const uint64_t pixelOffset = FILE_HEADER_BYTES + INFO_HEADER_BYTES + uint64_t(entries) * sizeof(RGBQUAD);
    const uint64_t fileSize = pixelOffset + fileRow * image.height;
    // The file must be reachable with the 32-bit positions of the file layer.
    if (uint64_t(baseOffset) + fileSize > 0x7FFFFFFFull) return CODEC_BAD_FORMAT;

    uint32_t status;
    HANDLE opened = FileOpenWrite(path, handle, &status);
    if (!opened) return CODEC_OPEN_FAILED;
    CodecFile file(opened, handle);
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;

    // The file header is written blank first and completed once the rows are out.
    uint8_t fileHeader[FILE_HEADER_BYTES] = {};
    PutLittle16(fileHeader, BMP_TYPE);
    if (!WriteAll(file.get(), fileHeader, FILE_HEADER_BYTES)) return CODEC_SHORT_WRITE;
    uint8_t infoHeader[INFO_HEADER_BYTES];
    PutInfoHeader(infoHeader, image, bitCount);
    if (!WriteAll(file.get(), infoHeader, INFO_HEADER_BYTES)) return CODEC_SHORT_WRITE;
    if (entries > 0) {
        status = WritePalette(file.get(), image, palette, entries);
        if (status != CODEC_OK) return status;
    }
    {
        LockedBlock<uint8_t> pixels(image.hBits);
        if (!pixels.ok()) return CODEC_LOCK_FAILED;
        status = WriteRows(file.get(), image, pixels.get(), bitCount, uint32_t(fileRow));
        if (status != CODEC_OK) return status;
    }

    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;
    PutFileHeader(fileHeader, uint32_t(fileSize), uint32_t(pixelOffset));
    if (!WriteAll(file.get(), fileHeader, FILE_HEADER_BYTES)) return CODEC_SHORT_WRITE;
    return CODEC_OK;
}

}  // namespace q9
