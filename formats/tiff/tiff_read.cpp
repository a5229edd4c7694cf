// The TIFF reader: header, first image file directory, palettes, strips.
#include "formats/tiff/tiff_read.h"

#include <cmath>
#include <cstring>

#include "core/last_error.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "display/lookup_tables.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/ccitt/ccitt_decode.h"
#include "formats/tiff/tiff_lzw_decode.h"
#include "formats/tiff/tiff_rows.h"

namespace q9 {
namespace {

enum TiffTag : uint16_t {
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR_CONFIGURATION = 284,
    TAG_GRAY_RESPONSE_UNIT = 290,
    TAG_GRAY_RESPONSE_CURVE = 291,
    TAG_T4_OPTIONS = 292,
    TAG_RESOLUTION_UNIT = 296,
    TAG_PREDICTOR = 317,
    TAG_COLOR_MAP = 320,
};

enum TiffType : uint16_t {
    TYPE_BYTE = 1,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4,
    TYPE_RATIONAL = 5,
};

enum TiffCompression : uint32_t {
    COMPRESSION_NONE = 1,
    COMPRESSION_MODIFIED_HUFFMAN = 2,
    COMPRESSION_GROUP3 = 3,
    COMPRESSION_GROUP4 = 4,
    COMPRESSION_LZW = 5,
    COMPRESSION_PACKBITS = 32773,
};

constexpr uint32_t T4_TWO_DIMENSIONAL = 1;
// The 16-bit width and height fields of the image record's users.
constexpr uint64_t LARGEST_SIDE = 0xFFFF;

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t value[4];
};

// The file as the reader sees it: every offset counts from the base, and
// nothing at or past `size` bytes from the base exists.  A seek or read
// that fails inside the file is noted in `failure`, which fails the whole
// read however the parser or the decoders took the missing bytes.
struct TiffSource {
    HANDLE file;
    uint32_t base;
    uint64_t size;
    bool bigEndian;
    mutable uint32_t failure = CODEC_OK;  // CODEC_SEEK_FAILED or CODEC_SHORT_READ

