// Reading GD1 files, and the FIF entry that refuses every file.
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/gd1/gd1.h"

namespace q9 {
namespace {

constexpr uint32_t GD1_HEADER_BYTES = 128;
constexpr uint32_t GD1_WIDTH = 256;
constexpr uint32_t GD1_HEIGHT = 255;  // 255 rows, not 256

}  // namespace

// A grey image: the dispatcher installs the grey ramp, so the palette out is not written.
HGLOBAL ReadGd1(const char *path, HANDLE fileHandle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD * /*palette*/,
                uint32_t *status) {
    CodecFile file(path, fileHandle);
    *status = file.StartAt(baseOffset);
    if (*status != CODEC_OK) return 0;
    staging->width = GD1_WIDTH;
    staging->height = GD1_HEIGHT;
    staging->bitsPerPixel = 8;
    staging->xResolution = 0;
    staging->yResolution = 0;
    staging->kind = IMAGE_GRAY;
    staging->colorCount = 256;
    staging->paletteState = PALETTE_EMPTY;  // the dispatcher installs the grey ramp
    staging->rowBytes = GD1_WIDTH;
    codecState.lastReadDepth = DEPTH_GRAY8;

    // The header is skipped unread; a seek that fails would take the header
    // for pixels.  A file with less than half of the rows behind it is
    // refused; a shorter one leaves the rows it lacks zero.
    const uint64_t rowsStart = uint64_t(baseOffset) + GD1_HEADER_BYTES;
    if (rowsStart > 0x7FFFFFFFull || FileSeek(file.get(), int32_t(rowsStart), 0) != rowsStart) {
        SetFailureReason("the file could not be positioned behind the GD1 header");
        *status = CODEC_SEEK_FAILED;
        return 0;
    }
    *status = CheckPixelDataHeld(file.get(), rowsStart, uint64_t(GD1_WIDTH) * GD1_HEIGHT);
    if (*status != CODEC_OK) return 0;
    OwnedBlock pixels(AllocateReadPixels(*staging, true, status));
    if (!pixels) return 0;
    {
        LockedBlock<uint8_t> rows(pixels.get());
        if (!rows.ok()) {
            *status = Refuse(CODEC_LOCK_FAILED, "out of memory: the pixel block cannot be locked");
            return 0;
        }
        // Rows are exactly the image's width, so the pixels are one run of
        // bytes; rows past the end of a short file stay zero.
        uint32_t total = GD1_WIDTH * GD1_HEIGHT, done = 0;
        while (done < total) {
            uint32_t got = 0;
            if (!FileReadUpTo(file.get(), rows.get() + done, total - done, &got)) {
                *status = CODEC_SHORT_READ;
                return 0;
            }
            if (got == 0 || got > total - done) break;
            done += got;
        }
    }
    staging->hBits = pixels.get();
    codecState.lastReadFormat = FORMAT_GD1;
    return pixels.Release();
}

HGLOBAL ReadFif(const char * /*path*/, HANDLE /*fileHandle*/, uint32_t /*baseOffset*/, ImageRecord * /*staging*/,
                RGBQUAD * /*palette*/, uint32_t *status) {
    *status = (*status & 0xFFFF0000u) | CODEC_BAD_FORMAT;
    SetFailureReason("FIF files are recognised but cannot be decoded");
    return 0;
}

}  // namespace q9
