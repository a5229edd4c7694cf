/*
 * Creates, copies, frees and queries image records, movable blocks that name a second block
 * holding the pixel rows. An allocation takes its layout from the image kind, checks the sizes in
 * 64 bits, and joins the two blocks only once both exist. Until then a guard owns each block, so
 * an early return leaks neither. The exported calls lock the record first and answer a failure
 * value when that does not succeed; for the plain getters this is 0, which a field may also hold.
 */
#include "image_record.h"

#include <cstring>

#include "locked_image.h"
#include "scope_guards.h"

namespace q9 {

// Sixteen-colour images also use a whole byte per pixel and start with a count of 256. For an
// unknown kind the outputs are left unset, so callers must test the result before reading them.
bool KindLayout(uint32_t kind, uint8_t *bitsPerPixel, uint32_t *colorCount) {
    switch (kind) {
    case IMAGE_CMAP256:
    case IMAGE_16COLOR:
    case IMAGE_GRAY:
        *bitsPerPixel = 8;
        *colorCount = 256;
        return true;
    case IMAGE_RGB:
        *bitsPerPixel = 24;
        *colorCount = 0;
        return true;
    case IMAGE_BW:
        *bitsPerPixel = 1;
        *colorCount = 2;
        return true;
    default: return false;
    }
}

// Rows are padded to a multiple of four bytes: a bilevel row 33 pixels wide needs 5 bytes and
// takes 8, a true-colour row of 5 pixels needs 15 and takes 16. The answer 0 means an unknown
// kind, a row too long for 32 bits, or a width of 0.
uint64_t RowBytesFor(uint32_t kind, uint64_t width) {
    uint64_t bytes;
    switch (kind) {
    case IMAGE_RGB: bytes = width * 3; break;
    case IMAGE_BW: bytes = (width + 7) / 8; break;
    case IMAGE_CMAP256:
    case IMAGE_16COLOR:
    case IMAGE_GRAY: bytes = width; break;
    default: return 0;
    }
    bytes = (bytes + 3) & ~uint64_t(3);
    return bytes > 0xFFFFFFFCull ? 0 : bytes;
}

// The answer 0 means the size cannot be represented. An image without rows still gets the slack,
// so its size is not mistaken for a failure.
uint64_t PixelBufferBytes(uint64_t rowBytes, uint64_t height) {
    if (rowBytes > 0xFFFFFFFFull || height > 0xFFFFFFFFull) return 0;
    uint64_t bytes = rowBytes * height + PIXEL_BUFFER_SLACK;  // at most 2^64 - 2^33 + 5: no wrap
    return bytes > SIZE_MAX ? 0 : bytes;
}

// The flags do not ask for zeroed memory, so whoever allocates the buffer must write the pixels,
// row padding included if it matters.
HGLOBAL AllocatePixelBuffer(uint64_t rowBytes, uint64_t height) {
    uint64_t bytes = PixelBufferBytes(rowBytes, height);
    if (bytes == 0) return 0;
    return GlobalAlloc(GMEM_MOVEABLE, size_t(bytes));
}

// GHND supplies the zeros for the palette, which ClearRecord does not touch.
ImageHandle NewEmptyRecord() {
    OwnedBlock record(GlobalAlloc(GHND, sizeof(ImageRecord)));
    if (!record) return 0;
    LockedBlock<ImageRecord> fields(record.get());
    if (!fields.ok()) return 0;
    ClearRecord(*fields);
    fields.Unlock();
    return record.Release();
}

// Forgets the pixel block without freeing it, so a record that owns one must have it freed
// beforehand.
void ClearRecord(ImageRecord &record) {
    record.flags = 0;
    record.name[0] = '\0';
    record.hBits = 0;
    record.width = 0;
    record.height = 0;
    record.rowBytes = 0;
    record.xResolution = 0;
    record.yResolution = 0;
    record.kind = 0;
    record.bitsPerPixel = 0;
    record.transparentIndex = 0;
    record.colorCount = 0;
    record.rect = ImageRect{};
    record.paletteState = PALETTE_EMPTY;
}

ImageHandle AllocateImage(uint32_t width, uint32_t height, uint32_t kind) {
    uint8_t bitsPerPixel;
    uint32_t colorCount;
    if (!KindLayout(kind, &bitsPerPixel, &colorCount)) return 0;
    uint64_t rowBytes = RowBytesFor(kind, width);
    // Tells a row that is too long from an empty one. A true-colour width of 1431655765 needs
    // 4294967295 bytes, which padding pushes past 32 bits, so it is refused; a width of 0 passes.
    if (rowBytes == 0 && width != 0) return 0;
    OwnedBlock image(NewEmptyRecord());
    if (!image) return 0;
    OwnedBlock pixels(AllocatePixelBuffer(rowBytes, height));
    if (!pixels) return 0;
    LockedBlock<ImageRecord> record(image.get());
    if (!record.ok()) return 0;
    record->width = width;
    record->height = height;
    record->kind = uint8_t(kind);
    record->bitsPerPixel = bitsPerPixel;
    record->colorCount = colorCount;
    record->rowBytes = uint32_t(rowBytes);
    // The record takes over the pixel block only after the last check that can fail, because the
    // guard on the record would not free the pixels it names.
    record->hBits = pixels.Release();
    record.Unlock();
    return image.Release();
}

namespace {

// The resolution the record held (0 for no image); -1 only asks.
int32_t SetResolution(ImageHandle image, int32_t ImageRecord::*resolution, int32_t value) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    int32_t previous = (*record).*resolution;
    // Since -1 is the query value, it can never be stored as a resolution.
    if (value != -1) (*record).*resolution = value;
    return previous;
}

}  // namespace
}  // namespace q9

