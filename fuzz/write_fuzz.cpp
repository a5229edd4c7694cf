// Builds a small image from arbitrary bytes, writes it in the one format and
// at the one depth the input chooses through q9_WriteImageFile into a
// private temporary folder (and, when the input asks, through
// q9_WriteEmbeddedImageFile into a memory file at an offset, and as two
// pages appended to a TIFF file through q9_AppendImageFile), and reads what
// it wrote back.  One write an input keeps every run cheap, so that the
// fuzzer explores rather than repeats.  Whatever the bytes:
//
// - a write either succeeds or returns an error, and every write that the
//   image's converted kind suits must succeed;
// - a refused write leaves no file behind;
// - where the format keeps what it is given, the file reads back to the
//   pixels of the image converted as the depth asks (grey reduced to the
//   16 levels of a 4-bit file, colours to the 5 bits of a 16-bit Targa
//   pixel; bilevel files that only hold black and white keep which pixels
//   share a colour);
// - no block is left allocated and no file open.
//
// The input, every field optional (missing bytes read as 0):
//   byte 0       bits 0-2 the kind (mod 5: 256-colour, 16-colour, RGB, grey,
//                bilevel); bit 3 "loose": palette indices are left as they
//                come, up to 255, whatever the colour count (then pixels are
//                not compared); bit 4 transparent; bit 5 the embedded writes
//                too; bit 6 a wide image, bit 7 a tall one
//   bytes 1-2    width - 1: byte 1 mod 64, or when wide bytes 1-2 mod 16384
//   bytes 3-4    height - 1: byte 3 mod 64, or when tall bytes 3-4 mod 4096;
//                the height is cut so that the image holds at most 2^16 pixels
//   byte 5       the colour count: 256-colour 1-256; grey 16 or 256 (bit 0)
//   byte 6       the transparent index
//   bytes 7-14   the x and y resolutions (32 bits each)
//   byte 15      the embedded offset, in units of 7 bytes
//   byte 16      the depth: bit 7 clear, the code of the list below at the
//                place given by bits 0-6 (mod 11); bit 7 set, bits 0-6 as a
//                depth code as they are, which may be none
//   byte 17      the format: the one of the list below at this place (mod 10)
//   byte 18      bytes of padding after every row (mod 32, not always a
//                multiple of 4), filled with 0xEE: a record may pad its rows
//                otherwise than the library does
//   then         the palette (3 bytes an entry, one for grey), then the
//                pixels (3 bytes for RGB, bits of packed rows for bilevel, a
//                byte otherwise), each read round and round from the bytes
//                that remain for it (the pixels from all the bytes after the
//                header when the palette used them up), so that a few bytes
//                make a large image of a repeating pattern
//
// The JPEG writer is reached through the codec library: run with
// Q9_CODEC_PATH naming the build's lib folder (without it JPEG writes are
// refused and that is all that is checked of them).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image_record.h"
#include "core/scope_guards.h"
#include "formats/fax/fax.h"
#include "formats/jpeg/jpeg.h"
#include "formats/pcx/pcx_format.h"
#include "q9img.h"
#include "q9win.h"

// The checking code of this target needs no coverage of its own: it would
// only slow every run down.
#if defined(__clang__)
#define UNCOUNTED __attribute__((no_sanitize("coverage")))
#else
#define UNCOUNTED
#endif

