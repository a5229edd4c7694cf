// Reading Targa files.
#include <cstring>

#include "core/byte_order.h"
#include "core/image_record.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/tga/tga.h"
#include "formats/tga/tga_format.h"
#include "formats/tga/tga_run_length.h"
#include "q9img.h"

namespace q9 {
namespace {

// A 15- or 16-bit colour: five bits a component, the top level made full intensity.
void Expand16(uint16_t p, uint8_t *blue, uint8_t *green, uint8_t *red) {
    auto level = [](uint32_t five) { return uint8_t(five == 31 ? 255 : five << 3); };
    *blue = level(p & 0x1F);
    *green = level((p >> 5) & 0x1F);
    *red = level((p >> 10) & 0x1F);
}

// Bytes from the current position to the end of the file; the position is kept.
bool BytesLeft(HANDLE file, uint64_t *left) {
    uint32_t here = FileSeek(file, 0, FILE_CURRENT);
    if (here == 0xFFFFFFFFu) return false;
    uint32_t end = FileSeek(file, 0, FILE_END);
    if (end == 0xFFFFFFFFu) return false;
    if (FileSeek(file, int32_t(here), FILE_BEGIN) != here) return false;
    *left = end > here ? end - here : 0;
    return true;
}

struct Layout {
    uint32_t kind;
    uint32_t bytesPerPixel;  // in the file
    bool runLength;
};

// The layout of an image type and pixel depth; the status of a refusal otherwise.
uint32_t ChooseLayout(const uint8_t *header, Layout *layout) {
    const uint32_t type = header[2];
    const uint32_t depth = header[16];
    layout->runLength = type >= 9;
    switch (type) {
    case 1:
    case 9:
        layout->kind = IMAGE_CMAP256;
        if (depth != 8)
            return Refuse(CODEC_UNSUPPORTED, "colour-mapped Targa with %u bits per pixel is not supported", depth);
        layout->bytesPerPixel = 1;
        return CODEC_OK;
    case 2:
    case 10:
        layout->kind = IMAGE_RGB;
        // 32-bit pixels carry an alpha byte after blue, green and red; it is dropped.
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
            return Refuse(CODEC_UNSUPPORTED, "true-colour Targa with %u bits per pixel is not supported", depth);
        layout->bytesPerPixel = (depth + 7) / 8;
        return CODEC_OK;
    case 3:
    case 11:
        layout->kind = IMAGE_GRAY;
        // 16-bit grey pixels are a grey byte followed by an alpha byte, which is dropped.
        if (depth != 8 && depth != 16)
            return Refuse(CODEC_UNSUPPORTED, "grey Targa with %u bits per pixel is not supported", depth);
        layout->bytesPerPixel = depth / 8;
        return CODEC_OK;
    default: return Refuse(CODEC_BAD_FORMAT, "Targa image type %u is not supported", type);
    }
}

// Reads the colour map into the palette: entries land at first entry + i, and
// those past 256 are read over and dropped.
uint32_t ReadColorMap(HANDLE file, const uint8_t *header, bool keep, RGBQUAD *palette) {
    const uint32_t first = Little16(header + 3);
    const uint32_t length = Little16(header + 5);
    const uint32_t entryBits = header[7];
    // Indices the map does not cover are black, not what an earlier image left.
    if (keep) std::memset(palette, 0, 256 * sizeof(RGBQUAD));
    if (length == 0) return CODEC_OK;
    uint32_t entryBytes;
    switch (entryBits) {
    case 15:
    case 16: entryBytes = 2; break;
    case 24: entryBytes = 3; break;
    case 32: entryBytes = 4; break;
    default: return Refuse(CODEC_UNSUPPORTED, "Targa colour map with %u-bit entries is not supported", entryBits);
    }
    const uint32_t bytes = length * entryBytes;  // at most 65535 x 4
    ScratchBlock<uint8_t> map(bytes);
    if (CodecStatus failed = map.status())
        return Refuse(failed, failed == CODEC_NO_MEMORY ? "out of memory for the Targa colour map"
                                                        : "out of memory: the colour map cannot be locked");
    if (FileRead(file, map.get(), bytes) != bytes)  // a map shorter than announced
        return Refuse(CODEC_NO_MEMORY, "damaged: the file ends inside the Targa colour map");
    if (!keep) return CODEC_OK;
    for (uint32_t i = 0; i < length && first + i < 256; ++i) {
        const uint8_t *e = map.get() + uint64_t(i) * entryBytes;
        RGBQUAD &q = palette[first + i];
        if (entryBytes == 2) {
            Expand16(Little16(e), &q.rgbBlue, &q.rgbGreen, &q.rgbRed);
        } else {
            q.rgbBlue = e[0];
            q.rgbGreen = e[1];
            q.rgbRed = e[2];
        }
        q.rgbReserved = 0;
    }
    return CODEC_OK;
}

// One file row (width pixel values) into an image row.
void StoreRow(const Layout &layout, const uint8_t *source, uint32_t width, uint8_t *row) {
    const uint32_t bpp = layout.bytesPerPixel;
    if (layout.kind != IMAGE_RGB) {
        if (bpp == 1) {
            std::memcpy(row, source, width);
        } else {
            for (uint32_t x = 0; x < width; ++x) row[x] = source[uint64_t(x) * bpp];
        }
        return;
    }
    switch (bpp) {
    case 2:
        for (uint32_t x = 0; x < width; ++x, source += 2, row += 3)
            Expand16(Little16(source), &row[0], &row[1], &row[2]);
        break;
    case 3: std::memcpy(row, source, uint64_t(width) * 3); break;
    default:
        for (uint32_t x = 0; x < width; ++x, source += 4, row += 3) {
            row[0] = source[0];
            row[1] = source[1];
            row[2] = source[2];
        }
        break;
    }
}

// The header at baseOffset, of an image type the reader takes; the codec status.
uint32_t ReadHeader(CodecFile &file, uint32_t baseOffset, uint8_t (&header)[TGA_HEADER_BYTES]) {
    if (uint32_t failed = file.StartAt(baseOffset)) return failed;
    if (FileRead(file.get(), header, sizeof header) != sizeof header)
        return Refuse(CODEC_SHORT_READ, "damaged: the file ends inside the Targa header");
    const uint32_t type = header[2];
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return Refuse(CODEC_BAD_FORMAT, "not a Targa file, or Targa image type %u, which is not supported", type);
    return CODEC_OK;
}

uint32_t Read(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
              HGLOBAL *result) {
    CodecFile file(path, callerFile);
    uint8_t header[TGA_HEADER_BYTES];
    if (uint32_t failed = ReadHeader(file, baseOffset, header)) return failed;

    Layout layout{};
    const uint32_t width = Little16(header + 12);
    const uint32_t height = Little16(header + 14);
    uint32_t status = ChooseLayout(header, &layout);
    if (status != CODEC_OK) return status;
    if (width == 0 || height == 0)
        return Refuse(CODEC_BAD_DATA, "damaged: Targa of width %u and height %u", width, height);
    const bool colorMapped = layout.kind == IMAGE_CMAP256;
    staging->width = width;
    staging->height = height;
    staging->kind = uint8_t(layout.kind);
    staging->bitsPerPixel = layout.kind == IMAGE_RGB ? 24 : 8;
    staging->colorCount = layout.kind == IMAGE_RGB ? 0 : 256;
    staging->rowBytes = uint32_t(RowBytesFor(layout.kind, width));
    staging->paletteState = PALETTE_EMPTY;
    codecState.lastReadDepth = colorMapped                 ? DEPTH_CMAP256
                               : layout.kind == IMAGE_GRAY ? DEPTH_GRAY8
                               : header[16] <= 16          ? DEPTH_RGB16
                                                           : DEPTH_RGB24;

    const uint32_t idLength = header[0];
    if (idLength != 0) {
        const uint64_t target = uint64_t(baseOffset) + TGA_HEADER_BYTES + idLength;
        if (FileSeek(file.get(), int32_t(idLength), FILE_CURRENT) != target) return CODEC_SEEK_FAILED;
    }
    if (colorMapped && header[1] != 1)
        return Refuse(CODEC_NO_PALETTE, "damaged: a colour-mapped Targa without a colour map");
    if (header[1] == 1) {
        // A map in front of a true-colour or grey image is read over; only a
        // colour-mapped image takes it as its palette.
        status = ReadColorMap(file.get(), header, colorMapped, palette);
        if (status != CODEC_OK) return status;
        if (colorMapped) staging->paletteState = PALETTE_OWN;
    }

    // Refuse a file that cannot hold the rows it declares before allocating
    // for them: raw rows are all there or the file is short; a run-length
    // packet delivers at most 128 pixels.
    uint64_t left = 0;
    if (!BytesLeft(file.get(), &left)) return CODEC_SEEK_FAILED;
    const uint64_t fileRow = uint64_t(width) * layout.bytesPerPixel;
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t smallest = layout.runLength ? (pixels + 127) / 128 * (1 + layout.bytesPerPixel) : fileRow * height;
    if (left < smallest)
        return Refuse(CODEC_SHORT_READ,
                      "damaged: the file holds %llu of the %llu or more bytes of pixel data it declares",
                      static_cast<unsigned long long>(left), static_cast<unsigned long long>(smallest));

    const bool topDown = (header[17] & 0x20) != 0;
    OwnedBlock pixelsBlock(AllocateReadPixels(*staging, false, &status));
    if (!pixelsBlock) return status;
    LockedBlock<uint8_t> image(pixelsBlock.get());
    if (!image.ok()) return Refuse(CODEC_LOCK_FAILED, "out of memory: the pixel block cannot be locked");
    ScratchBlock<uint8_t> row(fileRow);
    if (CodecStatus failed = row.status()) return failed;
    TgaRunLengthReader runs;
    if (layout.runLength && StartTgaRunLength(runs, file.get(), layout.bytesPerPixel) != 0)
        return Refuse(CODEC_DECODE_FAILED, "out of memory for the run-length decoder");

    for (uint32_t i = 0; i < height; ++i) {
        const uint32_t y = topDown ? i : height - 1 - i;
        if (layout.runLength) {
            if (!ReadTgaRunLength(runs, row.get(), width))
                return Refuse(CODEC_SHORT_READ, "damaged: the run-length data ends at row %u of %u", i, height);
        } else if (FileRead(file.get(), row.get(), uint32_t(fileRow)) != fileRow) {
            return Refuse(CODEC_SHORT_READ, "damaged: the file ends at row %u of %u", i, height);
        }
        StoreRow(layout, row.get(), width, image.get() + uint64_t(y) * staging->rowBytes);
    }
    FinishTgaRunLength(runs);
    image.Unlock();
    staging->hBits = pixelsBlock.Release();
    *result = staging->hBits;
    codecState.lastReadFormat = FORMAT_TGA;
    return CODEC_OK;
}

}  // namespace

HGLOBAL ReadTga(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    HGLOBAL result = 0;
    *status = Read(path, file, baseOffset, staging, palette, &result);
    return result;
}

uint32_t InspectTga(const char *path, HANDLE callerFile, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    CodecFile file(path, callerFile);
    uint8_t header[TGA_HEADER_BYTES];
    if (uint32_t failed = ReadHeader(file, baseOffset, header)) return failed;
    Layout layout{};
    const uint32_t type = header[2];
    info->pageCount = 1;
    info->width = Little16(header + 12);
    info->height = Little16(header + 14);
    info->bitsPerPixel = header[16];
    info->fileCompression = type;
    info->compression = type >= 9 ? Q9_COMPRESSION_RLE : Q9_COMPRESSION_NONE;
    info->samplesPerPixel = type == 2 || type == 10 ? 3 : 1;
    // A variant the reader refuses is still described, with no kind.
    if (ChooseLayout(header, &layout) == CODEC_OK) {
        info->kind = layout.kind;
        info->depth = layout.kind == IMAGE_CMAP256 ? DEPTH_CMAP256
                      : layout.kind == IMAGE_GRAY  ? DEPTH_GRAY8
                      : header[16] <= 16           ? DEPTH_RGB16
                                                   : DEPTH_RGB24;
        if (layout.kind == IMAGE_CMAP256 && header[1] == 1) info->colorCount = Little16(header + 5);
    }
    return CODEC_OK;
}

}  // namespace q9
