// The read calls: choose a reader by extension or format code, then adopt
// the staging record into a new image.
#include <cctype>
#include <cstring>
#include <string>

#include "core/last_error.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "dispatch/read_dispatch.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/codec_table.h"
#include "q9img.h"

namespace q9 {
namespace {

// The last path part holds the extension; both separators count, since
// ported applications pass Windows paths.
std::string AfterLastSeparator(const char *path) {
    const char *name = path;
    // Each separator moves name past it, so "a/b\c.bmp" ends at "c.bmp", and a path that ends in a
    // separator gives an empty name.
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// Runs the reader of a format on the staging record; FIF and "no codec" are
// the caller's business.
void RunReader(ReaderEntry reader, const char *path, HANDLE file, uint32_t offset) {
    // The reader returns nothing: pixels, palette and status land in codecState. FinishRead then
    // turns them into an image or an error, so no other read may come between the two calls.
    reader(path, file, offset, &codecState.stagingRecord, codecState.stagingPalette, &codecState.codecStatus);
}

// FIF files are recognised and cannot be decoded: the reader's status itself
// (9) becomes the last error.
ImageHandle RefuseFif(const char *path, HANDLE file, uint32_t offset) {
    const CodecEntry &fif = CodecFor(FORMAT_FIF);
    // The reader runs first so that the reason and error code set below are the last ones
    // recorded. FinishRead is bypassed because it would translate the status and, on success,
    // adopt a record.
    if (fif.read) RunReader(fif.read, path, file, offset);
    SetFailureReason("FIF files are recognised but cannot be decoded");
    SetLastErrorCode(Q9_ERROR_UNDECODABLE);
    return 0;
}

// Ends a read after a reader has run or codecStatus has been set by hand. A failure becomes a
// public error code and 0; a success adopts the staging record. Callers that refuse a request set
// codecStatus first and come here, so both kinds of failure are reported alike.
ImageHandle FinishRead() {
    if (codecState.codecStatus != CODEC_OK) {
        ExplainMemoryFailure(codecState.codecStatus);
        SetLastErrorCode(PublicErrorFor(codecState.codecStatus));
        return 0;
    }
    // Success is recorded before the adoption, so anything noted while adopting is not wiped out
    // by these two calls.
    SetLastErrorCode(Q9_OK);
    // A reader may have noted a difficulty it then got past.
    ClearFailureReason();
    ImageHandle image = AdoptStagingRecord();
    if (!image) SetFailureReason("out of memory: no record for the image");
    return image;
}

// Page `page` of a file of the format: a TIFF page through the reader's
// walk of its directories, a DCX page by its number, page 0 of any other
// format as the plain or embedded read gives it.
ImageHandle ReadPage(const char *path, HANDLE file, uint32_t offset, uint32_t page, uint32_t format, bool plain) {
    const CodecEntry &codec = CodecFor(format);
    if (format == FORMAT_DCX) {
        // For DCX the offset argument of the embedded read carries the page number: page 2 is
        // passed as offset 2. That leaves no place for a real offset, so anything but 0 is
        // refused.
        if (offset != 0) {
            codecState.codecStatus =
                Refuse(CODEC_BAD_FORMAT, "a DCX file's page table is at its start: offset %u", offset);
            return FinishRead();
        }
        return q9_ReadEmbeddedImageFile(path, file, page, FORMAT_DCX);
    }
    if (format != FORMAT_TIF) {
        if (page != 0) {
            codecState.codecStatus = Refuse(CODEC_BAD_DATA, "%s files hold one page: there is no page %u",
                                            codec.words ? codec.words : "such", page);
            return FinishRead();
        }
        return plain ? q9_ReadImageFile(path) : q9_ReadEmbeddedImageFile(path, file, offset, format);
    }
    // The read calls take no page parameter, so the page number travels in codecState. Both fields
    // are reset afterwards, or the next ordinary read would still carry this page request.
    codecState.pageRead = true;
    codecState.readPage = page;
    ImageHandle image = plain ? q9_ReadImageFile(path) : q9_ReadEmbeddedImageFile(path, file, offset, format);
    codecState.pageRead = false;
    codecState.readPage = 0;
    return image;
}

// The format to inspect: by the extension of path (0), by the first bytes
// (FORMAT_DETECT) or as given; its codec must have an inspector.
uint32_t InspectedFormat(const char *path, HANDLE file, uint32_t offset, uint32_t *format) {
    if (*format == 0) {
        // With format 0 the extension is the sole clue, so an open handle without a path is not
        // enough here.
        if (!path) return CODEC_OPEN_FAILED;
        const std::string extension = ReadExtension(path);
        *format = FormatForExtension(extension);
        if (*format == 0) return Refuse(CODEC_BAD_FORMAT, "no reader for the extension '%s'", extension.c_str());
    } else if (*format == FORMAT_DETECT) {
        // Detection reports through a local status. An unrecognised signature becomes
        // CODEC_BAD_FORMAT with a reason, while open, seek and read failures pass through
        // unchanged.
        uint32_t status = CODEC_OK;
        *format = DetectImageFormat(path, file, offset, &status);
        if (*format == 0)
            return status == CODEC_UNKNOWN_FORMAT
                       ? Refuse(CODEC_BAD_FORMAT, "no image format recognised in the first bytes at offset %u", offset)
                       : status;
    }
    const CodecEntry &codec = CodecFor(*format);
    if (!codec.inspect)
        return Refuse(CODEC_UNSUPPORTED, "the headers of %s files are not inspected: only a read tells what they hold",
                      codec.words ? codec.words : "such");
    // Detection cannot catch this offset itself: a failed seek answers the same value it compares
    // with. The test therefore follows the format choice and holds for detected and given formats
    // alike.
    if (offset == 0xFFFFFFFFu) return Refuse(CODEC_SEEK_FAILED, "offset 0xFFFFFFFF is beyond any file");
    return CODEC_OK;
}

// What the dispatcher adds to an inspector's description.
void Finish(Q9ImageInfo *info, uint32_t format, uint32_t page) {
    // The inspector's own answer wins; the requested format fills in when it left 0.
    if (info->format == 0) info->format = format;  // a .dib file may be a BMP file
    info->page = page;
}

// Describes one page, or just counts pages when page is INSPECT_PAGE_COUNT. From the first memset
// on, a failure leaves *info all zero, so a caller cannot mistake a half-filled description for a
// result.
uint32_t Inspect(const char *path, HANDLE file, uint32_t offset, uint32_t format, uint32_t page, Q9ImageInfo *info) {
    if (!info) return CODEC_BAD_FORMAT;
    std::memset(info, 0, sizeof *info);
    if (uint32_t refused = InspectedFormat(path, file, offset, &format)) return refused;
    const CodecEntry &codec = CodecFor(format);
    uint32_t status = codec.inspect(path, file, offset, page, info);
    // Page numbers start at 0: with a pageCount of 3, pages 0 to 2 pass and 3 is refused. The
    // message needs pageCount, so it is built before the record is zeroed below.
    if (status == CODEC_OK && page != INSPECT_PAGE_COUNT && page >= info->pageCount)
        status = Refuse(CODEC_BAD_DATA, "the %s file has no page %u: it holds %u", codec.words, page, info->pageCount);
    if (status != CODEC_OK) {
        std::memset(info, 0, sizeof *info);
        return status;
    }
    ClearFailureReason();  // a variant the reader would refuse is still described
    Finish(info, format, page);
    return CODEC_OK;
}

// Describes up to capacity pages and sets *count to the number in the file, which may be larger.
// It is all or nothing: a failure on one page zeroes the count and the whole array.
uint32_t InspectPages(const char *path, HANDLE file, uint32_t offset, uint32_t format, Q9ImageInfo *pages,
                      uint32_t capacity, uint32_t *count) {
    *count = 0;
    // A null array is accepted with capacity 0, which asks for the count alone.
    if (capacity && !pages) return CODEC_BAD_FORMAT;
    if (capacity) std::memset(pages, 0, size_t(capacity) * sizeof *pages);
    if (uint32_t refused = InspectedFormat(path, file, offset, &format)) return refused;
    const CodecEntry &codec = CodecFor(format);
    uint32_t status = CODEC_OK;
    if (codec.inspectPages) {
        status = codec.inspectPages(path, file, offset, pages, capacity, count);
    } else {
        // Without an inspector for several pages, one call gets the count and then one call is
        // made per page. A file of 5 pages with capacity 2 takes three calls, fills two entries
        // and reports 5. The format is already resolved here, so the nested calls do not detect it
        // again.
        Q9ImageInfo counted;
        status = Inspect(path, file, offset, format, INSPECT_PAGE_COUNT, &counted);
        if (status == CODEC_OK) *count = counted.pageCount;
        for (uint32_t i = 0; status == CODEC_OK && i < *count && i < capacity; ++i)
            status = Inspect(path, file, offset, format, i, &pages[i]);
    }
    if (status != CODEC_OK) {
        *count = 0;
        if (capacity) std::memset(pages, 0, size_t(capacity) * sizeof *pages);
        return status;
    }
    ClearFailureReason();
    // An inspectPages function need not number its entries, as that happens here. Entries from the
    // loop above receive the same values a second time.
    for (uint32_t i = 0; i < *count && i < capacity; ++i) Finish(&pages[i], format, i);
    return CODEC_OK;
}

}  // namespace

std::string ReadExtension(const char *path) {
    std::string name = AfterLastSeparator(path);
    // Searching the last path part alone keeps a dot in a directory name from counting:
    // "v1.2/scan" has no extension. A trailing dot gives an empty string.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    std::string extension = name.substr(dot + 1, 3);
    // toupper is undefined for negative values other than EOF, which a signed char above 127 would
    // produce, hence the cast.
    for (char &c : extension) c = char(std::toupper(static_cast<unsigned char>(c)));
    return extension;
}

// The comparison is exact, so callers pass the upper-cased result of ReadExtension. When two
// formats list the same extension, the lower code wins, and unused slots are null.
uint32_t FormatForExtension(const std::string &extension) {
    for (uint32_t format = 0; format < FormatCodeLimit(); ++format)
        for (const char *known : CodecFor(format).extensions)
            if (known && extension == known) return format;
    return 0;
}

// Moves the pixel block from the staging record to a new image. Until both the allocation and the
// lock have succeeded, the guards own the pixels and the new record, so either early return frees
// what was obtained.
ImageHandle AdoptStagingRecord() {
    ImageRecord &staging = codecState.stagingRecord;
    // The reader's pixel block belongs to nobody until it is adopted: when
    // the new record cannot be had, it is freed rather than left behind.
    OwnedBlock pixels(staging.hBits);
    OwnedBlock image(NewEmptyRecord());
    if (!image) {
        ClearRecord(staging);
        return 0;
    }
    LockedBlock<ImageRecord> record(image.get());
    if (!record.ok()) {
        ClearRecord(staging);
        return 0;
    }
    // No failure exit follows, so the guard gives up the pixels here. The copied record carries
    // their handle on, and clearing the staging record leaves a single owner.
    pixels.Release();
    std::memcpy(record.get(), &staging, sizeof(ImageRecord));
    ClearRecord(staging);
    // The count is capped at 256 entries for the fills and the copy below; a colorCount of 65536
    // still copies 256.
    uint32_t colors = record->colorCount > 256 ? 256 : record->colorCount;
    if (record->kind == IMAGE_GRAY && record->paletteState != PALETTE_OWN && colors > 0)
        FillGrayRamp(codecState.stagingPalette, colors);
    if (record->kind == IMAGE_16COLOR && record->paletteState != PALETTE_OWN)
        FillStandard16Palette(codecState.stagingPalette);
    // Grey, 16-colour and 256-colour images always leave with a palette of their own, the first
    // two with a generated one if the reader supplied none. Other kinds get one if the reader
    // marked a palette as present.
    if (record->kind == IMAGE_CMAP256 || record->kind == IMAGE_16COLOR || record->kind == IMAGE_GRAY ||
        record->paletteState != PALETTE_EMPTY) {
        CopyPalette(record->palette, codecState.stagingPalette, colors);
        record->paletteState = PALETTE_OWN;
    }
    record.Unlock();
    return image.Release();
}

}  // namespace q9

using namespace q9;

extern "C" {

// Reads a whole file chosen by its extension. The embedded length is zeroed so that no limit from
// an embedded read applies. A null path or an unknown extension returns 0 without passing through
// FinishRead.
ImageHandle Q9API q9_ReadImageFile(const char *path) {
    codecState.embeddedLength = 0;
    ClearFailureReason();
    if (!path) return 0;
    const std::string extension = ReadExtension(path);
    uint32_t format = FormatForExtension(extension);
    if (format == 0) {
        SetFailureReason("no reader for the extension '%s'", extension.c_str());
        return 0;
    }
    const CodecEntry &codec = CodecFor(format);
    if (codec.embeddedRead == EMBEDDED_RECOGNISED_ONLY) return RefuseFif(path, 0, 0);
    if (!codec.read) {
        codecState.codecStatus = CODEC_BAD_FORMAT;
        return FinishRead();
    }
    RunReader(codec.read, path, 0, 0);
    return FinishRead();
}

// Unlike the plain read, this leaves embeddedLength alone, because q9_ReadEmbeddedImageFile_X sets
// it just before calling here.
ImageHandle Q9API q9_ReadEmbeddedImageFile(const char *path, HANDLE file, uint32_t offset, uint32_t format) {
    codecState.codecStatus = CODEC_OK;
    ClearFailureReason();
    // 0xFFFFFFFF is what a failed positioning answers: an image "there" would
    // be read wherever the file pointer happened to be.  (A DCX offset is a
    // page number, which its reader checks.)
    const bool readsAtOffset = format == FORMAT_DETECT || CodecFor(format).embeddedRead == EMBEDDED_AT_OFFSET;
    if (offset == 0xFFFFFFFFu && readsAtOffset) {
        SetFailureReason("offset 0xFFFFFFFF is beyond any file");
        codecState.codecStatus = CODEC_SEEK_FAILED;
        return FinishRead();
    }
    if (format == FORMAT_DETECT) {
        format = DetectImageFormat(path, file, offset, &codecState.codecStatus);
        if (format == 0 && codecState.codecStatus == CODEC_UNKNOWN_FORMAT)
            SetFailureReason("no image format recognised in the first bytes at offset %u", offset);
    }
    const CodecEntry &codec = CodecFor(format);
    if (codec.embeddedRead == EMBEDDED_RECOGNISED_ONLY) return RefuseFif(path, file, offset);
    if (codec.embeddedRead == EMBEDDED_NOT_READ) {
        // Format 0 gets no new text, so the reason noted after a failed detection stands.
        if (format != 0) SetFailureReason("format %u cannot be read from a handle or at an offset", format);
        codecState.codecStatus = CODEC_BAD_FORMAT;
        return 0;
    }
    if (!codec.read) {
        codecState.codecStatus = CODEC_BAD_FORMAT;
        return FinishRead();
    }
    RunReader(codec.read, path, file, offset);
    return FinishRead();
}

// Page 0 is simply the plain read. Other pages need the format first, since ReadPage treats DCX,
// TIFF and single-page formats differently.
ImageHandle Q9API q9_ReadImageFilePage(const char *path, uint32_t page) {
    if (page == 0) return q9_ReadImageFile(path);
    codecState.embeddedLength = 0;
    ClearFailureReason();
    if (!path) return 0;
    const uint32_t format = FormatForExtension(ReadExtension(path));
    if (format == 0) return q9_ReadImageFile(path);  // its refusal
    return ReadPage(path, 0, 0, page, format, true);
}

ImageHandle Q9API q9_ReadEmbeddedImagePage(const char *path, HANDLE file, uint32_t offset, uint32_t page,
                                           uint32_t format) {
    codecState.codecStatus = CODEC_OK;
    codecState.embeddedLength = 0;
    ClearFailureReason();
    // ReadPage branches on the actual format, so detection has to happen before it. Offset
    // 0xFFFFFFFF skips detection; for page 0 the embedded read then refuses it with
    // CODEC_SEEK_FAILED.
    if (format == FORMAT_DETECT && offset != 0xFFFFFFFFu) {
        format = DetectImageFormat(path, file, offset, &codecState.codecStatus);
        if (format == 0) {
            if (codecState.codecStatus == CODEC_UNKNOWN_FORMAT)
                SetFailureReason("no image format recognised in the first bytes at offset %u", offset);
            codecState.codecStatus = CODEC_BAD_FORMAT;
            return 0;
        }
    }
    return ReadPage(path, file, offset, page, format, false);
}

// Returns the public code and also records it as the last error. For the reserved page number the
// refusal comes before Inspect, so *info is not touched.
uint32_t Q9API q9_InspectImageFile(const char *path, HANDLE file, uint32_t offset, uint32_t format, uint32_t page,
                                   Q9ImageInfo *info) {
    ClearFailureReason();
    // The last page number stands for "the count only" inside the library.
    uint32_t status = page == INSPECT_PAGE_COUNT ? Refuse(CODEC_BAD_DATA, "no file has a page %u", page)
                                                 : Inspect(path, file, offset, format, page, info);
    if (status != CODEC_OK) ExplainMemoryFailure(status);
    const uint32_t code = status == CODEC_OK ? Q9_OK : PublicErrorFor(status);
    SetLastErrorCode(code);
    return code;
}

// Returns the page count rather than a code; 0 means failure, with the cause in the last error. A
// caller can ask with capacity 0, allocate that many entries and call again.
uint32_t Q9API q9_InspectImageFilePages(const char *path, HANDLE file, uint32_t offset, uint32_t format,
                                        Q9ImageInfo *pages, uint32_t capacity) {
    ClearFailureReason();
    uint32_t count = 0;
    uint32_t status = InspectPages(path, file, offset, format, pages, capacity, &count);
    if (status != CODEC_OK) ExplainMemoryFailure(status);
    SetLastErrorCode(status == CODEC_OK ? Q9_OK : PublicErrorFor(status));
    return count;
}

uint32_t Q9API q9_GetImagePageCount(const char *path, HANDLE file, uint32_t offset, uint32_t format) {
    ClearFailureReason();
    Q9ImageInfo info;
    uint32_t status = Inspect(path, file, offset, format, INSPECT_PAGE_COUNT, &info);
    if (status != CODEC_OK) ExplainMemoryFailure(status);
    SetLastErrorCode(status == CODEC_OK ? Q9_OK : PublicErrorFor(status));
    // info may be unset after a failure, for instance when Inspect was refused, so its count is
    // used on success alone.
    return status == CODEC_OK ? info.pageCount : 0;
}

ImageHandle Q9API q9_ReadEmbeddedImageFile_X(const char *path, HANDLE file, uint32_t offset, uint32_t length,
                                             uint32_t format) {
    // The length reaches the reader through codecState, as the call below has no parameter for it.
    // It must be zeroed afterwards, because q9_ReadEmbeddedImageFile does not reset it and a later
    // call would inherit it.
    codecState.embeddedLength = length;
    ImageHandle image = q9_ReadEmbeddedImageFile(path, file, offset, format);
    codecState.embeddedLength = 0;
    return image;
}

}  // extern "C"