namespace {

constexpr uint32_t MAX_WIDTH = 16384;
constexpr uint32_t MAX_HEIGHT = 4096;
constexpr uint64_t MAX_PIXELS = uint64_t(1) << 16;

const uint32_t KINDS[] = {IMAGE_CMAP256, IMAGE_16COLOR, IMAGE_RGB, IMAGE_GRAY, IMAGE_BW};
const uint32_t DEPTHS[] = {DEPTH_GRAY4, DEPTH_GRAY8, DEPTH_GRAY8_PACKED, DEPTH_CMAP256, DEPTH_CMAP16, DEPTH_RGB16,
                           DEPTH_RGB24, DEPTH_BW,    DEPTH_BW_G3,        DEPTH_BW_G4,   DEPTH_ASIS};

struct Format {
    uint32_t code;
    const char *extension;
} const FORMATS[] = {{FORMAT_TGA, "tga"}, {FORMAT_TIF, "tif"}, {FORMAT_PCX, "pcx"}, {FORMAT_GIF, "gif"},
                     {FORMAT_BMP, "bmp"}, {FORMAT_DIB, "dib"}, {FORMAT_DCX, "dcx"}, {FORMAT_JPG, "jpg"},
                     {FORMAT_FAX, "fax"}, {FORMAT_PNG, "png"}};

const uint32_t FAX_WIDTHS[] = {864, 1216, 1728, 2048, 2432};

std::string folder;

void RemoveFolder() {
    for (const Format &f : FORMATS) std::remove((folder + "/out." + f.extension).c_str());
    rmdir(folder.c_str());
}

uint32_t currentFormat = 0, currentDepth = 0;
bool currentEmbedded = false;

void Require(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "%s write, format %u, depth %u: %s\n", currentEmbedded ? "embedded" : "path", currentFormat,
                 currentDepth, what);
    std::abort();
}

bool Exists(const std::string &path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The input's fields; bytes past the end read as 0.
struct Input {
    const uint8_t *data;
    size_t size;
    uint8_t At(size_t i) const { return i < size ? data[i] : 0; }
    uint32_t Le16(size_t i) const { return At(i) | uint32_t(At(i + 1)) << 8; }
    uint32_t Le32(size_t i) const { return Le16(i) | Le16(i + 2) << 16; }
};

constexpr size_t HEADER_BYTES = 19;

// The bytes after the header, read round and round.
struct Stream {
    const uint8_t *data;
    size_t size;
    size_t next = 0;
    uint8_t Take() {
        if (size == 0) return 0;
        const uint8_t b = data[next];
        next = next + 1 == size ? 0 : next + 1;
        return b;
    }
};

struct Built {
    ImageHandle image = 0;
    bool loose = false;
};

UNCOUNTED Built BuildImage(const Input &in) {
    Built built;
    const uint8_t flags = in.At(0);
    const uint32_t kind = KINDS[(flags & 7) % 5];
    built.loose = (flags & 8) != 0 && kind != IMAGE_RGB && kind != IMAGE_BW;
    // Small images unless asked.
    const uint32_t width = (flags & 64 ? in.Le16(1) % MAX_WIDTH : in.At(1) % 64u) + 1;
    uint32_t height = (flags & 128 ? in.Le16(3) % MAX_HEIGHT : in.At(3) % 64u) + 1;
    if (uint64_t(width) * height > MAX_PIXELS) height = uint32_t(MAX_PIXELS / width);
    if (height == 0) height = 1;

    q9::OwnedImage image(q9::AllocateImage(width, height, kind));
    if (!image) return built;
    q9::LockedBlock<q9::ImageRecord> record(image.get());
    if (!record.ok()) return built;
    if (const uint32_t padding = in.At(18) % 32u) {
        const uint64_t rowBytes = uint64_t(record->rowBytes) + padding;
        HGLOBAL padded = q9::AllocatePixelBuffer(rowBytes, height);
        if (!padded) return built;
        GlobalFree(record->hBits);
        record->hBits = padded;
        record->rowBytes = uint32_t(rowBytes);
        q9::LockedBlock<uint8_t> bytes(padded);
        if (!bytes.ok()) return built;
        std::memset(bytes.get(), 0xEE, size_t(rowBytes * height));
    }
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    if (!pixels.ok()) return built;

    uint32_t colors = 0;
    switch (kind) {
    case IMAGE_CMAP256: colors = uint32_t(in.At(5)) + 1; break;
    case IMAGE_16COLOR: colors = 16; break;
    case IMAGE_GRAY: colors = in.At(5) & 1 ? 16 : 256; break;
    case IMAGE_BW: colors = 2; break;
    default: break;
    }
    record->colorCount = colors;
    record->paletteState = kind == IMAGE_RGB ? q9::PALETTE_EMPTY : q9::PALETTE_OWN;
    if (flags & 16) {
        record->flags |= q9::FLAG_TRANSPARENT;
        record->transparentIndex = in.At(6);
    }
    record->xResolution = int32_t(in.Le32(7));
    record->yResolution = int32_t(in.Le32(11));

    Stream stream{in.data + (in.size > HEADER_BYTES ? HEADER_BYTES : in.size),
                  in.size > HEADER_BYTES ? in.size - HEADER_BYTES : 0};
    for (uint32_t i = 0; i < colors; ++i) {
        RGBQUAD &entry = record->palette[i];
        if (kind == IMAGE_GRAY) {
            entry.rgbRed = entry.rgbGreen = entry.rgbBlue = stream.Take();
        } else {
            entry.rgbRed = stream.Take();
            entry.rgbGreen = stream.Take();
            entry.rgbBlue = stream.Take();
        }
        entry.rgbReserved = 0;
    }
    const size_t paletteBytes = size_t(colors) * (kind == IMAGE_GRAY ? 1 : 3);
    if (stream.size > paletteBytes) stream = Stream{stream.data + paletteBytes, stream.size - paletteBytes};
    const uint64_t rowBytes = record->rowBytes;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels.get() + y * rowBytes;
        if (kind == IMAGE_RGB) {
            for (uint64_t i = 0; i < uint64_t(width) * 3; ++i) row[i] = stream.Take();
        } else if (kind == IMAGE_BW) {
            // Bits past the width come from the input too: writers must ignore them.
            for (uint32_t i = 0; i < (width + 7) / 8; ++i) row[i] = stream.Take();
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t v = stream.Take();
                row[x] = built.loose ? v : uint8_t(v % colors);
            }
        }
    }
    pixels.Unlock();
    record.Unlock();
    built.image = image.Release();
    return built;
}

