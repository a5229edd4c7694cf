#include "fileio/file_access.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/last_error.h"

namespace q9 {
namespace {

// "cannot read: input/output error": the system's words for errno, or the
// plain failure when the call left none (an injected fault, a stale handle).
void RecordIoFailure(const char *action, int error) {
    if (error == 0) {
        SetFailureReason("cannot %s the file", action);
        return;
    }
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    SetFailureReason("cannot %s: %s", action, words.c_str());
}

// The output buffer: one for the process, lent to one handle at a time.
struct OutputBufferState {
    HANDLE file = 0;  // the buffered handle, 0 for none
    uint32_t used = 0;
    uint32_t writeFailures = 0;
    uint8_t bytes[FILE_WRITE_PIECE_BYTES];
};

OutputBufferState outputBuffer;

// One WriteFile; the bytes it took.  A short count is a full disk or a file
// size limit.
uint32_t WriteThrough(HANDLE file, const void *buffer, uint32_t count) {
    DWORD done = 0;
    errno = 0;
    if (!WriteFile(file, buffer, count, &done, nullptr)) {
        RecordIoFailure("write", errno);
        done = 0;
    } else if (done < count) {
        RecordIoFailure("write", errno != 0 ? errno : ENOSPC);
    }
    if (done < count) ++outputBuffer.writeFailures;
    return done;
}

// Writes out what the buffer holds for file; true when nothing was lost.
bool WriteOut(HANDLE file) {
    if (file == 0 || outputBuffer.file != file || outputBuffer.used == 0) return true;
    const uint32_t used = outputBuffer.used;
    outputBuffer.used = 0;
    return WriteThrough(file, outputBuffer.bytes, used) == used;
}

HANDLE Open(const char *path, HANDLE handle, uint32_t *status, bool forWriting) {
    if (handle != 0) {
        *status = CODEC_OK;
        return handle;
    }
    if (!path) {
        *status = CODEC_OPEN_FAILED;
        return 0;
    }
    errno = 0;
    HANDLE file =
        forWriting ? CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0)
                   : CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        RecordIoFailure(forWriting ? "create" : "open", errno);
        *status = CODEC_OPEN_FAILED;
        return 0;
    }
    // A device or a FIFO would be read for ever, or until someone writes.
    if (!forWriting && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        SetFailureReason("not a regular file (a device, a FIFO or a socket)");
        *status = CODEC_OPEN_FAILED;
        return 0;
    }
    *status = CODEC_OK;
    return file;
}

}  // namespace

HANDLE FileOpenRead(const char *path, HANDLE handle, uint32_t *status) { return Open(path, handle, status, false); }

HANDLE FileOpenWrite(const char *path, HANDLE handle, uint32_t *status) { return Open(path, handle, status, true); }

uint32_t FileClose(HANDLE file) {
    // A failure here is counted: the operation that wrote the file sees it.
    FileStopBuffering(file);
    CloseHandle(file);
    return 1;
}

uint32_t FileSeek(HANDLE file, int32_t distance, uint32_t origin) {
    if (!WriteOut(file)) return 0xFFFFFFFFu;
    uint32_t position = SetFilePointer(file, distance, nullptr, origin);
    if (position == INVALID_SET_FILE_POINTER) {
        if (origin == FILE_BEGIN)
            SetFailureReason("cannot position the file at byte %u", uint32_t(distance));
        else
            SetFailureReason("cannot position the file");
    }
    return position;
}

uint32_t FileRead(HANDLE file, void *buffer, uint32_t count) {
    if (!WriteOut(file)) return 0;
    DWORD done = 0;
    errno = 0;
    if (!ReadFile(file, buffer, count, &done, nullptr)) {
        RecordIoFailure("read", errno);
        return 0;
    }
    return done;
}

uint32_t FileReadSegments(HANDLE file, const Q9WIN_SEGMENT *segments, uint32_t count) {
    if (!WriteOut(file)) return 0;
    DWORD done = 0;
    errno = 0;
    if (!q9win_ReadFileSegments(file, segments, count, &done)) {
        RecordIoFailure("read", errno);
        return 0;
    }
    return done;
}

bool FileReadUpTo(HANDLE file, void *buffer, uint32_t count, uint32_t *got) {
    *got = 0;
    if (!WriteOut(file)) return false;
    DWORD done = 0;
    const bool read = ReadFile(file, buffer, count, &done, nullptr) != FALSE;
    *got = read ? done : 0;
    if (!read) SetFailureReason("a read of the file failed before its end");
    return read;
}

uint32_t FileWrite(HANDLE file, const void *buffer, uint32_t count) {
    if (file == 0 || file != outputBuffer.file) return WriteThrough(file, buffer, count);
    const uint8_t *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t left = count;
    while (left > 0) {
        // A large piece gains nothing from a copy: once what was collected
        // has gone out in a whole buffer, it goes out as it is.
        if (outputBuffer.used == 0 && left >= FILE_WRITE_DIRECT_BYTES)
            return WriteThrough(file, bytes, left) == left ? count : 0;
        const uint32_t room = FILE_WRITE_PIECE_BYTES - outputBuffer.used;
        const uint32_t n = left < room ? left : room;
        std::memcpy(outputBuffer.bytes + outputBuffer.used, bytes, n);
        outputBuffer.used += n;
        bytes += n;
        left -= n;
        if (outputBuffer.used == FILE_WRITE_PIECE_BYTES && !WriteOut(file)) return 0;
    }
    return count;
}

void FileBufferWrites(HANDLE file) {
    if (outputBuffer.file == file) return;
    FileStopBuffering(outputBuffer.file);
    outputBuffer.file = file;
    outputBuffer.used = 0;
}

bool FileFlush(HANDLE file) { return WriteOut(file); }

bool FileStopBuffering(HANDLE file) {
    if (file == 0 || outputBuffer.file != file) return true;
    const bool written = WriteOut(file);
    outputBuffer.file = 0;
    outputBuffer.used = 0;
    return written;
}

void FileDropBuffered(HANDLE file) {
    if (file == 0 || outputBuffer.file != file) return;
    outputBuffer.file = 0;
    outputBuffer.used = 0;
}

uint32_t FileWriteFailures() { return outputBuffer.writeFailures; }

}  // namespace q9
