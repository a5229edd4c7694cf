#include "fileio/file_access_replace.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"

namespace q9 {
namespace {

std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The system's words for an error, as the rest of a reason: "no space left on device".
std::string Words(int error) {
    std::string words = std::strerror(error != 0 ? error : EIO);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

// Copies from's bytes from position start to its end into to, at to's
// current position, in large pieces: CODEC_OK, CODEC_SHORT_READ or
// CODEC_SHORT_WRITE (or CODEC_NO_MEMORY for the piece).
uint32_t CopyFrom(HANDLE from, uint32_t start, HANDLE to) {
    if (SetFilePointer(from, LONG(start), nullptr, FILE_BEGIN) != start) return CODEC_SHORT_READ;
    ScratchBlock<uint8_t> piece(FILE_WRITE_PIECE_BYTES);
    if (!piece.ok()) return CODEC_NO_MEMORY;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, piece.get(), FILE_WRITE_PIECE_BYTES, &got, nullptr)) return CODEC_SHORT_READ;
        if (got == 0) return CODEC_OK;
        DWORD put = 0;
        errno = 0;
        if (!WriteFile(to, piece.get(), got, &put, nullptr) || put != got) {
            SetFailureReason("cannot write: %s", Words(errno != 0 ? errno : ENOSPC).c_str());
            return CODEC_SHORT_WRITE;
        }
    }
}

uint32_t RefuseTarget(const char *why) {
    SetFailureReason("%s", why);
    return CODEC_CREATE_FAILED;
}

// Writes the finished image into the device or FIFO at the path.
uint32_t WriteToDevice(const PathWrite &write) {
    HANDLE device =
        CreateFileA(write.path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (device == INVALID_HANDLE_VALUE) {
        if (errno == ENXIO)
            SetFailureReason("a FIFO that nobody reads");
        else
            SetFailureReason("cannot open: %s", Words(errno).c_str());
        return CODEC_CREATE_FAILED;
    }
    uint32_t status = CODEC_OK;
    errno = 0;
    HANDLE image = CreateFileA(write.written.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (GetFileType(device) == FILE_TYPE_DISK) {
        // The name was given to a regular file meanwhile: that one is not ours to overwrite.
        status = RefuseTarget("changed while the image was written; it is left as it is");
    } else if (image == INVALID_HANDLE_VALUE) {
        SetFailureReason("cannot read the image back: %s", Words(errno).c_str());
        status = CODEC_SHORT_WRITE;
    } else if ((write.offset > 0 && SetFilePointer(device, LONG(write.offset), nullptr, FILE_BEGIN) != write.offset) ||
               CopyFrom(image, write.offset, device) != CODEC_OK || !FlushFileBuffers(device)) {
        SetFailureReason("cannot write: %s", Words(errno != 0 ? errno : ENOSPC).c_str());
        status = CODEC_SHORT_WRITE;
    }
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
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
uint32_t PutInPlace(const PathWrite &write) {
    if (write.target == TARGET_DEVICE) return WriteToDevice(write);
    bool asNew = write.target == TARGET_NEW_FILE;
    for (int attempt = 0; attempt < PUT_ATTEMPTS; ++attempt) {
        if (asNew) {
            if (MoveFileExA(write.written.c_str(), write.path.c_str(), 0)) return CODEC_OK;
            if (errno != EEXIST) {
                SetFailureReason("cannot give the new file its name: %s", Words(errno).c_str());
                return CODEC_CREATE_FAILED;
            }
            asNew = false;
            continue;
        }
        if (ReplaceFileA(write.path.c_str(), write.written.c_str(), nullptr, 0, nullptr, nullptr)) return CODEC_OK;
        if (!write.keptContents && errno == ENOENT) {
            asNew = true;  // gone meanwhile: the name is free again
            continue;
        }
        if (!write.keptContents && errno == EAGAIN) continue;  // replaced meanwhile
        switch (errno) {
        case EPERM: return RefuseTarget("belongs to another user: it cannot be replaced keeping its owner");
        case EACCES: return RefuseTarget("may not be written");
        case ELOOP:
        case EISDIR:
        case EINVAL:
        case ENOENT:
        case EAGAIN: return RefuseTarget("changed while the image was written; it is left as it is");
        default: SetFailureReason("cannot replace: %s", Words(errno).c_str()); return CODEC_CREATE_FAILED;
        }
    }
    return RefuseTarget("changed while the image was written; it is left as it is");
}

}  // namespace

uint32_t BeginPathWrite(const char *path, bool keepContents, uint32_t offset, PathWrite *write) {
    *write = PathWrite{};
    write->path = path;
    write->offset = offset;
    std::string folder = FolderOf(write->path);
    std::string prefix = "." + NameOf(write->path) + ".";
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        write->target = TARGET_NEW_FILE;
        keepContents = false;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return RefuseTarget("a symbolic link: it is neither followed nor replaced");
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return RefuseTarget("a folder, not a file");
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        write->target = TARGET_DEVICE;
        keepContents = false;
        char temporary[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temporary, temporary);
        if (length == 0 || length >= sizeof temporary) return RefuseTarget("no temporary folder to make the image in");
        folder = temporary;
        prefix = "q9img-";
    } else {
        write->target = TARGET_REPLACED_FILE;
    }

    char name[MAX_PATH];
    if (!GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, name)) {
        SetFailureReason("cannot create: %s", Words(errno).c_str());
        return CODEC_CREATE_FAILED;
    }
    write->written = name;
    write->file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (write->file == INVALID_HANDLE_VALUE) {
        write->file = 0;
        SetFailureReason("cannot create: %s", Words(errno).c_str());
        DeleteFileA(name);
        return CODEC_CREATE_FAILED;
    }
    write->keptContents = keepContents;
    if (keepContents) {
        HANDLE old =
            CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
        uint32_t copied = old != INVALID_HANDLE_VALUE ? CopyFrom(old, 0, write->file) : CODEC_OPEN_FAILED;
        if (copied != CODEC_OK) SetFailureReason("cannot copy the file: %s", Words(errno).c_str());
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
        if (copied != CODEC_OK) {
            CloseHandle(write->file);
            write->file = 0;
            DeleteFileA(name);
            return copied == CODEC_SHORT_READ ? CODEC_OPEN_FAILED : copied;
        }
    }
    write->failuresBefore = FileWriteFailures();
    FileBufferWrites(write->file);
    return CODEC_OK;
}

uint32_t FinishPathWrite(PathWrite *write, uint32_t status) {
    if (status == CODEC_OK) {
        errno = 0;
        if (!FileStopBuffering(write->file) || !FlushFileBuffers(write->file)) {
            SetFailureReason("cannot write: %s", Words(errno != 0 ? errno : ENOSPC).c_str());
            status = CODEC_SHORT_WRITE;
        }
    } else {
        FileDropBuffered(write->file);
    }
    // Bytes that a writer took for written but that never reached the file.
    if (FileWriteFailures() != write->failuresBefore && (status == CODEC_OK || status == CODEC_SEEK_FAILED))
        status = CODEC_SHORT_WRITE;
    CloseHandle(write->file);
    write->file = 0;
    if (status == CODEC_OK) status = PutInPlace(*write);
    // Once in place the new file has no name of its own left (a device's copy still has).
    if (status != CODEC_OK || write->target == TARGET_DEVICE) DeleteFileA(write->written.c_str());
    return status;
}

}  // namespace q9