struct Record {
    uint32_t kind = 0, width = 0, height = 0, colorCount = 0, rowBytes = 0;
    std::vector<uint32_t> colour;  // 0xRRGGBB of every pixel
    std::vector<uint8_t> index;    // the palette index of every pixel (0 for RGB)
    RGBQUAD palette[256] = {};
};

UNCOUNTED bool Examine(ImageHandle image, Record *out) {
    q9::LockedBlock<q9::ImageRecord> record(image);
    if (!record.ok()) return false;
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    if (!pixels.ok()) return false;
    out->kind = record->kind;
    out->width = record->width;
    out->height = record->height;
    out->colorCount = record->colorCount;
    out->rowBytes = record->rowBytes;
    std::memcpy(out->palette, record->palette, sizeof out->palette);
    const size_t count = size_t(out->width) * out->height;
    out->colour.resize(count);
    out->index.resize(count);
    for (uint32_t y = 0; y < out->height; ++y) {
        const uint8_t *row = pixels.get() + uint64_t(y) * record->rowBytes;
        for (uint32_t x = 0; x < out->width; ++x) {
            const size_t at = size_t(y) * out->width + x;
            if (record->kind == IMAGE_RGB) {
                out->colour[at] = uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x];
                out->index[at] = 0;
                continue;
            }
            const uint8_t i = record->bitsPerPixel == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
            const RGBQUAD &p = record->palette[i];
            out->colour[at] = uint32_t(p.rgbRed) << 16 | uint32_t(p.rgbGreen) << 8 | p.rgbBlue;
            out->index[at] = i;
        }
    }
    return true;
}

