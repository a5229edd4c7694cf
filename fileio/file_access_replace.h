// Writing a file through its path so that nothing is ever lost: the image
// goes to a new file of its own and takes the path's place only when it is
// whole, and a failure leaves what was there as it was.
//
// What is at the path decides how:
// - nothing: a new file beside it (in the same folder), given the name at the
//   end.  A regular file that took the name meanwhile (another writer's) is
//   replaced as one found there would be, so that of several writers of one
//   name the last complete file stands; anything else there is left as it is;
// - a regular file: a new file beside it, which takes the old one's owner,
//   group and mode and then its place.  Other names of the old file (hard
//   links) keep the old contents.  A file whose owner cannot be kept (one of
//   another user, for a user who is not root), or that the caller may not
//   write, is not replaced;
// - a device, a FIFO or a socket: never replaced, but written directly once
//   the image is whole (in a file of the temporary folder until then), so
//   that a failing write leaves no half image in it;
// - a symbolic link: not followed and not replaced: the write is refused
//   (a link planted where a file is expected must not redirect it);
// - a folder: refused.
#pragma once

#include <cstdint>
#include <string>

#include "q9win.h"

namespace q9 {

enum PathWriteTarget : uint32_t {
    TARGET_NEW_FILE = 0,
    TARGET_REPLACED_FILE = 1,
    TARGET_DEVICE = 2,
};

struct PathWrite {
    std::string path;     // the caller's name
    std::string written;  // the new file the image goes to
    HANDLE file = 0;      // open on `written`, its output buffered
    uint32_t target = TARGET_NEW_FILE;
    uint32_t offset = 0;        // where the image starts (a device is written from there on)
    bool keptContents = false;  // begun as a copy of the old file: only that one is replaced
    uint32_t failuresBefore = 0;
};

// Looks at what is at path, makes the new file and opens it.  keepContents
// starts the new file as a copy of the old one (an image written at an
// offset inside a file leaves the rest of it as it was).  CODEC_OK, or
// CODEC_CREATE_FAILED / CODEC_OPEN_FAILED with nothing left behind.
uint32_t BeginPathWrite(const char *path, bool keepContents, uint32_t offset, PathWrite *write);

// Ends the write with the writer's status: on success the new file is
// written out, synced and put in place; on any failure (the writer's or its
// own) it is removed.  Returns the final status.
uint32_t FinishPathWrite(PathWrite *write, uint32_t status);

}  // namespace q9
