// The new image an editing call makes from a source: allocated in the
// source's kind, locked with its pixels for the length of the call, and
// carrying the source's name, resolutions and palette.  It is destroyed
// unless handed over, so every early return is clean.
#pragma once

#include <cstring>

#include "core/image_record.h"
#include "core/scope_guards.h"

namespace q9 {

class DerivedImage {
public:
    enum PaletteRule {
        PALETTE_WHEN_COLOURS,   // copy the palette and its state when the source counts colours
        PALETTE_UNLESS_RGB,     // copy them for every kind but true colour
    };

    DerivedImage(const ImageRecord &source, uint32_t width, uint32_t height, PaletteRule rule)
        : image_(AllocateImage(width, height, source.kind)) {
        if (!image_) return;
        record_ = LockedBlock<ImageRecord>(image_.get());
        if (!record_.ok()) return;
        pixels_ = LockedBlock<uint8_t>(record_->hBits);
        if (!pixels_.ok()) return;
        record_->xResolution = source.xResolution;
        record_->yResolution = source.yResolution;
        std::memcpy(record_->name, source.name, sizeof record_->name);
        bool copy = rule == PALETTE_WHEN_COLOURS ? source.colorCount != 0 : source.kind != IMAGE_RGB;
        if (copy) {
            record_->colorCount = source.colorCount;
            std::memcpy(record_->palette, source.palette, (source.colorCount > 256 ? 256 : source.colorCount) * 4);
            record_->paletteState = source.paletteState;
        }
    }

    bool ok() const { return pixels_.ok(); }
    ImageRecord &record() const { return *record_; }
    uint8_t *pixels() const { return pixels_.get(); }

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
};

}  // namespace q9
