// The DCX container: a table of page offsets at the start of the file, each
// page a complete PCX image.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"

namespace q9 {
namespace {

// The system's words for an error, as the rest of a reason.
std::string Words(int error) {
    std::string words = std::strerror(error != 0 ? error : EIO);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

uint32_t ReadPage(const char *path, HANDLE callerFile, uint32_t pageIndex, ImageRecord *staging, RGBQUAD *palette,
                  HGLOBAL *result) {
    CodecFile file(path, callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (pageIndex >= DCX_TABLE_ENTRIES)
        return Refuse(CODEC_BAD_DATA, "a DCX file has no page %u: its table holds %u", pageIndex, DCX_TABLE_ENTRIES);
    if (uint32_t failed = file.StartAt(0)) return failed;
    // The signature, the entries up to the wanted page and the one after it,
    // which tells where the page ends.
    uint8_t table[DCX_TABLE_BYTES + 4] = {};
    const uint32_t wanted = 4 + 4 * (pageIndex + 2);
    uint32_t got = 0;
    if (!FileReadUpTo(file.get(), table, wanted > DCX_TABLE_BYTES ? DCX_TABLE_BYTES : wanted, &got))
        return CODEC_SHORT_READ;
    if (got < 4 || Little32(table) != DCX_SIGNATURE)
        return Refuse(CODEC_BAD_DATA, "not a DCX file: no DCX signature at its start");
    for (uint32_t i = 0; i <= pageIndex; ++i)
        if (got < 8 + 4 * i || Little32(table + 4 + 4 * i) == 0)
            return Refuse(CODEC_BAD_DATA, "the DCX file has no page %u: it holds %u", pageIndex, i);
    const uint32_t offset = Little32(table + 4 + 4 * pageIndex);
    const uint32_t next = got >= wanted ? Little32(table + 4 + 4 * (pageIndex + 1)) : 0;

    // A page ends where the next one starts, or at the end of the file; its
    // 256-colour palette sits 769 bytes before that end.
    uint32_t length;
    if (next > offset) {
        length = next - offset;
    } else {
        const uint32_t end = FileSeek(file.get(), 0, FILE_END);
        if (end == 0xFFFFFFFFu) return CODEC_SEEK_FAILED;
        length = end > offset ? end - offset : 0;
        if (length == 0)  // the page lies outside the file
            return Refuse(CODEC_SHORT_READ, "damaged: DCX page %u starts past the end of the file", pageIndex);
    }
    uint32_t status = CODEC_OK;
    *result = ReadPcxImage(nullptr, file.get(), offset, length, staging, palette, &status);
    return status;
}

// Appends the page to the open DCX file.  The whole file is locked for the
// append, so that appends from several processes follow one another and
// each finds the table as the last one left it; a failed append cuts the
// file back to what it was.
uint32_t AppendToFile(HANDLE file, ImageRecord *staging, RGBQUAD *palette, uint32_t *pageIndex) {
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

    if (FileSeek(file, 0, FILE_BEGIN) != 0) return CODEC_SEEK_FAILED;
    uint8_t table[DCX_TABLE_BYTES];
    const uint32_t got = FileRead(file, table, sizeof table);
    if (got < 4 || Little32(table) != DCX_SIGNATURE) return CODEC_BAD_DATA;
    uint32_t used = 0;
    for (; used < DCX_TABLE_ENTRIES; ++used) {
        if (got < 8 + 4 * used) return CODEC_SHORT_READ;
        if (Little32(table + 4 + 4 * used) == 0) break;
    }
    if (used >= DCX_MAX_PAGES) return CODEC_BAD_DATA;

    const uint32_t end = FileSeek(file, 0, FILE_END);
    if (end == 0xFFFFFFFFu || end >= 0x7FFFFFFFu) return CODEC_SEEK_FAILED;
    const uint32_t entry = 4 + 4 * used;
    const uint32_t failuresBefore = FileWriteFailures();
    FileBufferWrites(file);
    uint32_t status = WritePcx(nullptr, file, end, staging, palette);
    bool entryTouched = false;
    if (status == CODEC_OK) {
        uint8_t offset[4];
        PutLittle32(offset, end);
        if (FileSeek(file, int32_t(entry), FILE_BEGIN) != entry) {
            status = CODEC_SEEK_FAILED;
        } else {
            entryTouched = true;
            if (FileWrite(file, offset, 4) != 4) status = CODEC_SHORT_WRITE;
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
    // Back to the file as it was: its table entry empty again (it was the
    // first empty one), its length the old one.  Neither needs new space on a
    // full disk.
    const uint8_t empty[4] = {};
    bool restored =
        !entryTouched || (FileSeek(file, int32_t(entry), FILE_BEGIN) == entry && FileWrite(file, empty, 4) == 4);
    restored = FileSeek(file, int32_t(end), FILE_BEGIN) == end && SetEndOfFile(file) && restored;
    if (!restored)
        SetFailureReason("the page could not be written, and the file could not be cut back to its old length");
    return status;
}

// A new DCX file: made whole under a name of its own beside the path (the
// table and the first page), then given the path, unless another process
// made the file meanwhile.  CODEC_OK, a failure, or TRY_APPENDING.
constexpr uint32_t TRY_APPENDING = 0xFFFFFFFFu;

uint32_t CreateWithPage(const char *path, ImageRecord *staging, RGBQUAD *palette, uint32_t *pageIndex) {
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
        uint8_t table[DCX_TABLE_BYTES] = {};
        PutLittle32(table, DCX_SIGNATURE);
        status = FileWrite(file, table, sizeof table) == sizeof table ? CODEC_OK : CODEC_SHORT_WRITE;
        if (status == CODEC_OK) status = AppendToFile(file, staging, palette, pageIndex);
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

uint32_t AppendPage(const char *path, HANDLE callerFile, ImageRecord *staging, RGBQUAD *palette, uint32_t *pageIndex) {
    if (!PcxWriterAccepts(codecState.writeDepth, *staging)) return CODEC_BAD_FORMAT;
    if (callerFile) return AppendToFile(callerFile, staging, palette, pageIndex);
    if (!path) return CODEC_OPEN_FAILED;
    // The file is opened for reading and writing (the table is read back),
    // never through a link, and only when it is a regular file.
    for (int attempt = 0; attempt < 4; ++attempt) {
        errno = 0;
        HANDLE file =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
        if (file != INVALID_HANDLE_VALUE) {
            CodecFile opened(file, 0);
            if (GetFileType(file) != FILE_TYPE_DISK) {
                SetFailureReason("not a regular file: pages are appended to DCX files only");
                return CODEC_OPEN_FAILED;
            }
            return AppendToFile(file, staging, palette, pageIndex);
        }
        if (errno != ENOENT) {  // only a missing file is made anew
            if (errno == ELOOP)
                SetFailureReason("a symbolic link: pages are not appended through one");
            else
                SetFailureReason("cannot open: %s", Words(errno).c_str());
            return CODEC_OPEN_FAILED;
        }
        uint32_t status = CreateWithPage(path, staging, palette, pageIndex);
        if (status != TRY_APPENDING) return status;
    }
    return CODEC_OPEN_FAILED;
}

}  // namespace

HGLOBAL ReadDcx(const char *path, HANDLE file, uint32_t pageIndex, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    HGLOBAL result = 0;
    *status = ReadPage(path, file, pageIndex, staging, palette, &result);
    return result;
}

uint32_t WriteDcx(const char *path, HANDLE file, uint32_t /*ignored*/, ImageRecord *staging, RGBQUAD *palette,
                  uint32_t *pageIndex) {
    *pageIndex = 65535;
    return AppendPage(path, file, staging, palette, pageIndex);
}

}  // namespace q9
