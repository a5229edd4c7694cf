// Writing TIFF files.
//
// Layout from the base offset: the header, the image file directory, the two
// resolutions, the colour map (palette images), the one strip, and for RGB the
// three BitsPerSample values.  The directory is written first with zero
// offsets and written again once the strip's place and length are known.
#include "formats/tiff/tiff_write.h"
#include "core/byte_order.h"

#include <cstring>

#include "core/image_record.h"
#include "core/locked_image.h"
#include "core/scope_guards.h"
#include "core/swap_red_blue.h"
#include "fileio/file_access.h"
#include "formats/ccitt/ccitt_encode.h"
#include "formats/tiff/tiff_tags.h"
#include "q9img.h"

namespace q9 {
namespace {

using namespace tiff;

constexpr uint32_t HEADER_BYTES = 8;
constexpr uint32_t MAX_ENTRIES = 16;
constexpr uint32_t RESOLUTION_BYTES = 16;
constexpr uint32_t COLOR_MAP_BYTES = 3 * 256 * 2;
constexpr uint32_t BITS_PER_SAMPLE_BYTES = 6;

// Batches rows into fewer, larger writes.
constexpr uint64_t SINK_BYTES = 32768;
// An uncompressed file up to this size goes out in one write, the header
// and directory at the front of the rows: a system call costs as much as
// copying tens of kilobytes, and a directory written again afterwards means
// a seek back and one more call.
constexpr uint64_t WHOLE_FILE_BYTES = uint64_t(4) << 20;

struct Variant {
    uint32_t compression;
    uint32_t photometric;
    uint32_t bitsPerSample;
    uint32_t samples;
    uint64_t fileRow;    // bytes of one uncoded row in the file
    uint64_t sourceRow;  // bytes of one row the writer reads from the pixel buffer
    bool invertBilevel;  // coded bilevel rows are flipped so that 1 is black
};

bool PaletteKind(uint32_t kind) {
    return kind == IMAGE_CMAP256 || kind == IMAGE_16COLOR || kind == IMAGE_GRAY || kind == IMAGE_BW;
}

// The variant of a depth for this image, or false when the image does not suit it.
bool ChooseVariant(uint32_t depth, const ImageRecord &image, const RGBQUAD *palette, Variant *v) {
    const uint64_t width = image.width;
    const bool grey8 = image.kind == IMAGE_GRAY && image.bitsPerPixel == 8;
    // Two colours, as bits or as 8-bit indices of a palette image.
    const bool twoColors =
        image.colorCount == 2 && PaletteKind(image.kind) && (image.bitsPerPixel == 1 || image.bitsPerPixel == 8);
    const bool entry0Black = palette[0].rgbRed == 0;
    *v = Variant{COMPRESSION_NONE, PHOTOMETRIC_BLACK_IS_ZERO, 8, 1, width, width, false};
    switch (depth) {
    case DEPTH_GRAY4:
        v->bitsPerSample = 4;
        v->fileRow = (width * 4 + 7) / 8;
        return grey8;
    case DEPTH_GRAY8: return grey8;
    case DEPTH_GRAY8_PACKED: v->compression = COMPRESSION_PACKBITS; return grey8;
    case DEPTH_CMAP256:
        v->photometric = PHOTOMETRIC_PALETTE;
        return (image.kind == IMAGE_CMAP256 || image.kind == IMAGE_16COLOR) && image.bitsPerPixel == 8;
    case DEPTH_RGB24:
        v->photometric = PHOTOMETRIC_RGB;
        v->samples = 3;
        v->fileRow = v->sourceRow = width * 3;
        return image.kind == IMAGE_RGB && image.bitsPerPixel == 24;
    case DEPTH_BW:
    case DEPTH_BW_G3:
    case DEPTH_BW_G4:
        v->bitsPerSample = 1;
        v->fileRow = (width + 7) / 8;
        v->sourceRow = image.bitsPerPixel == 1 ? v->fileRow : width;
        if (depth == DEPTH_BW) {
            // Uncoded rows keep their bits; the photometric says what 0 means.
            v->photometric = entry0Black ? PHOTOMETRIC_BLACK_IS_ZERO : PHOTOMETRIC_WHITE_IS_ZERO;
        } else if (depth == DEPTH_BW_G3) {
            v->compression = COMPRESSION_GROUP3;
            v->photometric = PHOTOMETRIC_WHITE_IS_ZERO;
            v->invertBilevel = entry0Black;
        } else {
            v->compression = COMPRESSION_GROUP4;
            v->photometric = codecState.tiffWhiteIsZeroForG4 ? PHOTOMETRIC_WHITE_IS_ZERO : PHOTOMETRIC_BLACK_IS_ZERO;
            v->invertBilevel = v->photometric == PHOTOMETRIC_WHITE_IS_ZERO ? entry0Black : !entry0Black;
        }
        return twoColors;
    default:
        // No TIFF variant is written for the other depth codes.
        return false;
    }
}

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// Where the entries whose values are offsets or counts sit in the directory.
struct EntryPlaces {
    int bitsPerSample = -1;
    int stripOffsets = -1;
    int stripByteCounts = -1;
    int xResolution = -1;
    int yResolution = -1;
    int colorMap = -1;
};

uint32_t BuildEntries(uint32_t depth, const Variant &v, const ImageRecord &image, Entry *entries, EntryPlaces *places) {
    uint32_t n = 0;
    auto add = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        entries[n] = Entry{tag, type, count, value};
        return int(n++);
    };
    add(TAG_NEW_SUBFILE_TYPE, TYPE_LONG, 1, 0);
    add(TAG_SUBFILE_TYPE, TYPE_SHORT, 1, 1);
    add(TAG_IMAGE_WIDTH, TYPE_LONG, 1, image.width);
    add(TAG_IMAGE_LENGTH, TYPE_LONG, 1, image.height);
    if (v.samples == 3)
        places->bitsPerSample = add(TAG_BITS_PER_SAMPLE, TYPE_SHORT, 3, 0);
    else
        add(TAG_BITS_PER_SAMPLE, TYPE_SHORT, 1, v.bitsPerSample);
    add(TAG_COMPRESSION, TYPE_SHORT, 1, v.compression);
    add(TAG_PHOTOMETRIC, TYPE_SHORT, 1, v.photometric);
    if (depth == DEPTH_BW_G3 || depth == DEPTH_BW_G4) add(TAG_FILL_ORDER, TYPE_SHORT, 1, FILL_ORDER_LSB_FIRST);
    places->stripOffsets = add(TAG_STRIP_OFFSETS, TYPE_LONG, 1, 0);
    add(TAG_SAMPLES_PER_PIXEL, TYPE_SHORT, 1, v.samples);
    // A SHORT cannot hold more rows than 65535; taller images get a LONG.
    add(TAG_ROWS_PER_STRIP, image.height > 0xFFFF ? TYPE_LONG : TYPE_SHORT, 1, image.height);
    places->stripByteCounts = add(TAG_STRIP_BYTE_COUNTS, TYPE_LONG, 1, 0);
    places->xResolution = add(TAG_X_RESOLUTION, TYPE_RATIONAL, 1, 0);
    places->yResolution = add(TAG_Y_RESOLUTION, TYPE_RATIONAL, 1, 0);
    if (depth == DEPTH_RGB24) add(TAG_PLANAR_CONFIGURATION, TYPE_SHORT, 1, PLANAR_CONTIGUOUS);
    if (depth == DEPTH_BW_G3) add(TAG_T4_OPTIONS, TYPE_LONG, 1, T4_FILL_BITS);
    add(TAG_RESOLUTION_UNIT, TYPE_SHORT, 1, RESOLUTION_UNIT_INCH);
    if (depth == DEPTH_CMAP256) places->colorMap = add(TAG_COLOR_MAP, TYPE_SHORT, 768, 0);
    return n;
}

uint32_t SerializeDirectory(const Entry *entries, uint32_t n, uint8_t *out) {
    PutLittle16(out, n);
    uint8_t *p = out + 2;
    for (uint32_t i = 0; i < n; ++i, p += 12) {
        PutLittle16(p, entries[i].tag);
        PutLittle16(p + 2, entries[i].type);
        PutLittle32(p + 4, entries[i].count);
        if (entries[i].type == TYPE_SHORT && entries[i].count == 1) {
            PutLittle16(p + 8, entries[i].value);
            PutLittle16(p + 10, 0);
        } else {
            PutLittle32(p + 8, entries[i].value);
        }
    }
    PutLittle32(p, 0);  // no next directory
    return uint32_t(p + 4 - out);
}

// Dots per inch from pixels per metre; an unknown or negative resolution is 0.
uint32_t DotsPerInch(int32_t pixelsPerMetre) {
    return pixelsPerMetre > 0 ? uint32_t(int64_t(pixelsPerMetre) * 100 / 3937) : 0;
}

// Rows gathered into one block and written when the next row might not fit;
// every write is checked.
struct RowSink {
    HANDLE file;
    uint8_t *buffer;
    uint64_t size;
    uint64_t used = 0;
    uint64_t written = 0;
    uint64_t limit;  // the most bytes the strip may hold and still be addressable
    bool failed = false;