    uint16_t Get16(const uint8_t *p) const {
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t Get32(const uint8_t *p) const {
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    // Positions at offset from the base; false when that is not inside the file.
    bool Seek(uint64_t offset) const {
        uint64_t position = uint64_t(base) + offset;
        if (offset > size || position > 0x7FFFFFFFull) return false;
        if (FileSeek(file, int32_t(position), FILE_BEGIN) == position) return true;
        SetFailureReason("the file could not be positioned at byte %llu", (unsigned long long)position);
        Note(CODEC_SEEK_FAILED);
        return false;
    }
    // Up to n bytes at the current position; the bytes read.
    uint32_t ReadHere(void *buffer, uint32_t n) const {
        uint32_t got = 0;
        if (!FileReadUpTo(file, buffer, n, &got)) Note(CODEC_SHORT_READ);
        return got;
    }
    // Exactly n bytes at offset, or false.
    bool ReadAt(uint64_t offset, void *buffer, uint32_t n) const {
        if (offset + n > size || !Seek(offset)) return false;
        return ReadHere(buffer, n) == n;
    }
    // Up to n bytes at offset, as far as the file goes; the bytes read.
    uint32_t ReadSome(uint64_t offset, void *buffer, uint32_t n) const {
        if (offset >= size || !Seek(offset)) return 0;
        if (uint64_t(n) > size - offset) n = uint32_t(size - offset);
        return ReadHere(buffer, n);
    }
    void Note(uint32_t code) const {
        if (failure == CODEC_OK) failure = code;
    }
};

uint32_t TypeSize(uint16_t type) {
    switch (type) {
    case TYPE_BYTE:
    case TYPE_ASCII: return 1;
    case TYPE_SHORT: return 2;
    case TYPE_LONG: return 4;
    default: return 0;
    }
}

enum ValueResult { VALUES_OK, VALUES_BAD_TYPE, VALUES_UNREADABLE, VALUES_NO_MEMORY, VALUES_NO_LOCK };

// Values first .. first + n - 1 of an entry of BYTE, SHORT or LONG values,
// from the entry itself or from the file.
ValueResult EntryValues(const TiffSource &source, const IfdEntry &entry, uint32_t first, uint32_t n,
                        uint32_t *out) {
    uint32_t size = TypeSize(entry.type);
    if (size == 0 || entry.type == TYPE_ASCII) return VALUES_BAD_TYPE;
    if (uint64_t(first) + n > entry.count) return VALUES_UNREADABLE;
    uint64_t total = uint64_t(entry.count) * size;
    auto decode = [&](const uint8_t *bytes) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *p = bytes + uint64_t(i) * size;
            out[i] = size == 1 ? p[0] : size == 2 ? source.Get16(p) : source.Get32(p);
        }
    };
    if (total <= 4) {
        decode(entry.value + uint64_t(first) * size);
        return VALUES_OK;
    }
    uint64_t offset = uint64_t(source.Get32(entry.value)) + uint64_t(first) * size;
    uint64_t bytes = uint64_t(n) * size;
    if (offset + bytes > source.size) return VALUES_UNREADABLE;
    uint8_t small[256];
    if (bytes <= sizeof small) {
        if (!source.ReadAt(offset, small, uint32_t(bytes))) return VALUES_UNREADABLE;
        decode(small);
        return VALUES_OK;
    }
    ScratchBlock<uint8_t> raw(bytes);
    if (!raw.allocated()) return VALUES_NO_MEMORY;
    if (!raw.ok()) return VALUES_NO_LOCK;
    if (!source.ReadAt(offset, raw.get(), uint32_t(bytes))) return VALUES_UNREADABLE;
    decode(raw.get());
    return VALUES_OK;
}

// The codec status of a values block that could not be had, else 0.
uint32_t MemoryStatus(ValueResult read) {
    return read == VALUES_NO_MEMORY ? CODEC_NO_MEMORY : read == VALUES_NO_LOCK ? CODEC_LOCK_FAILED : CODEC_OK;
}

// The first value of an entry, or 0 for an entry of another type.
uint32_t Scalar(const TiffSource &source, const IfdEntry &entry) {
    uint32_t value = 0;
    if (entry.count == 0 || TypeSize(entry.type) == 0 || entry.type == TYPE_ASCII) return 0;
    if (EntryValues(source, entry, 0, 1, &value) != VALUES_OK) return 0;
    return value;
}

struct TiffFields {
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t bitsPerSample = 1;
    uint32_t compression = COMPRESSION_NONE;
    uint32_t photometric = 0;
    uint32_t fillOrder = 1;
    uint32_t samplesPerPixel = 1;
    uint32_t rowsPerStrip = 0;  // 0: absent
    uint32_t planar = 1;
    uint32_t grayResponseUnit = 2;
    uint32_t t4Options = 0;
    uint32_t resolutionUnit = 0;
    uint32_t predictor = 1;
    bool bitsMixed = false;  // BitsPerSample values that differ between samples
    const IfdEntry *stripOffsets = nullptr;
    const IfdEntry *stripByteCounts = nullptr;
    const IfdEntry *xResolution = nullptr;
    const IfdEntry *yResolution = nullptr;
    const IfdEntry *grayResponseCurve = nullptr;
    const IfdEntry *colorMap = nullptr;
};

bool IsInterpreted(uint16_t tag) {
    switch (tag) {
    case TAG_IMAGE_WIDTH:
    case TAG_IMAGE_LENGTH:
    case TAG_BITS_PER_SAMPLE:
    case TAG_COMPRESSION:
    case TAG_PHOTOMETRIC:
    case TAG_FILL_ORDER:
    case TAG_STRIP_OFFSETS:
    case TAG_SAMPLES_PER_PIXEL:
    case TAG_ROWS_PER_STRIP:
    case TAG_STRIP_BYTE_COUNTS:
    case TAG_X_RESOLUTION:
    case TAG_Y_RESOLUTION:
    case TAG_PLANAR_CONFIGURATION:
    case TAG_GRAY_RESPONSE_UNIT:
    case TAG_GRAY_RESPONSE_CURVE:
    case TAG_T4_OPTIONS:
    case TAG_RESOLUTION_UNIT:
    case TAG_PREDICTOR:
    case TAG_COLOR_MAP: return true;
    default: return false;
    }
}

uint32_t InterpretEntries(const TiffSource &source, const IfdEntry *entries, uint32_t count, TiffFields *f) {
    const IfdEntry *bitsEntry = nullptr;
    // A tag the reader interprets may appear once: two differing widths or
    // depths leave no right answer.
    const IfdEntry *seen[TAG_COLOR_MAP - TAG_IMAGE_WIDTH + 1] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const IfdEntry &e = entries[i];
        if (e.tag >= TAG_IMAGE_WIDTH && e.tag <= TAG_COLOR_MAP) {
            const IfdEntry *&first = seen[e.tag - TAG_IMAGE_WIDTH];
            if (first && IsInterpreted(e.tag)) return Refuse(CODEC_BAD_DATA, "damaged: TIFF tag %u appears twice", e.tag);
            first = &e;
        }
        switch (e.tag) {
        case TAG_IMAGE_WIDTH: f->width = Scalar(source, e); break;
        case TAG_IMAGE_LENGTH: f->height = Scalar(source, e); break;
        case TAG_BITS_PER_SAMPLE: bitsEntry = &e; break;
        case TAG_COMPRESSION: f->compression = Scalar(source, e); break;
        case TAG_PHOTOMETRIC: f->photometric = Scalar(source, e); break;
        case TAG_FILL_ORDER: f->fillOrder = Scalar(source, e); break;
        case TAG_STRIP_OFFSETS: f->stripOffsets = &e; break;
        case TAG_SAMPLES_PER_PIXEL: f->samplesPerPixel = Scalar(source, e); break;
        case TAG_ROWS_PER_STRIP: f->rowsPerStrip = Scalar(source, e); break;
        case TAG_STRIP_BYTE_COUNTS: f->stripByteCounts = &e; break;
        case TAG_X_RESOLUTION: f->xResolution = &e; break;
        case TAG_Y_RESOLUTION: f->yResolution = &e; break;
        case TAG_PLANAR_CONFIGURATION: f->planar = Scalar(source, e); break;
        case TAG_GRAY_RESPONSE_UNIT: f->grayResponseUnit = Scalar(source, e); break;
        case TAG_GRAY_RESPONSE_CURVE: f->grayResponseCurve = &e; break;
        case TAG_T4_OPTIONS: f->t4Options = Scalar(source, e); break;
        case TAG_RESOLUTION_UNIT: f->resolutionUnit = e.type == TYPE_SHORT ? Scalar(source, e) : 0; break;
        case TAG_PREDICTOR: f->predictor = Scalar(source, e); break;
        case TAG_COLOR_MAP: f->colorMap = &e; break;
        default: break;
        }
    }
    if (f->compression == 0) f->compression = COMPRESSION_NONE;
    if (bitsEntry && bitsEntry->count > 0) {
        // One value per sample; all of them must agree.
        uint32_t values[4] = {};
        uint32_t n = bitsEntry->count < 4 ? bitsEntry->count : 4;
        ValueResult read = EntryValues(source, *bitsEntry, 0, n, values);
        if (uint32_t code = MemoryStatus(read)) return code;
        if (read != VALUES_OK) return Refuse(CODEC_BAD_DATA, "damaged: the TIFF BitsPerSample values lie outside the file");
        f->bitsPerSample = values[0];
        for (uint32_t i = 1; i < n; ++i)
            if (values[i] != values[0]) f->bitsMixed = true;
    }
    return CODEC_OK;
}

