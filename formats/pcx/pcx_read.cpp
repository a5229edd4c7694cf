// Reading PCX images: bilevel, 16-colour planes, 256-colour and RGB.
#include <cstring>

#include "core/image_record.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"

namespace q9 {
namespace {

// Decodes a PCX image from a file into a movable memory block, and separately reports its header
// facts without touching the pixels. Read checks the 128-byte header, picks a Layout from bits and
// planes, fills the staging record and palette, and then alternates RunDecoder::Decode and
// StoreLine for each row. The decoder keeps its buffer position and any unfinished run between
// rows, so lines must be decoded in order from the first. The palette of a 256-colour image lies
// behind the pixel data, so it is read first and the file is then positioned back to the data.
// InspectPcx repeats the layout and grey rules on its own, so the two must change together.
enum class Layout { Bilevel, Planes16, Packed16, Colors256, Rgb };

// The run-length stream as one continuous sequence of decoded bytes.  A run
// may carry on from one line into the next.
struct RunDecoder {
    // Borrowed, as is input: Read owns both and must keep them alive while decoding. Reading
    // starts wherever the file stands at the first NextByte.
    HANDLE file = 0;
    uint8_t *input = nullptr;
    uint32_t inputSize = 0;
    // Bytes from position up to end are buffered but not yet used; both start at 0, so the first
    // call fills the buffer.
    uint32_t position = 0;
    uint32_t end = 0;
    bool exhausted = false;
    bool readFailed = false;  // the data did not end: a read of it failed
    uint32_t runLeft = 0;     // repetitions of runValue still owed
    uint8_t runValue = 0;

    bool NextByte(uint8_t *byte) {
        if (position == end) {
            if (exhausted) return false;
            // The failure is kept apart from the plain end of data, because Decode stops in the
            // same way for both and Read must tell them apart afterwards.
            readFailed = !FileReadUpTo(file, input, inputSize, &end);
            position = 0;
            // A short read means there is no more to fetch, but the bytes it did deliver are still
            // handed out before NextByte returns false.
            if (end < inputSize) exhausted = true;
            if (end == 0) return false;
        }
        *byte = input[position++];
        return true;
    }