    bool Flush() {
        if (used == 0) return true;
        if (written + used > limit || FileWrite(file, buffer, uint32_t(used)) != used) {
            failed = true;
            return false;
        }
        written += used;
        used = 0;
        return true;
    }
    // Room for `bytes` more (never more than the block), or null after a failed write.
    uint8_t *Room(uint64_t bytes) {
        if (used + bytes > size && !Flush()) return nullptr;
        return buffer + used;
    }
    void Commit(uint64_t bytes) { used += bytes; }
};

// The uncompressed, PackBits and Group 3 strips, row by row through the
// sink, after the prefix bytes of the file (the header and what precedes
// the strip); the sink holds at least sinkWanted bytes.
uint32_t WriteRows(uint32_t depth, const Variant &v, const ImageRecord &image, const RGBQUAD *palette,
                   const uint8_t *pixels, HANDLE file, uint64_t limit, const uint8_t *prefix, uint32_t prefixBytes,
                   uint64_t sinkWanted, uint64_t *stripBytes) {
    const uint32_t width = image.width;
    uint64_t rowMost = v.fileRow;
    if (depth == DEPTH_GRAY8_PACKED) rowMost = PackBitsBound(v.fileRow);
    if (depth == DEPTH_BW_G3) rowMost = CcittRowBytesBound(width);
    uint64_t sinkBytes = 2 * rowMost > SINK_BYTES ? 2 * rowMost : SINK_BYTES;
    if (sinkBytes < sinkWanted) sinkBytes = sinkWanted;
    ScratchBlock<uint8_t> sinkBlock(sinkBytes);
    if (CodecStatus failed = sinkBlock.status()) return failed;
    // A mapped grey row (PackBits) or a packed or inverted bilevel row.
    ScratchBlock<uint8_t> scratchBlock(v.fileRow + 8);
    if (CodecStatus failed = scratchBlock.status()) return failed;
    uint8_t *scratch = scratchBlock.get();

    // The prefix counts against the limit like the strip's bytes.
    RowSink sink{file, sinkBlock.get(), sinkBytes, 0, 0, limit + prefixBytes, false};
    std::memcpy(sink.Room(prefixBytes), prefix, prefixBytes);  // the sink holds at least SINK_BYTES
    sink.Commit(prefixBytes);
    if (depth == DEPTH_BW_G3) {
        // The end-of-line code that starts the page, in reversed fill order.
        uint8_t *out = sink.Room(2);
        out[0] = 0x00;
        out[1] = 0x80;
        sink.Commit(2);
    }
    uint8_t red[256];
    for (uint32_t i = 0; i < 256; ++i) red[i] = palette[i].rgbRed;

    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *source = pixels + uint64_t(y) * image.rowBytes;
        uint8_t *out = sink.Room(rowMost);
        if (!out) return CODEC_SHORT_WRITE;
        uint64_t produced = v.fileRow;
        switch (depth) {
        case DEPTH_GRAY4:
            for (uint32_t x = 0; x + 1 < width; x += 2)
                out[x / 2] = uint8_t((red[source[x]] & 0xF0) | (red[source[x + 1]] >> 4));
            if (width & 1) out[width / 2] = uint8_t(red[source[width - 1]] & 0xF0);
            break;
        case DEPTH_GRAY8:
            for (uint32_t x = 0; x < width; ++x) out[x] = red[source[x]];
            break;
        case DEPTH_GRAY8_PACKED:
            // Grey levels through the palette, as for the uncompressed grey depths.
            for (uint32_t x = 0; x < width; ++x) scratch[x] = red[source[x]];
            produced = PackBitsRow(scratch, out, width);
            break;
        case DEPTH_CMAP256: std::memcpy(out, source, width); break;
        case DEPTH_RGB24: SwapRedBlue(source, out, width); break;
        case DEPTH_BW:
            std::memcpy(out, BilevelRow(source, image.bitsPerPixel, width, false, scratch), size_t(v.fileRow));
            break;
        case DEPTH_BW_G3:
            produced = EncodeModifiedHuffmanRow(BilevelRow(source, image.bitsPerPixel, width, v.invertBilevel, scratch),
                                                out, width, CCITT_OUTPUT_REVERSED);
            break;
        }
        sink.Commit(produced);
    }
    if (!sink.Flush()) return CODEC_SHORT_WRITE;
    *stripBytes = sink.written - prefixBytes;
    return CODEC_OK;
}

