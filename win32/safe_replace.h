// The safe-replacement engine: writing a file through its path so that
// nothing is ever lost.  The output goes to a new file of its own and takes
// the path's place only when it is whole; a failure leaves what was there as
// it was.  Header-only, on the stand-in's own file calls, so that the image
// library's path writes and the printer's jobs run the one protocol without
// either linking the other.
//
// What is at the path decides how:
// - nothing: a new file beside it (in the same folder, a name nobody can
//   guess or take first), given the name at the end.  A regular file that
//   took the name meanwhile (another writer's) is replaced as one found there
//   would be, so that of several writers of one name the last complete file
//   stands; anything else there is left as it is;
// - a regular file: a new file beside it, which takes the old one's owner,
//   group and mode and then its place.  Other names of the old file (hard
//   links) keep the old contents.  A file whose owner cannot be kept (one of
//   another user, for a user who is not root), or that the caller may not
//   write, is not replaced;
// - a device, a FIFO or a socket: never replaced, but written directly once
//   the output is whole (in a file of the temporary folder until then), so
//   that a failing write leaves no half output in it;
// - a symbolic link: not followed and not replaced: the write is refused
//   (a link planted where a file is expected must not redirect it);
// - a folder: refused.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "q9win.h"

namespace q9win {

enum ReplaceTarget : uint32_t {
    REPLACE_NEW_FILE = 0,
    REPLACE_EXISTING_FILE = 1,
    REPLACE_DEVICE = 2,
};

// How a step of a replacement ended.
enum ReplaceStatus : uint32_t {
    REPLACE_OK = 0,
    REPLACE_REFUSED,       // what is at the path is not to be replaced, or no new file could be made there
    REPLACE_READ_FAILED,   // the old contents to keep could not be read
    REPLACE_WRITE_FAILED,  // bytes did not reach the new file or the device
    REPLACE_NO_MEMORY,     // no block to copy through
};

struct Replacement {
    std::string path;     // the caller's name
    std::string written;  // the new file the output goes to
    HANDLE file = 0;      // open for writing on `written` between Begin and Finish
    ReplaceTarget target = REPLACE_NEW_FILE;
    uint32_t offset = 0;        // where the output starts (a device is written from there on)
    bool keptContents = false;  // begun as a copy of the old file: only that one is replaced
    std::string reason;         // the first failure's words, to follow the path's name
};

// The bytes a copy moves at a time.
constexpr uint32_t REPLACE_PIECE_BYTES = 256 * 1024;

namespace replace_detail {

inline std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

inline std::string NameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system's words for an error, as the rest of a reason: "no space left on device".
inline std::string Words(int error) {
    std::string words = std::strerror(error != 0 ? error : EIO);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

// The first reason of a replacement stands.
inline void Say(Replacement *r, const std::string &words) {
    if (r->reason.empty()) r->reason = words;
}

inline ReplaceStatus Refuse(Replacement *r, const char *why) {
    Say(r, why);
    return REPLACE_REFUSED;
}

// Copies from's bytes from position start to its end into to, at to's
// current position, through a block of the stand-in's memory.
inline ReplaceStatus CopyFrom(HANDLE from, uint32_t start, HANDLE to, Replacement *r) {
    if (SetFilePointer(from, LONG(start), nullptr, FILE_BEGIN) != start) return REPLACE_READ_FAILED;
    HGLOBAL block = GlobalAlloc(GHND, REPLACE_PIECE_BYTES);
    void *piece = block ? GlobalLock(block) : nullptr;
    if (!piece) {
        if (block) GlobalFree(block);
        return REPLACE_NO_MEMORY;
    }
    ReplaceStatus status = REPLACE_OK;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, piece, REPLACE_PIECE_BYTES, &got, nullptr)) {
            status = REPLACE_READ_FAILED;
            break;
        }
        if (got == 0) break;
        DWORD put = 0;
        errno = 0;
        if (!WriteFile(to, piece, got, &put, nullptr) || put != got) {
            Say(r, "cannot write: " + Words(errno != 0 ? errno : ENOSPC));
            status = REPLACE_WRITE_FAILED;
            break;
        }
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return status;
}

// Writes the finished output into the device or FIFO at the path.
inline ReplaceStatus WriteToDevice(Replacement *r) {
    HANDLE device =
        CreateFileA(r->path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (device == INVALID_HANDLE_VALUE) {
        if (errno == ENXIO)
            Say(r, "a FIFO that nobody reads");
        else
            Say(r, "cannot open: " + Words(errno));
        return REPLACE_REFUSED;
    }
    ReplaceStatus status = REPLACE_OK;
    errno = 0;
    HANDLE output = CreateFileA(r->written.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (GetFileType(device) == FILE_TYPE_DISK) {
        // The name was given to a regular file meanwhile: that one is not ours to overwrite.
        status = Refuse(r, "changed while the image was written; it is left as it is");
    } else if (output == INVALID_HANDLE_VALUE) {
        Say(r, "cannot read the image back: " + Words(errno));
        status = REPLACE_WRITE_FAILED;
    } else if ((r->offset > 0 && SetFilePointer(device, LONG(r->offset), nullptr, FILE_BEGIN) != r->offset) ||
               CopyFrom(output, r->offset, device, r) != REPLACE_OK || !FlushFileBuffers(device)) {
        Say(r, "cannot write: " + Words(errno != 0 ? errno : ENOSPC));
        status = REPLACE_WRITE_FAILED;
    }
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    CloseHandle(device);
    return status;
}

// How often the finished file tries again to take the path's name while
// other writers keep putting their own files there.
constexpr int PUT_ATTEMPTS = 64;

// Gives the finished file the path's name.  Other writers may put their own
// files there meanwhile (several runs writing one name at once): a regular
// file that took the name, or took the place of the one found at the start,
// is replaced in turn as that one would have been (keeping its owner, group
// and mode, and only when they can be kept), so that the last complete file
// stands.  A write that began from the old contents replaces only the file
// it copied.  Anything else at the name is left as it is.
inline ReplaceStatus PutInPlace(Replacement *r) {
    if (r->target == REPLACE_DEVICE) return WriteToDevice(r);
    bool asNew = r->target == REPLACE_NEW_FILE;
    for (int attempt = 0; attempt < PUT_ATTEMPTS; ++attempt) {
        if (asNew) {
            if (MoveFileExA(r->written.c_str(), r->path.c_str(), 0)) return REPLACE_OK;
            if (errno != EEXIST) {
                Say(r, "cannot give the new file its name: " + Words(errno));
                return REPLACE_REFUSED;
            }
            asNew = false;
            continue;
        }
        if (ReplaceFileA(r->path.c_str(), r->written.c_str(), nullptr, 0, nullptr, nullptr)) return REPLACE_OK;
        if (!r->keptContents && errno == ENOENT) {
            asNew = true;  // gone meanwhile: the name is free again
            continue;
        }
        if (!r->keptContents && errno == EAGAIN) continue;  // replaced meanwhile
        switch (errno) {
        case EPERM: return Refuse(r, "belongs to another user: it cannot be replaced keeping its owner");
        case EACCES: return Refuse(r, "may not be written");
        case ELOOP:
        case EISDIR:
        case EINVAL:
        case ENOENT:
        case EAGAIN: return Refuse(r, "changed while the image was written; it is left as it is");
        default: Say(r, "cannot replace: " + Words(errno)); return REPLACE_REFUSED;
        }
    }
    return Refuse(r, "changed while the image was written; it is left as it is");
}

}  // namespace replace_detail

// Looks at what is at path, makes the new file and opens it for writing.
// keepContents starts the new file as a copy of the old one (output written
// at an offset inside a file leaves the rest of it as it was).  On failure
// nothing is left behind.
inline ReplaceStatus BeginReplacement(const char *path, bool keepContents, uint32_t offset, Replacement *r) {
    using namespace replace_detail;
    *r = Replacement{};
    r->path = path;
    r->offset = offset;
    std::string folder = FolderOf(r->path);
    std::string prefix = "." + NameOf(r->path) + ".";
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        r->target = REPLACE_NEW_FILE;
        keepContents = false;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Refuse(r, "a symbolic link: it is neither followed nor replaced");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Refuse(r, "a folder, not a file");
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        r->target = REPLACE_DEVICE;
        keepContents = false;
        char temporary[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temporary, temporary);
        if (length == 0 || length >= sizeof temporary) return Refuse(r, "no temporary folder to make the image in");
        folder = temporary;
        prefix = "q9img-";
    } else {
        r->target = REPLACE_EXISTING_FILE;
    }

    char name[MAX_PATH];
    if (!GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, name)) {
        Say(r, "cannot create: " + Words(errno));
        return REPLACE_REFUSED;
    }
    r->written = name;
    r->file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (r->file == INVALID_HANDLE_VALUE) {
        r->file = 0;
        Say(r, "cannot create: " + Words(errno));
        DeleteFileA(name);
        return REPLACE_REFUSED;
    }
    r->keptContents = keepContents;
    if (keepContents) {
        HANDLE old =
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
        ReplaceStatus copied = old != INVALID_HANDLE_VALUE ? CopyFrom(old, 0, r->file, r) : REPLACE_READ_FAILED;
        if (copied != REPLACE_OK) Say(r, "cannot copy the file: " + Words(errno));
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
        if (copied != REPLACE_OK) {
            CloseHandle(r->file);
            r->file = 0;
            DeleteFileA(name);
            return copied;
        }
    }
    return REPLACE_OK;
}

// Ends the replacement: when `whole` (the caller wrote everything) the new
// file is synced, closed and put in place; otherwise, or when that fails, it
// is removed and the path is as it was.
inline ReplaceStatus FinishReplacement(Replacement *r, bool whole) {
    using namespace replace_detail;
    ReplaceStatus status = whole ? REPLACE_OK : REPLACE_WRITE_FAILED;
    if (whole) {
        errno = 0;
        if (!FlushFileBuffers(r->file)) {
            Say(r, "cannot write: " + Words(errno != 0 ? errno : ENOSPC));
            status = REPLACE_WRITE_FAILED;
        }
    }
    CloseHandle(r->file);
    r->file = 0;
    if (status == REPLACE_OK) status = PutInPlace(r);
    // Once in place the new file has no name of its own left (a device's copy still has).
    if (status != REPLACE_OK || r->target == REPLACE_DEVICE) DeleteFileA(r->written.c_str());
    return status;
}

}  // namespace q9win
