/*
 * Turns an image handle into a checked, locked record and, on request, locked pixels. The
 * constructor tests the block, then its size, then locks and checks the fields, and stops at the
 * first fault. A fault is recorded as the failure reason and both locks are dropped.
 */
#include "core/locked_image.h"

#include "core/last_error.h"

namespace q9 {
namespace {

// Bytes of width pixels of the kind, unpadded.
uint64_t PixelRowBytes(uint32_t kind, uint64_t width) {
    // For 10 pixels this gives 30 bytes for IMAGE_RGB, 2 for IMAGE_BW and 10 for other kinds.
    return kind == IMAGE_RGB ? 3 * width : kind == IMAGE_BW ? (width + 7) / 8 : width;
}

// The record may be null for the first faults; only the last three read it, and they arise only
// once it is locked.
void Explain(ImageFault fault, const ImageRecord *record) {
    switch (fault) {
    case IMAGE_SOUND: break;
    case IMAGE_NOT_A_BLOCK: SetFailureReason("not an image: the handle names no memory block"); break;
    case IMAGE_NOT_A_RECORD: SetFailureReason("not an image: the block is smaller than an image record"); break;
    case IMAGE_LOCK_FAILED: SetFailureReason("the image could not be locked"); break;
    case IMAGE_BAD_LAYOUT:
        SetFailureReason("not an image: kind %u with %u bits per pixel and %u colours", unsigned(record->kind),
                         unsigned(record->bitsPerPixel), unsigned(record->colorCount));
        break;
    case IMAGE_BAD_ROWS:
        SetFailureReason("damaged image: rows of %u bytes cannot hold %u pixels", unsigned(record->rowBytes),
                         unsigned(record->width));
        break;
    case IMAGE_NO_PIXELS:
        SetFailureReason("damaged image: its pixel block does not hold %u rows of %u bytes", unsigned(record->height),
                         unsigned(record->rowBytes));
        break;
    }
}

}  // namespace

ImageFault CheckLayout(const ImageRecord &record) {
    uint8_t bitsPerPixel;
    uint32_t colorCount;
    if (!KindLayout(record.kind, &bitsPerPixel, &colorCount) || record.bitsPerPixel != bitsPerPixel ||
        record.colorCount > 256)
        return IMAGE_BAD_LAYOUT;
    return IMAGE_SOUND;
}

ImageFault CheckRecord(const ImageRecord &record) {
    if (ImageFault fault = CheckLayout(record)) return fault;
    // The row size is computed in 64 bits, so a huge width cannot wrap round and pass.
    if (record.rowBytes < PixelRowBytes(record.kind, record.width)) return IMAGE_BAD_ROWS;
    if (!record.hBits || GlobalFlags(record.hBits) == GMEM_INVALID_HANDLE) return IMAGE_NO_PIXELS;
    // A larger block passes, as the spare bytes after the last row need. The 64-bit product keeps
    // rowBytes x height from wrapping to a small number.
    if (uint64_t(GlobalSize(record.hBits)) < uint64_t(record.rowBytes) * record.height) return IMAGE_NO_PIXELS;
    return IMAGE_SOUND;
}

LockedImage::LockedImage(ImageHandle image, Access access) {
    // The block's size is known before anything is read from it.
    if (!image || GlobalFlags(image) == GMEM_INVALID_HANDLE) {
        fault_ = IMAGE_NOT_A_BLOCK;
    } else if (GlobalSize(image) < sizeof(ImageRecord)) {
        fault_ = IMAGE_NOT_A_RECORD;
    } else {
        record_ = LockedBlock<ImageRecord>(image);
        if (!record_.ok())
            fault_ = IMAGE_LOCK_FAILED;
        else
            fault_ = access == RECORD_LAYOUT ? CheckLayout(*record_) : CheckRecord(*record_);
        // A record that names itself as its pixels would write over its own fields.
        if (fault_ == IMAGE_SOUND && access != RECORD_LAYOUT && record_->hBits == image) fault_ = IMAGE_NO_PIXELS;
    }
    // fault_ must already be settled here, because LockPixels refuses unless ok() holds.
    if (fault_ == IMAGE_SOUND && access == RECORD_AND_PIXELS && !LockPixels()) fault_ = IMAGE_LOCK_FAILED;
    if (fault_ != IMAGE_SOUND) {
        // Explain comes before Unlock because its messages read fields of the locked record.
        Explain(fault_, record_.get());
        Unlock();
    }
}

bool LockedImage::LockPixels() {
    if (!ok()) return false;
    if (!pixels_.ok()) pixels_ = LockedBlock<uint8_t>(record_->hBits);
    return pixels_.ok();
}

void LockedImage::Unlock() {
    pixels_.Unlock();
    record_.Unlock();
}

}  // namespace q9
