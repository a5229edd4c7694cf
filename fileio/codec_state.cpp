// The codec state, the status-to-error mapping and the codec options.
#include <cstring>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "q9img.h"

namespace q9 {

CodecState codecState;

void ExplainMemoryFailure(uint32_t status) {
    // The first reason recorded stands, so a codec's own words are kept.
    if (status == CODEC_NO_MEMORY) SetFailureReason("out of memory: a block for the image could not be allocated");
    if (status == CODEC_LOCK_FAILED) SetFailureReason("out of memory: a block for the image could not be locked");
}

uint32_t PublicErrorFor(uint32_t status) {
    switch (status) {
    case CODEC_OK: return Q9_OK;
    case CODEC_OPEN_FAILED: return Q9_ERROR_OPEN;
    case CODEC_SEEK_FAILED: return Q9_ERROR_SEEK;
    case CODEC_DECODE_FAILED: return Q9_ERROR_FORMAT;
    case CODEC_LOCK_FAILED: return Q9_ERROR_MEMORY;
    case CODEC_NO_MEMORY: return Q9_ERROR_MEMORY;
    case CODEC_NO_PALETTE: return Q9_ERROR_FORMAT;
    case CODEC_BAD_DATA: return Q9_ERROR_FORMAT;
    case CODEC_UNSUPPORTED: return Q9_ERROR_FORMAT;
    case CODEC_BAD_FORMAT: return Q9_ERROR_FORMAT;
    case CODEC_CREATE_FAILED: return Q9_ERROR_OPEN;
    default: return Q9_ERROR_OTHER;
    }
}

}  // namespace q9

using q9::codecState;

extern "C" {

uint32_t Q9API q9_GetLastReadFormat(void) { return (codecState.lastReadFormat << 8) | codecState.lastReadDepth; }

int32_t Q9API q9_SetJPEGOptions(int32_t o1, int32_t o2, int32_t o3, int32_t o4, int32_t o5, int32_t, int32_t, int32_t) {
    // Checked and stored in argument order: a refusal keeps what came before it.
    // The range of each option and what a value outside it returns; 0 keeps
    // an option other than the first as it was.  The fifth is refused as 4.
    struct OptionRange {
        int32_t low, high, refusal;
    };
    // clang-format off
    static constexpr OptionRange RANGES[5] = {
        {1, 99, 1}, {1, 3, 2}, {41, 43, 3}, {21, 22, 4}, {61, 62, 4},
    };
    // clang-format on
    const int32_t given[5] = {o1, o2, o3, o4, o5};
    int32_t *options = codecState.jpegOptions.values;
    for (int i = 0; i < 5; ++i) {
        if (i > 0 && given[i] == 0) continue;
        if (given[i] < RANGES[i].low || given[i] > RANGES[i].high) return RANGES[i].refusal;
        options[i] = given[i];
    }
    options[5] = options[6] = options[7] = 0;
    return 0;
}

int32_t Q9API q9_GetJPEGOptions(int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4, int32_t *p5, int32_t *p6,
                                int32_t *p7, int32_t *p8) {
    int32_t *const targets[8] = {p1, p2, p3, p4, p5, p6, p7, p8};
    for (int i = 0; i < 8; ++i)
        if (targets[i]) *targets[i] = codecState.jpegOptions.values[i];
    return 0;
}

int32_t Q9API q9_SetTIFFOptions(int32_t option, int32_t value) {
    if (option == 2) {
        int32_t previous = codecState.tiffWhiteIsZeroForG4 ? 2 : 1;
        if (value == 1)
            codecState.tiffWhiteIsZeroForG4 = false;
        else if (value != 0)
            codecState.tiffWhiteIsZeroForG4 = true;
        return previous;
    }
    if (option == 3) {
        int32_t previous = codecState.tiffDensityRule;
        codecState.tiffDensityRule = value;
        return previous;
    }
    return 0;
}

int32_t Q9API q9_SetPNGOptions(int32_t level) {
    if (level < 0 || level > 9) return 0;
    const int32_t previous = codecState.pngLevel;
    if (level != 0) codecState.pngLevel = level;
    return previous;
}

int32_t Q9API q9_SetFTTPath(const char *) { return 0; }

uint32_t Q9API q9_ReadMemoryImageFile(uint32_t, uint32_t, uint32_t) { return 0; }

uint32_t Q9API q9_WriteMemoryImageFile(uint32_t, uint32_t, uint32_t) { return 0; }

}  // extern "C"
