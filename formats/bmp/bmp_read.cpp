// Reading BMP and DIB files: 1, 4, 8 and 24 bits per pixel, uncompressed or
// run-length compressed (RLE8, RLE4); 16 and 32 bits per pixel in the
// default 5-5-5 and 8-8-8 layouts or with bit fields (the masks after a
// 40-byte header or inside the longer ones), read to RGB with alpha dropped;
// Windows info headers of every version and OS/2 1.x and 2.x headers.  A .dib file is either a BMP file or a packed
// DIB on its own (the info header first, as other programs save the
// clipboard's bitmap): then the rows follow the colour table, which holds the
// header's colours-used count or the full table when that is 0.
//
// Refused, with the status named:
//   not "BM", a header size we do not know, a header cut short,
//   a bit count other than 1, 4, 8, 16, 24, 32, zero or negative width,
//   zero height,
//   a run-length file stored top-down or with the wrong bit count,
//   a pixel offset inside the headers or past 2 GB (out of seek reach),
//   an image whose pixel block would pass 4 GB, or over the pixel
//   limit .............................................. CODEC_BAD_FORMAT
//   bit fields on fewer than 16 bits, JPEG, PNG, OS/2 Huffman and
//   RLE24 ............................................... CODEC_UNSUPPORTED
//   run-length data that passes the right edge or the top,
//   masks that overlap, are not one run of bits or pass the pixel, a pixel
//   offset inside the masks,
//   a pixel offset inside the colour table the header declares,
//   uncompressed or bit-field rows less than half there . CODEC_BAD_DATA
//   a read that fails before the end of the file ........ CODEC_SHORT_READ
// A file that ends early, with at least half of its uncompressed (or
// bit-field) rows, reads as far as it goes; the pixels it does not hold are zero.  Every
// refusal records its reason.
#include <algorithm>
#include <cstring>

#include "core/image_record.h"
#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/bmp/bmp.h"
#include "formats/bmp/bmp_internal.h"
#include "formats/bmp/bmp_read_masks.h"
#include "formats/bmp/dib_layout.h"

