// ReadJpg: a JPEG file through the codec library's ReadJPEGFile.
#include <cstring>

#include "codecs/jpeg/jpeg_codec_api.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/read_limits.h"
#include "formats/jpeg/jpeg.h"
#include "formats/jpeg/jpeg_header.h"

namespace q9 {
namespace {

// Values of JPEG options 3 and 4, which sit at options[2] and options[3].
constexpr int32_t READ_RGB = 41, READ_PALETTE = 42, READ_GREY = 43;
constexpr int32_t READ_COLOR = 21, READ_COLOR_GREY = 22;

// Keeps the caller's upper half: 0x00050000 with code 3 becomes 0x00050003.
inline void SetStatus(uint32_t *status, uint32_t code) { *status = (*status & 0xFFFF0000u) | (code & 0xFFFFu); }

// Why the codec library gave no image: its own words when it has the
// export for them, else what the markers showed.
void RecordDecodeFailure(const JpegHeaderFacts &facts) {
    // A file without the start marker gets this reason whatever the library would say about it.
    if (!facts.startsAsJpeg) {
        SetFailureReason("not a JPEG file: it does not start with a start-of-image marker");
        return;
    }
    auto errorText = reinterpret_cast<GetJpegErrorTextFunction>(GetProcAddress(jpegLibrary.module, "GetJPEGErrorText"));
    char words[200] = "";
    if (errorText && errorText(words, sizeof words) > 0)
        SetFailureReason("cannot decode the JPEG data: %s", words);
    else
        SetFailureReason("damaged: the JPEG data cannot be decoded");
}

}  // namespace

// Scans the markers, asks the library for one or three components, checks the block that comes
// back and only then fills staging. Each failure returns 0 before staging is touched; on success
// the returned handle is the same block as staging->hBits.
HGLOBAL ReadJpg(const char *path, ImageRecord *staging, RGBQUAD *palette, uint32_t *status) {
    SetStatus(status, CODEC_OK);
    if (!JpegLibraryReady()) {
        SetFailureReason("JPEG files cannot be read: the JPEG codec library was not found");
        SetStatus(status, CODEC_BAD_FORMAT);
        return 0;
    }
    // The markers first: the resolution, and the frame's size, which must
    // pass the pixel limit before the codec library allocates the pixels.
    JpegHeaderFacts facts;
    if (uint32_t scanned = ScanJpegHeader(path, &facts)) {
        SetStatus(status, scanned);
        return 0;
    }
    // Without a frame header there is no size to test, and the file goes on to the library.
    if (facts.haveFrame && !WithinPixelLimit(facts.width, facts.height)) {
        SetStatus(status, CODEC_BAD_FORMAT);
        return 0;
    }
    const int32_t *options = codecState.jpegOptions.values;
    // What to ask for; the kind the image gets is decided from what the
    // library delivers and option 4.
    uint32_t components = 1, colorFlag = 1;
    // Any other value of option 3 keeps the starting request, the same as READ_PALETTE.
    switch (options[2]) {
    case READ_RGB: components = 3, colorFlag = 1; break;
    case READ_PALETTE: components = 1, colorFlag = 1; break;
    case READ_GREY: components = 1, colorFlag = 0; break;
    default: break;
    }
    // A grey option 4 overrides option 3, even READ_RGB.
    if (options[3] == READ_COLOR_GREY) components = 1, colorFlag = 0;

    // One component comes with a palette of 256 entries from the library.
    OwnedBlock paletteBlock;
    // Declared after paletteBlock and so destroyed before it: the lock must end before the block's
    // owner does.
    LockedBlock<RGBQUAD> paletteBuffer;
    uint32_t paletteCount = 0;
    if (components == 1) {
        // GHND zeroes the block, so entries the library leaves alone stay black.
        paletteBlock.Reset(GlobalAlloc(GHND, 256 * sizeof(RGBQUAD)));
        if (!paletteBlock) {
            SetStatus(status, CODEC_NO_MEMORY);
            return 0;
        }
        paletteBuffer = LockedBlock<RGBQUAD>(paletteBlock.get());
        if (!paletteBuffer.ok()) {
            SetStatus(status, CODEC_LOCK_FAILED);
            return 0;
        }
        paletteCount = 256;
    }

    auto readJpegFile = reinterpret_cast<ReadJpegFileFunction>(GetProcAddress(jpegLibrary.module, "ReadJPEGFile"));
    if (!readJpegFile) {
        SetFailureReason("JPEG files cannot be read: the codec library has no ReadJPEGFile");
        SetStatus(status, CODEC_BAD_FORMAT);
        return 0;
    }
    uint32_t width = 0, height = 0;
    // The counts and the flag go by address: components and paletteCount carry the request in and
    // are read afterwards as what was delivered, so the code below must not assume that it got
    // what it asked for.
    HGLOBAL bits = readJpegFile(path, &width, &height, &components, &colorFlag, paletteBuffer.get(), &paletteCount);
    if (!bits) {
        RecordDecodeFailure(facts);
        SetStatus(status, CODEC_DECODE_FAILED);
        return 0;
    }
    // Owned before the checks, so that a refusal below does not leak the library's block.
    OwnedBlock pixels(bits);
    width &= 0xFFFFu;
    height &= 0xFFFFu;
    components &= 0xFFFFu;
    paletteCount &= 0xFFFFu;
    // Rows are sized in full width: a row longer than 65535 bytes is kept whole.
    uint64_t rowBytes = (uint64_t(width) * components + 3) & ~uint64_t(3);
    // The block comes from another library: it must hold every row it claims.
    if ((components != 1 && components != 3) || width == 0 || height == 0 || GlobalSize(bits) < rowBytes * height) {
        // For example, 10 rows of 5 pixels with 3 components take 16 bytes each, so a block under
        // 160 bytes is refused.
        SetFailureReason("the JPEG codec library returned rows that do not fit its image");
        SetStatus(status, CODEC_DECODE_FAILED);
        return 0;
    }

    // From here the block belongs to staging, so no step after this may fail.
    staging->hBits = pixels.Release();
    staging->width = width;
    staging->height = height;
    staging->bitsPerPixel = uint8_t(8 * components);
    // Fits easily: the widest row is 65535 * 3 bytes, padded to 196608.
    staging->rowBytes = uint32_t(rowBytes);
    staging->xResolution = facts.xResolution;
    staging->yResolution = facts.yResolution;
    if (components == 1) {
        if (paletteCount != 0 && paletteBuffer.ok()) {
            // The caller's palette receives at most 256 entries; when the library reports fewer,
            // the rest of it stays as it was, though colorCount is 256 either way.
            uint32_t entries = paletteCount > 256 ? 256 : paletteCount;
            std::memcpy(palette, paletteBuffer.get(), entries * sizeof(RGBQUAD));
        }
        staging->colorCount = 256;
        staging->paletteState = PALETTE_OWN;
        // Option 4 alone decides the kind here: under READ_COLOR even a READ_GREY request becomes
        // a 256-colour image, and any other value gives grey.
        if (options[3] == READ_COLOR) {
            staging->kind = IMAGE_CMAP256;
            codecState.lastReadDepth = DEPTH_CMAP256;
        } else {
            staging->kind = IMAGE_GRAY;
            codecState.lastReadDepth = DEPTH_GRAY8;
        }
    } else {
        staging->colorCount = 0;
        staging->paletteState = PALETTE_EMPTY;
        staging->kind = IMAGE_RGB;
        codecState.lastReadDepth = DEPTH_RGB24;
    }
    codecState.lastReadFormat = FORMAT_JPG;
    return staging->hBits;
}

// Stricter than ReadJpg about a missing frame header, since nothing else here can supply the size.
// info is written only after all checks have passed.
uint32_t InspectJpgEntry(const char *path, HANDLE file, uint32_t, uint32_t, Q9ImageInfo *info) {
    if (file || !path) return Refuse(CODEC_BAD_FORMAT, "JPEG files are inspected by path only");
    JpegHeaderFacts facts;
    if (uint32_t scanned = ScanJpegHeader(path, &facts))
        return scanned == CODEC_DECODE_FAILED ? CODEC_OPEN_FAILED : scanned;
    if (!facts.startsAsJpeg) return Refuse(CODEC_BAD_FORMAT, "not a JPEG file: no start-of-image marker");
    if (!facts.haveFrame) return Refuse(CODEC_BAD_DATA, "damaged: the JPEG file has no frame header before its data");
    info->pageCount = 1;
    info->width = facts.width;
    info->height = facts.height;
    info->samplesPerPixel = facts.components;
    info->bitsPerPixel = 8 * facts.components;
    info->compression = facts.progressive ? Q9_COMPRESSION_JPEG_PROGRESSIVE : Q9_COMPRESSION_JPEG;
    // Other component counts, such as 4, get depth 0.
    info->depth = facts.components == 1 ? DEPTH_GRAY8 : facts.components == 3 ? DEPTH_RGB24 : 0;
    // The kind a read makes under the options now set.
    const int32_t *options = codecState.jpegOptions.values;
    // Must stay in step with ReadJpg's choice of components and kind: READ_RGB with READ_COLOR
    // gives IMAGE_RGB, but READ_RGB with READ_COLOR_GREY gives IMAGE_GRAY.
    const bool oneComponent = options[2] != READ_RGB || options[3] == READ_COLOR_GREY;
    info->kind = !oneComponent ? IMAGE_RGB : options[3] == READ_COLOR ? IMAGE_CMAP256 : IMAGE_GRAY;
    // Hundredths of a dot in the file's own unit, unlike the pixels per metre that ReadJpg puts
    // into staging.
    info->xResolution = facts.xDensity;
    info->yResolution = facts.yDensity;
    info->resolutionUnit = facts.densityUnit;
    return CODEC_OK;
}

HGLOBAL ReadJpgEntry(const char *path, HANDLE, uint32_t, ImageRecord *staging, RGBQUAD *palette, uint32_t *status) {
    return ReadJpg(path, staging, palette, status);
}

}  // namespace q9