// The RATIONAL an entry points at.
bool ReadRational(const TiffSource &source, const IfdEntry *entry, uint32_t *numerator, uint32_t *denominator) {
    if (!entry || entry->type != TYPE_RATIONAL || entry->count == 0) return false;
    uint8_t bytes[8];
    if (!source.ReadAt(source.Get32(entry->value), bytes, 8)) return false;
    *numerator = source.Get32(bytes);
    *denominator = source.Get32(bytes + 4);
    return true;
}

void SetEntry(RGBQUAD *entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry->rgbRed = red;
    entry->rgbGreen = green;
    entry->rgbBlue = blue;
    entry->rgbReserved = 0;
}

uint32_t GreyPalette(const TiffSource &source, const TiffFields &f, RGBQUAD *palette) {
    FillGrayRamp(palette, 256);
    if (!f.grayResponseCurve || f.grayResponseCurve->count == 0) {
        if (f.photometric == 0)
            for (uint32_t i = 0; i < 256; ++i) {
                uint8_t v = uint8_t(255 - i);
                SetEntry(&palette[i], v, v, v);
            }
        return CODEC_OK;
    }
    static const uint32_t DIVISORS[] = {10, 100, 1000, 10000, 100000};
    uint32_t divisor = DIVISORS[f.grayResponseUnit - 1];
    // A curve longer than the palette gives its first 256 values.
    uint32_t n = f.grayResponseCurve->count < 256 ? f.grayResponseCurve->count : 256;
    uint32_t values[256];
    ValueResult read = EntryValues(source, *f.grayResponseCurve, 0, n, values);
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != VALUES_OK) return Refuse(CODEC_BAD_DATA, "damaged: the TIFF grey response curve lies outside the file");
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t level = GrayResponseLevel(values[i], divisor, codecState.tiffDensityRule);
        SetEntry(&palette[i], level, level, level);
    }
    if (f.photometric == 0)
        for (uint32_t i = 0; i < n / 2; ++i) {
            RGBQUAD t = palette[i];
            palette[i] = palette[n - 1 - i];
            palette[n - 1 - i] = t;
        }
    return CODEC_OK;
}