// The image a write at this depth converts to (the caller's own when it
// needs no conversion; *converted says which), or 0 when the depth has no
// conversion (an unknown code, or "as is" in an embedded write).
ImageHandle Converted(ImageHandle image, uint32_t kind, uint32_t colorCount, uint32_t format, uint32_t depth,
                      bool *converted) {
    *converted = true;
    switch (depth) {
    case DEPTH_GRAY4:
    case DEPTH_GRAY8:
    case DEPTH_GRAY8_PACKED:
        if (kind != IMAGE_GRAY) return q9_ConvertToGray(image);
        break;
    case DEPTH_CMAP256:
        if (kind == IMAGE_RGB) return q9_RGBToCMap256(image, 3);
        if (kind == IMAGE_GRAY) return q9_GrayToCMap(image);
        if (kind == IMAGE_BW) return q9_ConvertToGray(image);
        break;  // 256-colour kept, 16-colour relabelled (the same colours)
    case DEPTH_CMAP16:
        if (kind != IMAGE_16COLOR) return q9_ConvertTo16Color(image, 3);
        break;
    case DEPTH_RGB16:
    case DEPTH_RGB24:
        if (kind != IMAGE_RGB) return q9_ConvertToRGB(image);
        break;
    case DEPTH_BW:
    case DEPTH_BW_G3:
    case DEPTH_BW_G4:
        if (colorCount != 2) return q9_ConvertToBW(image, 3);
        break;
    case DEPTH_ASIS:
        // PNG holds every kind as it is.
        if (kind == IMAGE_BW && format != FORMAT_PNG) return q9_ConvertToGray(image);
        break;
    default: *converted = false; return 0;
    }
    *converted = false;
    return image;
}

// The kind the writer is handed: 16-colour images are relabelled for depth
// 11 and "as is" (but for PNG), bilevel ones converted to grey are
// relabelled for depth 11.
uint32_t WrittenKind(uint32_t convertedKind, uint32_t format, uint32_t depth) {
    if (convertedKind == IMAGE_16COLOR && (depth == DEPTH_CMAP256 || (depth == DEPTH_ASIS && format != FORMAT_PNG)))
        return IMAGE_CMAP256;
    if (convertedKind == IMAGE_GRAY && depth == DEPTH_CMAP256) return IMAGE_CMAP256;
    return convertedKind;
}

bool IsBilevelDepth(uint32_t depth) { return depth == DEPTH_BW || depth == DEPTH_BW_G3 || depth == DEPTH_BW_G4; }

// Whether every image converted for this depth must be written: the
// writers' own kind and size rules, for the sizes this target makes.
bool MustSucceed(uint32_t format, uint32_t depth, uint32_t kind, const Record &image) {
    switch (format) {
    case FORMAT_BMP:
    case FORMAT_DIB: return image.rowBytes % 4 == 0;  // the file's rows are whole 32-bit words
    case FORMAT_TGA:
        if (depth == DEPTH_ASIS) return true;
        return depth == DEPTH_GRAY8 || depth == DEPTH_CMAP256 || depth == DEPTH_RGB16 || depth == DEPTH_RGB24;
    case FORMAT_TIF:
        return depth == DEPTH_GRAY4 || depth == DEPTH_GRAY8 || depth == DEPTH_GRAY8_PACKED || depth == DEPTH_CMAP256 ||
               depth == DEPTH_RGB24 || IsBilevelDepth(depth);
    case FORMAT_PCX:
    case FORMAT_DCX: return depth != DEPTH_BW || kind == IMAGE_BW;
    case FORMAT_GIF: return kind == IMAGE_CMAP256 || kind == IMAGE_GRAY;
    case FORMAT_JPG:
        if (!q9::JpegLibraryReady()) return false;
        return kind == IMAGE_RGB || kind == IMAGE_CMAP256 || kind == IMAGE_GRAY;
    case FORMAT_FAX: return image.colorCount == 2 && kind != IMAGE_RGB;
    // Every depth but the fax compressions.
    case FORMAT_PNG: return depth != DEPTH_BW_G3 && depth != DEPTH_BW_G4;
    default: return false;
    }
}

bool BlackAndWhite(const Record &image) {
    auto is = [](const RGBQUAD &p, uint8_t v) { return p.rgbRed == v && p.rgbGreen == v && p.rgbBlue == v; };
    return (is(image.palette[0], 0) && is(image.palette[1], 255)) ||
           (is(image.palette[0], 255) && is(image.palette[1], 0));
}

UNCOUNTED uint32_t Masked(uint32_t colour, uint32_t format, uint32_t depth) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t c = (colour >> shift) & 0xFF;
        if (format == FORMAT_TIF && depth == DEPTH_GRAY4) c &= 0xF0;
        if (format == FORMAT_PNG && depth == DEPTH_GRAY4) c = (c * 15 + 127) / 255 * 17;
        if (format == FORMAT_TGA && depth == DEPTH_RGB16) {
            c &= 0xF8;
            if (c == 0xF8) c = 0xFF;
        }
        out |= c << shift;
    }
    return out;
}

