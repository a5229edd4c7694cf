/*
 * Turns sizes claimed by a file's headers into a yes or no before memory is spent on them. The
 * pixel limit is looked up afresh for each check, and the allocation applies it first, so a reader
 * allocating here cannot skip it. Whether the file holds enough data is a separate question, which
 * the reader must ask itself.
 */
#include "fileio/read_limits.h"

#include <cstdlib>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"

namespace q9 {

uint64_t MaxImagePixels() {
    const char *setting = std::getenv("Q9_MAX_PIXELS");
    // strtoull would accept leading blanks and a minus sign, turning "-1" into a huge limit, so
    // the first character must be a digit.
    if (!setting || *setting < '0' || *setting > '9') return DEFAULT_MAX_PIXELS;
    char *end = nullptr;
    unsigned long long value = std::strtoull(setting, &end, 10);
    if (*end != '\0' || value == 0) return DEFAULT_MAX_PIXELS;
    return uint64_t(value);
}

bool WithinPixelLimit(uint64_t width, uint64_t height) {
    const uint64_t limit = MaxImagePixels();
    // width and height come from 32-bit fields: their product cannot wrap.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || width * height > limit) {
        SetFailureReason(
            "over the limits: %llu x %llu pixels is more than the %llu one image may have; "
            "Q9_MAX_PIXELS or --max-pixels raise the limit",
            static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
            static_cast<unsigned long long>(limit));
        return false;
    }
    return true;
}

HGLOBAL AllocateReadPixels(const ImageRecord &staging, bool zeroed, uint32_t *status) {
    if (!WithinPixelLimit(staging.width, staging.height)) {
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    const uint64_t bytes = PixelBufferBytes(staging.rowBytes, staging.height);
    // A computed size of 0 is never passed to GlobalAlloc; it ends as CODEC_NO_MEMORY.
    HGLOBAL block = bytes == 0 ? 0 : GlobalAlloc(zeroed ? GHND : GMEM_MOVEABLE, size_t(bytes));
    if (!block) {
        SetFailureReason("out of memory: no pixel block of %llu bytes", static_cast<unsigned long long>(bytes));
        *status = CODEC_NO_MEMORY;
    }
    return block;
}

uint32_t CheckPixelDataHeld(HANDLE file, uint64_t firstByte, uint64_t declaredBytes) {
    const uint32_t here = FileSeek(file, 0, FILE_CURRENT);
    if (here == 0xFFFFFFFFu) return CODEC_SEEK_FAILED;
    const uint32_t end = FileSeek(file, 0, FILE_END);
    LONG high = 0;  // positions past 2 GB too
    // Passing high makes the low half count as unsigned; without it a position past 2 GB would be
    // a negative distance. The move back comes first in the condition, so it happens even when
    // finding the end failed.
    if (SetFilePointer(file, LONG(here), &high, FILE_BEGIN) != here || end == 0xFFFFFFFFu) {
        SetFailureReason("cannot position the file");
        return CODEC_SEEK_FAILED;
    }
    // Data starting at or past the end counts as 0 held, where the subtraction would wrap.
    const uint64_t held = end > firstByte ? end - firstByte : 0;
    // Half is rounded up without doubling held: 5 declared bytes need 5 - 2 = 3.
    if (held >= declaredBytes - declaredBytes / 2) return CODEC_OK;
    SetFailureReason("damaged: the file holds %llu of the %llu bytes of pixel data it declares",
                     static_cast<unsigned long long>(held), static_cast<unsigned long long>(declaredBytes));
    return CODEC_BAD_DATA;
}

}  // namespace q9
