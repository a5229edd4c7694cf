// Reading fax files: the whole page is read into memory and decoded from
// there, line by line, into a page of 2167 rows.
#include <cstring>

#include "core/image_record.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/ccitt/ccitt_decode.h"
#include "formats/ccitt/ccitt_tables.h"
#include "formats/fax/fax.h"
#include "q9img.h"

namespace q9 {
namespace {

constexpr uint32_t READ_PIECE_BYTES = 32768;
// The buffer's slack past the data.
constexpr uint64_t BUFFER_SLACK = 16;
// The line widths a page may have.
constexpr uint32_t ACCEPTED_WIDTHS[] = {864, 1216, 1728, 2048, 2432};

uint32_t PageWidth(uint32_t measured) {
    for (uint32_t width : ACCEPTED_WIDTHS)
        if (measured == width) return width;
    return FAX_DEFAULT_WIDTH;
}

uint32_t Read(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
              HGLOBAL *pixelsOut) {
    CodecFile file(path, callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    const uint32_t size = FileSeek(file.get(), 0, FILE_END);
    if (size == 0xFFFFFFFFu) return CODEC_SEEK_FAILED;
    if (uint32_t failed = file.StartAt(baseOffset)) return failed;
    const uint64_t length = size > baseOffset ? size - baseOffset : 0;

    ScratchBlock<uint8_t> buffer(length + BUFFER_SLACK);
    if (CodecStatus failed = buffer.status()) return failed;
    // The code tables, for the length of this read.
    CcittContext ccitt;
    if (ccitt.PrepareTables() != CODEC_OK) return CODEC_NO_MEMORY;
    uint8_t *data = buffer.get();
    // Short reads leave the rest of the buffer zero; a failed one fails the page.
    for (uint64_t at = 0; at < length;) {
        const uint32_t piece = uint32_t(length - at < READ_PIECE_BYTES ? length - at : READ_PIECE_BYTES);
        uint32_t got = 0;
        if (!FileReadUpTo(file.get(), data + at, piece, &got)) return CODEC_SHORT_READ;
        at += piece;
    }

    // The page starts with an end-of-line code: a 0 byte, and its 1 bit in
    // the next byte or, after a second 0 byte, in the one after.
    if (length < 2 || data[0] != 0 || (data[1] == 0 && (length < 3 || data[2] == 0)))
        return Refuse(CODEC_BAD_FORMAT, "not a fax page: it does not start with an end-of-line code");
    uint8_t mask = CCITT_FIRST_BIT;
    const uint8_t *end = data + length;
    const uint8_t *at = SkipCcittEol(data, size_t(length), &mask, true);
    if (at == data) return Refuse(CODEC_BAD_FORMAT, "not a fax page: it does not start with an end-of-line code");
    const uint32_t measured = MeasureCcittFirstRow(ccitt, at, size_t(end - at), true, mask);
    if (measured == 0) return Refuse(CODEC_BAD_FORMAT, "damaged: the first line of the fax page cannot be decoded");
    const uint32_t width = PageWidth(measured);

    staging->width = width;
    staging->height = FAX_PAGE_ROWS;
    staging->rowBytes = uint32_t(RowBytesFor(IMAGE_BW, width));
    staging->kind = IMAGE_BW;
    staging->bitsPerPixel = 1;
    staging->colorCount = 2;
    staging->xResolution = 0;
    staging->yResolution = 0;
    staging->paletteState = PALETTE_OWN;
    palette[0] = RGBQUAD{255, 255, 255, 0};
    palette[1] = RGBQUAD{0, 0, 0, 0};

    uint32_t allocated = CODEC_OK;
    OwnedBlock pixels(AllocateReadPixels(*staging, false, &allocated));
    if (!pixels) return allocated;
    {
        LockedBlock<uint8_t> rows(pixels.get());
        if (!rows.ok()) return CODEC_LOCK_FAILED;
        uint32_t result = CCITT_ROW_OK;
        for (uint32_t y = 0; y < FAX_PAGE_ROWS && at < end; ++y) {
            uint32_t consumed = 0;
            result = DecodeCcittRow(ccitt, at, size_t(end - at), rows.get() + uint64_t(y) * staging->rowBytes, width,
                                    &consumed, CCITT_FILL_REVERSED, &mask);
            at += consumed < size_t(end - at) ? consumed : size_t(end - at);
            if (result != CCITT_ROW_OK && result != CCITT_ROW_EARLY_EOL) break;
        }
        // A line that cannot be decoded before the data ends fails the page;
        // running out of codes at the start of a line is its normal end.
        const bool lineFailed = result != CCITT_ROW_OK && result != CCITT_ROW_EARLY_EOL && result != CCITT_ROW_NO_DATA;
        if (lineFailed && at < end)
            return Refuse(CODEC_DECODE_FAILED, "damaged: a line of the fax page cannot be decoded");
    }
    *pixelsOut = pixels.Release();
    return CODEC_OK;
}

}  // namespace

HGLOBAL ReadFax(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    HGLOBAL pixels = 0;
    *status = Read(path, callerFile, baseOffset, staging, palette, &pixels);
    if (*status != CODEC_OK) return 0;
    staging->hBits = pixels;
    return pixels;
}

}  // namespace q9