// The file read back against the image it was written from.
UNCOUNTED void CompareBack(const Record &expected, ImageHandle back, uint32_t format, uint32_t depth, bool loose) {
    Record got;
    Require(Examine(back, &got), "the image read back cannot be locked");
    if (format == FORMAT_FAX) {
        // A fax page has a standard width and a fixed number of rows; the
        // image's rows are its first ones.
        Require(got.height == q9::FAX_PAGE_ROWS, "a fax page of the wrong height");
        if (got.width != expected.width || expected.height > got.height) return;
    } else {
        Require(got.width == expected.width && got.height == expected.height, "the size changed");
    }
    if (loose || format == FORMAT_JPG) return;
    const bool twoColourFile = format == FORMAT_FAX || (format == FORMAT_TIF && IsBilevelDepth(depth)) ||
                               ((format == FORMAT_PCX || format == FORMAT_DCX) && expected.kind == IMAGE_BW);
    const size_t count = size_t(expected.width) * expected.height;
    if (twoColourFile && !BlackAndWhite(expected)) {
        // Only black and white are kept: which pixels share a colour must not change.
        for (size_t i = 0; i < count; ++i)
            Require((expected.index[i] == expected.index[0]) == (got.colour[i] == got.colour[0]),
                    "bilevel pixels changed sides");
        return;
    }
    for (size_t i = 0; i < count; ++i)
        if (Masked(expected.colour[i], format, depth) != got.colour[i]) {
            std::fprintf(stderr, "pixel %zu (x %zu, y %zu): wrote %06X, read %06X\n", i, i % expected.width,
                         i / expected.width, Masked(expected.colour[i], format, depth), got.colour[i]);
            Require(false, "a pixel changed");
        }
}

// The folder holds nothing but the files the writes were asked for: no
// temporary file of a write is left behind, whether it succeeded or not.
void RequireNoStrayFiles() {
    DIR *dir = opendir(folder.c_str());
    Require(dir != nullptr, "the private folder is gone");
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool asked = false;
        for (const Format &f : FORMATS) asked = asked || name == std::string("out.") + f.extension;
        asked = asked || name == "pages.tif";
        if (!asked) {
            std::fprintf(stderr, "left in the folder: %s\n", name.c_str());
            closedir(dir);
            Require(false, "a write left a file it was not asked for");
        }
    }
    closedir(dir);
}

struct Counts {
    DWORD blocks, files;
};
Counts Now() { return {q9win_LiveBlockCount(), q9win_OpenFileCount()}; }

void RequireNothingLeft(const Counts &before) {
    const Counts now = Now();
    Require(now.blocks == before.blocks, "a block was left allocated");
    Require(now.files == before.files, "a file was left open");
}

bool KnownDepth(uint32_t depth) {
    for (uint32_t d : DEPTHS)
        if (d == depth) return true;
    return false;
}

// The image of one depth as the write should see it: converted once per
// input.
struct Expectation {
    bool known = false;  // a depth code of the conversion table
    Record image;
    uint32_t writtenKind = 0;
};

Expectation Expect(ImageHandle image, const Record &source, uint32_t format, uint32_t depth) {
    Expectation e;
    bool converted = false;
    ImageHandle expectedImage = Converted(image, source.kind, source.colorCount, format, depth, &converted);
    if (!KnownDepth(depth)) return e;
    e.known = true;
    // The images here are far below every size limit: a conversion fails only when broken.
    Require(expectedImage != 0, "the conversion failed");
    Require(Examine(expectedImage, &e.image), "the converted image cannot be locked");
    if (converted) q9_DestroyImage(expectedImage);
    e.writtenKind = WrittenKind(e.image.kind, format, depth);
    // A relabelled 16-colour image is a copy, its rows padded as the library pads them.
    if (e.writtenKind != e.image.kind && !converted) e.image.rowBytes = (e.image.width + 3) & ~3u;
    return e;
}

