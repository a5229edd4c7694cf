// Putting a printer's output at its port whole, with the stand-in's own
// safe-write calls: the job is written to a new file of a name nobody can
// guess or take first, and only a complete file takes the port's place (or,
// for a device, is copied into it).
#include <cerrno>
#include <cstring>
#include <vector>

#include "printer_internal.h"

namespace q9win {
namespace {

std::string SystemWords() { return errno ? std::strerror(errno) : "the operation failed"; }

// The folder part ("." for a bare name) and the name part of a path.
void SplitPath(const std::string &path, std::string *folder, std::string *name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

// Copies the finished file into the device at `device`, which is opened as
// it stands (a link there is not followed) and must still be no regular file.
bool CopyIntoDevice(const std::string &finished, const std::string &device, std::string *reason) {
    HANDLE from =
        CreateFileA(finished.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (from == INVALID_HANDLE_VALUE) {
        *reason = "cannot read the finished output back: " + SystemWords();
        return false;
    }
    HANDLE to = CreateFileA(device.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    bool ok = to != INVALID_HANDLE_VALUE;
    if (!ok) *reason = errno == ENXIO ? "a FIFO that nobody reads" : "cannot open the device: " + SystemWords();
    if (ok && GetFileType(to) == FILE_TYPE_DISK) {
        *reason = "changed into a file while the job was written; it is left as it is";
        ok = false;
    }
    std::vector<uint8_t> piece(size_t(1) << 16);
    while (ok) {
        DWORD got = 0, put = 0;
        if (!ReadFile(from, piece.data(), DWORD(piece.size()), &got, nullptr)) {
            *reason = "cannot read the finished output back: " + SystemWords();
            ok = false;
        } else if (got == 0) {
            break;
        } else if (!WriteFile(to, piece.data(), got, &put, nullptr) || put != got) {
            *reason = "cannot write to the device: " + SystemWords();
            ok = false;
        }
    }
    if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
    CloseHandle(from);
    return ok;
}

// How often the finished file tries again to take the port's name while
// other jobs keep putting their own files there.
constexpr int PUT_ATTEMPTS = 64;

// Gives the finished file the port's name.  A replaced file's owner, group
// and mode go to the new one first; one whose owner cannot be kept is not
// replaced.  Other jobs may put their files at the name meanwhile (several
// runs printing to one port at once): a regular file that took the name, or
// took the place of the one found at the start, is replaced in turn, so that
// the last complete file stands.  Anything else there is left as it is.
bool PutInPlace(const char *made, const std::string &path, bool exists, std::string *reason) {
    bool asNew = !exists;
    for (int attempt = 0; attempt < PUT_ATTEMPTS; ++attempt) {
        errno = 0;
        if (asNew) {
            if (MoveFileExA(made, path.c_str(), 0)) return true;
            if (errno != EEXIST) {
                *reason = "cannot be made: " + SystemWords();
                return false;
            }
            asNew = false;
            continue;
        }
        if (ReplaceFileA(path.c_str(), made, nullptr, 0, nullptr, nullptr)) return true;
        if (errno == ENOENT) {
            asNew = true;  // gone meanwhile: the name is free again
            continue;
        }
        if (errno != EAGAIN) {
            *reason = "cannot be replaced: " + SystemWords();
            return false;
        }
    }
    *reason = "cannot be replaced: other jobs keep changing it";
    return false;
}

}  // namespace

bool ReplaceFile(const std::string &path, const std::function<bool(HANDLE file, std::string *reason)> &write,
                 std::string *reason) {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty() || name == "." || name == "..") {
        *reason = "the port names a folder";
        return false;
    }
    // A link is neither followed nor replaced, a folder is not ours to
    // replace, and a device is written into, never renamed over.
    DWORD attributes = GetFileAttributesA(path.c_str());
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *reason = "is a symbolic link: neither it nor the file it names is changed";
        return false;
    }
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = "is a folder";
        return false;
    }
    bool device = exists && (attributes & FILE_ATTRIBUTE_DEVICE);

    // The new file goes beside the port, so that it takes the port's place by
    // a rename; for a device it waits in the temporary folder.
    std::string newFolder = folder;
    if (device) {
        char temporary[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temporary, temporary);
        if (length == 0 || length >= sizeof temporary) {
            *reason = "no temporary folder to make the output in";
            return false;
        }
        newFolder = temporary;
    }
    char made[MAX_PATH];
    std::string prefix = "." + name.substr(0, 64) + ".";
    if (!GetTempFileNameA(newFolder.c_str(), prefix.c_str(), 0, made)) {
        *reason = "cannot make a new file in " + newFolder + ": " + SystemWords();
        return false;
    }
    const std::string finished = made;
    HANDLE file = CreateFileA(made, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (!ok) *reason = "cannot open the new file: " + SystemWords();
    if (ok) ok = write(file, reason);
    if (ok && !FlushFileBuffers(file)) {
        *reason = "cannot write the output to disk: " + SystemWords();
        ok = false;
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (ok) {
        errno = 0;
        if (device) {
            ok = CopyIntoDevice(finished, path, reason);
        } else {
            ok = PutInPlace(made, path, exists, reason);
        }
    }
    if (!ok || device) DeleteFileA(made);
    return ok;
}

}  // namespace q9win