namespace q9 {
namespace {

using namespace bmp;

// The largest part of the info header we look at: OS/2 2.x headers end at 64
// bytes, and the longer Windows headers add nothing we use past byte 40.
constexpr uint32_t HEADER_PREFIX_BYTES = 64;
constexpr uint32_t RLE_INPUT_BYTES = 64 * 1024;
// The biggest single read: the stand-in's counts are 32-bit.
constexpr uint64_t READ_CHUNK_BYTES = 1u << 30;

// What the headers say, once understood.
struct BmpLayout {
    uint32_t fileHeaderBytes = FILE_HEADER_BYTES;  // 0 for a packed DIB
    uint32_t headerSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    uint32_t bitCount = 0;
    uint32_t compression = COMPRESSION_NONE;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t pixelOffset = 0;
    uint32_t paletteEntryBytes = 4;
    uint32_t colorsUsed = 0;  // 0: as many as the bit count allows
    uint32_t masks[4] = {};   // red, green, blue, alpha of 16- and 32-bit pixels
    uint32_t maskBytes = 0;   // masks stored after the info header (a 40-byte one)
};

bool Masked(uint32_t bitCount) { return bitCount == 16 || bitCount == 32; }

const char *CompressionName(uint32_t compression) {
    switch (compression) {
    case 3: return "bit-field";
    case 4: return "JPEG (or OS/2 Huffman)";
    case 5: return "PNG (or OS/2 24-bit run-length)";
    case 6: return "alpha bit-field";
    default: return "unknown";
    }
}

bool KnownHeaderSize(uint32_t size) {
    // OS/2 1.x; OS/2 2.x (16 to 64 bytes, cut anywhere) which also covers the
    // Windows 40, 52 and 56 byte headers; Windows 4 and 5 headers.
    return size == CORE_HEADER_BYTES || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

// Reads and checks the file header, whose pixel offset the info header's
// checks need.  The file is at the base offset.
uint32_t ReadFileHeader(HANDLE file, BmpLayout *layout) {
    uint8_t fileHeader[FILE_HEADER_BYTES];
    if (FileRead(file, fileHeader, sizeof fileHeader) != sizeof fileHeader) {
        SetFailureReason("damaged: the file ends inside the BMP file header");
        return CODEC_SHORT_READ;
    }
    if (Little16(fileHeader) != BMP_TYPE) {
        SetFailureReason("not a BMP file: it does not start with 'BM'");
        return CODEC_BAD_FORMAT;
    }
    layout->pixelOffset = Little32(fileHeader + 10);
    return CODEC_OK;
}

// The bit-field masks: inside a header of 52 bytes or more (with alpha from
// 56 on), else in 12 bytes after it (16 with alpha).  The file is just past
// the part of the header read.
uint32_t ReadMasks(HANDLE file, const uint8_t *info, BmpLayout *layout) {
    const uint32_t count = layout->compression == COMPRESSION_ALPHABITFIELDS ? 4 : 3;
    if (layout->headerSize >= 52) {
        for (uint32_t i = 0; i < 3; ++i) layout->masks[i] = Little32(info + 40 + 4 * i);
        if (layout->headerSize >= 56) layout->masks[3] = Little32(info + 52);
        return CODEC_OK;
    }
    uint8_t stored[16];
    layout->maskBytes = 4 * count;
    if (FileRead(file, stored, layout->maskBytes) != layout->maskBytes)
        return Refuse(CODEC_BAD_FORMAT, "damaged: the file ends inside the BMP bit field masks");
    for (uint32_t i = 0; i < count; ++i) layout->masks[i] = Little32(stored + 4 * i);
    return CODEC_OK;
}

// Reads and checks the info header; the file is where it starts.
uint32_t ReadInfoHeader(HANDLE file, BmpLayout *layout) {
    // Fields past the header's own size read as zero (OS/2 2.x headers may
    // stop after any field).
    uint8_t info[HEADER_PREFIX_BYTES] = {};
    if (FileRead(file, info, 4) != 4) {
        SetFailureReason("damaged: the file ends before the BMP info header");
        return CODEC_BAD_FORMAT;
    }
    layout->headerSize = Little32(info);
    if (!KnownHeaderSize(layout->headerSize)) {
        SetFailureReason("BMP with an info header of %u bytes is not supported", layout->headerSize);
        return CODEC_BAD_FORMAT;
    }
    uint32_t wanted = std::min(layout->headerSize, HEADER_PREFIX_BYTES) - 4;
    if (FileRead(file, info + 4, wanted) != wanted) {
        SetFailureReason("damaged: the file ends inside the BMP info header");
        return CODEC_BAD_FORMAT;
    }

    int64_t width, height;
    if (layout->headerSize == CORE_HEADER_BYTES) {
        width = Little16(info + 4);
        height = Little16(info + 6);
        layout->bitCount = Little16(info + 10);
        layout->paletteEntryBytes = 3;
    } else {
        width = int32_t(Little32(info + 4));
        height = int32_t(Little32(info + 8));
        layout->bitCount = Little16(info + 14);
        layout->compression = Little32(info + 16);
        layout->xResolution = int32_t(Little32(info + 24));
        layout->yResolution = int32_t(Little32(info + 28));
        layout->colorsUsed = Little32(info + 32);
    }
    const uint32_t bits = layout->bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && !Masked(bits)) {
        SetFailureReason("BMP with %u bits per pixel is not supported", bits);
        return CODEC_BAD_FORMAT;
    }
    switch (layout->compression) {
    case COMPRESSION_NONE:
        if (Masked(bits)) DefaultMasks(bits, layout->masks);
        break;
    case COMPRESSION_BITFIELDS:
    case COMPRESSION_ALPHABITFIELDS:
        // On fewer bits they are not bit fields: on one bit, 3 is OS/2 2.x's
        // Huffman 1-D coding (the fax code of T.4).
        if (!Masked(bits)) {
            const bool huffman = bits == 1 && layout->compression == COMPRESSION_BITFIELDS;
            SetFailureReason("BMP with %s compression (%u) is not supported",
                             huffman ? "OS/2 Huffman 1-D" : CompressionName(layout->compression), layout->compression);
            return CODEC_UNSUPPORTED;
        }
        if (uint32_t status = ReadMasks(file, info, layout)) return status;
        break;
    case COMPRESSION_RLE8:
    case COMPRESSION_RLE4:
        if (bits != (layout->compression == COMPRESSION_RLE8 ? 8u : 4u)) {
            SetFailureReason("damaged: BMP run-length compression %u with %u bits per pixel", layout->compression,
                             bits);
            return CODEC_BAD_FORMAT;
        }
        break;
    default:
        SetFailureReason("BMP with %s compression (%u) is not supported", CompressionName(layout->compression),
                         layout->compression);
        return CODEC_UNSUPPORTED;
    }
    // A negative height stores the rows top-down; run-length rows never are.
    if (width <= 0 || height == 0) {
        SetFailureReason("damaged: BMP of width %lld and height %lld", static_cast<long long>(width),
                         static_cast<long long>(height));
        return CODEC_BAD_FORMAT;
    }
    layout->topDown = height < 0;
    if (layout->topDown && (layout->compression == COMPRESSION_RLE8 || layout->compression == COMPRESSION_RLE4)) {
        SetFailureReason("damaged: run-length BMP rows stored top-down");
        return CODEC_BAD_FORMAT;
    }
    layout->width = uint32_t(width);
    layout->height = uint32_t(height < 0 ? -height : height);  // int32 minimum: 2^31, still exact
    return CODEC_OK;
}

// A packed DIB has no file header: its rows follow the colour table, whose
// length the info header gives.  A table longer than the bit count can index
// (a 4-bit bitmap of 256 colours) is skipped past its first entries.
uint32_t PlacePackedRows(BmpLayout *layout) {
    layout->fileHeaderBytes = 0;
    const uint32_t full = DibFullTableEntries(layout->bitCount);
    if (layout->colorsUsed > 256) {
        SetFailureReason("damaged: a %u-bit bitmap with %u colours", layout->bitCount, layout->colorsUsed);
        return CODEC_BAD_FORMAT;
    }
    const uint32_t entries = layout->colorsUsed != 0 ? layout->colorsUsed : full;
    layout->pixelOffset = layout->headerSize + layout->maskBytes + entries * layout->paletteEntryBytes;
    return CODEC_OK;
}

// What an image of each bit count becomes; the last row serves every other
// bit count (24 and 32).
struct KindOfBitCount {
    uint32_t bitCount;
    uint8_t kind;
    uint32_t bitsPerPixel;
    uint32_t colorCount;
    uint32_t depth;  // the depth the last read reports
};
// clang-format off
constexpr KindOfBitCount KINDS_OF_BIT_COUNTS[] = {
    {1,  IMAGE_BW,      1,  2,   DEPTH_BW},
    {4,  IMAGE_16COLOR, 8,  16,  DEPTH_CMAP16},
    {8,  IMAGE_CMAP256, 8,  256, DEPTH_CMAP256},
    {16, IMAGE_RGB,     24, 0,   DEPTH_RGB16},
    {0,  IMAGE_RGB,     24, 0,   DEPTH_RGB24},
};
// clang-format on

void SetKind(const BmpLayout &layout, ImageRecord *staging) {
    staging->width = layout.width;
    staging->height = layout.height;
    staging->xResolution = layout.xResolution;
    staging->yResolution = layout.yResolution;
    const KindOfBitCount *row = KINDS_OF_BIT_COUNTS;
    while (row->bitCount != 0 && row->bitCount != layout.bitCount) ++row;
    staging->kind = row->kind;
    staging->bitsPerPixel = row->bitsPerPixel;
    staging->colorCount = row->colorCount;
    codecState.lastReadDepth = row->depth;
}

// Reads the palette that follows the whole info header into the staging
// palette.  It ends where the pixels begin: a file with fewer colours than
// its bit count allows stores only those, and the entries it lacks are black.
uint32_t ReadPalette(HANDLE file, uint32_t baseOffset, const BmpLayout &layout, uint32_t entries, RGBQUAD *palette) {
    const uint32_t paletteStart = layout.fileHeaderBytes + layout.headerSize;
    const uint32_t stored =
        uint32_t(std::min<uint64_t>(entries, (layout.pixelOffset - paletteStart) / layout.paletteEntryBytes));
    std::memset(palette, 0, entries * sizeof(RGBQUAD));
    if (stored == 0) return CODEC_OK;
    if (FileSeek(file, int32_t(baseOffset + paletteStart), FILE_BEGIN) != baseOffset + paletteStart)
        return CODEC_SEEK_FAILED;
    const uint32_t bytes = stored * layout.paletteEntryBytes;
    ScratchBlock<uint8_t> raw(bytes);
    if (CodecStatus failed = raw.status()) return failed;
    uint32_t got = FileRead(file, raw.get(), bytes);
    if (got < bytes && ClassifyShortRead(file) == InputEnd::READ_ERROR) {
        SetFailureReason("cannot read: the BMP palette");
        return CODEC_SHORT_READ;
    }
    for (uint32_t i = 0; i < got / layout.paletteEntryBytes; ++i) {
        const uint8_t *entry = raw.get() + i * layout.paletteEntryBytes;
        palette[i].rgbBlue = entry[0];
        palette[i].rgbGreen = entry[1];
        palette[i].rgbRed = entry[2];
        palette[i].rgbReserved = 0;
    }
    return CODEC_OK;
}

bool AllGrey(const RGBQUAD *palette, uint32_t entries) {
    for (uint32_t i = 0; i < entries; ++i)
        if (palette[i].rgbBlue != palette[i].rgbGreen || palette[i].rgbBlue != palette[i].rgbRed) return false;
    return true;
}

// Reads count bytes (any size) into place.  *ended tells whether the file
// ended first; the bytes it did not supply are left as they were.
uint32_t ReadBody(HANDLE file, uint8_t *place, uint64_t count, bool *ended) {
    while (count > 0) {
        uint32_t chunk = uint32_t(std::min(count, READ_CHUNK_BYTES));
        uint32_t got = FileRead(file, place, chunk);
        if (got < chunk) {
            if (ClassifyShortRead(file) == InputEnd::READ_ERROR) {
                SetFailureReason("cannot read: the BMP pixel rows");
                return CODEC_SHORT_READ;
            }
            *ended = true;
            return CODEC_OK;
        }
        place += chunk;
        count -= chunk;
    }
    return CODEC_OK;
}

// Bottom-up rows read in one call per batch: the kernel puts each file row
// straight into its image row, last row first.  A call per row costs more
// than the copying for rows of a few KB; a batch is as many rows as one
// system call takes.
constexpr uint32_t ROWS_PER_READ = 1024;

// Uncompressed 1, 8 and 24-bit rows have the image's own layout: they are
// read straight into the pixel block, top-down files in one go, bottom-up
// files a batch of rows at a time.  The block starts zeroed, so rows past
// the end of a short file stay zero.
uint32_t ReadDirectRows(HANDLE file, uint8_t *pixels, uint32_t height, uint32_t rowBytes, bool topDown) {
    bool ended = false;
    if (topDown) return ReadBody(file, pixels, uint64_t(rowBytes) * height, &ended);
    Q9WIN_SEGMENT segments[ROWS_PER_READ];
    // Rows larger than a read can take in one go (over 4 GB a batch) go one by one.
    const uint32_t batch =
        uint32_t(std::min<uint64_t>(ROWS_PER_READ, std::max<uint64_t>(1, READ_CHUNK_BYTES / rowBytes)));
    for (uint32_t i = 0; i < height && !ended;) {
        const uint32_t n = std::min(batch, height - i);
        if (n == 1) {
            uint32_t status = ReadBody(file, pixels + uint64_t(height - 1 - i) * rowBytes, rowBytes, &ended);
            if (status != CODEC_OK) return status;
            ++i;
            continue;
        }
        for (uint32_t k = 0; k < n; ++k)
            segments[k] = Q9WIN_SEGMENT{pixels + uint64_t(height - 1 - i - k) * rowBytes, rowBytes};
        const uint32_t wanted = n * rowBytes;
        if (FileReadSegments(file, segments, n) < wanted) {
            if (ClassifyShortRead(file) == InputEnd::READ_ERROR) {
                SetFailureReason("cannot read: the BMP pixel rows");
                return CODEC_SHORT_READ;
            }
            ended = true;
        }
        i += n;
    }
    return CODEC_OK;
}

// Uncompressed 4-bit rows: two pixels a byte, high nibble first, spread to a byte each.
uint32_t ReadNibbleRows(HANDLE file, uint8_t *pixels, const BmpLayout &layout, uint32_t rowBytes) {
    const uint32_t fileRow = uint32_t(FileRowBytes(layout.width, 4));
    ScratchBlock<uint8_t> buffer(fileRow);
    if (CodecStatus failed = buffer.status()) return failed;
    bool ended = false;
    for (uint32_t i = 0; i < layout.height && !ended; ++i) {
        uint32_t y = layout.topDown ? i : layout.height - 1 - i;
        uint8_t *row = pixels + uint64_t(y) * rowBytes;
        // The buffer is reused: a short last row must not show the row before.
        std::memset(buffer.get(), 0, fileRow);
        uint32_t status = ReadBody(file, buffer.get(), fileRow, &ended);
        if (status != CODEC_OK) return status;
        const uint8_t *in = buffer.get();
        for (uint32_t x = 0; x < layout.width; ++x) row[x] = (x & 1) ? in[x >> 1] & 15 : in[x >> 1] >> 4;
    }
    return CODEC_OK;
}

// 16- and 32-bit rows through a row buffer, each pixel's colours by their masks.
uint32_t ReadMaskedRows(HANDLE file, uint8_t *pixels, const BmpLayout &layout, uint32_t rowBytes) {
    PixelMasks masks;
    if (uint32_t status = PreparePixelMasks(layout.bitCount, layout.masks, &masks)) return status;
    const uint32_t fileRow = uint32_t(FileRowBytes(layout.width, layout.bitCount));
    ScratchBlock<uint8_t> buffer(fileRow);
    if (CodecStatus failed = buffer.status()) return failed;
    bool ended = false;
    for (uint32_t i = 0; i < layout.height && !ended; ++i) {
        uint32_t y = layout.topDown ? i : layout.height - 1 - i;
        // The buffer is reused: a short last row must not show the row before.
        std::memset(buffer.get(), 0, fileRow);
        uint32_t status = ReadBody(file, buffer.get(), fileRow, &ended);
        if (status != CODEC_OK) return status;
        MaskedRowToRgb(masks, buffer.get(), pixels + uint64_t(y) * rowBytes, layout.width);
    }
    return CODEC_OK;
}

uint32_t ReadPixels(HANDLE file, uint8_t *pixels, const BmpLayout &layout, uint32_t rowBytes) {
    if (Masked(layout.bitCount)) return ReadMaskedRows(file, pixels, layout, rowBytes);
    if (layout.compression != COMPRESSION_NONE) {
        ScratchBlock<uint8_t> input(RLE_INPUT_BYTES);
        if (CodecStatus failed = input.status()) return failed;
        return DecodeRle(file, layout.bitCount, pixels, layout.width, layout.height, rowBytes, input.get(),
                         RLE_INPUT_BYTES);
    }
    if (layout.bitCount == 4) return ReadNibbleRows(file, pixels, layout, rowBytes);
    return ReadDirectRows(file, pixels, layout.height, rowBytes, layout.topDown);
}

// A packed DIB may stand where a .dib file's "BM" would: it starts with the
// size of one of the Windows info headers.
// Looks at the first bytes and goes back to the base offset.
uint32_t StartsPacked(HANDLE file, uint32_t baseOffset, bool *packed) {
    uint8_t first[4];
    *packed = FileRead(file, first, 4) == 4 && Little16(first) != BMP_TYPE;
    if (*packed) {
        uint32_t size = Little32(first);
        *packed = size == INFO_HEADER_BYTES || size == 52 || size == 56 || size == 108 || size == 124;
    }
    return FileSeek(file, int32_t(baseOffset), FILE_BEGIN) == baseOffset ? CODEC_OK : CODEC_SEEK_FAILED;
}

HGLOBAL Read(const char *path, HANDLE handle, uint32_t baseOffset, bool packedAllowed, ImageRecord *staging,
             RGBQUAD *palette, uint32_t *status) {
    HANDLE opened = FileOpenRead(path, handle, status);
    if (!opened) return 0;
    CodecFile file(opened, handle);
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) {
        *status = CODEC_SEEK_FAILED;
        return 0;
    }

