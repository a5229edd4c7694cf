// Appending a page to a multi-page file in place (DCX, TIFF), safely: the
// whole file is locked for the append, so that appends from several
// processes follow one another and each finds the file as the last one left
// it; a failed append cuts the file back to what it was; a file that does
// not exist yet is made whole under a name of its own and only then given
// the path.
//
// A container links a new page in by four bytes at a place of its own (a
// DCX table entry, the next-directory offset of a TIFF file's last
// directory), which hold zero until then.
#pragma once

#include <cstdint>

#include "q9win.h"

namespace q9 {

struct PageAppender {
    // The bytes a new file starts with, before its first page.
    const uint8_t *emptyFile;
    uint32_t emptyFileBytes;
    // Reads the locked file: the index the new page gets and where the four
    // bytes that link it in sit.  A codec status.
    uint32_t (*survey)(void *context, HANDLE file, uint32_t *pageIndex, uint32_t *linkAt);
    // Writes the page at `end` (the file's length), and the four bytes that
    // link it in.  A codec status.
    uint32_t (*writePage)(void *context, HANDLE file, uint32_t end, uint8_t link[4]);
    void *context;
    const char *words;  // the format in reasons ("DCX")
};

// Appends through a caller's handle (where the file stands as it is) or at
// path (opened for reading and writing, never through a link, and only a
// regular file; made when missing).  *pageIndex gets the new page's index
// on success.  A codec status.
uint32_t AppendPage(const PageAppender &appender, const char *path, HANDLE callerFile, uint32_t *pageIndex);

}  // namespace q9