    // Fills n bytes of line; returns how many the data held (the rest are zeroed).
    uint32_t Decode(uint8_t *line, uint32_t n) {
        uint32_t done = 0;
        while (done < n) {
            // A run is served before any new input, including one left over from the previous
            // line. With lines of 100 bytes and a run of 63 starting at byte 80, 20 bytes go here
            // and the other 43 open the next line.
            if (runLeft > 0) {
                uint32_t take = runLeft < n - done ? runLeft : n - done;
                std::memset(line + done, runValue, take);
                done += take;
                runLeft -= take;
                continue;
            }
            uint8_t byte;
            if (!NextByte(&byte)) break;
            // Both top bits set mark a count: C5 07 gives five bytes of 07. A literal of C0 or
            // more therefore has to be coded as a run of one, such as C1 FF.
            if ((byte & 0xC0) == 0xC0) {
                // A count byte: the next byte is repeated (count 0 yields nothing).
                if (!NextByte(&runValue)) break;
                // Set only once the value byte has been read, so data ending between count and
                // value leaves no run owed. The six bits allow at most 63 repetitions.
                runLeft = byte & 0x3F;
            } else {
                line[done++] = byte;
            }
        }
        // The buffer is reused for every line, so without this a cut-off line would show the tail
        // of the one before it.
        if (done < n) std::memset(line + done, 0, n - done);
        return done;
    }
};

// Reads 3 * count bytes: 48 for the palette in the header, 768 for the one at the end of the
// image.
void StoreHeaderPalette(const uint8_t *rgb, uint32_t count, RGBQUAD *palette) {
    for (uint32_t i = 0; i < count; ++i) {
        palette[i].rgbRed = rgb[3 * i];
        palette[i].rgbGreen = rgb[3 * i + 1];
        palette[i].rgbBlue = rgb[3 * i + 2];
        palette[i].rgbReserved = 0;
    }
}

// One decoded line (planes x bytesPerLine bytes) into an image row of width
// pixels; bytes a line holds beyond the row are dropped.
void StoreLine(Layout layout, const uint8_t *line, uint32_t bytesPerLine, uint32_t planes, uint32_t bits,
               uint32_t width, uint8_t *row) {
    // Each case copies only as much as both the line and the row hold; pixels the line doesn't
    // cover are left as they were in the row.
    switch (layout) {
    case Layout::Packed16: {
        const uint64_t covered = uint64_t(bytesPerLine) * 8 / bits;
        const uint32_t n = covered < width ? uint32_t(covered) : width;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t x = 0; x < n; ++x) {
            // Pixels are packed from the high bits down. With 2 bits, pixel 5 starts at bit 10,
            // which is byte 1, bit 2 from the top, so the shift is 8 - 2 - 2 = 4 and the mask 3.
            const uint64_t bit = uint64_t(x) * bits;
            row[x] = uint8_t((line[bit / 8] >> (8 - bits - bit % 8)) & mask);
        }
        break;
    }
    case Layout::Colors256: std::memcpy(row, line, bytesPerLine < width ? bytesPerLine : width); break;
    // Bits stay packed, eight pixels to a byte; a width of 10 needs 2 bytes.
    case Layout::Bilevel: {
        const uint32_t rowBytes = (width + 7) / 8;
        std::memcpy(row, line, bytesPerLine < rowBytes ? bytesPerLine : rowBytes);
        break;
    }
    case Layout::Rgb:
        // The line holds all its red bytes, then green, then blue, while the row wants blue,
        // green, red per pixel: plane 0 lands at offset 2, plane 2 at offset 0.
        for (uint32_t p = 0; p < 3; ++p) {
            const uint8_t *plane = line + uint64_t(p) * bytesPerLine;
            const uint32_t n = bytesPerLine < width ? bytesPerLine : width;
            for (uint32_t x = 0; x < n; ++x) row[3 * uint64_t(x) + 2 - p] = plane[x];
        }
        break;
    case Layout::Planes16: {
        const uint64_t covered = uint64_t(bytesPerLine) * 8;
        const uint32_t n = covered < width ? uint32_t(covered) : width;
        for (uint32_t x = 0; x < n; ++x) {
            // Pixel 10 is in byte 1 of each plane at shift 5. Plane p supplies bit p of the index,
            // so a pixel set in planes 0 and 2 becomes 5.
            const uint32_t byte = x >> 3, shift = 7 - (x & 7);
            uint8_t value = 0;
            for (uint32_t p = 0; p < planes; ++p)
                value |= uint8_t(((line[uint64_t(p) * bytesPerLine + byte] >> shift) & 1) << p);
            row[x] = value;
        }
        break;
    }
    }
}

// Moves the file position, so the caller has to seek again before reading pixel data.
uint32_t ReadPalette256(HANDLE file, uint32_t baseOffset, uint32_t length, RGBQUAD *palette) {
    if (length != 0) {
        // Computed in 64 bits so that offset plus length can't wrap: an offset of 1000 and a
        // length of 5000 give 5231. If length is below 769 the result may be meaningless, but the
        // next test refuses that case before it is used.
        const uint64_t at = uint64_t(baseOffset) + length - PCX_PALETTE_TAIL_BYTES;
        if (length < PCX_PALETTE_TAIL_BYTES || at >= 0x7FFFFFFFull)
            return Refuse(CODEC_SEEK_FAILED, "damaged: a PCX image of %u bytes has no room for its palette", length);
        if (FileSeek(file, int32_t(at), FILE_BEGIN) != at) return CODEC_SEEK_FAILED;
    } else if (FileSeek(file, -int32_t(PCX_PALETTE_TAIL_BYTES), FILE_END) == 0xFFFFFFFFu) {
        return CODEC_SEEK_FAILED;
    }
    uint8_t marker;
    if (FileRead(file, &marker, 1) != 1)
        return Refuse(CODEC_SHORT_READ, "damaged: the file ends before the PCX 256-colour palette");
    if (marker != PCX_PALETTE_MARKER)
        return Refuse(CODEC_NO_PALETTE, "damaged: no 256-colour palette 769 bytes before the end of the PCX image");
    ScratchBlock<uint8_t> rgb(768);
    if (CodecStatus failed = rgb.status()) return failed;
    if (FileRead(file, rgb.get(), 768) != 768)
        return Refuse(CODEC_SHORT_READ, "damaged: the file ends inside the PCX 256-colour palette");
    StoreHeaderPalette(rgb.get(), 256, palette);
    return CODEC_OK;
}

// One bit in one plane is bilevel; one bit in two to four planes makes a
// pixel of the plane bits; 2 or 4 bits packed in one plane are pixels of up
// to 16 colours.  8 bits are 256 colours in one plane or RGB in three.
// Nothing else (2 or 4 bits in several planes among them) has a layout.
bool ChooseLayout(uint32_t bits, uint32_t planes, Layout *layout) {
    // Accepting a pair here also bounds later work: at most 4 planes and 8 bits, which the line
    // size and the shifts in StoreLine rely on.
    if (bits == 1 && planes == 1)
        *layout = Layout::Bilevel;
    else if (bits == 1 && planes >= 2 && planes <= 4)
        *layout = Layout::Planes16;
    else if ((bits == 2 || bits == 4) && planes == 1)
        *layout = Layout::Packed16;
    else if (bits == 8 && planes == 1)
        *layout = Layout::Colors256;
    else if (bits == 8 && planes == 3)
        *layout = Layout::Rgb;
    else
        return false;
    return true;
}

// The kind of image a layout reads as (a 16-colour one may turn out grey),
// noted as the depth read.
uint32_t KindOfLayout(Layout layout) {
    // The depth is recorded before palette and pixels are read, so it stays set even if the read
    // fails later.
    switch (layout) {
    case Layout::Bilevel: codecState.lastReadDepth = DEPTH_BW; return IMAGE_BW;
    case Layout::Planes16:
    case Layout::Packed16: codecState.lastReadDepth = DEPTH_CMAP16; return IMAGE_16COLOR;
    case Layout::Colors256: codecState.lastReadDepth = DEPTH_CMAP256; return IMAGE_CMAP256;
    default: codecState.lastReadDepth = DEPTH_RGB24; return IMAGE_RGB;
    }
}

// The header at baseOffset, of a PCX file; the codec status.
uint32_t ReadHeader(CodecFile &file, uint32_t baseOffset, uint8_t (&header)[PCX_HEADER_BYTES]) {
    if (uint32_t failed = file.StartAt(baseOffset)) return failed;
    if (FileRead(file.get(), header, sizeof header) != sizeof header)
        return Refuse(CODEC_SHORT_READ, "damaged: the file ends inside the PCX header");
    if (header[0] != PCX_MANUFACTURER) return Refuse(CODEC_BAD_FORMAT, "not a PCX file: its first byte is not 10");
    return CODEC_OK;
}

// Sets *result only on success. On failure the staging record and palette may already be partly
// filled, while the guards free whatever was allocated.
uint32_t Read(const char *path, HANDLE callerFile, uint32_t baseOffset, uint32_t length, ImageRecord *staging,
              RGBQUAD *palette, HGLOBAL *result) {
    CodecFile file(path, callerFile);
    uint8_t header[PCX_HEADER_BYTES];
    if (uint32_t failed = ReadHeader(file, baseOffset, header)) return failed;

    const uint32_t version = header[1], bits = header[3], planes = header[65];
    const uint32_t bytesPerLine = Little16(header + 66);
    Layout layout;
    if (!ChooseLayout(bits, planes, &layout))
        return Refuse(CODEC_BAD_FORMAT, "PCX with %u bits per pixel in %u planes is not supported", bits, planes);
    // With lines of 0 bytes, Decode would return 0 at once and the image would end before its
    // first row.
    if (bytesPerLine == 0) return Refuse(CODEC_BAD_FORMAT, "damaged: PCX lines of 0 bytes");
    // The window's corners are inclusive: 0 to 639 is 640 pixels. Signed arithmetic turns reversed
    // corners into a value of 0 or less, which is refused below.
    const int32_t width = int32_t(Little16(header + 8)) - int32_t(Little16(header + 4)) + 1;
    const int32_t height = int32_t(Little16(header + 10)) - int32_t(Little16(header + 6)) + 1;
    if (width <= 0 || height <= 0)
        return Refuse(CODEC_BAD_DATA, "damaged: PCX window of width %d and height %d", int(width), int(height));
    if (!WithinPixelLimit(uint32_t(width), uint32_t(height))) return CODEC_BAD_FORMAT;

    uint32_t kind = KindOfLayout(layout);
    uint32_t status = CODEC_OK;
    // Remains in force for RGB and for 16-colour images of version 3, whose palette array isn't
    // written here.
    staging->paletteState = PALETTE_EMPTY;
    if (layout == Layout::Colors256) {
        status = ReadPalette256(file.get(), baseOffset, length, palette);
        if (status != CODEC_OK) return status;
        staging->paletteState = PALETTE_OWN;
    } else if ((layout == Layout::Planes16 || layout == Layout::Packed16) && version != 3) {
        // Version 3 headers carry no palette: the image gets the standard 16 colours.
        StoreHeaderPalette(header + 16, 16, palette);
        staging->paletteState = PALETTE_OWN;
        // Grey means that red, green and blue agree in all 16 entries. Only the kind changes then:
        // pixels remain palette indices and the colour count remains 16.
        bool grey = true;
        for (uint32_t i = 0; i < 16; ++i)
            grey = grey && palette[i].rgbRed == palette[i].rgbGreen && palette[i].rgbGreen == palette[i].rgbBlue;
        if (grey) kind = IMAGE_GRAY;
    } else if (layout == Layout::Bilevel) {
        palette[0] = RGBQUAD{0, 0, 0, 0};
        palette[1] = RGBQUAD{255, 255, 255, 0};
        staging->paletteState = PALETTE_OWN;
    }
    staging->width = uint32_t(width);
    staging->height = uint32_t(height);
    staging->kind = uint8_t(kind);
    // 16-colour pixels are unpacked to a byte each, hence 8 bits. The colour count below looks at
    // the layout, because a grey palette has replaced the 16-colour kind by now.
    staging->bitsPerPixel = kind == IMAGE_BW ? 1 : kind == IMAGE_RGB ? 24 : 8;
    staging->colorCount = kind == IMAGE_BW ? 2 : kind == IMAGE_RGB ? 0 : layout == Layout::Colors256 ? 256 : 16;
    staging->rowBytes = uint32_t(RowBytesFor(kind, uint32_t(width)));

    const uint32_t lineBytes = bytesPerLine * planes;  // at most 65535 x 4
    // The allocation is sized from the staging record, so its fields must be complete by this
    // point. Until Release, every early return frees the block.
    OwnedBlock pixelsBlock(AllocateReadPixels(*staging, false, &status));
    if (!pixelsBlock) return status;
    LockedBlock<uint8_t> image(pixelsBlock.get());
    if (!image.ok()) return CODEC_LOCK_FAILED;
    ScratchBlock<uint8_t> line(lineBytes);
    if (CodecStatus failed = line.status()) return failed;
    // At least 4096 bytes, to keep reads few for short lines; three planes of 2000 bytes get 6000.
    const uint32_t inputBytes = lineBytes > 4096 ? lineBytes : 4096;
    ScratchBlock<uint8_t> input(inputBytes);
    if (CodecStatus failed = input.status()) return failed;
    const uint64_t dataStart = uint64_t(baseOffset) + PCX_HEADER_BYTES;
    // Needed after ReadPalette256, which leaves the file behind the palette.
    if (FileSeek(file.get(), int32_t(dataStart), FILE_BEGIN) != dataStart) return CODEC_SEEK_FAILED;

    // A stream that ends early leaves the rest of the image zero.
    RunDecoder decoder;
    decoder.file = file.get();
    decoder.input = input.get();
    decoder.inputSize = inputBytes;
    for (uint32_t y = 0; y < uint32_t(height); ++y) {
        const uint32_t got = decoder.Decode(line.get(), lineBytes);
        if (got == 0) break;
        StoreLine(layout, line.get(), bytesPerLine, planes, bits, uint32_t(width),
                  image.get() + uint64_t(y) * staging->rowBytes);
        // A partial line is still stored, with its missing bytes zero, before decoding stops. Data
        // that merely ends early is no error.
        if (got < lineBytes) break;
    }
    if (decoder.readFailed) return CODEC_SHORT_READ;
    // Unlocked before ownership passes on; the record and the caller then hold the same handle.
    image.Unlock();
    staging->hBits = pixelsBlock.Release();
    *result = staging->hBits;
    codecState.lastReadFormat = FORMAT_PCX;
    return CODEC_OK;
}

}  // namespace

