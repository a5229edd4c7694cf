/*
 * Writes an image to a path through a replacement file, joining the replacement engine to the
 * shared output buffer and the codec statuses. BeginPathWrite has the engine open the new file and
 * starts buffering it. The writer then fills it, and FinishPathWrite settles the buffer before the
 * engine keeps or discards the result.
 */
#include "fileio/file_access_replace.h"

#include <cerrno>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"

namespace q9 {
namespace {

// The codec status of a step of the engine, its words as the failure's reason.
uint32_t Report(const q9win::Replacement &replacement, q9win::ReplaceStatus status, uint32_t readFailure) {
    if (status != q9win::REPLACE_OK && !replacement.reason.empty()) SetFailureReason("%s", replacement.reason.c_str());
    switch (status) {
    case q9win::REPLACE_OK: return CODEC_OK;
    case q9win::REPLACE_REFUSED: return CODEC_CREATE_FAILED;
    // The caller chooses this status: a failed read is CODEC_OPEN_FAILED at the beginning but
    // CODEC_SHORT_WRITE at the finish.
    case q9win::REPLACE_READ_FAILED: return readFailure;
    case q9win::REPLACE_WRITE_FAILED: return CODEC_SHORT_WRITE;
    case q9win::REPLACE_NO_MEMORY: return CODEC_NO_MEMORY;
    }
    return CODEC_CREATE_FAILED;
}

}  // namespace

uint32_t BeginPathWrite(const char *path, bool keepContents, uint32_t offset, PathWrite *write) {
    *write = PathWrite{};
    const q9win::ReplaceStatus begun = q9win::BeginReplacement(path, keepContents, offset, &write->replacement);
    if (begun != q9win::REPLACE_OK) return Report(write->replacement, begun, CODEC_OPEN_FAILED);
    write->file = write->replacement.file;
    write->written = write->replacement.written;
    // The count is process-wide, so only its change matters: 3 here and 4 at the finish means a
    // write failed.
    write->failuresBefore = FileWriteFailures();
    FileBufferWrites(write->file);
    return CODEC_OK;
}

uint32_t FinishPathWrite(PathWrite *write, uint32_t status) {
    if (status == CODEC_OK) {
        errno = 0;
        if (!FileStopBuffering(write->file)) {
            SetFailureReason("cannot write: %s", q9win::replace_detail::Words(errno != 0 ? errno : ENOSPC).c_str());
            status = CODEC_SHORT_WRITE;
        }
    } else {
        // Frees the shared buffer from this handle without writing out more of a failed image.
        FileDropBuffered(write->file);
    }
    // Bytes that a writer took for written but that never reached the file.
    if (FileWriteFailures() != write->failuresBefore && (status == CODEC_OK || status == CODEC_SEEK_FAILED))
        status = CODEC_SHORT_WRITE;
    const q9win::ReplaceStatus finished = q9win::FinishReplacement(&write->replacement, status == CODEC_OK);
    write->file = 0;
    // An earlier failure outranks whatever the engine reported while finishing.
    if (status != CODEC_OK) return status;
    return Report(write->replacement, finished, CODEC_SHORT_WRITE);
}

}  // namespace q9
