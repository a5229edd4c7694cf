// File handles over POSIX descriptors and over memory buffers.  A failing
// call leaves the system's error number in errno.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "faults.h"
#include "handle_table.h"
#include "q9win.h"

namespace q9win {
namespace {

// Holds one open file of either sort, told apart by the sign of descriptor. There is no
// destructor, so whoever drops a FileObject with a descriptor must close that descriptor too.
struct FileObject {
    int descriptor = -1;          // -1 for a memory file
    mode_t type = S_IFREG;        // what the descriptor was opened on
    std::vector<uint8_t> memory;  // the contents of a memory file
    uint64_t position = 0;        // memory files only; descriptors keep their own
    bool canRead = false;
    bool canWrite = false;
};

HandleTable<FileObject> &Files() {
    // Never destroyed: the image library's unload destructor may still close
    // files after this library's static objects would have gone.
    static HandleTable<FileObject> &table = *new HandleTable<FileObject>(TAG_FILE);
    return table;
}

// Positions are limited to what a 32-bit file pointer with its high word can name.
constexpr int64_t MAX_POSITION = (int64_t(1) << 62);

// Twelve letters and digits from the kernel's random source: 71 bits, too
// many to guess or to plant every name in advance.
bool RandomName(char *out, size_t length) {
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[32];
    if (length > sizeof bytes) return false;
    size_t got = 0;
    while (got < length) {
        // The kernel may hand over fewer bytes than asked for, so the loop goes on until length
        // bytes are there.
        ssize_t n = getrandom(bytes + got, length - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    // The terminator counts in sizeof, hence the minus one: of 62 characters, byte 200 picks index
    // 200 % 62 = 14, the letter O. No terminator is written to out.
    for (size_t i = 0; i < length; ++i) out[i] = LETTERS[bytes[i] % (sizeof LETTERS - 1)];
    return true;
}

constexpr size_t RANDOM_LETTERS = 12;
constexpr size_t LONGEST_NAME = 255;  // one path component

// An inode number is unique only within its device, so both must agree.
bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

// Maps access and disposition onto open flags, then keeps the descriptor only after checking what
// it opened. Failure gives INVALID_HANDLE_VALUE, not 0 as in q9win_CreateMemoryFile. The fault is
// asked for first, so even a call with an empty name counts as an open.
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD /*share*/, void * /*security*/, DWORD disposition,
                          DWORD attributes, HANDLE /*templateFile*/) {
    if (ShouldFail(Q9WIN_FAULT_OPEN)) return INVALID_HANDLE_VALUE;
    if (!name || !*name) return INVALID_HANDLE_VALUE;
    bool canRead = (access & GENERIC_READ) != 0;
    bool canWrite = (access & GENERIC_WRITE) != 0;
    // With neither right the file is still opened read-only, but canRead stays false and ReadFile
    // refuses the handle.
    int flags = canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for a
    // name only one succeeds.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return INVALID_HANDLE_VALUE;
    }
    // A symbolic link as the last component now makes the open fail instead of leading to its
    // target.
    if (attributes & FILE_FLAG_OPEN_REPARSE_POINT) flags |= O_NOFOLLOW;
    // Opened without waiting, so that a FIFO nobody writes cannot hang the
    // caller here; reads and writes wait again once it is open.
    int descriptor;
    do {
        descriptor = ::open(name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return INVALID_HANDLE_VALUE;
    struct stat info;
    int error = 0;
    if (::fstat(descriptor, &info) != 0) {
        // Kept aside, since the close below may overwrite errno.
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        // A read-only open of a directory succeeds on POSIX, so it has to be refused here.
        error = EISDIR;
    } else {
        int statusFlags = ::fcntl(descriptor, F_GETFL);
        if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) < 0) error = errno;
    }
    if (error != 0) {
        ::close(descriptor);
        errno = error;
        return INVALID_HANDLE_VALUE;
    }
    FileObject file;
    file.descriptor = descriptor;
    file.type = info.st_mode & S_IFMT;
    file.canRead = canRead;
    file.canWrite = canWrite;
    // A zero handle means the table did not take the file; the descriptor would leak if it were
    // not closed here.
    HANDLE handle = Files().Add(std::move(file));
    if (!handle) {
        ::close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// Copies the bytes, so the caller may free data at once. Size 0 gives an empty file whatever data
// is; a null data with a size fails.
HANDLE WINAPI q9win_CreateMemoryFile(const void *data, DWORD size) {
    FileObject file;
    if (size) {
        if (!data) return 0;
        const uint8_t *bytes = static_cast<const uint8_t *>(data);
        file.memory.assign(bytes, bytes + size);
    }
    file.canRead = file.canWrite = true;
    return Files().Add(std::move(file));
}

// Lends the vector's own storage: the pointer holds only until a write or SetEndOfFile resizes the
// file or the handle is closed. The cast to DWORD loses nothing, because WriteFile and
// SetEndOfFile keep memory files within 0xFFFFFFFF bytes.
BOOL WINAPI q9win_GetMemoryFileData(HANDLE handle, const void **data, DWORD *size) {
    FileObject *file = Files().Find(handle);
    if (!file || file->descriptor >= 0) return FALSE;
    if (data) *data = file->memory.data();
    if (size) *size = static_cast<DWORD>(file->memory.size());
    return TRUE;
}

// Takes a base from method, adds the signed distance and moves only once the target has passed its
// checks, so a refused call leaves the position alone. High word -1 with distance -16 is a move of
// -16. A target past the end is allowed; the file grows at the next write or SetEndOfFile.
DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG *distanceHigh, DWORD method) {
    FileObject *file = Files().Find(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    if (ShouldFail(Q9WIN_FAULT_SEEK)) return INVALID_SET_FILE_POINTER;
    // Without a high word the distance is a signed 32-bit value; with one, the
    // two words make a signed 64-bit distance.
    int64_t move =
        distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance)) : int64_t(distance);
    int64_t base;
    if (file->descriptor >= 0) {
        if (method == FILE_BEGIN) {
            base = 0;
        } else if (method == FILE_CURRENT) {
            // A move by 0 reports the descriptor's offset; a pipe cannot seek and gives -1, which
            // the test of base below catches.
            base = ::lseek(file->descriptor, 0, SEEK_CUR);
        } else if (method == FILE_END) {
            struct stat info;
            if (::fstat(file->descriptor, &info) != 0) return INVALID_SET_FILE_POINTER;
            base = info.st_size;
        } else {
            return INVALID_SET_FILE_POINTER;
        }
    } else {
        if (method == FILE_BEGIN)
            base = 0;
        else if (method == FILE_CURRENT)
            base = int64_t(file->position);
        else if (method == FILE_END)
            base = int64_t(file->memory.size());
        else
            return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) return INVALID_SET_FILE_POINTER;
    // Arranged so that the sum is formed only when it cannot overflow. Base 10 with move -16 gives
    // -6 and is refused.
    if ((move > 0 && base > MAX_POSITION - move) || base + move < 0) return INVALID_SET_FILE_POINTER;
    int64_t target = base + move;
    // Without a high word the result must fit the 32-bit answer.
    if (!distanceHigh && target >= int64_t(0xFFFFFFFFu)) return INVALID_SET_FILE_POINTER;
    if (file->descriptor >= 0) {
        if (::lseek(file->descriptor, off_t(target), SEEK_SET) < 0) return INVALID_SET_FILE_POINTER;
    } else {
        file->position = uint64_t(target);
    }
    // The high word is input and output, written only on success: target 0x100000010 stores 1 here
    // and returns 0x10. As 0xFFFFFFFF can then be a genuine low word, the return value alone does
    // not prove failure.
    if (distanceHigh) *distanceHigh = LONG(uint64_t(target) >> 32);
    return DWORD(uint64_t(target) & 0xFFFFFFFFu);
}

namespace {

// The file a read or a write goes to, with *moved 0: null when the handle
// cannot do it, when the fault is due or when the buffer is missing.
FileObject *TransferTarget(HANDLE handle, bool writing, const void *buffer, DWORD count, DWORD *moved) {
    if (moved) *moved = 0;
    FileObject *file = Files().Find(handle);
    if (!file || !(writing ? file->canWrite : file->canRead)) return nullptr;
    // Counted only for a live handle with the right access, so refused handles do not use up an
    // armed failure.
    if (ShouldFail(writing ? Q9WIN_FAULT_WRITE : Q9WIN_FAULT_READ)) return nullptr;
    if (count && !buffer) return nullptr;
    return file;
}

}  // namespace

// Reads on until count is reached or the end comes, so TRUE with a short count means the end of
// the file. An error returns FALSE with *countRead still 0, even if some bytes reached the buffer.
BOOL WINAPI ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *countRead, void * /*overlapped*/) {
    FileObject *file = TransferTarget(handle, false, buffer, count, countRead);
    if (!file) return FALSE;
    DWORD done = 0;
    if (file->descriptor >= 0) {
        while (done < count) {
            ssize_t got = ::read(file->descriptor, static_cast<char *>(buffer) + done, count - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FALSE;
            if (got == 0) break;
            done += DWORD(got);
        }
    } else {
        uint64_t size = file->memory.size();
        // SetFilePointer may have left the position past the end; without this test the
        // subtraction would wrap round.
        if (file->position < size) {
            uint64_t available = size - file->position;
            done = DWORD(available < count ? available : count);
            std::memcpy(buffer, file->memory.data() + file->position, done);
            file->position += done;
        }
    }
    if (countRead) *countRead = done;
    return TRUE;
}

// Fills several buffers in turn as if they were one. The segments are checked before the file is
// touched, and their counts are added in 64 bits so that a total over 0xFFFFFFFF is refused
// instead of wrapping. For the fault counters the whole call is one read.
BOOL WINAPI q9win_ReadFileSegments(HANDLE handle, const Q9WIN_SEGMENT *segments, DWORD segmentCount, DWORD *countRead) {
    if (countRead) *countRead = 0;
    if (!segments && segmentCount) return FALSE;
    uint64_t total = 0;
    for (DWORD i = 0; i < segmentCount; ++i) {
        if (segments[i].count && !segments[i].buffer) return FALSE;
        total += segments[i].count;
    }
    if (total > 0xFFFFFFFFull) return FALSE;
    FileObject *file = TransferTarget(handle, false, segments, DWORD(total), countRead);
    if (!file) return FALSE;
    DWORD done = 0;
    if (file->descriptor >= 0) {
        // One readv for as many segments as it takes at a time; a short
        // count goes on from where it stopped.
        std::vector<struct iovec> vectors(segmentCount < IOV_MAX ? segmentCount : IOV_MAX);
        DWORD first = 0, offset = 0;  // the segment, and the bytes of it already read
        while (first < segmentCount) {
            DWORD n = 0;
            for (DWORD i = first; i < segmentCount && n < vectors.size(); ++i, ++n) {
                const DWORD skip = i == first ? offset : 0;
                vectors[n].iov_base = static_cast<char *>(segments[i].buffer) + skip;
                vectors[n].iov_len = segments[i].count - skip;
            }
            ssize_t got = ::readv(file->descriptor, vectors.data(), int(n));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return FALSE;
            if (got == 0) break;
            done += DWORD(got);
            uint64_t left = uint64_t(got);
            // Passes the segments this read has filled, empty ones included. With counts 4, 0 and
            // 6 and got = 7, left goes 7, 3, 3, first moves on by two and offset becomes 3, so the
            // next round starts 3 bytes into the last segment.
            while (first < segmentCount && left >= segments[first].count - offset) {
                left -= segments[first].count - offset;
                ++first;
                offset = 0;
            }
            offset += DWORD(left);
        }
    } else {
        const uint64_t size = file->memory.size();
        for (DWORD i = 0; i < segmentCount && file->position < size; ++i) {
            uint64_t available = size - file->position;
            DWORD got = DWORD(available < segments[i].count ? available : segments[i].count);
            // An empty segment may have a null buffer, which memcpy must not be given.
            if (got) std::memcpy(segments[i].buffer, file->memory.data() + file->position, got);
            file->position += got;
            done += got;
        }
    }
    if (countRead) *countRead = done;
    return TRUE;
}

// An error after some bytes went out gives TRUE with a short *countWritten; on a descriptor only
// an error before the first byte gives FALSE. Callers must compare the count with what they asked
// for.
BOOL WINAPI WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *countWritten, void * /*overlapped*/) {
    FileObject *file = TransferTarget(handle, true, buffer, count, countWritten);
    if (!file) return FALSE;
    DWORD done = 0;
    if (file->descriptor >= 0) {
        while (done < count) {
            ssize_t put = ::write(file->descriptor, static_cast<const char *>(buffer) + done, count - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += DWORD(put);
        }
        if (done < count && done == 0) return FALSE;
    } else {
        uint64_t end = file->position + count;
        if (end > 0xFFFFFFFFull) return FALSE;
        // resize fills with zeros, so a write past the end leaves a zeroed gap: 4 bytes of
        // contents, position 10 and count 2 give 12 bytes, 4 to 9 being zero. Growth may move the
        // storage, so data() is taken afterwards.
        if (end > file->memory.size()) file->memory.resize(size_t(end));
        if (count) std::memcpy(file->memory.data() + file->position, buffer, count);
        file->position = end;
        done = count;
    }
    if (countWritten) *countWritten = done;
    return TRUE;
}

// A size of 0x100000005 returns 5 and stores 1 in *sizeHigh; with a null sizeHigh the upper part
// is lost.
DWORD WINAPI GetFileSize(HANDLE handle, DWORD *sizeHigh) {
    FileObject *file = Files().Find(handle);
    if (!file) return 0xFFFFFFFFu;
    uint64_t size;
    if (file->descriptor >= 0) {
        struct stat info;
        if (::fstat(file->descriptor, &info) != 0) return 0xFFFFFFFFu;
        size = uint64_t(info.st_size);
    } else {
        size = file->memory.size();
    }
    if (sizeHigh) *sizeHigh = DWORD(size >> 32);
    return DWORD(size & 0xFFFFFFFFu);
}

// The descriptor is closed before Remove, after which file must not be used. The close is not
// repeated on EINTR as other calls are: Linux has freed the number by then, and a second close
// could hit an unrelated file.
BOOL WINAPI CloseHandle(HANDLE handle) {
    FileObject *file = Files().Find(handle);
    if (!file) return FALSE;
    if (file->descriptor >= 0) ::close(file->descriptor);
    Files().Remove(handle);
    return TRUE;
}

// Removes the name only: handles already open on the file go on working, and a symbolic link goes
// itself, not its target.
BOOL WINAPI DeleteFileA(LPCSTR name) {
    if (!name) return FALSE;
    return ::unlink(name) == 0 ? TRUE : FALSE;
}

DWORD WINAPI GetFileType(HANDLE handle) {
    FileObject *file = Files().Find(handle);
    if (!file) return FILE_TYPE_UNKNOWN;
    if (file->descriptor < 0) return FILE_TYPE_DISK;
    switch (file->type) {
    case S_IFREG: return FILE_TYPE_DISK;
    case S_IFCHR:
    case S_IFBLK: return FILE_TYPE_CHAR;
    case S_IFIFO:
    case S_IFSOCK: return FILE_TYPE_PIPE;
    default: return FILE_TYPE_UNKNOWN;
    }
}

// lstat does not follow links, so a link is reported as a reparse point even when its target is
// gone.
DWORD WINAPI GetFileAttributesA(LPCSTR name) {
    struct stat info;
    if (!name || ::lstat(name, &info) != 0) return INVALID_FILE_ATTRIBUTES;
    if (S_ISLNK(info.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(info.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    return FILE_ATTRIBUTE_NORMAL;
}

// Cuts or extends the file at its current position, so callers first move there with
// SetFilePointer. A memory file of 4 bytes at position 10 grows to 10, filled with zeros.
BOOL WINAPI SetEndOfFile(HANDLE handle) {
    FileObject *file = Files().Find(handle);
    if (!file || !file->canWrite) return FALSE;
    if (ShouldFail(Q9WIN_FAULT_WRITE)) return FALSE;
    if (file->descriptor < 0) {
        // SetFilePointer allows positions far beyond this; the limit keeps the size within the
        // DWORD that q9win_GetMemoryFileData reports.
        if (file->position > 0xFFFFFFFFull) return FALSE;
        file->memory.resize(size_t(file->position));
        return TRUE;
    }
    off_t position = ::lseek(file->descriptor, 0, SEEK_CUR);
    if (position < 0) return FALSE;
    int result;
    do {
        result = ::ftruncate(file->descriptor, position);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? TRUE : FALSE;
}

// Memory files have nothing to write out and succeed, though an armed write fault makes them fail
// too.
BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    FileObject *file = Files().Find(handle);
    if (!file) return FALSE;
    if (ShouldFail(Q9WIN_FAULT_WRITE)) return FALSE;
    if (file->descriptor < 0) return TRUE;
    int result;
    do {
        result = ::fsync(file->descriptor);
    } while (result != 0 && errno == EINTR);
    // Devices and pipes keep nothing to flush.
    if (result != 0 && (errno == EINVAL || errno == EROFS) && file->type != S_IFREG) return TRUE;
    return result == 0 ? TRUE : FALSE;
}

namespace {

// Sets or removes an advisory lock for both exported calls, F_UNLCK being the type that removes.
// Memory files have no descriptor to lock and report success. The kernel wants a descriptor open
// for reading for F_RDLCK and for writing for F_WRLCK.
BOOL LockRange(HANDLE handle, short type, bool wait, DWORD bytesLow, DWORD bytesHigh, const OVERLAPPED *overlapped) {
    FileObject *file = Files().Find(handle);
    if (!file) return FALSE;
    if (file->descriptor < 0) return TRUE;
    const uint64_t length = (uint64_t(bytesHigh) << 32) | bytesLow;
    const uint64_t start = overlapped ? (uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset : 0;
    // Zeroed because the open-file lock commands require l_pid to be 0.
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = off_t(start);
    range.l_len = length == ~uint64_t(0) ? 0 : off_t(length);  // 0: to the end of any file
    // Locks of the open file, not of the process: two handles of one process
    // exclude each other, and closing another handle keeps this one's.
    int result;
    do {
        result = ::fcntl(file->descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? TRUE : FALSE;
}

}  // namespace

// A shared lock that waits is the default, and each flag changes one half of that. With
// LOCKFILE_FAIL_IMMEDIATELY a conflicting lock makes the call return FALSE at once.
BOOL WINAPI LockFileEx(HANDLE handle, DWORD flags, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh,
                       OVERLAPPED *overlapped) {
    return LockRange(handle, (flags & LOCKFILE_EXCLUSIVE_LOCK) ? F_WRLCK : F_RDLCK,
                     (flags & LOCKFILE_FAIL_IMMEDIATELY) == 0, bytesLow, bytesHigh, overlapped);
}

BOOL WINAPI UnlockFileEx(HANDLE handle, DWORD /*reserved*/, DWORD bytesLow, DWORD bytesHigh, OVERLAPPED *overlapped) {
    return LockRange(handle, F_UNLCK, false, bytesLow, bytesHigh, overlapped);
}

// Creates the file as well as naming it, so the name is already taken when the caller gets it, and
// deleting the file is left to the caller. name must have room for MAX_PATH characters, the only
// bound applied before copying.
UINT WINAPI GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR name) {
    if (!directory || !name || unique != 0) {
        errno = EINVAL;
        return 0;
    }
    if (ShouldFail(Q9WIN_FAULT_OPEN)) return 0;
    std::string base = *directory ? directory : ".";
    if (base.back() != '/') base += '/';
    std::string start = prefix ? prefix : "";
    // 255 - 12 - 4 leaves 239 characters for the prefix, the 4 being ".tmp"; a longer prefix is
    // cut.
    const size_t room = LONGEST_NAME - RANDOM_LETTERS - 4;
    if (start.size() > room) start.resize(room);
    for (int attempt = 0; attempt < 64; ++attempt) {
        char letters[RANDOM_LETTERS];
        if (!RandomName(letters, sizeof letters)) return 0;
        std::string path = base + start + std::string(letters, sizeof letters) + ".tmp";
        if (path.size() + 1 > MAX_PATH) {
            errno = ENAMETOOLONG;
            return 0;
        }
        // Exclusive creation never goes through a link and never takes a
        // name that is there already, whoever made it.
        int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // A taken name or an interrupted open costs one of the 64 attempts, and the next draws new
        // letters; other errors end the search.
        if (descriptor < 0 && (errno == EEXIST || errno == EINTR)) continue;
        if (descriptor < 0) return 0;
        ::close(descriptor);
        std::memcpy(name, path.c_str(), path.size() + 1);
        return 1;
    }
    errno = EEXIST;
    return 0;
}

// The two kinds of result differ by the terminator. For "/tmp/", size 6 copies the path and
// returns 5, while size 5 or a null buffer copies nothing and returns 6, the size needed.
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
    const char *configured = std::getenv("TMPDIR");
    std::string directory = configured && *configured ? configured : "/tmp";
    if (directory.back() != '/') directory += '/';
    if (directory.size() + 1 > size || !buffer) return DWORD(directory.size() + 1);
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return DWORD(directory.size());
}

BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
    if (!existing || !newName) {
        errno = EINVAL;
        return FALSE;
    }
    if (flags & MOVEFILE_REPLACE_EXISTING) return ::rename(existing, newName) == 0 ? TRUE : FALSE;
    if (::renameat2(AT_FDCWD, existing, AT_FDCWD, newName, RENAME_NOREPLACE) == 0) return TRUE;
    // These three mean that the flag or the call is not supported, and only they lead to the
    // fallback; EEXIST is a real refusal.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return FALSE;
    // A file system without the no-replace rename: a new link fails just the
    // same when the name is taken.
    if (::link(existing, newName) != 0) return FALSE;
    ::unlink(existing);
    return TRUE;
}

// Gives the replacement the owner, group and mode of the old file, then renames it over the old
// name. Backups, flags and the last two arguments are refused, not ignored. A failure part way can
// leave the replacement's owner or mode changed, but not the replaced file.
BOOL WINAPI ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, void *exclude,
                         void *reserved) {
    if (!replaced || !replacement || backup || flags || exclude || reserved) {
        errno = EINVAL;
        return FALSE;
    }
    struct stat old;
    if (::lstat(replaced, &old) != 0) return FALSE;
    if (!S_ISREG(old.st_mode)) {
        errno = S_ISLNK(old.st_mode) ? ELOOP : S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return FALSE;
    }
    // Only what the caller could have written in place is replaced.
    if (::faccessat(AT_FDCWD, replaced, W_OK, AT_EACCESS) != 0) return FALSE;
    // One descriptor serves the check and the changes, so they reach the same file even if the
    // name is moved meanwhile.
    int descriptor = ::open(replacement, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return FALSE;
    struct stat fresh;
    bool kept = ::fstat(descriptor, &fresh) == 0 && S_ISREG(fresh.st_mode);
    if (!kept) errno = EINVAL;
    // The owner first: a change of owner clears the set-id bits that the mode then restores.
    if (kept && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid))
        kept = ::fchown(descriptor, old.st_uid, old.st_gid) == 0;
    // 07777 keeps the permission, set-id and sticky bits and leaves out the file type.
    if (kept) kept = ::fchmod(descriptor, old.st_mode & 07777) == 0;
    int error = errno;
    ::close(descriptor);
    if (!kept) {
        errno = error;
        return FALSE;
    }
    // The name must still hold the file whose owner and mode were copied.
    struct stat now;
    if (::lstat(replaced, &now) != 0) return FALSE;
    if (!SameFile(now, old) || !S_ISREG(now.st_mode)) {
        errno = EAGAIN;
        return FALSE;
    }
    // Both names must be on one file system; rename fails across two.
    return ::rename(replacement, replaced) == 0 ? TRUE : FALSE;
}

DWORD WINAPI q9win_OpenFileCount(void) { return Files().LiveCount(); }

}  // extern "C"
