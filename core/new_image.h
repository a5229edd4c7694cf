// The one way the library makes a new image from a source: allocated at the
// size and kind asked, locked for the length of the call, and carrying what
// the caller names of the source (its name, its resolutions, its palette).
// It is destroyed unless handed over, so every early return is clean.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/image_record.h"
#include "core/scope_guards.h"

namespace q9 {

// What a new image takes from its source; or-ed together.
enum NewImageCopy : uint32_t {
    COPY_NOTHING = 0,
    COPY_NAME = 1u << 0,
    COPY_RESOLUTIONS = 1u << 1,
    COPY_PALETTE = 1u << 2,  // the colour count, the palette and its state
};

class NewImage {
public:
    enum Lock {
        RECORD,             // the record only: the pixels are locked later, or by someone else
        RECORD_AND_PIXELS,  // the record and the pixel block
    };

    NewImage(const ImageRecord &source, uint32_t width, uint32_t height, uint32_t kind, uint32_t copy,
             Lock lock = RECORD_AND_PIXELS)
        : image_(AllocateImage(width, height, kind)) {
        if (!image_) return;
        record_ = LockedBlock<ImageRecord>(image_.get());
        if (!record_.ok()) return;
        if (lock == RECORD_AND_PIXELS) {
            pixels_ = LockedBlock<uint8_t>(record_->hBits);
            if (!pixels_.ok()) return;
        }
        ok_ = true;
        if (copy & COPY_NAME) std::memcpy(record_->name, source.name, sizeof record_->name);
        if (copy & COPY_RESOLUTIONS) {
            record_->xResolution = source.xResolution;
            record_->yResolution = source.yResolution;
        }
        if (copy & COPY_PALETTE) {
            record_->colorCount = source.colorCount;
            std::memcpy(record_->palette, source.palette, (source.colorCount > 256 ? 256 : source.colorCount) * 4);
            record_->paletteState = source.paletteState;
        }
    }
    NewImage(const NewImage &) = delete;
    NewImage &operator=(const NewImage &) = delete;

    // The record, and the pixels when they were asked for, are locked.
    bool ok() const { return ok_; }
    ImageRecord &record() const { return *record_; }
    ImageRecord *operator->() const { return record_.get(); }
    uint8_t *pixels() const { return pixels_.get(); }
    uint8_t *Row(uint32_t y) const { return pixels_.get() + uint64_t(y) * record_->rowBytes; }

    // Unlocks the image and hands it to the caller.
    ImageHandle Release() {
        pixels_.Unlock();
        record_.Unlock();
        return image_.Release();
    }

private:
    OwnedImage image_;  // destroyed last, after both locks are gone
    LockedBlock<ImageRecord> record_;
    LockedBlock<uint8_t> pixels_;
    bool ok_ = false;
};

}  // namespace q9
