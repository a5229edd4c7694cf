// One way to reach an image handed to the library: its record, and on request
// its pixel block, locked for a scope and checked before anything is read or
// written through them, and unlocked on every way out.
//
// A handle is only a movable block: a freed or forged handle, a block of a
// few bytes or a packed DIB would otherwise be read and written as a record,
// and a record whose rows do not fit its pixel block would take every
// conversion and edit past the end of that block.
#pragma once

#include <cstdint>

#include "core/image_record.h"
#include "core/scope_guards.h"

namespace q9 {

// Why a handle does not lead to an image the library can work on.
enum ImageFault : uint32_t {
    IMAGE_SOUND = 0,
    IMAGE_NOT_A_BLOCK,   // null, freed, stale or forged handle
    IMAGE_NOT_A_RECORD,  // a block smaller than a record
    IMAGE_LOCK_FAILED,   // the record or its pixel block could not be locked
    IMAGE_BAD_LAYOUT,    // an unknown kind, bits per pixel not the kind's, more than 256 colours
    IMAGE_BAD_ROWS,      // rowBytes shorter than a row of width pixels, or 0 for a non-empty row
    IMAGE_NO_PIXELS,     // no pixel block, or one smaller than rowBytes x height
};

// Checks a record's fields against each other and against its pixel block
// (not the block that holds the record).  An image 0 pixels wide may have
// rowBytes 0: no pixel of it is ever addressed.
ImageFault CheckRecord(const ImageRecord &record);
// Only the fields that make a block an image record: kind, bits, colours.
ImageFault CheckLayout(const ImageRecord &record);

class LockedImage {
public:
    enum Access {
        RECORD_LAYOUT,      // an image record, whatever its rows: enough to free it
        RECORD,             // a sound image, its record locked
        RECORD_AND_PIXELS,  // a sound image, its record and pixel block locked
    };

    // Locks and checks the record of image (and locks its pixel block when
    // asked); ok() only when all of it succeeded.  A refused handle is never
    // read beyond its own block.
    explicit LockedImage(ImageHandle image, Access access = RECORD);
    LockedImage(const LockedImage &) = delete;
    LockedImage &operator=(const LockedImage &) = delete;

    // A sound record, still locked.
    bool ok() const { return fault_ == IMAGE_SOUND && record_.ok(); }
    ImageFault fault() const { return fault_; }
    ImageRecord *get() const { return record_.get(); }  // null unless ok()
    ImageRecord *operator->() const { return get(); }
    ImageRecord &operator*() const { return *get(); }

    // Locks the pixel block for the rest of the scope (once); false when it
    // cannot be locked, and then the record stays usable.
    bool LockPixels();
    uint8_t *pixels() const { return pixels_.get(); }
    uint8_t *Row(uint32_t y) const { return pixels_.get() + uint64_t(y) * record_->rowBytes; }

    // The pixels first, then the record: the guard is done with.
    void Unlock();

private:
    LockedBlock<ImageRecord> record_;
    LockedBlock<uint8_t> pixels_;
    ImageFault fault_ = IMAGE_NOT_A_BLOCK;
};

}  // namespace q9