// The Group 4 strip: coded into one block that grows by half whenever the
// next row might not fit, then written at once.
uint32_t WriteGroup4(const Variant &v, const ImageRecord &image, const uint8_t *pixels, HANDLE file, uint64_t limit,
                     uint64_t *stripBytes) {
    const uint32_t width = image.width;
    uint64_t size = uint64_t(image.height / 8) * v.fileRow;
    if (size < 1024) size = 1024;
    // Room for the worst row and the end-of-block must remain before each row.
    const uint64_t headroom = CcittRowBytesBound(width) + 8;
    if (size < headroom) size = headroom;
    if (size > SIZE_MAX) return CODEC_NO_MEMORY;
    OwnedBlock owner(GlobalAlloc(GHND, size_t(size)));
    if (!owner) return CODEC_NO_MEMORY;
    LockedBlock<uint8_t> buffer(owner.get());
    if (!buffer.ok()) return CODEC_LOCK_FAILED;
    ScratchBlock<uint8_t> scratchBlock(v.fileRow + 8);
    if (CodecStatus failed = scratchBlock.status()) return failed;

    Group4Encoder encoder;
    const uint32_t prepared = PrepareGroup4Encoder(encoder, width, CCITT_OUTPUT_REVERSED);
    if (prepared != CODEC_OK) return prepared;

    uint64_t produced = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        if (produced + headroom > size) {
            uint64_t grown = size + size / 2;
            if (grown < produced + headroom) grown = produced + headroom;
            if (grown > SIZE_MAX) return CODEC_SHORT_WRITE;
            buffer.Unlock();
            HGLOBAL moved = GlobalReAlloc(owner.get(), size_t(grown), GMEM_MOVEABLE);
            if (!moved) return CODEC_SHORT_WRITE;
            if (moved != owner.get()) {
                owner.Release();
                owner.Reset(moved);
            }
            buffer = LockedBlock<uint8_t>(owner.get());
            if (!buffer.ok()) return CODEC_LOCK_FAILED;
            size = grown;
        }
        const uint8_t *source = pixels + uint64_t(y) * image.rowBytes;
        const uint8_t *row = BilevelRow(source, image.bitsPerPixel, width, v.invertBilevel, scratchBlock.get());
        produced += EncodeGroup4Row(encoder, row, buffer.get() + produced);
    }
    produced += FinishGroup4(encoder, buffer.get() + produced);
    if (produced > limit || FileWrite(file, buffer.get(), uint32_t(produced)) != produced) return CODEC_SHORT_WRITE;
    *stripBytes = produced;
    return CODEC_OK;
}

}  // namespace