uint32_t ColorMapPalette(const TiffSource &source, const TiffFields &f, RGBQUAD *palette) {
    // Exactly three channels of 2^bits values each.
    const uint32_t n = 1u << f.bitsPerSample;
    if (!f.colorMap || f.colorMap->count != 3 * n)
        return Refuse(CODEC_NO_PALETTE, "damaged: a TIFF palette image without a colour map of %u entries", n);
    uint32_t values[3 * 256];
    ValueResult read = EntryValues(source, *f.colorMap, 0, 3 * n, values);
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != VALUES_OK) return Refuse(CODEC_NO_PALETTE, "damaged: the TIFF colour map lies outside the file");
    std::memset(palette, 0, 256 * sizeof(RGBQUAD));
    for (uint32_t i = 0; i < n; ++i)
        SetEntry(&palette[i], uint8_t(values[i] >> 8), uint8_t(values[n + i] >> 8), uint8_t(values[2 * n + i] >> 8));
    return CODEC_OK;
}

// The strips that hold the image's rows: offsets and the bytes of each that the file really has.
struct StripTable {
    uint32_t count = 0;        // strips to read (at most the strips the rows need)
    uint32_t rowsPerStrip = 0;
    ScratchBlock<uint32_t> *offsets = nullptr;
    ScratchBlock<uint32_t> *available = nullptr;
    uint32_t largest = 0;      // the largest available byte count
};

uint32_t LocateStrips(const TiffSource &source, const TiffFields &f, uint32_t height, uint32_t fileRowBytes,
                      StripTable *strips) {
    const IfdEntry *offsetsEntry = f.stripOffsets;
    if (!offsetsEntry || offsetsEntry->count == 0) return Refuse(CODEC_BAD_DATA, "damaged: TIFF without strip offsets");
    uint32_t rows = f.rowsPerStrip;
    if (rows == 0 || rows > height || offsetsEntry->count == 1) rows = height;
    strips->rowsPerStrip = rows;
    uint64_t needed = (uint64_t(height) + rows - 1) / rows;
    uint32_t count = uint32_t(offsetsEntry->count < needed ? offsetsEntry->count : needed);
    strips->count = count;
    ValueResult read = EntryValues(source, *offsetsEntry, 0, count, strips->offsets->get());
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != VALUES_OK) return Refuse(CODEC_BAD_DATA, "damaged: the TIFF strip offsets lie outside the file");
    uint32_t *available = strips->available->get();
    const IfdEntry *counts = f.stripByteCounts;
    uint32_t known = counts ? (counts->count < count ? counts->count : count) : 0;
    if (known > 0) {
        read = EntryValues(source, *counts, 0, known, available);
        if (uint32_t code = MemoryStatus(read)) return code;
        if (read != VALUES_OK) known = 0;
    }
    for (uint32_t s = 0; s < count; ++s) {
        uint64_t offset = strips->offsets->get()[s];
        uint64_t left = offset < source.size ? source.size - offset : 0;
        // Without a byte count, an uncompressed strip is as long as its rows;
        // a compressed one may run to the end of the file.
        uint64_t wanted = s < known ? available[s]
                          : f.compression == COMPRESSION_NONE ? uint64_t(rows) * fileRowBytes
                                                              : left;
        available[s] = uint32_t(wanted < left ? wanted : left);
        if (available[s] > strips->largest) strips->largest = available[s];
    }
    return CODEC_OK;
}

void ReverseBits(uint8_t *bytes, uint32_t n) {
    const uint8_t *reverse = lookupTables.bitReverseTable;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = reverse[bytes[i]];
}

void DecodePackBits(const uint8_t *in, uint32_t size, RowCursor *rows) {
    const uint8_t *end = in + size;
    while (in < end && !rows->done()) {
        uint8_t control = *in++;
        if (control < 128) {
            uint32_t n = uint32_t(control) + 1;
            if (n > uint32_t(end - in)) n = uint32_t(end - in);
            rows->Put(in, n);
            in += n;
        } else if (control > 128) {
            if (in == end) break;
            rows->Fill(*in++, 257u - control);
        }
    }
}

// Everything one read needs to decode the strips.
struct StripJob {
    const TiffSource *source;
    const TiffFields *fields;
    const TiffRowLayout *layout;
    const StripTable *strips;
    uint8_t *pixels;
    uint32_t height;
    bool reverseBits;  // fill order 2: the bits of every byte come least significant first
};

uint32_t RowsOfStrip(const StripJob &job, uint32_t s) {
    uint64_t first = uint64_t(s) * job.strips->rowsPerStrip;
    if (first >= job.height) return 0;
    uint64_t left = job.height - first;
    return uint32_t(left < job.strips->rowsPerStrip ? left : job.strips->rowsPerStrip);
}

uint8_t *FirstRowOfStrip(const StripJob &job, uint32_t s) {
    return job.pixels + uint64_t(s) * job.strips->rowsPerStrip * job.layout->rowBytes;
}

