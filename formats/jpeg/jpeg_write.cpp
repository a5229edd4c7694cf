// WriteJpg: an image through the codec library's WriteJPEGFile.
#include <cstring>

#include "codecs/jpeg/jpeg_codec_api.h"
#include "core/last_error.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/jpeg/jpeg.h"

namespace q9 {
namespace {

// Values of JPEG option 5, at options[4]; with any other value the image's kind decides, and only
// IMAGE_GRAY is written without colour.
constexpr int32_t WRITE_COLOR = 61, WRITE_GREY = 62;

}  // namespace

// Turns the image's kind and the options into the library's arguments, regathers the rows if their
// padding differs, and maps the library's result to a codec code. staging is only read.
uint32_t WriteJpg(const char *path, ImageRecord *staging, RGBQUAD *palette) {
    if (!JpegLibraryReady())
        return Refuse(CODEC_BAD_FORMAT, "JPEG files cannot be written: the JPEG codec library was not found");
    uint32_t kind = staging->kind;
    if (kind != IMAGE_RGB && kind != IMAGE_CMAP256 && kind != IMAGE_GRAY) return CODEC_BAD_FORMAT;

    const int32_t *options = codecState.jpegOptions.values;
    const bool rgb = kind == IMAGE_RGB;
    uint32_t components = rgb ? 3 : 1;
    // Both one-component kinds pass a count of 256, so palette must hold that many entries.
    const RGBQUAD *paletteArgument = rgb ? nullptr : palette;
    uint32_t paletteCount = rgb ? 0 : 256;
    uint32_t colorFlag;
    if (options[4] == WRITE_COLOR)
        colorFlag = 1;
    else if (options[4] == WRITE_GREY)
        colorFlag = 0;
    else
        colorFlag = kind == IMAGE_GRAY ? 0 : 1;
    // Option 1 runs against the library's scale: 1 becomes quality 100, and 100 becomes 1.
    uint32_t quality = uint32_t(101 - options[0]);
    uint32_t mode = uint32_t(options[1]);

    // The codec reads height rows of the width's row length, rounded up to
    // 32 bits, from one block.  Rows padded otherwise are gathered into a
    // block laid out so first.
    const uint64_t pixelRow = uint64_t(staging->width) * components;
    const uint64_t rowBytes = (pixelRow + 3) & ~uint64_t(3);
    // The record is checked before its height and rowBytes are used to walk the pixel block.
    if (staging->width == 0 || staging->height == 0 || CheckRecord(*staging) != IMAGE_SOUND) return CODEC_BAD_DATA;
    LockedBlock<uint8_t> pixels(staging->hBits);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;
    const uint8_t *rows = pixels.get();
    OwnedBlock gatheredBlock;
    LockedBlock<uint8_t> gathered;
    if (staging->rowBytes != rowBytes) {
        const uint64_t bytes = rowBytes * staging->height;
        // Where size_t has 32 bits the product may not fit; without this test the cast below would
        // cut it and the block would be too small.
        if (bytes > SIZE_MAX) return CODEC_NO_MEMORY;
        // GHND zeroes the block, so the padding that the loop does not copy is 0.
        gatheredBlock.Reset(GlobalAlloc(GHND, size_t(bytes)));
        if (!gatheredBlock) return CODEC_NO_MEMORY;
        gathered = LockedBlock<uint8_t>(gatheredBlock.get());
        if (!gathered.ok()) return CODEC_LOCK_FAILED;
        // Source and target step by their own row lengths. With 5 RGB pixels in 20-byte rows, row
        // 2 moves from byte 40 to byte 32, and 15 bytes are copied.
        for (uint32_t y = 0; y < staging->height; ++y)
            std::memcpy(gathered.get() + y * rowBytes, rows + uint64_t(y) * staging->rowBytes, size_t(pixelRow));
        rows = gathered.get();
    }
    auto writeJpegFile = reinterpret_cast<WriteJpegFileFunction>(GetProcAddress(jpegLibrary.module, "WriteJPEGFile"));
    if (!writeJpegFile) return Refuse(CODEC_DECODE_FAILED, "the JPEG codec library has no WriteJPEGFile");
    int32_t result = writeJpegFile(path, staging->width, staging->height, components, rows, paletteArgument,
                                   paletteCount, colorFlag, quality, mode);
    // rows points into one of these two blocks, so it must not be used after they are unlocked.
    gathered.Unlock();
    pixels.Unlock();
    switch (result) {
    case JPEG_WRITE_OK: return CODEC_OK;
    case JPEG_WRITE_NO_MEMORY: return Refuse(CODEC_NO_MEMORY, "out of memory writing the JPEG file");
    case JPEG_WRITE_CREATE_FAILED: return Refuse(CODEC_CREATE_FAILED, "the JPEG file could not be created");
    // The file took no more bytes: a full disk or a file size limit, not a fault of the encoder.
    case JPEG_WRITE_FILE_FAILED:
        return Refuse(CODEC_SHORT_WRITE, "cannot write: no room for the file (a full disk or a size limit)");
    default: break;
    }
    // Reached for results without a case of their own; the library's text is used only when it
    // reports a length above 0.
    auto errorText = reinterpret_cast<GetJpegErrorTextFunction>(GetProcAddress(jpegLibrary.module, "GetJPEGErrorText"));
    char words[200] = "";
    if (errorText && errorText(words, sizeof words) > 0)
        return Refuse(CODEC_DECODE_FAILED, "cannot write the JPEG file: %s", words);
    return Refuse(CODEC_DECODE_FAILED, "the JPEG codec library could not write the file");
}

uint32_t WriteJpgEntry(const char *path, HANDLE, uint32_t, ImageRecord *staging, RGBQUAD *palette) {
    return WriteJpg(path, staging, palette);
}

}  // namespace q9