uint64_t PackBitsBound(uint64_t count) { return count + (count + 2) / 3; }

uint32_t PackBitsRow(const uint8_t *source, uint8_t *out, uint32_t count) {
    uint8_t *start = out;
    uint32_t i = 0;
    while (i < count) {
        if (i + 1 < count && source[i] == source[i + 1]) {
            uint32_t run = 2;
            while (i + run < count && run < 128 && source[i + run] == source[i]) ++run;
            *out++ = uint8_t(1 - int32_t(run));
            *out++ = source[i];
            i += run;
            continue;
        }
        // A literal run ends where two equal bytes would start a repeat.
        uint32_t n = 1;
        while (i + n < count && n < 128 && !(i + n + 1 < count && source[i + n] == source[i + n + 1])) ++n;
        *out++ = uint8_t(n - 1);
        std::memcpy(out, source + i, n);
        out += n;
        i += n;
    }
    return uint32_t(out - start);
}

namespace {

// Where a page's parts go, as offsets from the origin.
struct PagePlaces {
    uint64_t resolutionOffset;
    uint64_t colorMapOffset;
    uint64_t dataOffset;
    uint64_t stripLimit;  // the most bytes the strip may take
};

// False when the page written at `at` could not be addressed: every offset
// is 32 bits from the origin, and every position 32 bits from the start.
bool PlacePage(const Variant &v, const ImageRecord &image, uint32_t entryCount, uint32_t origin, uint32_t at,
               PagePlaces *place) {
    const uint64_t directoryOffset = uint64_t(at) - origin;
    place->resolutionOffset = directoryOffset + 2 + entryCount * 12 + 4;
    place->colorMapOffset = place->resolutionOffset + RESOLUTION_BYTES;
    place->dataOffset = place->colorMapOffset + (codecState.writeDepth == DEPTH_CMAP256 ? COLOR_MAP_BYTES : 0);
    const uint64_t addressable = 0xFFFFFFFFull - origin;
    if (at < origin || addressable < place->dataOffset + uint64_t(BITS_PER_SAMPLE_BYTES)) return false;
    place->stripLimit = addressable - place->dataOffset - BITS_PER_SAMPLE_BYTES;
    return !(v.compression == COMPRESSION_NONE && v.fileRow * image.height > place->stripLimit);
}

}  // namespace

