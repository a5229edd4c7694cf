// The DCX container: a table of page offsets at the start of the file, each
// page a complete PCX image.
#include <cstring>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"

namespace q9 {
namespace {

// Opens a DCX file for appending: the existing one, or a new one with an
// empty page table.  Appending reads the table back, so the file is opened
// for reading and writing, which the codecs' own write open does not do.
HANDLE OpenForAppend(const char *path, uint32_t *status) {
    *status = CODEC_OPEN_FAILED;
    if (!path) return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file != INVALID_HANDLE_VALUE) {
        *status = CODEC_OK;
        return file;
    }
    file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return 0;
    uint8_t table[DCX_TABLE_BYTES] = {};
    PutLittle32(table, DCX_SIGNATURE);
    if (FileWrite(file, table, sizeof table) != sizeof table) {
        FileClose(file);
        *status = CODEC_SHORT_WRITE;
        return 0;
    }
    *status = CODEC_OK;
    return file;
}

uint32_t ReadPage(const char *path, HANDLE callerFile, uint32_t pageIndex, ImageRecord *staging, RGBQUAD *palette,
                  HGLOBAL *result) {
    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenRead(path, callerFile, &status), callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (pageIndex >= DCX_TABLE_ENTRIES)
        return Refuse(CODEC_BAD_DATA, "a DCX file has no page %u: its table holds %u", pageIndex, DCX_TABLE_ENTRIES);
    if (FileSeek(file.get(), 0, FILE_BEGIN) != 0) return CODEC_SEEK_FAILED;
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
    *result = ReadPcxImage(nullptr, file.get(), offset, length, staging, palette, &status);
    return status;
}

uint32_t AppendPage(const char *path, HANDLE callerFile, ImageRecord *staging, RGBQUAD *palette,
                    uint32_t *pageIndex) {
    if (!PcxWriterAccepts(codecState.writeDepth, *staging)) return CODEC_BAD_FORMAT;
    uint32_t status = CODEC_OK;
    HANDLE opened = callerFile ? callerFile : OpenForAppend(path, &status);
    if (!opened) return status;
    CodecFile file(opened, callerFile);

    if (FileSeek(file.get(), 0, FILE_BEGIN) != 0) return CODEC_SEEK_FAILED;
    uint8_t table[DCX_TABLE_BYTES];
    const uint32_t got = FileRead(file.get(), table, sizeof table);
    if (got < 4 || Little32(table) != DCX_SIGNATURE) return CODEC_BAD_DATA;
    uint32_t used = 0;
    for (; used < DCX_TABLE_ENTRIES; ++used) {
        if (got < 8 + 4 * used) return CODEC_SHORT_READ;
        if (Little32(table + 4 + 4 * used) == 0) break;
    }
    if (used >= DCX_MAX_PAGES) return CODEC_BAD_DATA;

    const uint32_t end = FileSeek(file.get(), 0, FILE_END);
    if (end == 0xFFFFFFFFu || end >= 0x7FFFFFFFu) return CODEC_SEEK_FAILED;
    status = WritePcx(nullptr, file.get(), end, staging, palette);
    if (status != CODEC_OK) return status;
    const uint32_t entry = 4 + 4 * used;
    uint8_t offset[4];
    PutLittle32(offset, end);
    if (FileSeek(file.get(), int32_t(entry), FILE_BEGIN) != entry) return CODEC_SEEK_FAILED;
    if (FileWrite(file.get(), offset, 4) != 4) return CODEC_SHORT_WRITE;
    *pageIndex = used;
    return CODEC_OK;
}

}  // namespace

HGLOBAL ReadDcx(const char *path, HANDLE file, uint32_t pageIndex, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    HGLOBAL result = 0;
    *status = CODEC_OK;
    *status = ReadPage(path, file, pageIndex, staging, palette, &result);
    return result;
}

uint32_t WriteDcx(const char *path, HANDLE file, uint32_t /*ignored*/, ImageRecord *staging, RGBQUAD *palette,
                  uint32_t *pageIndex) {
    *pageIndex = 65535;
    return AppendPage(path, file, staging, palette, pageIndex);
}

}  // namespace q9
