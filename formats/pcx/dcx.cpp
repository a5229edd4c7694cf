// The DCX container: a table of page offsets at the start of the file, each
// page a complete PCX image.
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/page_append.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"

namespace q9 {
namespace {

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

// The DCX side of an append: the table's first empty entry links the page
// in, and the page is a PCX image at the end of the file.
struct DcxAppend {
    ImageRecord *staging;
    RGBQUAD *palette;
};

uint32_t SurveyTable(void * /*context*/, HANDLE file, uint32_t *pageIndex, uint32_t *linkAt) {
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
    *pageIndex = used;
    *linkAt = 4 + 4 * used;
    return CODEC_OK;
}

uint32_t WritePcxPage(void *context, HANDLE file, uint32_t end, uint8_t link[4]) {
    const DcxAppend *page = static_cast<const DcxAppend *>(context);
    PutLittle32(link, end);
    return WritePcx(nullptr, file, end, page->staging, page->palette);
}

uint32_t AppendPage(const char *path, HANDLE callerFile, ImageRecord *staging, RGBQUAD *palette, uint32_t *pageIndex) {
    if (!PcxWriterAccepts(codecState.writeDepth, *staging)) return CODEC_BAD_FORMAT;
    static uint8_t emptyTable[DCX_TABLE_BYTES];
    PutLittle32(emptyTable, DCX_SIGNATURE);  // the rest: an empty page table
    DcxAppend page{staging, palette};
    const PageAppender appender{emptyTable, sizeof emptyTable, SurveyTable, WritePcxPage, &page, "DCX"};
    return q9::AppendPage(appender, path, callerFile, pageIndex);
}

}  // namespace

uint32_t InspectDcx(const char *path, HANDLE callerFile, uint32_t /*offset*/, uint32_t page, Q9ImageInfo *info) {
    CodecFile file(path, callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (uint32_t failed = file.StartAt(0)) return failed;
    uint8_t table[DCX_TABLE_BYTES] = {};
    uint32_t got = 0;
    if (!FileReadUpTo(file.get(), table, DCX_TABLE_BYTES, &got)) return CODEC_SHORT_READ;
    if (got < 4 || Little32(table) != DCX_SIGNATURE)
        return Refuse(CODEC_BAD_DATA, "not a DCX file: no DCX signature at its start");
    uint32_t pages = 0;
    while (pages < DCX_MAX_PAGES && got >= 8 + 4 * pages && Little32(table + 4 + 4 * pages) != 0) ++pages;
    if (page == INSPECT_PAGE_COUNT) {
        info->pageCount = pages;
        return CODEC_OK;
    }
    if (page >= pages) return Refuse(CODEC_BAD_DATA, "the DCX file has no page %u: it holds %u", page, pages);
    const uint32_t status = InspectPcx(nullptr, file.get(), Little32(table + 4 + 4 * page), 0, info);
    info->pageCount = pages;
    return status;
}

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
