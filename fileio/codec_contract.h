// The codec contract: how every format reader and writer meets the dispatcher.
//
// A reader fills the one library-wide staging record and palette and reports
// in the codec status; the dispatcher adopts the record into a new image.  A
// writer finds the image, already converted to the requested depth, as a
// byte copy of its record in the staging record, with its palette in the
// staging palette.  Both reach files only through the file-access layer.
#pragma once

#include <cstdint>

#include "core/codec_status.h"
#include "core/image_record.h"
#include "q9img.h"
#include "q9win.h"

namespace q9 {

// reader(path, fileHandle, baseOffset, staging, palette, status) -> the new
// pixel block (ignored by the dispatcher, which looks only at the status and
// the staging record).
using ReaderEntry = HGLOBAL (*)(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging,
                                RGBQUAD *palette, uint32_t *status);
// writer(path, fileHandle, baseOffset, staging, palette) -> codec status.
using WriterEntry = uint32_t (*)(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging,
                                 RGBQUAD *palette);
// The DCX and fax writers also report through a 32-bit value (the DCX page written).
using PagedWriterEntry = uint32_t (*)(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging,
                                      RGBQUAD *palette, uint32_t *pageOut);

// inspector(path, fileHandle, baseOffset, page, info) -> codec status: fills
// what the headers of page `page` tell (all but format and page, which the
// dispatcher sets) without decoding pixels, pageCount included; a page past
// the last is CODEC_BAD_DATA with its reason.  With page INSPECT_PAGE_COUNT
// only pageCount is asked for: a multi-page format counts its pages without
// reading any page's own headers.
constexpr uint32_t INSPECT_PAGE_COUNT = 0xFFFFFFFFu;
// inspectPages(path, fileHandle, baseOffset, pages, capacity, count) -> codec
// status: every page in one pass over a file of many, the first capacity
// of them described as the inspector describes one, the count of all.
using PagesInspectorEntry = uint32_t (*)(const char *path, HANDLE file, uint32_t baseOffset, Q9ImageInfo *pages,
                                         uint32_t capacity, uint32_t *count);
using InspectorEntry = uint32_t (*)(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page,
                                    Q9ImageInfo *info);

// How a format is read from a caller's handle or at an offset in a file.
enum EmbeddedRead : uint8_t {
    EMBEDDED_NOT_READ = 0,    // only a whole file by path
    EMBEDDED_AT_OFFSET,       // at a byte offset, which must be one a seek can reach
    EMBEDDED_PAGE,            // the offset is a page number, which the reader checks (DCX)
    EMBEDDED_RECOGNISED_ONLY  // known by its signature and extension, never decoded, whole or embedded (FIF)
};

// How a format is written.
enum WriteForm : uint8_t {
    WRITES_NOTHING = 0,
    WRITES_ANYWHERE,    // a whole file by path, or into a caller's handle or at an offset
    WRITES_WHOLE_FILE,  // only a plain write of a whole file (fax)
    WRITES_PAGES,       // each write appends a page, and the writer takes care of the file (DCX)
    WRITES_BY_PATH,     // the codec library takes only a path; an embedded write takes the image as it is (JPEG)
};

// Whether the first bytes of a file (128 of them, zero past the file's end)
// carry the format's signature.
using SignatureTest = bool (*)(const uint8_t *head);

// Everything the dispatch and the detector know of a format.
struct CodecEntry {
    ReaderEntry read;             // null for a format code with no codec
    WriterEntry write;            // null: no plain writer
    PagedWriterEntry writePaged;  // DCX and fax
    const char *extensions[2];    // upper case, three letters at the most; null where there are fewer
    const char *words;            // the format in a refusal's reason ("Targa")
    EmbeddedRead embeddedRead;
    WriteForm writeForm;
    SignatureTest signature;  // null: never detected
    // A signature with no magic number (Targa's) is tried only once every
    // format that has one has failed to match.
    bool looseSignature;
    PagedWriterEntry append;  // null: pages are not appended (the third argument is ignored)
    InspectorEntry inspect;   // null: only a read tells what the file holds
    // null: the pages are inspected one by one (cheap where a table lists them)
    PagesInspectorEntry inspectPages;
    // "As is" writes every kind as it is; otherwise it writes 16-colour
    // images as 256-colour ones and bilevel ones as grey, as the original
    // formats need.
    bool asIsKeepsKind;
};

// The public error code of a codec status; one mapping for every call.
uint32_t PublicErrorFor(uint32_t status);
// Where a read or write ended for want of memory and the codec said nothing
// more precise, records that as the reason.
void ExplainMemoryFailure(uint32_t status);

struct JpegOptions {
    int32_t values[8] = {30, 2, 42, 21, 61, 0, 0, 0};
};

// The deflate level PNG files are written at unless the caller chooses
// another: fast, and still a fraction of the size of a BMP file.
constexpr int32_t PNG_DEFAULT_LEVEL = 2;

// Library-wide codec state: one instance for the whole process.
struct CodecState {
    ImageRecord stagingRecord{};
    RGBQUAD stagingPalette[256]{};
    uint32_t codecStatus = 0;
    uint32_t lastReadFormat = 0;
    uint32_t lastReadDepth = 0;
    uint32_t writeFormat = 0;
    uint32_t writeDepth = 0;
    uint32_t embeddedLength = 0;  // only during q9_ReadEmbeddedImageFile_X; the PCX reader reads it
    // Only during a page read: the TIFF reader then walks its directories to page readPage.
    bool pageRead = false;
    uint32_t readPage = 0;
    JpegOptions jpegOptions;
    bool tiffWhiteIsZeroForG4 = false;     // TIFF option 2
    int32_t tiffDensityRule = 0;           // TIFF option 3
    int32_t pngLevel = PNG_DEFAULT_LEVEL;  // the PNG writer's deflate level, 1 to 9
};

extern CodecState codecState;

}  // namespace q9