// One path write and its read back.
void WritePath(ImageHandle image, const Expectation &e, uint32_t format, const char *extension, uint32_t depth,
               bool loose) {
    currentFormat = format;
    currentDepth = depth;
    currentEmbedded = false;
    const std::string path = folder + "/out." + extension;
    std::remove(path.c_str());
    const Counts before = Now();
    const uint32_t result = q9_WriteImageFile(image, path.c_str(), Q9_FILE_TYPE(format, depth));
    RequireNoStrayFiles();
    if (!e.known) {
        Require(result == Q9_ERROR_FORMAT, "an unknown depth code was not refused with 3");
        Require(!Exists(path), "an unknown depth code made a file");
        RequireNothingLeft(before);
        return;
    }
    if (MustSucceed(format, depth, e.writtenKind, e.image)) Require(result == Q9_OK, "a write the image suits failed");
    if (result != Q9_OK) {
        Require(!Exists(path), "a refused write left a file");
        RequireNothingLeft(before);
        return;
    }
    bool comparable = true;
    if (format == FORMAT_FAX) {
        // Our fax reader takes a standard width; read at another one the
        // page is not this image, and the read must only be clean.
        comparable = false;
        for (uint32_t w : FAX_WIDTHS) comparable = comparable || w == e.image.width;
    }
    ImageHandle back = q9_ReadImageFile(path.c_str());
    if (comparable) {
        Require(back != 0, "a file we wrote does not read back");
        CompareBack(e.image, back, format, depth, loose);
    }
    if (back) q9_DestroyImage(back);
    RequireNothingLeft(before);
}

// One embedded write into a memory file that already holds `offset` bytes
// (for DCX an empty page table), and its read back from there.
void WriteEmbedded(ImageHandle image, const Expectation &e, uint32_t format, uint32_t depth, uint32_t offset,
                   bool loose) {
    currentFormat = format;
    currentDepth = depth;
    currentEmbedded = true;
    const Counts before = Now();
    std::vector<uint8_t> start(offset, 0xA5);
    if (format == FORMAT_DCX) {
        start.assign(q9::DCX_TABLE_BYTES, 0);
        q9::PutLittle32(start.data(), q9::DCX_SIGNATURE);
        offset = 0;  // the page number
    }
    HANDLE file = q9win_CreateMemoryFile(start.data(), DWORD(start.size()));
    Require(file != 0, "no memory file");
    uint32_t page = 0;
    const uint32_t result = q9_WriteEmbeddedImageFile(image, "", file, offset, Q9_FILE_TYPE(format, depth), &page);
    if (depth == DEPTH_ASIS) {
        Require(result == Q9_ERROR_FORMAT, "an embedded write took depth 41");
    } else {
        if (MustSucceed(format, depth, e.writtenKind, e.image))
            Require(result == Q9_OK, "a write the image suits failed");
        if (result == Q9_OK) {
            if (format == FORMAT_DCX) Require(page == 0, "the first page of a new table is not page 0");
            ImageHandle back = q9_ReadEmbeddedImageFile("", file, offset, format);
            Require(back != 0, "an image we wrote does not read back");
            CompareBack(e.image, back, format, depth, loose);
            q9_DestroyImage(back);
        }
    }
    Require(CloseHandle(file) != 0, "the write closed the caller's file");
    RequireNothingLeft(before);
}