void ReadUncompressed(const StripJob &job) {
    const TiffRowLayout &layout = *job.layout;
    for (uint32_t s = 0; s < job.strips->count; ++s) {
        uint32_t rows = RowsOfStrip(job, s);
        uint8_t *row = FirstRowOfStrip(job, s);
        uint64_t offset = job.strips->offsets->get()[s];
        if (rows == 0 || offset >= job.source->size || !job.source->Seek(offset)) continue;
        for (uint32_t r = 0; r < rows; ++r, row += layout.rowBytes) {
            uint8_t *target = row + layout.fileRowOffset;
            uint32_t got = job.source->ReadHere(target, layout.fileRowBytes);
            if (job.reverseBits) ReverseBits(target, got);
            FinishRow(layout, row);
            if (got < layout.fileRowBytes) break;  // the file ends inside this strip
        }
    }
}

enum StripCodec { STRIP_PACKBITS, STRIP_LZW, STRIP_CCITT_ROWS, STRIP_GROUP4 };

// Reads every strip into buffer (largest + slack bytes) and decodes it.
void DecodeStrips(const StripJob &job, StripCodec codec, uint8_t *buffer) {
    const TiffRowLayout &layout = *job.layout;
    const uint32_t compression = job.fields->compression;
    for (uint32_t s = 0; s < job.strips->count; ++s) {
        uint32_t rows = RowsOfStrip(job, s);
        if (rows == 0) continue;
        uint8_t *firstRow = FirstRowOfStrip(job, s);
        uint32_t size = job.source->ReadSome(job.strips->offsets->get()[s], buffer, job.strips->available->get()[s]);
        if (job.reverseBits) ReverseBits(buffer, size);
        if (codec == STRIP_PACKBITS) {
            RowCursor cursor = StartRows(layout, firstRow, rows);
            DecodePackBits(buffer, size, &cursor);
        } else if (codec == STRIP_LZW) {
            RowCursor cursor = StartRows(layout, firstRow, rows);
            uint32_t consumed = 0;
            if (DecodeTiffLzwStrip(buffer, size, &cursor, &consumed) == TIFF_LZW_OVERFLOW) {
                MessageBoxA(GetFocus(), "Internal TIF LZW Error", nullptr, MB_OK);
                return;
            }
        } else if (codec == STRIP_GROUP4) {
            DecodeGroup4Strip(buffer, size, firstRow, layout.rowBytes, layout.width, rows, false);
        } else {
            const uint8_t *position = buffer;
            uint8_t mask = CCITT_FIRST_BIT;
            uint32_t options = 0;
            if (compression == COMPRESSION_MODIFIED_HUFFMAN) {
                options = CCITT_BYTE_ALIGNED;
            } else {
                // Every Group 3 strip starts with an end-of-line code.
                options = CCITT_GROUP3;
                position = SkipCcittEol(buffer, size, &mask, false);
            }
            uint8_t *row = firstRow;
            for (uint32_t r = 0; r < rows; ++r, row += layout.rowBytes) {
                size_t left = size - size_t(position - buffer);
                uint32_t consumed = 0;
                uint32_t result = DecodeCcittRow(position, left, row, layout.width, &consumed, options, &mask);
                position += consumed < left ? consumed : left;
                if (result != CCITT_ROW_OK) break;
            }
        }
    }
}

// Group 3 data opens with an end-of-line code: 0x00, perhaps a second 0x00
// of fill, then the byte holding the code's 1 bit.
bool StartsWithEndOfLine(const TiffSource &source, const StripJob &job) {
    uint8_t head[3] = {};
    uint32_t got = source.ReadSome(job.strips->offsets->get()[0], head, 3);
    if (job.reverseBits) ReverseBits(head, got);
    if (got < 2 || head[0] != 0) return false;
    uint8_t b = head[1];
    if (b == 0) {
        if (got < 3) return false;
        b = head[2];
    }
    return b == 1 || (b >> 4) == 1;
}

uint32_t Fail(uint32_t *status, uint32_t code) {
    *status = code;
    return code;
}