uint32_t CheckTiffWrite(const ImageRecord &image, const RGBQUAD *palette) {
    Variant v;
    if (!ChooseVariant(codecState.writeDepth, image, palette, &v)) return CODEC_BAD_FORMAT;
    // The pixel buffer must hold every row the writer reads.
    if (image.width == 0 || image.height == 0 || image.rowBytes < v.sourceRow || CheckRecord(image) != IMAGE_SOUND)
        return CODEC_BAD_FORMAT;
    return CODEC_OK;
}

uint32_t WriteTiffImage(HANDLE file, uint32_t origin, uint32_t at, ImageRecord *staging, RGBQUAD *palette) {
    const uint32_t depth = codecState.writeDepth;
    const ImageRecord &image = *staging;
    Variant v;
    if (uint32_t refused = CheckTiffWrite(image, palette)) return refused;
    ChooseVariant(depth, image, palette, &v);

    Entry entries[MAX_ENTRIES];
    EntryPlaces places;
    const uint32_t entryCount = BuildEntries(depth, v, image, entries, &places);
    PagePlaces place;
    if (!PlacePage(v, image, entryCount, origin, at, &place)) return CODEC_BAD_FORMAT;
    const uint64_t resolutionOffset = place.resolutionOffset, colorMapOffset = place.colorMapOffset;
    const uint64_t dataOffset = place.dataOffset, stripLimit = place.stripLimit;

    // Uncompressed, the strip's size is known now, and with it every value
    // of the directory: it is written once, in order with the rest.
    const bool sizedAhead = v.compression == COMPRESSION_NONE;
    uint64_t stripBytes = v.fileRow * image.height;
    auto completeEntries = [&] {
        if (depth == DEPTH_RGB24) entries[places.bitsPerSample].value = uint32_t(dataOffset + stripBytes);
        entries[places.stripOffsets].value = uint32_t(dataOffset);
        entries[places.stripByteCounts].value = uint32_t(stripBytes);
        entries[places.xResolution].value = uint32_t(resolutionOffset);
        entries[places.yResolution].value = uint32_t(resolutionOffset + 8);
        if (places.colorMap >= 0) entries[places.colorMap].value = uint32_t(colorMapOffset);
    };
    if (sizedAhead) completeEntries();
    if (FileSeek(file, int32_t(at), FILE_BEGIN) != at) return CODEC_SEEK_FAILED;

    // What precedes the strip, from the directory on: the directory, the
    // resolutions and the colour map, gathered to go out with the first rows.
    const uint64_t directoryOffset = uint64_t(at) - origin;
    const uint32_t prefixBytes = uint32_t(dataOffset - directoryOffset);
    ScratchBlock<uint8_t> prefixBlock{uint64_t(prefixBytes)};
    if (CodecStatus failed = prefixBlock.status()) return failed;
    uint8_t *prefix = prefixBlock.get();
    uint8_t *directory = prefix;
    const uint32_t directoryBytes = SerializeDirectory(entries, entryCount, directory);
    uint8_t *resolutions = prefix + (resolutionOffset - directoryOffset);
    PutLittle32(resolutions, DotsPerInch(image.xResolution));
    PutLittle32(resolutions + 4, 1);
    PutLittle32(resolutions + 8, DotsPerInch(image.yResolution));
    PutLittle32(resolutions + 12, 1);
    if (depth == DEPTH_CMAP256) {
        uint8_t *map = prefix + (colorMapOffset - directoryOffset);
        std::memset(map, 0, COLOR_MAP_BYTES);
        // Entries past the image's colours stay black rather than repeat
        // whatever an earlier image left in the staging palette.
        const uint32_t colors = image.colorCount > 256 ? 256 : image.colorCount;
        for (uint32_t i = 0; i < colors; ++i) {
            PutLittle16(map + 2 * i, palette[i].rgbRed * 257u);
            PutLittle16(map + 512 + 2 * i, palette[i].rgbGreen * 257u);
            PutLittle16(map + 1024 + 2 * i, palette[i].rgbBlue * 257u);
        }
    }

    LockedBlock<uint8_t> pixels(image.hBits);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;
    uint32_t written;
    if (depth == DEPTH_BW_G4) {
        if (FileWrite(file, prefix, prefixBytes) != prefixBytes) return CODEC_SHORT_WRITE;
        written = WriteGroup4(v, image, pixels.get(), file, stripLimit, &stripBytes);
    } else {
        const uint64_t whole = prefixBytes + stripBytes;
        const uint64_t sinkWanted = sizedAhead ? (whole < WHOLE_FILE_BYTES ? whole : WHOLE_FILE_BYTES) : 0;
        written = WriteRows(depth, v, image, palette, pixels.get(), file, stripLimit, prefix, prefixBytes, sinkWanted,
                            &stripBytes);
    }
    if (written != CODEC_OK) return written;
    pixels.Unlock();

    if (depth == DEPTH_RGB24) {
        uint8_t bits[BITS_PER_SAMPLE_BYTES] = {8, 0, 8, 0, 8, 0};
        if (FileWrite(file, bits, BITS_PER_SAMPLE_BYTES) != BITS_PER_SAMPLE_BYTES) return CODEC_SHORT_WRITE;
    }
    if (sizedAhead) return CODEC_OK;
    // Coded strips: their size is known only now.
    completeEntries();
    SerializeDirectory(entries, entryCount, directory);
    if (FileSeek(file, int32_t(at), FILE_BEGIN) != at) return CODEC_SEEK_FAILED;
    if (FileWrite(file, directory, directoryBytes) != directoryBytes) return CODEC_SHORT_WRITE;
    return CODEC_OK;
}

