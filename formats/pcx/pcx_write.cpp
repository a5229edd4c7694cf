// Writing PCX images: each row run-length encoded on its own.
#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "formats/pcx/pcx.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"

namespace q9 {
namespace {

// Writes one image as a PCX file: header, run-length encoded rows and, for 256-colour and grey
// images, a palette tail. The image kind decides the layout, and the same LayoutFor serves the
// acceptance check and the writing, so both agree on what fits. For each row BuildLine splits the
// pixels into plane lines, Encode packs them, and the result goes straight to the file.
// PcxWriterAccepts must pass before the layout is used or a file is opened.
struct WriteLayout {
    uint32_t bits = 0, planes = 0, bytesPerLine = 0;
};

// Rounds up to an even number: 5 becomes 6 and 6 stays 6. The 64-bit argument keeps the addition
// from wrapping.
uint32_t EvenUp(uint64_t n) { return uint32_t((n + 1) & ~uint64_t(1)); }

// Grey images have no layout of their own: they go out as 256-colour files
// carrying their grey palette.
bool LayoutFor(uint32_t kind, uint32_t width, WriteLayout *layout) {
    uint64_t bytesPerLine;
    switch (kind) {
    case IMAGE_BW:
        *layout = {1, 1, 0};
        bytesPerLine = EvenUp((uint64_t(width) + 7) / 8);
        break;
    case IMAGE_16COLOR:
        *layout = {1, 4, 0};
        bytesPerLine = EvenUp((uint64_t(width) + 7) / 8);
        break;
    case IMAGE_CMAP256:
    case IMAGE_GRAY:
        *layout = {8, 1, 0};
        bytesPerLine = width;
        break;
    case IMAGE_RGB:
        *layout = {8, 3, 0};
        bytesPerLine = EvenUp(width);
        break;
    default: return false;
    }
    // The header field has 16 bits. An RGB width of 65535 rounds up to 65536 and is refused, while
    // a bilevel row of 65536 pixels needs only 8192 bytes.
    if (bytesPerLine > 0xFFFF) return false;
    layout->bytesPerLine = uint32_t(bytesPerLine);
    return true;
}

// Runs of equal bytes up to 63 long; a run of two or more, and a single byte
// that would read as a count, become a count byte and the value.
uint32_t Encode(const uint8_t *in, uint32_t n, uint8_t *out) {
    uint32_t written = 0;
    for (uint32_t i = 0; i < n;) {
        const uint8_t value = in[i];
        uint32_t run = 1;
        while (i + run < n && run < 63 && in[i + run] == value) ++run;
        // The bytes 07 07 07 C1 20 become C3 07 C1 C1 20. Seventy equal bytes become two runs, FF
        // for 63 and C7 for the other 7, each followed by the value. The output is never more than
        // twice the input.
        if (run > 1 || value >= 0xC0) out[written++] = uint8_t(0xC0 | run);
        out[written++] = value;
        i += run;
    }
    return written;
}

// The plane lines of one image row, ready for encoding.
void BuildLine(uint32_t kind, const WriteLayout &layout, const uint8_t *row, uint32_t width, bool invert,
               uint8_t *line) {
    const uint32_t bpl = layout.bytesPerLine;
    // Clearing first makes the padding bytes 0 and gives the 16-colour case, which only sets bits,
    // a blank line to work on.
    std::memset(line, 0, uint64_t(bpl) * layout.planes);
    switch (kind) {
    case IMAGE_BW: {
        const uint32_t used = (width + 7) / 8;
        for (uint32_t i = 0; i < used; ++i) line[i] = invert ? uint8_t(~row[i]) : row[i];
        // Bits past the width are written as 0.
        if (width % 8) line[used - 1] &= uint8_t(0xFF << (8 - width % 8));
        break;
    }
    case IMAGE_16COLOR:
        for (uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel takes the highest bit: pixel 10 is bit 0x20 of byte 1, set in
            // each plane p whose bit p is on in the pixel value.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            for (uint32_t p = 0; p < 4; ++p)
                if (row[x] & (1u << p)) line[uint64_t(p) * bpl + (x >> 3)] |= bit;
        }
        break;
    case IMAGE_RGB:
        // Rows hold blue, green, red; the file wants a red plane, then green, then blue, each bpl
        // bytes long.
        for (uint32_t x = 0; x < width; ++x) {
            line[x] = row[3 * uint64_t(x) + 2];
            line[bpl + x] = row[3 * uint64_t(x) + 1];
            line[2 * uint64_t(bpl) + x] = row[3 * uint64_t(x)];
        }
        break;
    // Colour-mapped and grey rows are already one byte per pixel, and their bytesPerLine equals
    // width, so the copy fills the line exactly.
    default: std::memcpy(line, row, width); break;
    }
}

}  // namespace

bool PcxWriterAccepts(uint32_t depth, const ImageRecord &staging) {
    const uint32_t kind = staging.kind, width = staging.width, height = staging.height;
    // The depth only limits which kinds may pass; the layout follows from the kind. A 16-colour
    // image accepted under DEPTH_CMAP256 still goes out as four planes with its palette in the
    // header.
    switch (depth) {
    case DEPTH_CMAP256:
        if (kind != IMAGE_CMAP256 && kind != IMAGE_16COLOR && kind != IMAGE_GRAY) return false;
        break;
    case DEPTH_CMAP16:
        if (kind != IMAGE_16COLOR) return false;
        break;
    case DEPTH_BW:
        if (kind != IMAGE_BW) return false;
        break;
    default: break;
    }
    WriteLayout layout;
    // The window fields hold width - 1 and height - 1 in 16 bits.
    if (width == 0 || height == 0 || width > 0x10000 || height > 0x10000 || !LayoutFor(kind, width, &layout))
        return false;
    // BuildLine reads a full row of this kind from each row start, so a smaller rowBytes cannot be
    // accepted.
    return staging.rowBytes >= RowBytesFor(kind, width) && CheckRecord(staging) == IMAGE_SOUND;
}

uint32_t WritePcx(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    const uint32_t kind = staging->kind, width = staging->width, height = staging->height;
    // Checked before FileOpenWrite, so a refused image does not touch the target file. It also
    // guarantees that the LayoutFor call below succeeds.
    if (!PcxWriterAccepts(codecState.writeDepth, *staging)) return CODEC_BAD_FORMAT;
    WriteLayout layout;
    LayoutFor(kind, width, &layout);

    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, callerFile, &status), callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;

