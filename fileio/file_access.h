// File access for the codecs: a caller's handle or a path, at a base offset.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "q9win.h"

namespace q9 {

// Adopt handle (status CODEC_OK, nothing opened, position untouched), or open
// path for reading (shared read, existing only).  0 and CODEC_OPEN_FAILED on
// failure; a path that names a device, a FIFO or a socket is refused (without
// waiting for a writer): only a caller's handle may be one of those.
HANDLE FileOpenRead(const char *path, HANDLE handle, uint32_t *status);
// The same for writing: open always, without truncating an existing file.
HANDLE FileOpenWrite(const char *path, HANDLE handle, uint32_t *status);
uint32_t FileClose(HANDLE file);  // always 1
// The new position from the start, or 0xFFFFFFFF; origin 0 start, 1 current, 2 end.
uint32_t FileSeek(HANDLE file, int32_t distance, uint32_t origin);
uint32_t FileRead(HANDLE file, void *buffer, uint32_t count);  // bytes read, 0 on failure
// Up to count bytes, their number in *got.  False when the read itself
// failed: a file that simply ends gives true and a short count, which the
// formats tolerate, while a failed read must fail the image.
bool FileReadUpTo(HANDLE file, void *buffer, uint32_t count, uint32_t *got);
uint32_t FileWrite(HANDLE file, const void *buffer, uint32_t count);  // bytes written, 0 on failure
// FileRead into several buffers in turn (the file's next bytes fill the
// first, then the next), in as few system calls as it takes: bytes read, 0
// on failure.
uint32_t FileReadSegments(HANDLE file, const Q9WIN_SEGMENT *segments, uint32_t count);

// ---- buffered output --------------------------------------------------------
// Writers hand over a row at a time; the system takes large pieces far more
// cheaply.  While a handle is buffered, FileWrite collects its bytes and
// passes them on in pieces of FILE_WRITE_PIECE_BYTES (what comes in pieces
// of FILE_WRITE_DIRECT_BYTES or more goes out as it is, once the buffer has
// been filled and written); FileSeek, FileRead and FileClose of that handle
// first write out what is collected.  A failure to write it out fails the
// call that caused it (FileWrite 0, FileSeek 0xFFFFFFFF, FileRead 0) and is
// counted.  One handle is buffered at a time: buffering another writes the
// first out.
constexpr uint32_t FILE_WRITE_PIECE_BYTES = 256 * 1024;
constexpr uint32_t FILE_WRITE_DIRECT_BYTES = 64 * 1024;
void FileBufferWrites(HANDLE file);
// Writes out what is collected (true when there was nothing); the handle stays buffered.
bool FileFlush(HANDLE file);
// Writes out what is collected and stops buffering; false when that failed.
bool FileStopBuffering(HANDLE file);
// Stops buffering and drops what is collected: for a write that has failed anyway.
void FileDropBuffered(HANDLE file);
// Failed and short writes since the library started; an operation that
// compares the count before and after knows whether any of its bytes were lost.
uint32_t FileWriteFailures();

// Closes the file at the end of a codec's scope if, and only if, the codec opened it.
class CodecFile {
public:
    CodecFile(HANDLE file, HANDLE callerHandle) : file_(file), opened_(file != 0 && callerHandle == 0) {}
    // A reader's file: the caller's handle, or path opened for reading.
    CodecFile(const char *path, HANDLE callerHandle) : CodecFile(OpenForReading(path, callerHandle), callerHandle) {}
    ~CodecFile() {
        if (opened_) FileClose(file_);
    }
    CodecFile(const CodecFile &) = delete;
    CodecFile &operator=(const CodecFile &) = delete;
    HANDLE get() const { return file_; }
    explicit operator bool() const { return file_ != 0; }
    // Moves to where the image starts: CODEC_OK, CODEC_OPEN_FAILED when there
    // is no file, CODEC_SEEK_FAILED when the offset cannot be reached.
    uint32_t StartAt(uint32_t offset) const {
        if (!file_) return CODEC_OPEN_FAILED;
        return FileSeek(file_, int32_t(offset), FILE_BEGIN) == offset ? CODEC_OK : CODEC_SEEK_FAILED;
    }

private:
    static HANDLE OpenForReading(const char *path, HANDLE callerHandle) {
        uint32_t status = CODEC_OK;
        return FileOpenRead(path, callerHandle, &status);
    }

    HANDLE file_;
    bool opened_;
};

}  // namespace q9