// Two pages appended to a new TIFF file: both kept, each the image, or the
// file left as the last good append made it.
void WriteAppended(ImageHandle image, const Expectation &e, uint32_t depth, bool loose) {
    currentFormat = FORMAT_TIF;
    currentDepth = depth;
    currentEmbedded = false;
    const std::string path = folder + "/pages.tif";
    std::remove(path.c_str());
    const Counts before = Now();
    uint32_t pages = 0;
    for (uint32_t round = 0; round < 2; ++round) {
        uint32_t page = 777;
        const uint32_t result = q9_AppendImageFile(image, path.c_str(), Q9_FILE_TYPE(FORMAT_TIF, depth), &page);
        RequireNoStrayFiles();
        if (e.known && depth != DEPTH_ASIS && MustSucceed(FORMAT_TIF, depth, e.writtenKind, e.image))
            Require(result == Q9_OK, "an append the image suits failed");
        if (result != Q9_OK) {
            Require(page == 65535, "a failed append reported a page");
            Require(pages > 0 || !Exists(path), "a failed first page left a file");
            break;
        }
        Require(page == pages, "an append reported the wrong page");
        ++pages;
        ImageHandle back = q9_ReadImageFilePage(path.c_str(), page);
        Require(back != 0, "an appended page does not read back");
        CompareBack(e.image, back, FORMAT_TIF, depth, loose);
        q9_DestroyImage(back);
    }
    if (pages) Require(q9_GetImagePageCount(path.c_str(), 0, 0, 0) == pages, "the pages appended are not counted");
    RequireNothingLeft(before);
}

constexpr uint32_t FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];
constexpr uint32_t DEPTH_COUNT = sizeof DEPTHS / sizeof DEPTHS[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A conversion or a read must fail as an allocation, not exhaust the machine.
    q9win_SetMaxBlockSize(size_t(256) << 20);
    q9win_SetMessageBoxEcho(FALSE);
    // Files go to a folder of our own, in memory where the machine has a
    // memory file system.
    const char *temporary = std::getenv("TMPDIR");
    struct stat shm;
    const bool memory = ::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
    std::string base = temporary && *temporary ? temporary : memory ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/q9-write-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        std::perror("write fuzz: no private temporary folder");
        std::exit(1);
    }
    folder = name.data();
    std::atexit(RemoveFolder);
    // The conversions build some process-wide tables the first time they
    // run and keep them; build them now so that every input starts equal.
    for (uint32_t kind : KINDS) {
        q9::OwnedImage image(q9::AllocateImage(4, 4, kind));
        if (!image) continue;
        ImageHandle (*const oneArgument[])(ImageHandle) = {q9_ConvertToGray, q9_ConvertToRGB, q9_GrayToCMap};
        for (auto convert : oneArgument)
            if (ImageHandle result = convert(image.get())) q9_DestroyImage(result);
        ImageHandle (*const twoArguments[])(ImageHandle, int32_t) = {q9_RGBToCMap256, q9_ConvertTo16Color,
                                                                     q9_ConvertToBW};
        for (auto convert : twoArguments)
            if (ImageHandle result = convert(image.get(), 3)) q9_DestroyImage(result);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (size_t(1) << 20)) return 0;
    const Input in{data, size};
    const Counts start = Now();
    Built built = BuildImage(in);
    if (!built.image) return 0;
    Record source;
    Require(Examine(built.image, &source), "the image cannot be locked");
    const uint32_t before = q9win_LiveBlockCount();

    const uint8_t depthByte = in.At(16);
    const uint32_t depth = depthByte & 0x80 ? depthByte & 0x7Fu : DEPTHS[depthByte % DEPTH_COUNT];
    const Format &f = FORMATS[in.At(17) % FORMAT_COUNT];
    const Expectation e = Expect(built.image, source, f.code, depth);
    WritePath(built.image, e, f.code, f.extension, depth, built.loose);
    // Fax has no embedded write, and JPEG writes only to a path.
    if ((in.At(0) & 32) && e.known && f.code != FORMAT_FAX && f.code != FORMAT_JPG)
        WriteEmbedded(built.image, e, f.code, depth, uint32_t(in.At(15)) * 7, built.loose);
    if ((in.At(0) & 64) && f.code == FORMAT_TIF) WriteAppended(built.image, e, depth, built.loose);

    // The image itself is unchanged by every write.
    Record after;
    Require(Examine(built.image, &after), "the image cannot be locked after the writes");
    Require(after.colour == source.colour && after.index == source.index, "a write changed the caller's image");
    Require(q9win_LiveBlockCount() == before, "the writes left blocks allocated");
    q9_DestroyImage(built.image);
    Require(q9win_LiveBlockCount() == start.blocks && q9win_OpenFileCount() == start.files,
            "the input left a block or a file");
    q9win_ClearMessageBoxes();
    return 0;
}
