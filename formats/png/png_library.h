// What the PNG reader and writer share of libspng: a context whose every
// block comes from the stand-in's memory (so that allocations can fail on
// purpose and none is ever lost, even where libspng itself loses track of
// one), and its input or output through the file-access layer.
#pragma once

#include <spng.h>

#include <cstdint>

#include "q9win.h"

namespace q9 {

// A libspng context for the guard's lifetime; null when it cannot be had.
// One at a time: the blocks libspng still holds when it ends are freed with it.
class PngContext {
public:
    explicit PngContext(int flags);
    ~PngContext();
    PngContext(const PngContext &) = delete;
    PngContext &operator=(const PngContext &) = delete;
    spng_ctx *get() const { return context_; }
    explicit operator bool() const { return context_ != nullptr; }

private:
    spng_ctx *context_;
};

// Whether a block libspng asked for could not be had since the watch began:
// libspng reports every such failure as its own error (or as one of its
// stages failing), which is a matter of memory, not of the file.
class PngMemoryWatch {
public:
    PngMemoryWatch();
    // CODEC_LOCK_FAILED or CODEC_NO_MEMORY after a failure, else CODEC_OK.
    uint32_t Failure() const;

private:
    uint64_t allocations_, locks_;
};

// The file libspng reads from or writes to, from where it stands.  A read
// that fails (rather than meeting the file's end) or a write that comes up
// short is noted, so that the codec can tell it from damage in the file.
struct PngStream {
    HANDLE file = 0;
    bool failed = false;
};
int PngReadStream(spng_ctx *context, void *user, void *destination, size_t length);
int PngWriteStream(spng_ctx *context, void *user, void *source, size_t length);

}  // namespace q9