uint32_t WriteTiff(const char *path, HANDLE callerFile, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette) {
    if (uint32_t refused = CheckTiffWrite(*staging, palette)) return refused;
    // Refused before any file is opened: an image whose offsets would not fit.
    Variant v;
    ChooseVariant(codecState.writeDepth, *staging, palette, &v);
    Entry entries[MAX_ENTRIES];
    EntryPlaces places;
    PagePlaces place;
    const uint32_t entryCount = BuildEntries(codecState.writeDepth, v, *staging, entries, &places);
    if (baseOffset > 0xFFFFFFFFu - HEADER_BYTES ||
        !PlacePage(v, *staging, entryCount, baseOffset, baseOffset + HEADER_BYTES, &place))
        return CODEC_BAD_FORMAT;
    uint32_t status = CODEC_OK;
    CodecFile file(FileOpenWrite(path, callerFile, &status), callerFile);
    if (!file) return CODEC_OPEN_FAILED;
    if (FileSeek(file.get(), int32_t(baseOffset), FILE_BEGIN) != baseOffset) return CODEC_SEEK_FAILED;
    const uint8_t header[HEADER_BYTES] = {'I', 'I', 42, 0, HEADER_BYTES, 0, 0, 0};
    if (FileWrite(file.get(), header, HEADER_BYTES) != HEADER_BYTES) return CODEC_SHORT_WRITE;
    return WriteTiffImage(file.get(), baseOffset, baseOffset + HEADER_BYTES, staging, palette);
}

}  // namespace q9