// Returns 0 whenever the status isn't CODEC_OK.
HGLOBAL ReadPcxImage(const char *path, HANDLE file, uint32_t baseOffset, uint32_t length, ImageRecord *staging,
                     RGBQUAD *palette, uint32_t *status) {
    HGLOBAL result = 0;
    *status = Read(path, file, baseOffset, length, staging, palette, &result);
    return result;
}

// Works from the header alone, so a missing 256-colour palette goes unnoticed here. The page
// argument is ignored.
uint32_t InspectPcx(const char *path, HANDLE callerFile, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    CodecFile file(path, callerFile);
    uint8_t header[PCX_HEADER_BYTES];
    if (uint32_t failed = ReadHeader(file, baseOffset, header)) return failed;
    const uint32_t version = header[1], bits = header[3], planes = header[65];
    const int32_t width = int32_t(Little16(header + 8)) - int32_t(Little16(header + 4)) + 1;
    const int32_t height = int32_t(Little16(header + 10)) - int32_t(Little16(header + 6)) + 1;
    if (width <= 0 || height <= 0)
        return Refuse(CODEC_BAD_DATA, "damaged: PCX window of width %d and height %d", int(width), int(height));
    info->pageCount = 1;
    info->width = uint32_t(width);
    info->height = uint32_t(height);
    // Bits are counted per plane: 1 bit in 4 planes is 4, 8 bits in 3 planes is 24.
    info->bitsPerPixel = bits * planes;
    info->samplesPerPixel = bits == 8 && planes == 3 ? 3 : 1;
    info->compression = Q9_COMPRESSION_RLE;
    info->fileCompression = header[2];
    if (bits == 1 && planes == 1) {
        info->kind = IMAGE_BW, info->depth = DEPTH_BW, info->colorCount = 2;
    } else if ((bits == 1 && planes >= 2 && planes <= 4) || ((bits == 2 || bits == 4) && planes == 1)) {
        info->kind = IMAGE_16COLOR, info->depth = DEPTH_CMAP16, info->colorCount = 16;
        // Version 3 starts as not grey, which skips the loop, just as Read ignores that version's
        // header palette.
        bool grey = version != 3;
        for (uint32_t i = 0; i < 16 && grey; ++i)
            grey = header[16 + 3 * i] == header[17 + 3 * i] && header[17 + 3 * i] == header[18 + 3 * i];
        if (grey) info->kind = IMAGE_GRAY;
    } else if (bits == 8 && planes == 1) {
        info->kind = IMAGE_CMAP256, info->depth = DEPTH_CMAP256, info->colorCount = 256;
    } else if (bits == 8 && planes == 3) {
        info->kind = IMAGE_RGB, info->depth = DEPTH_RGB24;
    } else {
        // By now the size and compression fields are filled, so a caller must go by the status and
        // not by the contents of info.
        return Refuse(CODEC_BAD_FORMAT, "PCX with %u bits per pixel in %u planes is not supported", bits, planes);
    }
    // The header's resolution is in dots per inch.
    const uint32_t xDpi = Little16(header + 12), yDpi = Little16(header + 14);
    // If either value is 0, the resolution fields keep what the caller put there. Otherwise they
    // hold hundredths: 300 dpi becomes 30000.
    if (xDpi && yDpi) {
        info->xResolution = xDpi * 100;
        info->yResolution = yDpi * 100;
        info->resolutionUnit = Q9_RESOLUTION_INCH;
    }
    return CODEC_OK;
}

HGLOBAL ReadPcx(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    // The embedded length decides where a 256-colour palette is sought, so it must be current for
    // this image before the call; 0 means counting back from the end of the file.
    return ReadPcxImage(path, file, baseOffset, codecState.embeddedLength, staging, palette, status);
}

}  // namespace q9