using namespace q9;

extern "C" {

int32_t Q9API q9_DestroyImage(ImageHandle image) {
    // A null, stale or forged handle, or a block that is no image record,
    // frees nothing and answers 0; a record whose rows are damaged is still
    // freed with the pixel block it names.  A live record whose lock fails
    // once is locked again: giving up would leak it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        LockedImage record(image, LockedImage::RECORD_LAYOUT);
        // Leaves the guard's scope before the second attempt, so each attempt locks afresh.
        if (record.fault() == IMAGE_LOCK_FAILED) continue;
        if (!record.ok()) return 0;
        // A record that names itself as its pixel block would otherwise be freed twice, here and
        // below.
        if (record->hBits != image) GlobalFree(record->hBits);
        record->hBits = 0;
        // The record is unlocked before its block is freed, and must not be read after this.
        record.Unlock();
        GlobalFree(image);
        return 1;
    }
    return 0;
}

ImageHandle Q9API q9_CopyImage(ImageHandle image) {
    LockedImage source(image, LockedImage::RECORD_AND_PIXELS);
    if (!source.ok()) return 0;
    OwnedImage copy(AllocateImage(source->width, source->height, source->kind));
    if (!copy) return 0;
    LockedBlock<ImageRecord> target(copy.get());
    if (!target.ok()) return 0;
    LockedBlock<uint8_t> targetPixels(target->hBits);
    if (!targetPixels.ok()) return 0;
    // Replaces the default AllocateImage set for the kind: a paletted source using 16 entries
    // keeps 16, not 256.
    target->colorCount = source->colorCount;
    target->xResolution = source->xResolution;
    target->yResolution = source->yResolution;
    std::memcpy(target->name, source->name, sizeof target->name);
    if (!(source->kind == IMAGE_RGB && source->paletteState == PALETTE_EMPTY))
        std::memcpy(target->palette, source->palette, source->colorCount * sizeof(RGBQUAD));
    // A source may pad its rows otherwise than the copy does: row by row then,
    // as much of each as both rows hold.
    const uint32_t rowBytes = target->rowBytes;
    if (source->rowBytes == rowBytes) {
        std::memcpy(targetPixels.get(), source.pixels(), size_t(uint64_t(rowBytes) * source->height));
    } else {
        // With source rows of 10 bytes and copy rows of 12, 10 bytes are copied and the last two
        // of each copy row stay unset.
        const uint32_t bytes = source->rowBytes < rowBytes ? source->rowBytes : rowBytes;
        for (uint32_t y = 0; y < source->height; ++y)
            std::memcpy(targetPixels.get() + uint64_t(y) * rowBytes, source.Row(y), bytes);
    }
    targetPixels.Unlock();
    target.Unlock();
    return copy.Release();
}

uint32_t Q9API q9_GetImageWidth(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? record->width : 0;
}

// Keeps only the low 16 bits: a height of 70000 is reported as 4464, and 65536 as 0.
// q9_GetImageFullHeight gives the whole value.
uint32_t Q9API q9_GetImageHeight(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? (record->height & 0xFFFFu) : 0;
}

uint32_t Q9API q9_GetImageBitsPerPixel(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? record->bitsPerPixel : 0;
}

uint32_t Q9API q9_GetImageKind(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? record->kind : 0;
}

uint32_t Q9API q9_GetImageColorCount(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? record->colorCount : 0;
}

uint32_t Q9API q9_GetImageFullHeight(ImageHandle image) {
    LockedImage record(image);
    return record.ok() ? record->height : 0;
}

uint32_t Q9API q9_GetImagePalette(ImageHandle image, RGBQUAD *entries, uint32_t capacity) {
    LockedImage record(image);
    if (!record.ok()) return 0;
    // A true-colour image whose palette was never filled has nothing to give.
    if (record->kind == IMAGE_RGB && record->paletteState == PALETTE_EMPTY) return 0;
    uint32_t count = record->colorCount < 256 ? record->colorCount : 256;
    // A null buffer asks for the count alone, whatever the capacity. Otherwise the answer is the
    // number of entries written: 256 colours with a capacity of 16 give 16.
    if (!entries) return count;
    if (count > capacity) count = capacity;
    std::memcpy(entries, record->palette, count * sizeof(RGBQUAD));
    return count;
}

int32_t Q9API q9_SetImageXResolution(ImageHandle image, int32_t value) {
    return SetResolution(image, &ImageRecord::xResolution, value);
}

int32_t Q9API q9_SetImageYResolution(ImageHandle image, int32_t value) {
    return SetResolution(image, &ImageRecord::yResolution, value);
}

// Answers 0 when there is a transparent colour, 1 when the image cannot be locked and 2 when it
// has none. The output is written only with 0, and may be null to just ask.
int32_t Q9API q9_GetImageTransparencyColor(ImageHandle image, uint32_t *color) {
    LockedImage record(image);
    if (!record.ok()) return 1;
    if (!(record->flags & FLAG_TRANSPARENT)) return 2;
    const RGBQUAD &entry = record->palette[record->transparentIndex];
    // Blue goes in the lowest byte: red 0x12, green 0x34, blue 0x56 and a reserved byte of 0 give
    // 0x00123456.
    if (color)
        *color = uint32_t(entry.rgbBlue) | (uint32_t(entry.rgbGreen) << 8) | (uint32_t(entry.rgbRed) << 16) |
                 (uint32_t(entry.rgbReserved) << 24);
    return 0;
}

}  // extern "C"
