// File handles over POSIX descriptors and over memory buffers.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "faults.h"
#include "handle_table.h"
#include "q9win.h"

namespace q9win {
namespace {

struct FileObject {
    int descriptor = -1;           // -1 for a memory file
    std::vector<uint8_t> memory;   // the contents of a memory file
    uint64_t position = 0;         // memory files only; descriptors keep their own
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

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD /*share*/, void * /*security*/,
                          DWORD disposition, DWORD /*attributes*/, HANDLE /*templateFile*/) {
    if (ShouldFail(Q9WIN_FAULT_OPEN)) return INVALID_HANDLE_VALUE;
    if (!name || !*name) return INVALID_HANDLE_VALUE;
    bool canRead = (access & GENERIC_READ) != 0;
    bool canWrite = (access & GENERIC_WRITE) != 0;
    int flags = canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: return INVALID_HANDLE_VALUE;
    }
    int descriptor;
    do {
        descriptor = ::open(name, flags | O_CLOEXEC, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return INVALID_HANDLE_VALUE;
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    FileObject file;
    file.descriptor = descriptor;
    file.canRead = canRead;
    file.canWrite = canWrite;
    HANDLE handle = Files().Add(std::move(file));
    if (!handle) {
        ::close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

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

BOOL WINAPI q9win_GetMemoryFileData(HANDLE handle, const void **data, DWORD *size) {
    FileObject *file = Files().Find(handle);
    if (!file || file->descriptor >= 0) return FALSE;
    if (data) *data = file->memory.data();
    if (size) *size = static_cast<DWORD>(file->memory.size());
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distance, LONG *distanceHigh, DWORD method) {
    FileObject *file = Files().Find(handle);
    if (!file) return INVALID_SET_FILE_POINTER;
    if (ShouldFail(Q9WIN_FAULT_SEEK)) return INVALID_SET_FILE_POINTER;
    // Without a high word the distance is a signed 32-bit value; with one, the
    // two words make a signed 64-bit distance.
    int64_t move = distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance))
                                : int64_t(distance);
    int64_t base;
    if (file->descriptor >= 0) {
        if (method == FILE_BEGIN) {
            base = 0;
        } else if (method == FILE_CURRENT) {
            base = ::lseek(file->descriptor, 0, SEEK_CUR);
        } else if (method == FILE_END) {
            struct stat info;
            if (::fstat(file->descriptor, &info) != 0) return INVALID_SET_FILE_POINTER;
            base = info.st_size;
        } else {
            return INVALID_SET_FILE_POINTER;
        }
    } else {
        if (method == FILE_BEGIN) base = 0;
        else if (method == FILE_CURRENT) base = int64_t(file->position);
        else if (method == FILE_END) base = int64_t(file->memory.size());
        else return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) return INVALID_SET_FILE_POINTER;
    if ((move > 0 && base > MAX_POSITION - move) || base + move < 0) return INVALID_SET_FILE_POINTER;
    int64_t target = base + move;
    // Without a high word the result must fit the 32-bit answer.
    if (!distanceHigh && target >= int64_t(0xFFFFFFFFu)) return INVALID_SET_FILE_POINTER;
    if (file->descriptor >= 0) {
        if (::lseek(file->descriptor, off_t(target), SEEK_SET) < 0) return INVALID_SET_FILE_POINTER;
    } else {
        file->position = uint64_t(target);
    }
    if (distanceHigh) *distanceHigh = LONG(uint64_t(target) >> 32);
    return DWORD(uint64_t(target) & 0xFFFFFFFFu);
}

BOOL WINAPI ReadFile(HANDLE handle, void *buffer, DWORD count, DWORD *countRead, void * /*overlapped*/) {
    if (countRead) *countRead = 0;
    FileObject *file = Files().Find(handle);
    if (!file || !file->canRead) return FALSE;
    if (ShouldFail(Q9WIN_FAULT_READ)) return FALSE;
    if (count && !buffer) return FALSE;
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

BOOL WINAPI WriteFile(HANDLE handle, const void *buffer, DWORD count, DWORD *countWritten,
                      void * /*overlapped*/) {
    if (countWritten) *countWritten = 0;
    FileObject *file = Files().Find(handle);
    if (!file || !file->canWrite) return FALSE;
    if (ShouldFail(Q9WIN_FAULT_WRITE)) return FALSE;
    if (count && !buffer) return FALSE;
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
        if (end > file->memory.size()) file->memory.resize(size_t(end));
        if (count) std::memcpy(file->memory.data() + file->position, buffer, count);
        file->position = end;
        done = count;
    }
    if (countWritten) *countWritten = done;
    return TRUE;
}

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

BOOL WINAPI CloseHandle(HANDLE handle) {
    FileObject *file = Files().Find(handle);
    if (!file) return FALSE;
    if (file->descriptor >= 0) ::close(file->descriptor);
    Files().Remove(handle);
    return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR name) {
    if (!name) return FALSE;
    return ::unlink(name) == 0 ? TRUE : FALSE;
}

DWORD WINAPI q9win_OpenFileCount(void) { return Files().LiveCount(); }

}  // extern "C"
