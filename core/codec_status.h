// The statuses a codec, and every internal call that allocates, locks or reads
// on a codec's behalf, reports in.  They sit below the codec contract so that
// the guards and shared helpers of core/ speak them too.
#pragma once

#include <cstdint>

namespace q9 {

enum CodecStatus : uint32_t {
    CODEC_OK = 0,
    CODEC_OPEN_FAILED = 1,      // could not open, or neither a path nor a handle
    CODEC_SEEK_FAILED = 2,      // positioning at the base offset or at a stored position failed
    CODEC_DECODE_FAILED = 3,    // a decoding stage could not start or failed
    CODEC_LOCK_FAILED = 4,      // a block could not be locked
    CODEC_NO_MEMORY = 5,        // a block could not be allocated
    CODEC_NO_PALETTE = 6,       // a palette the header promises is missing
    CODEC_BAD_DATA = 7,         // the body is malformed or truncated
    CODEC_UNSUPPORTED = 8,      // a variant of the format that is not supported
    CODEC_BAD_FORMAT = 9,       // not this format, unsupported depth, kind unfit for the depth, no codec
    CODEC_CREATE_FAILED = 10,   // the output file could not be created
    CODEC_SHORT_READ = 11,      // a header or table could not be read whole
    CODEC_SHORT_WRITE = 12,     // a header could not be written whole
    CODEC_UNKNOWN_FORMAT = 13,  // detection recognised no signature
};

}  // namespace q9