    BmpLayout layout;
    bool packed = false;
    if (packedAllowed && (*status = StartsPacked(file.get(), baseOffset, &packed)) != CODEC_OK) return 0;
    *status = packed ? CODEC_OK : ReadFileHeader(file.get(), &layout);
    if (*status == CODEC_OK) *status = ReadInfoHeader(file.get(), &layout);
    if (*status == CODEC_OK && packed) *status = PlacePackedRows(&layout);
    if (*status != CODEC_OK) return 0;
    SetKind(layout, staging);

    // Sizes and offsets come from the file: check them in 64 bits before use.
    const uint64_t rowBytes = RowBytesFor(staging->kind, layout.width);
    const uint64_t blockBytes = PixelBufferBytes(rowBytes, layout.height);
    const uint64_t pixelStart = uint64_t(baseOffset) + layout.pixelOffset;
    const uint64_t fileRowBytes = FileRowBytes(layout.width, layout.bitCount);
    if (rowBytes == 0 || blockBytes == 0 || blockBytes > 0xFFFFFFFFull || fileRowBytes > 0xFFFFFFFFull) {
        SetFailureReason("over the limits: a BMP of %u x %u pixels does not fit in 4 GB", layout.width, layout.height);
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    if (layout.pixelOffset < layout.fileHeaderBytes + layout.headerSize) {
        SetFailureReason("damaged: the BMP pixel data offset %u points inside the headers", layout.pixelOffset);
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    if (layout.pixelOffset < layout.fileHeaderBytes + layout.headerSize + layout.maskBytes) {
        *status = Refuse(CODEC_BAD_DATA, "damaged: the BMP pixel data offset %u points inside its bit field masks",
                         layout.pixelOffset);
        return 0;
    }
    if (pixelStart > 0x7FFFFFFFull) {
        SetFailureReason("over the limits: BMP pixel data starts past 2 GB");
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    if (!WithinPixelLimit(layout.width, layout.height)) {
        *status = CODEC_BAD_FORMAT;
        return 0;
    }
    staging->rowBytes = uint32_t(rowBytes);

    // The pixels may not start inside the colour table the header declares:
    // such a file would read with a palette of zeros, every pixel black.
    // An OS/2 1.x header declares no count, and a count past what the bit
    // count allows declares nothing either: then the table is as long as the
    // room before the pixels, but never empty.
    if (layout.bitCount <= 8) {
        const uint32_t allowed = 1u << layout.bitCount;
        const uint64_t declared = layout.headerSize == CORE_HEADER_BYTES || layout.colorsUsed > allowed ? 1
                                  : layout.colorsUsed == 0                                              ? allowed
                                                           : layout.colorsUsed;
        const uint64_t tableEnd =
            layout.fileHeaderBytes + uint64_t(layout.headerSize) + declared * layout.paletteEntryBytes;
        if (layout.pixelOffset < tableEnd) {
            SetFailureReason("damaged: the BMP pixel data offset %u points inside its colour table of %llu entries",
                             layout.pixelOffset, static_cast<unsigned long long>(declared));
            *status = CODEC_BAD_DATA;
            return 0;
        }
    }
    // Uncompressed rows take a known room, bit-field rows too (the masks
    // only say where each colour sits): a file with less than half of it is
    // refused before anything is allocated.
    if (layout.compression == COMPRESSION_NONE || layout.compression == COMPRESSION_BITFIELDS ||
        layout.compression == COMPRESSION_ALPHABITFIELDS) {
        *status = CheckPixelDataHeld(file.get(), pixelStart, fileRowBytes * layout.height);
        if (*status != CODEC_OK) return 0;
    }

    if (layout.bitCount <= 8) {
        const uint32_t entries = 1u << layout.bitCount;
        *status = ReadPalette(file.get(), baseOffset, layout, entries, palette);
        if (*status != CODEC_OK) return 0;
        staging->paletteState = PALETTE_OWN;
        if (entries == 16 && AllGrey(palette, 16)) staging->kind = IMAGE_GRAY;
    } else {
        staging->paletteState = PALETTE_EMPTY;
    }

    if (FileSeek(file.get(), int32_t(pixelStart), FILE_BEGIN) != pixelStart) {
        *status = CODEC_SEEK_FAILED;
        return 0;
    }
    // Zero-initialised: whatever a short or sparse file does not supply stays zero.
    OwnedBlock block(AllocateReadPixels(*staging, true, status));
    if (!block) return 0;
    {
        LockedBlock<uint8_t> pixels(block.get());
        if (!pixels.ok()) {
            SetFailureReason("out of memory: the pixel block cannot be locked");
            *status = CODEC_LOCK_FAILED;
            return 0;
        }
        *status = ReadPixels(file.get(), pixels.get(), layout, uint32_t(rowBytes));
        if (*status != CODEC_OK) return 0;
    }
    staging->hBits = block.Release();
    // A BMP file is a BMP file under either name; a packed DIB says what it is.
    codecState.lastReadFormat = packed ? FORMAT_DIB : FORMAT_BMP;
    return staging->hBits;
}

}  // namespace

namespace {

uint32_t Inspect(const char *path, HANDLE handle, uint32_t baseOffset, bool packedAllowed, Q9ImageInfo *info) {
    uint32_t status = CODEC_OK;
    HANDLE opened = FileOpenRead(path, handle, &status);
    if (!opened) return status ? status : CODEC_OPEN_FAILED;
    CodecFile file(opened, handle);
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;
    BmpLayout layout;
    bool packed = false;
    if (packedAllowed && (status = StartsPacked(file.get(), baseOffset, &packed)) != CODEC_OK) return status;
    status = packed ? CODEC_OK : ReadFileHeader(file.get(), &layout);
    if (status == CODEC_OK) status = ReadInfoHeader(file.get(), &layout);
    if (status != CODEC_OK) return status;
    info->pageCount = 1;
    info->format = packed ? FORMAT_DIB : FORMAT_BMP;
    info->width = layout.width;
    info->height = layout.height;
    info->bitsPerPixel = layout.bitCount;
    info->samplesPerPixel = layout.bitCount <= 8 ? 1 : 3;
    info->fileCompression = layout.compression;
    info->compression = layout.compression == COMPRESSION_RLE8   ? Q9_COMPRESSION_RLE8
                        : layout.compression == COMPRESSION_RLE4 ? Q9_COMPRESSION_RLE4
                        : layout.compression == COMPRESSION_NONE ? Q9_COMPRESSION_NONE
                                                                 : Q9_COMPRESSION_BITFIELDS;
    const KindOfBitCount *row = KINDS_OF_BIT_COUNTS;
    while (row->bitCount != 0 && row->bitCount != layout.bitCount) ++row;
    info->kind = row->kind;
    info->depth = row->depth;
    if (layout.bitCount <= 8) {
        const uint32_t allowed = 1u << layout.bitCount;
        info->colorCount = layout.colorsUsed == 0 || layout.colorsUsed > allowed ? allowed : layout.colorsUsed;
    }
    if (layout.xResolution > 0 && layout.yResolution > 0) {
        info->xResolution = uint32_t(layout.xResolution) * 100u;
        info->yResolution = uint32_t(layout.yResolution) * 100u;
        if (layout.xResolution > 42949672 || layout.yResolution > 42949672)
            info->xResolution = info->yResolution = 0;
        else
            info->resolutionUnit = Q9_RESOLUTION_METRE;
    }
    return CODEC_OK;
}

}  // namespace

uint32_t InspectBmp(const char *path, HANDLE file, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    return Inspect(path, file, baseOffset, false, info);
}

uint32_t InspectDib(const char *path, HANDLE file, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    return Inspect(path, file, baseOffset, true, info);
}

HGLOBAL ReadBmp(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    *status = CODEC_OK;
    ClearRecord(*staging);
    return Read(path, file, baseOffset, false, staging, palette, status);
}

HGLOBAL ReadDib(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    *status = CODEC_OK;
    ClearRecord(*staging);
    return Read(path, file, baseOffset, true, staging, palette, status);
}

}  // namespace q9
