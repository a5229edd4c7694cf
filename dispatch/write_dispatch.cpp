// The write calls: convert the image to the kind the depth code asks for,
// hand it to the writer through the staging record, report in public codes.
#include <cstring>

#include "core/image_record.h"
#include "core/last_error.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "dispatch/write_dispatch.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "fileio/file_access_replace.h"
#include "formats/codec_table.h"
#include "q9img.h"

namespace q9 {

// The depth codes, each with the kind of image its writer is handed; the
// writer then picks its variant (grey levels, compression) by the code.
const DepthCode DEPTH_CODES[] = {
    {DEPTH_GRAY4, IMAGE_GRAY},      {DEPTH_GRAY8, IMAGE_GRAY},     {DEPTH_GRAY8_PACKED, IMAGE_GRAY},
    {DEPTH_CMAP256, IMAGE_CMAP256}, {DEPTH_CMAP16, IMAGE_16COLOR}, {DEPTH_RGB16, IMAGE_RGB},
    {DEPTH_RGB24, IMAGE_RGB},       {DEPTH_BW, IMAGE_BW},          {DEPTH_BW_G3, IMAGE_BW},
    {DEPTH_BW_G4, IMAGE_BW},        {DEPTH_ASIS, DEPTH_AS_IT_IS},
};

const DepthCode *FindDepthCode(uint32_t depth) {
    for (const DepthCode &code : DEPTH_CODES)
        if (code.code == depth) return &code;
    return nullptr;
}

namespace {

constexpr uint32_t NOT_A_DEPTH = 0xFFFFFFFFu;  // "any other depth code": the write returns Q9_ERROR_FORMAT

const char *KindWords(uint32_t kind) {
    switch (kind) {
    case IMAGE_CMAP256: return "256-colour";
    case IMAGE_16COLOR: return "16-colour";
    case IMAGE_RGB: return "RGB";
    case IMAGE_GRAY: return "grey";
    case IMAGE_BW: return "bilevel";
    default: return "unknown";
    }
}

ImageHandle Relabel(ImageHandle image);

// A copy of the image relabelled as a 256-colour image.
ImageHandle CopyRelabelled(ImageHandle image) { return Relabel(q9_CopyImage(image)); }

// Relabels an image of the library's own as a 256-colour image in place.
ImageHandle Relabel(ImageHandle image) {
    OwnedImage owned(image);
    if (!owned) return 0;
    LockedImage record(image);
    if (!record.ok()) return 0;
    record->kind = IMAGE_CMAP256;
    record->colorCount = 256;
    return owned.Release();
}

// The image to write for a depth: the caller's image itself, a conversion,
// 0 when the conversion failed, or NOT_A_DEPTH for an unknown depth code.
ImageHandle ChooseImage(ImageHandle image, uint32_t kind, uint32_t colorCount, uint32_t depth, bool plainWrite,
                        bool asIsKeepsKind) {
    const DepthCode *code = FindDepthCode(depth);
    if (!code) return NOT_A_DEPTH;
    switch (code->kind) {
    case IMAGE_GRAY: return kind == IMAGE_GRAY ? image : q9_ConvertToGray(image);
    case IMAGE_CMAP256:
        switch (kind) {
        case IMAGE_CMAP256: return image;
        case IMAGE_16COLOR: return CopyRelabelled(image);
        case IMAGE_RGB: return q9_RGBToCMap256(image, 3);
        case IMAGE_GRAY: return q9_GrayToCMap(image);
        case IMAGE_BW: return Relabel(q9_ConvertToGray(image));
        default: return 0;
        }
    case IMAGE_16COLOR: return kind == IMAGE_16COLOR ? image : q9_ConvertTo16Color(image, 3);
    case IMAGE_RGB: return kind == IMAGE_RGB ? image : q9_ConvertToRGB(image);
    case IMAGE_BW: return colorCount == 2 ? image : q9_ConvertToBW(image, 3);
    default:  // as it is
        if (!plainWrite) return NOT_A_DEPTH;
        if (asIsKeepsKind) return image;
        switch (kind) {
        case IMAGE_16COLOR: return CopyRelabelled(image);
        case IMAGE_BW: return q9_ConvertToGray(image);
        default: return image;
        }
    }
}

// How a write goes: a whole file by path, an embedded write, or a page appended.
enum WriteMode { PLAIN_WRITE, EMBEDDED_WRITE, PAGE_APPEND };

uint32_t CallWriter(uint32_t format, const char *path, HANDLE file, uint32_t offset, uint32_t *pageOut,
                    WriteMode mode) {
    ImageRecord *staging = &codecState.stagingRecord;
    RGBQUAD *palette = codecState.stagingPalette;
    const CodecEntry &codec = CodecFor(format);
    const bool plainWrite = mode != EMBEDDED_WRITE;
    uint32_t unused = 0;
    if (mode == PAGE_APPEND) {
        if (!codec.append)
            return Refuse(CODEC_BAD_FORMAT, "pages are appended to TIFF and DCX files, not to %s ones",
                          codec.words ? codec.words : "such");
        if (!path) return CODEC_OPEN_FAILED;
        return codec.append(path, 0, 0, staging, palette, pageOut ? pageOut : &unused);
    }
    const bool allowed = codec.writeForm != WRITES_NOTHING && (plainWrite || codec.writeForm != WRITES_WHOLE_FILE);
    if (!allowed || (!codec.write && !codec.writePaged)) return CODEC_BAD_FORMAT;
    uint32_t ignored = 0;
    // A DCX write appends a page to the file, and takes care of it itself.
    if (codec.writeForm == WRITES_PAGES)
        return codec.writePaged(path, file, offset, staging, palette, pageOut ? pageOut : &ignored);
    // 0xFFFFFFFF is what a failed positioning answers: a write there could
    // never be told from one at the start.
    const bool byPath = codec.writeForm == WRITES_BY_PATH;
    if (!plainWrite && offset == 0xFFFFFFFFu && !byPath) {
        SetFailureReason("offset 0xFFFFFFFF is beyond any file");
        return CODEC_SEEK_FAILED;
    }
    auto run = [&](const char *writerPath, HANDLE writerFile) {
        return codec.writePaged ? codec.writePaged(writerPath, writerFile, offset, staging, palette, &ignored)
                                : codec.write(writerPath, writerFile, offset, staging, palette);
    };

    // Through a caller's handle the file is written where it stands, as
    // the caller asked; every byte is out before the handle goes back.  (The
    // JPEG writer takes only a path.)
    if (file != 0 && !byPath) {
        const uint32_t failuresBefore = FileWriteFailures();
        FileBufferWrites(file);
        uint32_t status = run(path, file);
        if (!FileStopBuffering(file) && status == CODEC_OK) status = CODEC_SHORT_WRITE;
        if (FileWriteFailures() != failuresBefore && (status == CODEC_OK || status == CODEC_SEEK_FAILED))
            status = CODEC_SHORT_WRITE;
        return status;
    }
    if (!path) return run(nullptr, 0);  // the writer's own refusal

    // Through a path the image goes to a new file that takes the path's
    // place only once it is whole.  A plain write makes the file the image
    // alone; an embedded one leaves the rest of the file as it was.
    PathWrite write;
    uint32_t status = BeginPathWrite(path, !plainWrite && !byPath, offset, &write);
    if (status != CODEC_OK) return status;
    status = run(write.written.c_str(), byPath ? 0 : write.file);
    return FinishPathWrite(&write, status);
}

uint32_t Write(ImageHandle image, const char *path, HANDLE file, uint32_t offset, uint32_t fileType, uint32_t *pageOut,
               WriteMode mode) {
    ClearFailureReason();
    // A page, like an embedded image, is never written "as is".
    const bool plainWrite = mode == PLAIN_WRITE;
    if (mode == PAGE_APPEND && pageOut) *pageOut = 65535;
    uint32_t kind, colorCount;
    {
        // A refused image records why itself.
        LockedImage record(image);
        if (!record.ok()) return Q9_ERROR_NO_HANDLE;
        kind = record->kind;
        colorCount = record->colorCount;
    }
    codecState.writeFormat = (fileType >> 8) & 0xFF;
    codecState.writeDepth = fileType & 0xFF;

    // An embedded JPEG write takes the image as it is.
    const CodecEntry &codec = CodecFor(codecState.writeFormat);
    ImageHandle chosen =
        !plainWrite && codec.writeForm == WRITES_BY_PATH
            ? image
            : ChooseImage(image, kind, colorCount, codecState.writeDepth, plainWrite, codec.asIsKeepsKind);
    if (chosen == NOT_A_DEPTH) {
        SetFailureReason(plainWrite || codecState.writeDepth != DEPTH_ASIS
                             ? "depth code %u is not one a file can be written at"
                             : "depth code %u (as is) cannot be written as a page or at an offset",
                         codecState.writeDepth);
        return Q9_ERROR_FORMAT;
    }
    if (chosen == 0) {
        SetFailureReason("out of memory converting the image for depth %u", codecState.writeDepth);
        return Q9_ERROR_MEMORY;
    }

    {
        // The writer gets a byte copy of a record that was checked against its pixels.
        LockedImage record(chosen);
        if (!record.ok()) {
            if (chosen != image) q9_DestroyImage(chosen);
            return Q9_ERROR_NO_HANDLE;
        }
        if (record->kind != IMAGE_RGB) {
            uint32_t colors = record->colorCount > 256 ? 256 : record->colorCount;
            std::memcpy(codecState.stagingPalette, record->palette, colors * sizeof(RGBQUAD));
        }
        std::memcpy(&codecState.stagingRecord, record.get(), sizeof(ImageRecord));
    }
    codecState.codecStatus = CallWriter(codecState.writeFormat, path, file, offset, pageOut, mode);
    // No format holds an image of no pixels (a TIFF without a width reads as one).
    const ImageRecord &written = codecState.stagingRecord;
    const bool noPixels = written.width == 0 || written.height == 0;
    const char *format = codec.writeForm == WRITES_NOTHING ? nullptr : codec.words;
    if (codecState.codecStatus == CODEC_BAD_FORMAT) {
        if (!format || (codec.writeForm == WRITES_WHOLE_FILE && !plainWrite))
            SetFailureReason("no writer for format code %u here", codecState.writeFormat);
        else if (noPixels)
            SetFailureReason("%s cannot be written: the image has no pixels (%u x %u)", format, written.width,
                             written.height);
        else
            SetFailureReason("%s cannot be written at depth %u from a %s image", format, codecState.writeDepth,
                             KindWords(codecState.stagingRecord.kind));
    } else if (codecState.codecStatus != CODEC_OK && noPixels && format && !*FailureReason()) {
        SetFailureReason("%s cannot be written: the image has no pixels (%u x %u)", format, written.width,
                         written.height);
    }
    ExplainMemoryFailure(codecState.codecStatus);
    if (chosen != image) q9_DestroyImage(chosen);
    ClearRecord(codecState.stagingRecord);
    return PublicErrorFor(codecState.codecStatus);
}

}  // namespace
}  // namespace q9

extern "C" {

uint32_t Q9API q9_WriteImageFile(ImageHandle image, const char *path, uint32_t fileType) {
    return q9::Write(image, path, 0, 0, fileType, nullptr, q9::PLAIN_WRITE);
}

uint32_t Q9API q9_AppendImageFile(ImageHandle image, const char *path, uint32_t fileType, uint32_t *pageOut) {
    return q9::Write(image, path, 0, 0, fileType, pageOut, q9::PAGE_APPEND);
}

uint32_t Q9API q9_WriteEmbeddedImageFile(ImageHandle image, const char *path, HANDLE file, uint32_t offset,
                                         uint32_t fileType, uint32_t *pageOut) {
    return q9::Write(image, path, file, offset, fileType, pageOut, q9::EMBEDDED_WRITE);
}

}  // extern "C"
