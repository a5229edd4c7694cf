// Walking a TIFF file's chain of directories, and appending a page to it.
#include "formats/tiff/tiff_pages.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "core/byte_order.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/page_append.h"
#include "formats/tiff/tiff_write.h"
#include "q9img.h"

namespace q9 {
namespace tiff {
namespace {

uint32_t RefuseLoop(uint32_t page) {
    return Refuse(CODEC_BAD_DATA, "damaged: the TIFF directories loop back after page %u", page);
}
uint32_t RefuseTooLong() {
    return Refuse(CODEC_BAD_DATA, "damaged: the TIFF file's chain of directories runs past %u pages",
                  Q9_MOST_TIFF_PAGES);
}

}  // namespace

bool NextDirectory(const TiffSource &source, uint64_t offset, uint64_t *linkAt, uint64_t *next) {
    const uint32_t countBytes = source.bigTiff ? 8 : 2;
    const uint32_t entrySize = source.bigTiff ? 20 : 12;
    const uint32_t linkBytes = source.bigTiff ? 8 : 4;
    uint8_t field[8];
    if (!source.ReadAt(offset, field, countBytes)) return false;
    const uint64_t entries = source.bigTiff ? source.Get64(field) : source.Get16(field);
    if (entries > (source.size - offset - countBytes) / entrySize) return false;
    *linkAt = offset + countBytes + entries * entrySize;
    if (!source.ReadAt(*linkAt, field, linkBytes)) return false;
    *next = source.GetOffset(field);
    return true;
}

uint32_t FindTiffPage(const TiffSource &source, uint64_t first, uint32_t page, uint64_t *offset) {
    if (page >= Q9_MOST_TIFF_PAGES)
        return Refuse(CODEC_BAD_DATA, "a TIFF file has no page %u: the library reads %u at the most", page,
                      Q9_MOST_TIFF_PAGES);
    // The directories on the way, to tell a chain that comes back to one.
    ScratchBlock<uint64_t> seen((uint64_t(page) + 1) * sizeof(uint64_t));
    if (CodecStatus failed = seen.status()) return failed;
    uint64_t at = first;
    for (uint32_t i = 0; i < page; ++i) {
        seen.get()[i] = at;
        uint64_t linkAt = 0, next = 0;
        if (!NextDirectory(source, at, &linkAt, &next) || next == 0)
            return Refuse(CODEC_BAD_DATA, "the TIFF file has no page %u: it holds %u", page, i + 1);
        at = next;
    }
    seen.get()[page] = at;
    std::sort(seen.get(), seen.get() + page + 1);
    if (std::adjacent_find(seen.get(), seen.get() + page + 1) != seen.get() + page + 1) return RefuseLoop(page);
    *offset = at;
    return CODEC_OK;
}

uint32_t CountTiffPages(const TiffSource &source, uint64_t first, uint32_t *count, uint64_t *lastLink) {
    // A loop is found without remembering the chain: one directory is kept
    // and compared with each that follows, and the kept one moves ahead
    // after 1, 2, 4, 8 ... steps, so the walk meets it again within a few
    // turns of any loop.
    uint64_t at = first, kept = first;
    uint32_t pages = 1, sinceKept = 0, stretch = 1;
    if (lastLink) *lastLink = 0;
    for (;;) {
        uint64_t linkAt = 0, next = 0;
        if (!NextDirectory(source, at, &linkAt, &next)) break;
        if (lastLink) *lastLink = linkAt;
        if (next == 0) break;
        if (next == kept) return RefuseLoop(pages);
        if (pages >= Q9_MOST_TIFF_PAGES) return RefuseTooLong();
        if (lastLink) *lastLink = 0;
        at = next;
        ++pages;
        if (++sinceKept == stretch) {
            kept = at;
            sinceKept = 0;
            stretch *= 2;
        }
    }
    *count = pages;
    return CODEC_OK;
}

}  // namespace tiff

namespace {

using namespace tiff;

// A new TIFF file before its first page: the header, with no directory yet.
const uint8_t EMPTY_TIFF[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};

struct TiffAppend {
    ImageRecord *staging;
    RGBQUAD *palette;
};

// The last directory's next offset links the page in (or the header's
// first-directory offset, in a file that has none yet).
uint32_t SurveyChain(void * /*context*/, HANDLE file, uint32_t *pageIndex, uint32_t *linkAt) {
    const uint32_t end = FileSeek(file, 0, FILE_END);
    if (end == 0xFFFFFFFFu) return CODEC_SEEK_FAILED;
    TiffSource source{file, 0, end, false, false};
    uint8_t header[8];
    if (!source.ReadAt(0, header, 8))
        return source.failure ? source.failure
                              : Refuse(CODEC_BAD_DATA, "not a TIFF file: it is shorter than a TIFF header");
    if (header[0] == 'M' && header[1] == 'M')
        return Refuse(CODEC_UNSUPPORTED, "pages are appended only to little-endian TIFF files, not to this MM one");
    if (header[0] != 'I' || header[1] != 'I')
        return Refuse(CODEC_BAD_DATA, "not a TIFF file: no II or MM at its start");
    if (Little16(header + 2) == 43)
        return Refuse(CODEC_UNSUPPORTED, "pages are appended only to classic TIFF files, not to BigTIFF");
    if (Little16(header + 2) != 42) return Refuse(CODEC_BAD_DATA, "not a TIFF file: its version is not 42");
    const uint64_t first = Little32(header + 4);
    uint64_t link = 4;
    uint32_t pages = 0;
    if (first != 0) {
        if (uint32_t failed = CountTiffPages(source, first, &pages, &link)) return failed;
        if (source.failure) return source.failure;
        if (link == 0) return Refuse(CODEC_BAD_DATA, "damaged: TIFF directory %u lies outside the file", pages - 1);
        if (pages >= Q9_MOST_TIFF_PAGES) return RefuseTooLong();
    }
    if (source.failure) return source.failure;
    *pageIndex = pages;
    *linkAt = uint32_t(link);
    return CODEC_OK;
}

uint32_t WriteTiffPageAtEnd(void *context, HANDLE file, uint32_t end, uint8_t link[4]) {
    const TiffAppend *page = static_cast<const TiffAppend *>(context);
    // A directory starts on a word boundary.
    uint32_t at = end;
    if (at & 1) {
        const uint8_t pad = 0;
        if (FileSeek(file, int32_t(at), FILE_BEGIN) != at) return CODEC_SEEK_FAILED;
        if (FileWrite(file, &pad, 1) != 1) return CODEC_SHORT_WRITE;
        ++at;
    }
    PutLittle32(link, at);
    return WriteTiffImage(file, 0, at, page->staging, page->palette);
}

}  // namespace

uint32_t AppendTiff(const char *path, HANDLE file, uint32_t /*ignored*/, ImageRecord *staging, RGBQUAD *palette,
                    uint32_t *pageIndex) {
    *pageIndex = 65535;
    if (uint32_t refused = CheckTiffWrite(*staging, palette)) return refused;
    TiffAppend page{staging, palette};
    const PageAppender appender{EMPTY_TIFF, sizeof EMPTY_TIFF, SurveyChain, WriteTiffPageAtEnd, &page, "TIFF"};
    return AppendPage(appender, path, file, pageIndex);
}

}  // namespace q9
