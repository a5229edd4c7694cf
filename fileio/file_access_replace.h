// Writing a file through its path so that nothing is ever lost, by the
// stand-in's safe-replacement engine (win32/safe_replace.h says what is done
// with each kind of thing found at the path), with the library's buffered
// output and its codec statuses and reasons.
#pragma once

#include <cstdint>
#include <string>

#include "q9win.h"
#include "win32/safe_replace.h"

namespace q9 {

struct PathWrite {
    q9win::Replacement replacement;
    std::string written;  // the new file the image goes to
    HANDLE file = 0;      // open on `written`, its output buffered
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