    // Fields not set below stay 0, among them the left and top window edges, which is why the
    // right and bottom edges are width - 1 and height - 1: 639 for a width of 640.
    uint8_t header[PCX_HEADER_BYTES] = {};
    header[0] = PCX_MANUFACTURER;
    // The reader here ignores the header palette of version 3 files, so the version must differ
    // from 3 for 16-colour images to keep their colours.
    header[1] = 5;
    header[2] = 1;
    header[3] = uint8_t(layout.bits);
    PutLittle16(header + 8, width - 1);
    PutLittle16(header + 10, height - 1);
    PutLittle16(header + 12, width);
    PutLittle16(header + 14, height);
    header[65] = uint8_t(layout.planes);
    PutLittle16(header + 66, layout.bytesPerLine);
    PutLittle16(header + 68, 1);
    bool invert = false;
    if (kind == IMAGE_16COLOR) {
        // The header has room for 16 entries of 3 bytes; with fewer colours, the remaining ones
        // stay black.
        const uint32_t colors = staging->colorCount < 16 ? staging->colorCount : 16;
        for (uint32_t i = 0; i < colors; ++i) {
            header[16 + 3 * i] = palette[i].rgbRed;
            header[17 + 3 * i] = palette[i].rgbGreen;
            header[18 + 3 * i] = palette[i].rgbBlue;
        }
    } else if (kind == IMAGE_BW) {
        std::memset(header + 19, 255, 3);  // entry 0 black, entry 1 white
        // An image whose palette is white then black is written inverted to match.
        const RGBQUAD &a = palette[0], &b = palette[1];
        // Only this exact pair inverts. Any other palette leaves the bits as they are, and its
        // colours are not stored.
        invert = a.rgbRed == 255 && a.rgbGreen == 255 && a.rgbBlue == 255 && b.rgbRed == 0 && b.rgbGreen == 0 &&
                 b.rgbBlue == 0;
    }
    if (FileWrite(file.get(), header, sizeof header) != sizeof header) return CODEC_LOCK_FAILED;

    LockedBlock<uint8_t> image(staging->hBits);
    if (!image.ok()) return CODEC_LOCK_FAILED;
    const uint64_t lineBytes = uint64_t(layout.bytesPerLine) * layout.planes;
    // The worst case for Encode is a line of unequal neighbours all at C0 or above, which takes
    // two bytes for each input byte.
    ScratchBlock<uint8_t> output(2 * lineBytes);
    if (CodecStatus failed = output.status()) return failed;
    ScratchBlock<uint8_t> line(lineBytes);
    if (CodecStatus failed = line.status()) return failed;
    for (uint32_t y = 0; y < height; ++y) {
        BuildLine(kind, layout, image.get() + uint64_t(y) * staging->rowBytes, width, invert, line.get());
        // All planes of a row are encoded in one call, so a run may cross from one plane into the
        // next but never into the next row.
        const uint32_t n = Encode(line.get(), uint32_t(lineBytes), output.get());
        if (FileWrite(file.get(), output.get(), n) != n) return CODEC_SHORT_WRITE;
    }

    // The tail directly follows the last row, so it forms the final 769 bytes of the image, where
    // the reader looks for it.
    if (kind == IMAGE_CMAP256 || kind == IMAGE_GRAY) {
        ScratchBlock<uint8_t> tail(PCX_PALETTE_TAIL_BYTES);
        if (CodecStatus failed = tail.status()) return failed;
        tail.get()[0] = PCX_PALETTE_MARKER;
        // Entries past the image's colours go out black, not as whatever an
        // earlier image left in the staging palette.
        const uint32_t colors = staging->colorCount > 256 ? 256 : staging->colorCount;
        for (uint32_t i = 0; i < colors; ++i) {
            tail.get()[1 + 3 * i] = palette[i].rgbRed;
            tail.get()[2 + 3 * i] = palette[i].rgbGreen;
            tail.get()[3 + 3 * i] = palette[i].rgbBlue;
        }
        if (FileWrite(file.get(), tail.get(), PCX_PALETTE_TAIL_BYTES) != PCX_PALETTE_TAIL_BYTES)
            return CODEC_SHORT_WRITE;
    }
    return CODEC_OK;
}

}  // namespace q9