// The whole read after the file is open; the result is the codec status.
uint32_t ReadTiffFile(TiffSource &source, ImageRecord *staging, RGBQUAD *palette, uint32_t *status,
                      HGLOBAL *result) {
    uint8_t header[8];
    if (!source.Seek(0) || source.ReadHere(header, 8) != 8)
        return Fail(status, Refuse(CODEC_SEEK_FAILED, "damaged: the file ends inside the TIFF header"));
    if (header[0] == 'I' && header[1] == 'I') {
        source.bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        source.bigEndian = true;
    } else {
        return Fail(status, Refuse(CODEC_BAD_DATA, "not a TIFF file: it does not start with II or MM"));
    }
    if (source.Get16(header + 2) != 42)
        return Fail(status, Refuse(CODEC_BAD_DATA, "not a TIFF file: its version is %u, not 42", source.Get16(header + 2)));
    uint64_t ifdOffset = source.Get32(header + 4);
    if (ifdOffset + 2 > source.size || !source.Seek(ifdOffset))
        return Fail(status, Refuse(CODEC_BAD_DATA, "damaged: the first TIFF directory lies outside the file"));
    uint8_t countBytes[2];
    if (source.ReadHere(countBytes, 2) != 2)
        return Fail(status, Refuse(CODEC_SEEK_FAILED, "damaged: the file ends inside the TIFF directory"));
    uint32_t entryCount = source.Get16(countBytes);
    uint64_t entryBytes = uint64_t(entryCount) * 12;  // up to 786,420 bytes: no 16-bit wrap

    ScratchBlock<IfdEntry> entries(entryCount ? uint64_t(entryCount) * sizeof(IfdEntry) : sizeof(IfdEntry));
    if (!entries.allocated()) return Fail(status, CODEC_NO_MEMORY);
    if (!entries.ok()) return Fail(status, CODEC_LOCK_FAILED);
    {
        ScratchBlock<uint8_t> raw(entryBytes ? entryBytes : 1);
        if (!raw.allocated()) return Fail(status, CODEC_NO_MEMORY);
        if (!raw.ok()) return Fail(status, CODEC_LOCK_FAILED);
        if (entryBytes && source.ReadHere(raw.get(), uint32_t(entryBytes)) != entryBytes)
            return Fail(status, Refuse(CODEC_SHORT_READ, "damaged: the file ends inside the TIFF directory"));
        for (uint32_t i = 0; i < entryCount; ++i) {
            const uint8_t *p = raw.get() + uint64_t(i) * 12;
            IfdEntry &e = entries.get()[i];
            e.tag = source.Get16(p);
            e.type = source.Get16(p + 2);
            e.count = source.Get32(p + 4);
            std::memcpy(e.value, p + 8, 4);
        }
    }

    TiffFields f;
    if (uint32_t code = InterpretEntries(source, entries.get(), entryCount, &f)) return Fail(status, code);

    // Larger images than the 16-bit fields hold are refused, not cut down.
    if (f.width > LARGEST_SIDE || f.height > LARGEST_SIDE)
        return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF of %llu x %llu pixels is not supported: a side passes 65535",
                                   static_cast<unsigned long long>(f.width), static_cast<unsigned long long>(f.height)));
    const uint32_t width = uint32_t(f.width), height = uint32_t(f.height);

    uint32_t kind, bitsPerPixel, colorCount, depth;
    const uint32_t bits = f.bitsPerSample;
    switch (f.photometric) {
    case 0:
    case 1:
        if (bits == 1) {
            kind = IMAGE_BW, bitsPerPixel = 1, colorCount = 2;
            depth = f.compression == COMPRESSION_GROUP3 ? DEPTH_BW_G3 : DEPTH_BW;
        } else if (bits == 4 || bits == 8) {
            kind = IMAGE_GRAY, bitsPerPixel = 8, colorCount = 256;
            depth = bits == 4 ? DEPTH_GRAY4 : DEPTH_GRAY8;
        } else {
            return Fail(status, Refuse(CODEC_BAD_FORMAT, "grey TIFF with %u bits per sample is not supported", bits));
        }
        if (f.samplesPerPixel != 1)
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "grey TIFF with %llu samples per pixel is not supported",
                                       static_cast<unsigned long long>(f.samplesPerPixel)));
        break;
    case 2:
        if (f.bitsMixed)
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "RGB TIFF whose samples differ in bits is not supported"));
        if (bits != 8)
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "RGB TIFF with %u bits per sample is not supported", bits));
        if (f.samplesPerPixel != 3)
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "RGB TIFF with %llu samples per pixel is not supported",
                                       static_cast<unsigned long long>(f.samplesPerPixel)));
        kind = IMAGE_RGB, bitsPerPixel = 24, colorCount = 0, depth = DEPTH_RGB24;
        break;
    case 3:
        if (f.samplesPerPixel != 1 || (bits != 1 && bits != 2 && bits != 4 && bits != 8))
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "palette TIFF with %llu samples of %u bits is not supported",
                                       static_cast<unsigned long long>(f.samplesPerPixel), bits));
        kind = IMAGE_CMAP256, bitsPerPixel = 8, colorCount = 256, depth = DEPTH_CMAP256;
        break;
    default:
        return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF with photometric interpretation %llu is not supported",
                                   static_cast<unsigned long long>(f.photometric)));
    }
    codecState.lastReadDepth = depth;

    switch (f.compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS: break;
    case COMPRESSION_MODIFIED_HUFFMAN:
    case COMPRESSION_GROUP4:
    case COMPRESSION_GROUP3:
        if (kind != IMAGE_BW)
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF with fax compression of more than 1 bit per pixel is not supported"));
        // Two-dimensional Group 3 rows would decode as garbage.
        if (f.compression == COMPRESSION_GROUP3 && (f.t4Options & T4_TWO_DIMENSIONAL))
            return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF with two-dimensional Group 3 coding is not supported"));
        break;
    default:
        return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF with compression %llu is not supported",
                                   static_cast<unsigned long long>(f.compression)));
    }
    if (f.planar == 2 && f.samplesPerPixel > 1)
        return Fail(status, Refuse(CODEC_UNSUPPORTED, "TIFF with separate colour planes is not supported"));
    if (f.grayResponseUnit < 1 || f.grayResponseUnit > 5)
        return Fail(status, Refuse(CODEC_BAD_FORMAT, "damaged: TIFF grey response unit %llu",
                                   static_cast<unsigned long long>(f.grayResponseUnit)));
    if (!WithinPixelLimit(width, height)) return Fail(status, CODEC_BAD_FORMAT);

    // Palette.
    if (kind == IMAGE_BW) {
        const bool whiteIsZero = f.photometric == 0;
        SetEntry(&palette[0], whiteIsZero ? 255 : 0, whiteIsZero ? 255 : 0, whiteIsZero ? 255 : 0);
        SetEntry(&palette[1], whiteIsZero ? 0 : 255, whiteIsZero ? 0 : 255, whiteIsZero ? 0 : 255);
    } else if (kind == IMAGE_GRAY) {
        if (uint32_t code = GreyPalette(source, f, palette)) return Fail(status, code);
    } else if (kind == IMAGE_CMAP256) {
        if (uint32_t code = ColorMapPalette(source, f, palette)) return Fail(status, code);
    }

    int32_t xResolution = 0, yResolution = 0;
    uint32_t xn = 0, xd = 0, yn = 0, yd = 0;
    if (ReadRational(source, f.xResolution, &xn, &xd) && ReadRational(source, f.yResolution, &yn, &yd) && xn &&
        yn) {
        xResolution = TiffResolution(xn, xd, f.resolutionUnit);
        yResolution = TiffResolution(yn, yd, f.resolutionUnit);
    }

    const uint32_t rowBytes = uint32_t(RowBytesFor(kind, width));
    TiffRowLayout layout{};
    layout.kind = kind;
    layout.bitsPerSample = bits;
    layout.width = width;
    layout.fileRowBytes = kind == IMAGE_BW    ? (width + 7) / 8
                          : kind == IMAGE_RGB ? width * 3
                                              : uint32_t((uint64_t(width) * bits + 7) / 8);
    layout.rowBytes = rowBytes;
    layout.horizontalPredictor = f.predictor == 2 && bits == 8;
    layout.scaleNibbles = kind == IMAGE_GRAY && bits == 4 && !(f.grayResponseCurve && f.grayResponseCurve->count);
    PrepareRowLayout(&layout);

    staging->flags = 0;
    staging->width = width;
    staging->height = height;
    staging->rowBytes = rowBytes;
    staging->kind = uint8_t(kind);
    staging->bitsPerPixel = uint8_t(bitsPerPixel);
    staging->transparentIndex = 0;
    staging->colorCount = colorCount;
    staging->paletteState = colorCount ? PALETTE_OWN : PALETTE_EMPTY;
    staging->xResolution = xResolution;
    staging->yResolution = yResolution;

    // Uncompressed strips take a known room: a file of less than half of it
    // is refused before the pixels are allocated.
    const uint64_t declaredBytes = uint64_t(layout.fileRowBytes) * height;
    if (f.compression == COMPRESSION_NONE && source.size < declaredBytes - declaredBytes / 2)
        return Fail(status, Refuse(CODEC_BAD_DATA, "damaged: the file holds %llu of the %llu bytes of pixel data it declares",
                                   static_cast<unsigned long long>(source.size),
                                   static_cast<unsigned long long>(declaredBytes)));
    uint32_t allocated = CODEC_OK;
    OwnedBlock pixelBlock(AllocateReadPixels(*staging, false, &allocated));
    if (!pixelBlock) return Fail(status, allocated);

    if (width > 0 && height > 0) {
        // At most one entry per strip the rows need.
        uint32_t maxStrips = height;
        ScratchBlock<uint32_t> offsets(uint64_t(maxStrips) * 4), available(uint64_t(maxStrips) * 4);
        if (!offsets.allocated() || !available.allocated()) return Fail(status, CODEC_NO_MEMORY);
        if (!offsets.ok() || !available.ok()) return Fail(status, CODEC_LOCK_FAILED);
        StripTable strips;
        strips.offsets = &offsets;
        strips.available = &available;
        if (uint32_t code = LocateStrips(source, f, height, layout.fileRowBytes, &strips)) return Fail(status, code);

        LockedBlock<uint8_t> pixels(pixelBlock.get());
        if (!pixels.ok()) return Fail(status, CODEC_LOCK_FAILED);
        StripJob job{&source, &f, &layout, &strips, pixels.get(), height, f.fillOrder == 2};

        if (f.compression == COMPRESSION_GROUP3 && !StartsWithEndOfLine(source, job))
            return Fail(status, Refuse(CODEC_BAD_FORMAT, "damaged: the TIFF Group 3 data does not start with an end-of-line code"));

        if (f.compression == COMPRESSION_NONE) {
            ReadUncompressed(job);
        } else {
            // Strip bytes plus slack for the decoders' look-ahead.
            ScratchBlock<uint8_t> buffer(uint64_t(strips.largest) + 8);
            if (!buffer.allocated()) return Fail(status, CODEC_NO_MEMORY);
            if (!buffer.ok()) return Fail(status, CODEC_LOCK_FAILED);
            switch (f.compression) {
            case COMPRESSION_PACKBITS: DecodeStrips(job, STRIP_PACKBITS, buffer.get()); break;
            case COMPRESSION_LZW: {
                uint32_t prepared = PrepareTiffLzw();
                if (prepared) return Fail(status, prepared == 4 ? CODEC_LOCK_FAILED : CODEC_NO_MEMORY);
                DecodeStrips(job, STRIP_LZW, buffer.get());
                ReleaseTiffLzw();
                break;
            }
            case COMPRESSION_GROUP4: {
                if (PrepareCcittTables()) return Fail(status, CODEC_NO_MEMORY);
                uint32_t prepared = PrepareGroup4Decoder(width);
                if (prepared) {
                    ReleaseCcittTables();
                    return Fail(status, prepared == 4 ? CODEC_LOCK_FAILED : CODEC_NO_MEMORY);
                }
                DecodeStrips(job, STRIP_GROUP4, buffer.get());
                ReleaseGroup4Decoder();
                ReleaseCcittTables();
                break;
            }
            default: {
                if (PrepareCcittTables()) return Fail(status, CODEC_NO_MEMORY);
                DecodeStrips(job, STRIP_CCITT_ROWS, buffer.get());
                ReleaseCcittTables();
                break;
            }
            }
        }
    }

    if (source.failure != CODEC_OK) return Fail(status, source.failure);
    *result = pixelBlock.Release();
    staging->hBits = *result;
    codecState.lastReadFormat = FORMAT_TIF;
    return CODEC_OK;
}

}  // namespace

