// The locked, all-or-nothing page append of the multi-page formats.
#include "fileio/page_append.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/codec_status.h"
#include "core/last_error.h"
#include "fileio/file_access.h"

namespace q9 {
namespace {

// The system's words for an error, as the rest of a reason.
std::string Words(int error) {
    std::string words = std::strerror(error != 0 ? error : EIO);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

uint32_t AppendToFile(const PageAppender &appender, HANDLE file, uint32_t *pageIndex) {
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole)) {
        SetFailureReason("cannot lock the file for appending: %s", Words(errno).c_str());
        return CODEC_OPEN_FAILED;
    }
    struct Unlock {
        HANDLE file;
        OVERLAPPED *whole;
        ~Unlock() { UnlockFileEx(file, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, whole); }
    } unlock{file, &whole};

    uint32_t used = 0, linkAt = 0;
    if (uint32_t failed = appender.survey(appender.context, file, &used, &linkAt)) return failed;

    const uint32_t end = FileSeek(file, 0, FILE_END);
    if (end == 0xFFFFFFFFu || end >= 0x7FFFFFFFu) return CODEC_SEEK_FAILED;
    const uint32_t failuresBefore = FileWriteFailures();
    FileBufferWrites(file);
    uint8_t link[4] = {};
    uint32_t status = appender.writePage(appender.context, file, end, link);
    bool linkTouched = false;
    if (status == CODEC_OK) {
        if (FileSeek(file, int32_t(linkAt), FILE_BEGIN) != linkAt) {
            status = CODEC_SEEK_FAILED;
        } else {
            linkTouched = true;
            if (FileWrite(file, link, 4) != 4) status = CODEC_SHORT_WRITE;
        }
    }
    if (status != CODEC_OK)
        FileDropBuffered(file);  // cut off below anyway
    else if (!FileStopBuffering(file))
        status = CODEC_SHORT_WRITE;
    if (FileWriteFailures() != failuresBefore && (status == CODEC_OK || status == CODEC_SEEK_FAILED))
        status = CODEC_SHORT_WRITE;
    errno = 0;
    if (status == CODEC_OK && !FlushFileBuffers(file)) {
        SetFailureReason("cannot write: %s", Words(errno).c_str());
        status = CODEC_SHORT_WRITE;
    }
    if (status == CODEC_OK) {
        *pageIndex = used;
        return CODEC_OK;
    }
    // Back to the file as it was: its link zero again, its length the old
    // one.  Neither needs new space on a full disk.
    const uint8_t empty[4] = {};
    bool restored =
        !linkTouched || (FileSeek(file, int32_t(linkAt), FILE_BEGIN) == linkAt && FileWrite(file, empty, 4) == 4);
    restored = FileSeek(file, int32_t(end), FILE_BEGIN) == end && SetEndOfFile(file) && restored;
    if (!restored)
        SetFailureReason("the page could not be written, and the file could not be cut back to its old length");
    return status;
}

// A new file: made whole under a name of its own beside the path (its start
// and the first page), then given the path, unless another process made the
// file meanwhile.  CODEC_OK, a failure, or TRY_APPENDING.
constexpr uint32_t TRY_APPENDING = 0xFFFFFFFFu;

uint32_t CreateWithPage(const PageAppender &appender, const char *path, uint32_t *pageIndex) {
    std::string name = path;
    size_t slash = name.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    std::string prefix = "." + name.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    char temporary[MAX_PATH];
    if (!GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, temporary)) {
        SetFailureReason("cannot create: %s", Words(errno).c_str());
        return CODEC_OPEN_FAILED;
    }
    uint32_t status = CODEC_OK;
    HANDLE file = CreateFileA(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) {
        status = CODEC_OPEN_FAILED;
    } else {
        const uint32_t n = appender.emptyFileBytes;
        status = FileWrite(file, appender.emptyFile, n) == n ? CODEC_OK : CODEC_SHORT_WRITE;
        if (status == CODEC_OK) status = AppendToFile(appender, file, pageIndex);
        FileClose(file);
    }
    if (status == CODEC_OK && !MoveFileExA(temporary, path, 0)) {
        status = errno == EEXIST ? TRY_APPENDING : CODEC_OPEN_FAILED;
        if (status == CODEC_OPEN_FAILED)
            SetFailureReason("cannot give the new file its name: %s", Words(errno).c_str());
    }
    if (status != CODEC_OK) DeleteFileA(temporary);
    return status;
}

}  // namespace

uint32_t AppendPage(const PageAppender &appender, const char *path, HANDLE callerFile, uint32_t *pageIndex) {
    if (callerFile) return AppendToFile(appender, callerFile, pageIndex);
    if (!path) return CODEC_OPEN_FAILED;
    // The file is opened for reading and writing (its structure is read
    // back), never through a link, and only when it is a regular file.
    for (int attempt = 0; attempt < 4; ++attempt) {
        errno = 0;
        HANDLE file =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
        if (file != INVALID_HANDLE_VALUE) {
            CodecFile opened(file, 0);
            if (GetFileType(file) != FILE_TYPE_DISK) {
                SetFailureReason("not a regular file: pages are appended to %s files only", appender.words);
                return CODEC_OPEN_FAILED;
            }
            return AppendToFile(appender, file, pageIndex);
        }
        if (errno != ENOENT) {  // only a missing file is made anew
            if (errno == ELOOP)
                SetFailureReason("a symbolic link: pages are not appended through one");
            else
                SetFailureReason("cannot open: %s", Words(errno).c_str());
            return CODEC_OPEN_FAILED;
        }
        uint32_t status = CreateWithPage(appender, path, pageIndex);
        if (status != TRY_APPENDING) return status;
    }
    return CODEC_OPEN_FAILED;
}

}  // namespace q9