uint8_t GrayResponseLevel(uint32_t value, uint32_t divisor, int32_t densityRule) {
    double density = double(value) / double(divisor);
    if (densityRule == 1) {
        double level = std::floor(255.0 * std::pow(10.0, -density));
        return uint8_t(level < 0 ? 0 : level > 255 ? 255 : level);
    }
    double darkness = std::floor(127.0 * density);
    return uint8_t(255 - (darkness > 255 ? 255 : darkness));
}

int32_t TiffResolution(uint32_t numerator, uint32_t denominator, uint32_t unit) {
    uint64_t q;
    switch (unit) {
    case 0:
    case 2: {
        uint64_t scaled = uint64_t(numerator) * 3937;
        q = scaled / 100 + (scaled % 100 > 49 ? 1 : 0);
        if (denominator) q /= denominator;
        break;
    }
    case 1: q = denominator ? numerator / denominator : numerator; break;
    case 3:
        q = uint64_t(numerator) * 100;
        if (denominator) q /= denominator;
        break;
    default: return 0;
    }
    return q > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(q);
}

HGLOBAL ReadTiff(const char *path, HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                 uint32_t *status) {
    *status = CODEC_OK;
    HANDLE opened = FileOpenRead(path, file, status);
    if (!opened) {
        *status = CODEC_OPEN_FAILED;
        return 0;
    }
    CodecFile guard(opened, file);
    uint32_t end = FileSeek(opened, 0, FILE_END);
    if (end == 0xFFFFFFFFu || end < baseOffset) {
        *status = CODEC_SEEK_FAILED;
        return 0;
    }
    TiffSource source{opened, baseOffset, uint64_t(end - baseOffset), false};
    HGLOBAL pixels = 0;
    // A refusal that follows a failed seek or read (the parser took the
    // missing bytes for bad data) is that failure's doing.
    const uint32_t code = ReadTiffFile(source, staging, palette, status, &pixels);
    if (code != CODEC_OK && code != CODEC_SEEK_FAILED && code != CODEC_SHORT_READ && source.failure != CODEC_OK)
        *status = source.failure;
    return pixels;
}

}  // namespace q9
