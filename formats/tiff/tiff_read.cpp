// The TIFF reader: the image kind a directory describes, its palette and
// resolution, and the strips or tiles decoded into the pixel block.
//
// Strips of whole rows in a layout the image keeps (bilevel, grey and
// palette samples of up to 8 bits, 8-bit RGB) are decoded straight into the
// image's rows.  Everything else (tiles, planes, 16-bit samples, extra
// samples, inks, YCbCr) is decoded one chunk at a time into a scratch block,
// its rows finished there, and then placed into the image.
#include "formats/tiff/tiff_read.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/last_error.h"
#include "core/lookup_tables.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/tiff/tiff_chunks.h"
#include "formats/tiff/tiff_decoders.h"
#include "formats/tiff/tiff_directory.h"
#include "formats/tiff/tiff_fields.h"
#include "formats/tiff/tiff_pages.h"
#include "formats/tiff/tiff_rows.h"
#include "formats/tiff/tiff_samples.h"
#include "formats/tiff/tiff_tags.h"

namespace q9 {
namespace {

using namespace tiff;

// The 16-bit width and height fields of the image record's users.
constexpr uint64_t LARGEST_SIDE = 0xFFFF;
// More samples a pixel than any colour model with its extra samples needs.
constexpr uint32_t MOST_SAMPLES = 64;
// Uncompressed chunks that go through the scratch block are read in pieces
// of about this many bytes.
constexpr uint64_t UNCOMPRESSED_PIECE_BYTES = 256 * 1024;
// Coded chunks that follow one another in the file are read together, this
// many bytes at a time: a photo in strips of one row is 3,000 chunks, and a
// seek and a read for each cost as much as a tenth of its decoding.
constexpr uint32_t CHUNK_WINDOW_BYTES = 256 * 1024;
constexpr uint64_t RUN_GAP_BYTES = 16;
// Uncompressed strips that follow one another are read this much at a time
// at most, straight into the image.
constexpr uint64_t UNCOMPRESSED_RUN_BYTES = uint64_t(64) << 20;
// Other uncompressed rows go through a block of this size, many to a read.
constexpr uint64_t UNCOMPRESSED_BOUNCE_BYTES = 64 * 1024;

void SetEntry(RGBQUAD *entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry->rgbRed = red;
    entry->rgbGreen = green;
    entry->rgbBlue = blue;
    entry->rgbReserved = 0;
}

bool HasCurve(const TiffFields &f) { return f.grayResponseCurve && f.grayResponseCurve->count; }

uint32_t GreyPalette(const TiffSource &source, const TiffFields &f, RGBQUAD *palette) {
    FillGrayRamp(palette, 256);
    // A curve of 65536 values has no place in 256 entries: 16-bit grey is
    // reduced to levels and shown through the ramp.
    if (!HasCurve(f) || f.bitsPerSample > 8) {
        if (f.photometric == PHOTOMETRIC_WHITE_IS_ZERO)
            for (uint32_t i = 0; i < 256; ++i) {
                uint8_t v = uint8_t(255 - i);
                SetEntry(&palette[i], v, v, v);
            }
        return CODEC_OK;
    }
    static const uint32_t DIVISORS[] = {10, 100, 1000, 10000, 100000};
    uint32_t divisor = DIVISORS[f.grayResponseUnit - 1];
    // A curve longer than the palette gives its first 256 values.
    uint32_t n = f.grayResponseCurve->count < 256 ? uint32_t(f.grayResponseCurve->count) : 256;
    uint64_t values[256];
    CodecStatus read = EntryValues(source, *f.grayResponseCurve, 0, n, values);
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != CODEC_OK) {
        SetFailureReason("damaged: the grey response curve cannot be read");
        return CODEC_BAD_DATA;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t level = GrayResponseLevel(uint32_t(values[i]), divisor, codecState.tiffDensityRule);
        SetEntry(&palette[i], level, level, level);
    }
    if (f.photometric == PHOTOMETRIC_WHITE_IS_ZERO)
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
    if (!f.colorMap || f.colorMap->count != 3 * n) {
        SetFailureReason("damaged: the palette image has no colour map of %u entries", n);
        return CODEC_NO_PALETTE;
    }
    uint64_t values[3 * 256];
    CodecStatus read = EntryValues(source, *f.colorMap, 0, 3 * n, values);
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != CODEC_OK) {
        SetFailureReason("damaged: the colour map cannot be read");
        return CODEC_NO_PALETTE;
    }
    std::memset(palette, 0, 256 * sizeof(RGBQUAD));
    for (uint32_t i = 0; i < n; ++i)
        SetEntry(&palette[i], uint8_t(values[i] >> 8), uint8_t(values[n + i] >> 8), uint8_t(values[2 * n + i] >> 8));
    return CODEC_OK;
}

// The registered names of compressions and colour models, for the reasons
// a file is refused; null for a number without one.
const char *CompressionName(uint32_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return "no";
    case COMPRESSION_MODIFIED_HUFFMAN: return "CCITT Modified Huffman";
    case COMPRESSION_GROUP3: return "CCITT Group 3";
    case COMPRESSION_GROUP4: return "CCITT Group 4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OLD_JPEG: return "old-style JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    case 9: return "JBIG (T.85)";
    case 10: return "JBIG (T.43)";
    case 32766: return "NeXT 2-bit";
    case 32771: return "word-aligned CCITT run-length";
    case COMPRESSION_PACKBITS: return "PackBits";
    case 32809: return "ThunderScan";
    case 32895: return "IT8 CT padding";
    case 32896: return "IT8 linework";
    case 32897: return "IT8 monochrome picture";
    case 32898: return "IT8 binary line art";
    case 32908: return "Pixar film";
    case 32909: return "Pixar log";
    case 32947: return "Kodak DCS";
    case 34661: return "JBIG";
    case 34676: return "SGI LogL";
    case 34677: return "SGI LogLuv";
    case 34712: return "JPEG 2000";
    case 34887: return "LERC";
    case 34892: return "lossy JPEG";
    case 34925: return "LZMA";
    case 50000: return "ZSTD";
    case 50001: return "WebP";
    case 50002: return "JPEG XL";
    default: return nullptr;
    }
}

const char *ColorModelName(uint32_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_WHITE_IS_ZERO: return "white-is-zero grey";
    case PHOTOMETRIC_BLACK_IS_ZERO: return "black-is-zero grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case 4: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (ink)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case 32803: return "colour filter array";
    case 32844: return "LogL";
    case 32845: return "LogLuv";
    case 34892: return "linear raw";
    default: return nullptr;
    }
}

// "LZW compression (5)", or "compression 12345" for one without a name.
struct CompressionText {
    char text[64];
    explicit CompressionText(uint32_t compression) {
        const char *name = CompressionName(compression);
        if (name)
            std::snprintf(text, sizeof text, "%s compression (%u)", name, compression);
        else
            std::snprintf(text, sizeof text, "compression %u", compression);
    }
};

// The image a directory describes, and how its samples become the image's.
struct TiffVariant {
    uint32_t kind = 0;
    uint32_t bitsPerPixel = 0;
    uint32_t colorCount = 0;
    uint32_t depth = 0;
    uint32_t channels = 1;  // samples kept a pixel: 1, 3 (RGB) or 4 (inks)
    bool ycbcr = false;
    bool planar = false;           // each sample in a plane of its own
    bool associatedAlpha = false;  // grey or RGB multiplied by the alpha sample after it
};

bool IsSubsampling(uint32_t n) { return n == 1 || n == 2 || n == 4; }

// Chooses the kind; refuses what the reader does not take, with its reason.
uint32_t ChooseVariant(const TiffFields &f, TiffVariant *v) {
    const uint32_t bits = f.bitsPerSample;
    const uint32_t spp = f.samplesPerPixel;
    // JPEG data says more about its colours than the directory does.
    if (f.compression == COMPRESSION_OLD_JPEG || f.compression == COMPRESSION_JPEG)
        return Refuse(CODEC_UNSUPPORTED, "TIFF with %s is not supported: JPEG data inside TIFF is not read",
                      CompressionText(f.compression).text);
    if (f.sampleFormat == SAMPLE_FORMAT_FLOAT)
        return Refuse(CODEC_UNSUPPORTED, "TIFF with floating-point samples (%u bits) is not supported", bits);
    const bool grey = f.photometric == PHOTOMETRIC_WHITE_IS_ZERO || f.photometric == PHOTOMETRIC_BLACK_IS_ZERO;
    if (bits > 16)
        return Refuse(grey ? CODEC_BAD_FORMAT : CODEC_UNSUPPORTED, "TIFF with %u bits per sample is not supported",
                      bits);
    if (spp > MOST_SAMPLES) return Refuse(CODEC_UNSUPPORTED, "TIFF with %u samples per pixel is not supported", spp);
    switch (f.photometric) {
    case PHOTOMETRIC_WHITE_IS_ZERO:
    case PHOTOMETRIC_BLACK_IS_ZERO:
        if (bits == 1) {
            v->kind = IMAGE_BW, v->bitsPerPixel = 1, v->colorCount = 2;
            v->depth = f.compression == COMPRESSION_GROUP3 ? DEPTH_BW_G3 : DEPTH_BW;
        } else if (bits == 2 || bits == 4 || bits == 8 || bits == 16) {
            v->kind = IMAGE_GRAY, v->bitsPerPixel = 8, v->colorCount = 256;
            v->depth = bits < 8 ? DEPTH_GRAY4 : DEPTH_GRAY8;
        } else {
            return Refuse(CODEC_BAD_FORMAT, "TIFF grey with %u bits per sample is not supported", bits);
        }
        // Grey of 8 or 16 bits may carry extra samples (alpha), which are dropped.
        if (spp == 0 || (spp > 1 && bits < 8))
            return Refuse(CODEC_UNSUPPORTED, "TIFF grey with %u samples per pixel is not supported", spp);
        break;
    case PHOTOMETRIC_RGB:
        if ((bits != 8 && bits != 16) || f.bitsMixed)
            return Refuse(CODEC_UNSUPPORTED, "TIFF RGB with %u bits per sample is not supported", bits);
        if (spp < 3) return Refuse(CODEC_UNSUPPORTED, "TIFF RGB with %u samples per pixel is not supported", spp);
        v->kind = IMAGE_RGB, v->bitsPerPixel = 24, v->colorCount = 0, v->depth = DEPTH_RGB24, v->channels = 3;
        break;
    case PHOTOMETRIC_PALETTE:
        if (spp != 1)
            return Refuse(CODEC_UNSUPPORTED, "TIFF palette image with %u samples per pixel is not supported", spp);
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            return Refuse(CODEC_UNSUPPORTED, "TIFF palette image with %u bits per sample is not supported", bits);
        v->kind = IMAGE_CMAP256, v->bitsPerPixel = 8, v->colorCount = 256, v->depth = DEPTH_CMAP256;
        break;
    case PHOTOMETRIC_SEPARATED:
        if (f.inkSet != INK_SET_CMYK)
            return Refuse(CODEC_UNSUPPORTED, "TIFF with inks other than CMYK (ink set %u) is not supported", f.inkSet);
        if (bits != 8 || f.bitsMixed)
            return Refuse(CODEC_UNSUPPORTED, "TIFF CMYK with %u bits per sample is not supported", bits);
        if (spp < 4) return Refuse(CODEC_UNSUPPORTED, "TIFF CMYK with %u samples per pixel is not supported", spp);
        v->kind = IMAGE_RGB, v->bitsPerPixel = 24, v->colorCount = 0, v->depth = DEPTH_RGB24, v->channels = 4;
        break;
    case PHOTOMETRIC_YCBCR:
        if (bits != 8 || spp != 3 || f.bitsMixed)
            return Refuse(CODEC_UNSUPPORTED, "TIFF YCbCr with %u bits per sample is not supported", bits);
        if (!IsSubsampling(f.subsamplingX) || !IsSubsampling(f.subsamplingY)) {
            SetFailureReason("TIFF YCbCr with %u x %u subsampling is not supported", f.subsamplingX, f.subsamplingY);
            return CODEC_UNSUPPORTED;
        }
        if (f.predictor == PREDICTOR_HORIZONTAL)
            return Refuse(CODEC_UNSUPPORTED, "TIFF YCbCr with predictor %u is not supported", f.predictor);
        v->kind = IMAGE_RGB, v->bitsPerPixel = 24, v->colorCount = 0, v->depth = DEPTH_RGB24, v->channels = 3;
        v->ycbcr = true;
        break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        return Refuse(CODEC_UNSUPPORTED, "TIFF in %s colour (photometric interpretation %u) is not supported",
                      ColorModelName(f.photometric), f.photometric);
    default:
        if (const char *name = ColorModelName(f.photometric))
            return Refuse(CODEC_UNSUPPORTED,
                          "TIFF in the %s colour model (photometric interpretation %u) is not supported", name,
                          f.photometric);
        return Refuse(CODEC_UNSUPPORTED, "TIFF with photometric interpretation %u is not supported", f.photometric);
    }
    // Grey and RGB stored multiplied by their alpha are shown with it divided
    // out, as ImageMagick shows them (other extra samples are dropped as they are).
    v->associatedAlpha = f.firstExtraSample == EXTRA_SAMPLE_ASSOCIATED_ALPHA && spp > v->channels && bits >= 8 &&
                         (v->kind == IMAGE_GRAY || (v->kind == IMAGE_RGB && f.photometric == PHOTOMETRIC_RGB));
    v->planar = f.planar == PLANAR_SEPARATE && spp > 1;
    if (v->planar && (f.photometric == PHOTOMETRIC_SEPARATED || v->ycbcr))
        return Refuse(CODEC_UNSUPPORTED, "TIFF in the %s colour model in %u separate planes is not supported",
                      ColorModelName(f.photometric), spp);
    return CODEC_OK;
}

uint32_t CheckCompression(const TiffFields &f, const TiffVariant &v) {
    switch (f.compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return CODEC_OK;
    case COMPRESSION_MODIFIED_HUFFMAN:
    case COMPRESSION_GROUP4:
    case COMPRESSION_GROUP3:
        if (v.kind != IMAGE_BW)
            return Refuse(CODEC_UNSUPPORTED, "TIFF with %s on more than one bit is not supported",
                          CompressionText(f.compression).text);
        // Two-dimensional Group 3 rows would decode as garbage.
        if (f.compression == COMPRESSION_GROUP3 && (f.t4Options & T4_TWO_DIMENSIONAL))
            return Refuse(CODEC_UNSUPPORTED, "TIFF with two-dimensional Group 3 coding (options %u) is not supported",
                          f.t4Options);
        return CODEC_OK;
    default: return Refuse(CODEC_UNSUPPORTED, "TIFF with %s is not supported", CompressionText(f.compression).text);
    }
}

void ReverseBits(uint8_t *bytes, uint32_t n) {
    const uint8_t *reverse = lookupTables.bitReverseTable;
    for (uint32_t i = 0; i < n; ++i) bytes[i] = reverse[bytes[i]];
}

// The coded bytes of the chunks, read a run at a time: from the chunk asked
// for, the chunks after it whose bytes start where the one before ends (or a
// few bytes on: writers pad chunks to an even offset), as many as the window
// holds.  A chunk of the run is then served from the window; any other
// starts a new run.  Every chunk keeps 8 bytes of slack after it for the
// decoders' look-ahead (bytes of the next chunk, or of an earlier run: never
// part of the chunk's data).  Bytes whose bits come in the reverse order are
// turned round where they lie, so there each chunk is read for itself.
class ChunkWindow {
public:
    ChunkWindow(const TiffSource &source, const ChunkGrid &grid, uint8_t *buffer, uint32_t capacity, bool runs)
        : source_(source), grid_(grid), buffer_(buffer), capacity_(capacity), runs_(runs) {}

    // The bytes of chunk `index` and, in *size, how many the file gave.
    uint8_t *Bytes(uint32_t index, uint32_t *size) {
        const uint64_t *offsets = grid_.offsets.get();
        const uint32_t *available = grid_.available.get();
        if (index >= first_ && index < end_) {
            *size = available[index];
            return buffer_ + (offsets[index] - start_);
        }
        first_ = end_ = 0;
        const uint64_t start = offsets[index];
        uint64_t bytes = available[index];  // from start to the end of the run's last chunk
        uint32_t next = index + 1;
        if (runs_)
            for (; next < grid_.count; ++next) {
                const uint64_t end = offsets[next - 1] + available[next - 1];
                if (offsets[next] < end || offsets[next] - end > RUN_GAP_BYTES) break;
                const uint64_t through = offsets[next] + available[next] - start;
                if (through > capacity_) break;
                bytes = through;
            }
        const uint32_t got = source_.ReadSome(start, buffer_, uint32_t(bytes));
        if (got == bytes && next > index + 1) {
            first_ = index;
            end_ = next;
            start_ = start;
        }
        *size = got < available[index] ? got : available[index];
        return buffer_;
    }

private:
    const TiffSource &source_;
    const ChunkGrid &grid_;
    uint8_t *buffer_;
    uint32_t capacity_;  // at least the largest chunk
    bool runs_;
    uint32_t first_ = 0, end_ = 0;  // the run of chunks the window holds
    uint64_t start_ = 0;            // the file offset of the window's first byte
};

// Everything one read needs to decode and place the chunks.
struct ReadJob {
    const TiffSource *source;
    const TiffFields *fields;
    const TiffVariant *variant;
    const ChunkGrid *grid;
    const TiffDecoder *decoder;  // null: uncompressed
    TiffRowLayout layout;        // one row of a chunk (of a plane), as decoded and finished
    uint8_t *pixels;
    uint32_t width;
    uint32_t height;
    uint32_t rowBytes;
    bool reverseBits;  // fill order 2: the bits of every byte come least significant first
    const YCbCrTables *ycbcr;
    uint16_t *alpha;            // planes with an associated alpha: the alpha of every pixel, read first
    PreparedDecoder *prepared;  // the decoder with this read's state, once prepared
    ChunkWindow *window;        // the coded chunks' bytes
    uint8_t *bounce = nullptr;  // uncompressed rows go through here, many to a read, when it is set
    uint32_t bounceBytes = 0;
};

// Image rows a strip holds (the last one may hold fewer).
uint32_t RowsOfChunk(const ReadJob &job, uint32_t down) {
    uint64_t first = uint64_t(down) * job.grid->rows;
    if (first >= job.height) return 0;
    uint64_t left = job.height - first;
    return uint32_t(left < job.grid->rows ? left : job.grid->rows);
}

// Uncompressed rows from offset on into rows rowBytes apart, each finished;
// the file ending inside a row ends the reading of this chunk.  Through the
// bounce block the rows may be those of strips of stripRows rows that follow
// one another in the file: one that starts where the file ends is not read,
// and its first row is not finished, as when each strip is read for itself.
void ReadUncompressedRows(const ReadJob &job, uint64_t offset, uint8_t *row, uint32_t rowBytes, uint32_t rows,
                          uint32_t stripRows = 0) {
    const TiffRowLayout &layout = job.layout;
    const uint32_t fileRow = layout.fileRowBytes;
    if (rows == 0 || offset >= job.source->size || !job.source->Seek(offset)) return;
    if (!job.bounce) {
        for (uint32_t r = 0; r < rows; ++r, row += rowBytes) {
            uint8_t *target = row + layout.fileRowOffset;
            uint32_t got = job.source->ReadHere(target, fileRow);
            if (job.reverseBits) ReverseBits(target, got);
            FinishRow(layout, row);
            if (got < fileRow) break;  // the file ends inside this chunk
        }
        return;
    }
    // The same through the bounce block, as many rows to a read as it holds.
    const uint32_t perRead = job.bounceBytes / fileRow;
    for (uint32_t r = 0; r < rows;) {
        const uint32_t n = rows - r < perRead ? rows - r : perRead;
        const uint32_t got = job.source->ReadHere(job.bounce, n * fileRow);
        if (job.reverseBits) ReverseBits(job.bounce, got);
        for (uint32_t i = 0; i < n; ++i, ++r, row += rowBytes) {
            const uint32_t before = i * fileRow;
            const uint32_t have = got <= before ? 0 : got - before < fileRow ? got - before : fileRow;
            if (have == 0 && stripRows && r % stripRows == 0) return;  // a strip that starts past the end
            std::memcpy(row + layout.fileRowOffset, job.bounce + before, have);
            FinishRow(layout, row);
            if (have < fileRow) return;  // the file ends inside this chunk
        }
    }
}

// Decodes one chunk's bytes into rows rowBytes apart.  With zeroUnfilled,
// what the data does not reach is made zero.
ChunkEnd DecodeChunk(const ReadJob &job, uint32_t index, uint8_t *firstRow, uint32_t rowBytes, uint32_t width,
                     uint32_t rows, bool zeroUnfilled, uint32_t *status) {
    uint32_t size = 0;
    uint8_t *buffer = job.window->Bytes(index, &size);
    if (job.reverseBits) ReverseBits(buffer, size);
    ChunkTarget target{StartRows(job.layout, firstRow, rows), firstRow, rowBytes, width, rows};
    // The fax decoders write whole rows themselves, and only the rows they reach.
    const bool writesRows = job.fields->compression == COMPRESSION_MODIFIED_HUFFMAN ||
                            job.fields->compression == COMPRESSION_GROUP3 ||
                            job.fields->compression == COMPRESSION_GROUP4;
    if (zeroUnfilled && writesRows) std::memset(firstRow, 0, size_t(rowBytes) * rows);
    ChunkEnd end = job.prepared->Decode(buffer, size, &target, status);
    if (zeroUnfilled && !writesRows && !target.cursor.done()) {
        // The row the data ended in keeps the bytes it got, as in place.
        uint8_t *from = target.cursor.target();
        std::memset(from, 0, size_t(firstRow + uint64_t(rowBytes) * rows - from));
    }
    return end;
}

// Uncompressed strips that follow one another in the file, from `first` on
// (which holds UNCOMPRESSED_RUN_BYTES at most), into image rows that follow
// one another as the file's do: read in one go straight into the rows, up to
// UNCOMPRESSED_RUN_BYTES, and finished row by row.  The rows finished are the ones a row-by-row read finishes: every
// row the file reaches, and the row it ends in unless that row starts a strip (a strip that starts past the end is not
// read at all).  Returns the strip after the run.
uint32_t ReadUncompressedRun(const ReadJob &job, uint32_t first) {
    const TiffRowLayout &layout = job.layout;
    const uint64_t *offsets = job.grid->offsets.get();
    const uint64_t fileRow = layout.fileRowBytes;
    uint64_t bytes = uint64_t(RowsOfChunk(job, first)) * fileRow;
    uint32_t next = first + 1;
    for (; next < job.grid->count; ++next) {
        const uint64_t rows = RowsOfChunk(job, next);
        if (rows == 0 || offsets[next] != offsets[first] + bytes || bytes + rows * fileRow > UNCOMPRESSED_RUN_BYTES)
            break;
        bytes += rows * fileRow;
    }
    uint8_t *firstRow = job.pixels + uint64_t(first) * job.grid->rows * job.rowBytes;
    const uint32_t got = job.source->ReadSome(offsets[first], firstRow, uint32_t(bytes));
    if (job.reverseBits) ReverseBits(firstRow, got);
    uint64_t finished = got / fileRow;
    if (got < bytes && (got % fileRow != 0 || (finished * fileRow) % (uint64_t(job.grid->rows) * fileRow) != 0))
        ++finished;  // the row the file ends in, inside a strip
    for (uint64_t r = 0; r < finished; ++r) FinishRow(layout, firstRow + r * job.rowBytes);
    return next;
}

// Strips straight into the image rows.
uint32_t ReadDirect(const ReadJob &job) {
    // Rows that lie in the image as they lie in the file are read a run of
    // strips at a time: a photo in strips of one row is 3,000 of them.
    const bool runs = !job.decoder && job.layout.fileRowOffset == 0 && job.rowBytes == job.layout.fileRowBytes;
    for (uint32_t s = 0; s < job.grid->count; ++s) {
        const uint32_t rows = RowsOfChunk(job, s);
        if (rows == 0) continue;
        uint8_t *firstRow = job.pixels + uint64_t(s) * job.grid->rows * job.rowBytes;
        if (runs && uint64_t(rows) * job.layout.fileRowBytes <= UNCOMPRESSED_RUN_BYTES) {
            s = ReadUncompressedRun(job, s) - 1;
            continue;
        }
        if (!job.decoder && job.bounce) {
            // The strips that follow this one in the file, read as one.
            const uint64_t *offsets = job.grid->offsets.get();
            uint64_t runRows = rows;
            uint32_t next = s + 1;
            while (next < job.grid->count && rows == job.grid->rows &&
                   offsets[next] == offsets[s] + runRows * job.layout.fileRowBytes && RowsOfChunk(job, next) > 0 &&
                   runRows + RowsOfChunk(job, next) <= UINT32_MAX)
                runRows += RowsOfChunk(job, next++);
            ReadUncompressedRows(job, offsets[s], firstRow, job.rowBytes, uint32_t(runRows), job.grid->rows);
            s = next - 1;
            continue;
        }
        if (!job.decoder) {
            ReadUncompressedRows(job, job.grid->offsets.get()[s], firstRow, job.rowBytes, rows);
            continue;
        }
        uint32_t status = CODEC_OK;
        ChunkEnd end = DecodeChunk(job, s, firstRow, job.rowBytes, job.width, rows, false, &status);
        if (end == CHUNK_FAILED) return status;
        if (end == CHUNK_STOPS) break;
    }
    return CODEC_OK;
}

// Bytes of a finished chunk row that are the image's pixels x0 .. x0 + n - 1.
uint64_t PixelOffset(uint32_t kind, uint32_t x) {
    return kind == IMAGE_BW ? x / 8 : kind == IMAGE_RGB ? uint64_t(x) * 3 : x;
}

// Places finished chunk rows (of plane `plane`) into the image at (x0, y0).
void PlaceRows(const ReadJob &job, const uint8_t *scratch, uint32_t stride, uint32_t plane, uint32_t x0, uint32_t y0,
               uint32_t rows, uint32_t columns) {
    const uint32_t kind = job.variant->kind;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t *from = scratch + uint64_t(r) * stride;
        if (job.variant->ycbcr) {
            const uint32_t down = job.fields->subsamplingY;
            const uint64_t y = uint64_t(y0) + uint64_t(r) * down;
            if (y >= job.height) break;
            uint8_t *to = job.pixels + y * job.rowBytes + uint64_t(x0) * 3;
            YCbCrBlocksToRows(*job.ycbcr, from, job.fields->subsamplingX, down, to, job.rowBytes,
                              uint32_t(job.height - y), columns);
            continue;
        }
        uint8_t *to = job.pixels + uint64_t(y0 + r) * job.rowBytes + PixelOffset(kind, x0);
        if (job.alpha) {
            uint16_t *alpha = job.alpha + uint64_t(y0 + r) * job.width + x0;
            const bool wide = job.layout.bitsPerSample == 16;
            if (plane == job.variant->channels)
                AlphaPlaneToWords(from, wide, alpha, columns);
            else
                AssociatedPlaneToPixels(from, alpha, wide, to, columns, kind == IMAGE_RGB ? 3 : 1, plane);
        } else if (job.variant->planar) {
            PlaneToPixels(from, to, columns, kind == IMAGE_RGB ? 3 : 1, plane);
        } else {
            std::memcpy(to, from, kind == IMAGE_BW ? (columns + 7) / 8 : size_t(PixelOffset(kind, columns)));
        }
    }
}

// Tiles, planes and samples the image does not keep as they are: each chunk
// decoded into scratch rows, finished there and placed.
uint32_t ReadStaged(const ReadJob &job, uint8_t *scratch, uint32_t stride, uint32_t scratchRows) {
    const ChunkGrid &grid = *job.grid;
    // An associated alpha plane comes first: the colour planes are divided by it.
    const uint32_t colorPlanes = job.variant->planar ? job.variant->channels : 1;
    const uint32_t planes = colorPlanes + (job.alpha ? 1 : 0);
    const uint32_t subY = job.variant->ycbcr ? job.fields->subsamplingY : 1;
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t down = 0, plane = job.alpha ? (p + colorPlanes) % planes : p; down < grid.down; ++down)
            for (uint32_t across = 0; across < grid.across; ++across) {
                const uint32_t index = grid.Index(plane, down, across);
                const uint32_t rows = RowsOfChunk(job, down);
                if (index >= grid.count || rows == 0) continue;
                const uint32_t x0 = across * grid.width, y0 = down * grid.rows;
                const uint32_t columns = job.width - x0 < grid.width ? job.width - x0 : grid.width;
                // Rows as stored: YCbCr rows hold blocks of subY image rows.
                const uint32_t storedRows = (rows + subY - 1) / subY;
                if (!job.decoder) {
                    const uint64_t offset = grid.offsets.get()[index];
                    for (uint32_t r = 0; r < storedRows; r += scratchRows) {
                        const uint32_t n = storedRows - r < scratchRows ? storedRows - r : scratchRows;
                        std::memset(scratch, 0, size_t(stride) * n);
                        ReadUncompressedRows(job, offset + uint64_t(r) * job.layout.fileRowBytes, scratch, stride, n);
                        PlaceRows(job, scratch, stride, plane, x0, y0 + r * subY, n, columns);
                    }
                    continue;
                }
                uint32_t status = CODEC_OK;
                ChunkEnd end = DecodeChunk(job, index, scratch, stride, grid.width, storedRows, true, &status);
                if (end == CHUNK_FAILED) return status;
                PlaceRows(job, scratch, stride, plane, x0, y0, storedRows, columns);
                if (end == CHUNK_STOPS) return CODEC_OK;
            }
    return CODEC_OK;
}

// The YCbCr conversion from the directory's coefficients and references.
uint32_t PrepareYCbCr(const TiffSource &source, const TiffFields &f, YCbCrTables *tables) {
    float luma[3] = {0.299f, 0.587f, 0.114f};
    float reference[6] = {0, 255, 128, 255, 128, 255};
    uint32_t pairs[12];
    if (ReadRationals(source, f.ycbcrCoefficients, 3, pairs))
        for (int i = 0; i < 3; ++i) luma[i] = pairs[2 * i + 1] ? float(pairs[2 * i]) / float(pairs[2 * i + 1]) : 0;
    if (ReadRationals(source, f.referenceBlackWhite, 6, pairs))
        for (int i = 0; i < 6; ++i) reference[i] = pairs[2 * i + 1] ? float(pairs[2 * i]) / float(pairs[2 * i + 1]) : 0;
    if (luma[1] == 0) {
        SetFailureReason("damaged: YCbCr coefficients with no green");
        return CODEC_BAD_DATA;
    }
    PrepareYCbCrTables(luma, reference, tables);
    return CODEC_OK;
}

uint32_t Fail(uint32_t *status, uint32_t code) {
    *status = code;
    return code;
}

// The whole read after the file is open; the result is the codec status.
// The palette a kind reads with: black and white, the grey levels, or the
// file's colour map.
uint32_t ReadTiffPalette(TiffSource &source, const TiffFields &f, uint32_t kind, RGBQUAD *palette) {
    if (kind == IMAGE_BW) {
        const bool whiteIsZero = f.photometric == PHOTOMETRIC_WHITE_IS_ZERO;
        SetEntry(&palette[0], whiteIsZero ? 255 : 0, whiteIsZero ? 255 : 0, whiteIsZero ? 255 : 0);
        SetEntry(&palette[1], whiteIsZero ? 0 : 255, whiteIsZero ? 0 : 255, whiteIsZero ? 0 : 255);
    } else if (kind == IMAGE_GRAY) {
        return GreyPalette(source, f, palette);
    } else if (kind == IMAGE_CMAP256) {
        return ColorMapPalette(source, f, palette);
    }
    return CODEC_OK;
}

// How one stored row of a chunk becomes a row of the image.
struct TiffRowPlan {
    TiffRowLayout layout{};
    uint32_t samplesInRow = 1;
    bool direct = false;  // strips whose samples the image keeps as they are decode in place
};

TiffRowPlan PlanRows(const TiffSource &source, const TiffFields &f, const TiffVariant &variant) {
    TiffRowPlan plan;
    const uint32_t kind = variant.kind;
    const uint32_t bits = f.bitsPerSample;
    const uint32_t spp = f.samplesPerPixel;
    plan.samplesInRow = variant.planar ? 1 : spp;
    // Samples the image keeps as they are finish by the kind.
    const bool byKind = !variant.ycbcr && !variant.planar &&
                        ((spp == 1 && bits <= 8) || (spp == 3 && bits == 8 && variant.channels == 3));
    plan.direct = byKind && !f.tiled();
    TiffRowLayout &layout = plan.layout;
    layout.kind = kind;
    layout.bitsPerSample = bits;
    layout.horizontalPredictor = f.predictor == PREDICTOR_HORIZONTAL && (bits == 8 || bits == 16);
    // 4-bit grey shows its 16 levels as 0, 16, .. 240; 2-bit grey its four
    // as the 4-bit levels 0, 5, 10 and 15, so 0, 80, 160, 240.
    if (kind == IMAGE_GRAY && !HasCurve(f)) layout.levelStep = bits == 4 ? 16 : bits == 2 ? 80 : 1;
    if (variant.ycbcr) {
        layout.finish = FINISH_NONE;  // blocks of samples, converted as they are placed
    } else if (variant.planar && bits == 8) {
        layout.finish = FINISH_BYTES;  // one 8-bit plane: a byte a sample
    } else if (!byKind) {
        layout.finish = FINISH_SAMPLES;
        layout.samplesPerPixel = uint8_t(plan.samplesInRow);
        layout.channels = uint8_t(variant.planar ? 1 : variant.channels);
        layout.bigEndianSamples = source.bigEndian;
        layout.associatedAlpha = variant.associatedAlpha && !variant.planar;
        layout.keepWide = variant.associatedAlpha && variant.planar;  // divided when placed
    }
    return plan;
}

// Bytes of one stored row of a chunk (of a plane) of `across` pixels.
uint64_t StoredRowBytes(const TiffFields &f, const TiffVariant &variant, const TiffRowPlan &plan, uint64_t across) {
    if (variant.ycbcr) return (across + f.subsamplingX - 1) / f.subsamplingX * (f.subsamplingX * f.subsamplingY + 2);
    if (variant.kind == IMAGE_BW) return (across + 7) / 8;
    return (across * plan.samplesInRow * f.bitsPerSample + 7) / 8;
}

// Decodes every chunk of the page into the pixel block.
uint32_t DecodeTiffChunks(TiffSource &source, const TiffFields &f, const TiffVariant &variant, TiffRowPlan plan,
                          uint32_t width, uint32_t height, uint32_t rowBytes, HGLOBAL pixelBlock) {
    const uint32_t kind = variant.kind;
    const uint32_t spp = f.samplesPerPixel;
    ChunkGrid grid;
    if (uint32_t code = LocateChunks(source, f, width, height, variant.planar ? spp : 1,
                                     StoredRowBytes(f, variant, plan, width), &grid))
        return code;
    if (variant.ycbcr && !grid.tiled && grid.down > 1 && grid.rows % f.subsamplingY)
        return Refuse(CODEC_BAD_DATA, "damaged: YCbCr strips of %u rows, not a multiple of the subsampling", grid.rows);
    const uint64_t fileRowBytes = StoredRowBytes(f, variant, plan, grid.width);
    // A finished row holds the chunk's pixels in the image's layout; until
    // then its file bytes, which may take more room.
    const uint64_t finishedBytes = variant.planar     ? grid.width
                                   : kind == IMAGE_BW ? (uint64_t(grid.width) + 7) / 8
                                                      : PixelOffset(kind, grid.width);
    const uint64_t stride = fileRowBytes > finishedBytes ? fileRowBytes : finishedBytes;
    if (stride > 0x7FFFFFFF)
        return Refuse(CODEC_UNSUPPORTED, "TIFF rows of %" PRIu64 " bytes are not supported", fileRowBytes);
    const bool direct = plan.direct;
    TiffRowLayout layout = plan.layout;
    layout.width = grid.width;
    layout.fileRowBytes = uint32_t(fileRowBytes);
    layout.rowBytes = direct ? rowBytes : uint32_t(stride);
    PrepareRowLayout(&layout);

    YCbCrTables ycbcr;
    if (variant.ycbcr)
        if (uint32_t code = PrepareYCbCr(source, f, &ycbcr)) return code;

    LockedBlock<uint8_t> pixels(pixelBlock);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;
    const TiffDecoder *decoder = FindTiffDecoder(f.compression);
    // Planes with an associated alpha: the alpha of every pixel.
    const bool alphaPlane = variant.planar && variant.associatedAlpha;
    ScratchBlock<uint16_t> alpha(alphaPlane ? uint64_t(width) * height * sizeof(uint16_t) : 1);
    if (CodecStatus failed = alpha.status()) return failed;
    ReadJob job{&source,
                &f,
                &variant,
                &grid,
                decoder,
                layout,
                pixels.get(),
                width,
                height,
                rowBytes,
                f.fillOrder == FILL_ORDER_LSB_FIRST,
                &ycbcr,
                alphaPlane ? alpha.get() : nullptr,
                nullptr,
                nullptr};

    // Scratch rows for the chunks that are not decoded in place: a whole
    // chunk, or a piece of an uncompressed one.
    uint64_t scratchRows = 0;
    if (!direct) {
        const uint32_t subY = variant.ycbcr ? f.subsamplingY : 1;
        const uint64_t chunkRows = ((grid.rows < height ? grid.rows : height) + subY - 1) / subY;
        scratchRows = chunkRows;
        if (!decoder) {
            const uint64_t piece = UNCOMPRESSED_PIECE_BYTES / stride ? UNCOMPRESSED_PIECE_BYTES / stride : 1;
            if (piece < scratchRows) scratchRows = piece;
        }
    }
    ScratchBlock<uint8_t> scratch(direct ? 1 : stride * scratchRows);
    if (CodecStatus failed = scratch.status()) return failed;
    // Chunk bytes plus slack for the decoders' look-ahead.
    const bool runs = !job.reverseBits && grid.count > 1;
    const uint32_t capacity = !decoder                                    ? 0
                              : runs && grid.largest < CHUNK_WINDOW_BYTES ? CHUNK_WINDOW_BYTES
                                                                          : grid.largest;
    ScratchBlock<uint8_t> buffer(uint64_t(capacity) + 8);
    if (CodecStatus failed = buffer.status()) return failed;
    ChunkWindow window(source, grid, buffer.get(), capacity, runs);
    job.window = &window;
    // Uncompressed rows of less than a quarter of the bounce block are read
    // many to a read: a bilevel page of 3,300 rows is otherwise 3,300 reads.
    const bool bounced = !decoder && fileRowBytes <= UNCOMPRESSED_BOUNCE_BYTES / 4;
    ScratchBlock<uint8_t> bounce(bounced ? UNCOMPRESSED_BOUNCE_BYTES : 1);
    if (CodecStatus failed = bounce.status()) return failed;
    if (bounced) {
        job.bounce = bounce.get();
        job.bounceBytes = uint32_t(UNCOMPRESSED_BOUNCE_BYTES);
    }

    PreparedDecoder prepared(decoder);
    if (decoder)
        if (uint32_t code = prepared.Prepare(grid.width)) return code;
    job.prepared = &prepared;
    return direct ? ReadDirect(job) : ReadStaged(job, scratch.get(), uint32_t(stride), uint32_t(scratchRows));
}

// Reads one page: its directory, the variant its fields make, the palette
// and record, then its chunks.
uint32_t ReadTiffFile(TiffSource &source, ImageRecord *staging, RGBQUAD *palette, uint32_t *status, HGLOBAL *result) {
    uint64_t directoryOffset = 0;
    if (uint32_t code = ReadTiffHeader(&source, &directoryOffset)) return Fail(status, code);
    if (codecState.pageRead)
        if (uint32_t code = FindTiffPage(source, directoryOffset, codecState.readPage, &directoryOffset))
            return Fail(status, source.failure ? source.failure : code);
    TiffDirectory directory;
    if (uint32_t code = ReadTiffDirectory(source, directoryOffset, &directory)) return Fail(status, code);

    TiffFields f;
    if (uint32_t code = InterpretEntries(source, directory.entries.get(), directory.count, &f))
        return Fail(status, code);

    // Larger images than the 16-bit fields hold are refused, not cut down.
    if (f.width > LARGEST_SIDE || f.height > LARGEST_SIDE) {
        SetFailureReason("TIFF of %" PRIu64 " x %" PRIu64 " pixels is not supported: a side passes 65535", f.width,
                         f.height);
        return Fail(status, CODEC_UNSUPPORTED);
    }
    const uint32_t width = uint32_t(f.width), height = uint32_t(f.height);

    TiffVariant variant;
    if (uint32_t code = ChooseVariant(f, &variant)) return Fail(status, code);
    codecState.lastReadDepth = variant.depth;
    if (uint32_t code = CheckCompression(f, variant)) return Fail(status, code);
    if (f.grayResponseUnit < 1 || f.grayResponseUnit > 5)
        return Fail(status, Refuse(CODEC_BAD_FORMAT, "damaged: TIFF grey response unit %u", f.grayResponseUnit));
    if (!WithinPixelLimit(width, height)) return Fail(status, CODEC_BAD_FORMAT);

    const uint32_t kind = variant.kind;
    if (uint32_t code = ReadTiffPalette(source, f, kind, palette)) return Fail(status, code);

    int32_t xResolution = 0, yResolution = 0;
    uint32_t x[2] = {}, y[2] = {};
    if (ReadRationals(source, f.xResolution, 1, x) && ReadRationals(source, f.yResolution, 1, y) && x[0] && y[0]) {
        xResolution = TiffResolution(x[0], x[1], f.resolutionUnit);
        yResolution = TiffResolution(y[0], y[1], f.resolutionUnit);
    }

    const TiffRowPlan plan = PlanRows(source, f, variant);
    staging->flags = 0;
    staging->width = width;
    staging->height = height;
    staging->rowBytes = uint32_t(RowBytesFor(kind, width));
    staging->kind = uint8_t(kind);
    staging->bitsPerPixel = uint8_t(variant.bitsPerPixel);
    staging->transparentIndex = 0;
    staging->colorCount = variant.colorCount;
    staging->paletteState = variant.colorCount ? PALETTE_OWN : PALETTE_EMPTY;
    staging->xResolution = xResolution;
    staging->yResolution = yResolution;

    // Uncompressed samples take a known room: a file of less than half of it
    // is refused before the pixels are allocated.
    const uint64_t storedRows = variant.ycbcr ? (uint64_t(height) + f.subsamplingY - 1) / f.subsamplingY : height;
    const uint64_t declaredBytes =
        StoredRowBytes(f, variant, plan, width) * storedRows * (variant.planar ? f.samplesPerPixel : 1);
    if (f.compression == COMPRESSION_NONE && source.size < declaredBytes - declaredBytes / 2) {
        SetFailureReason("damaged: the file holds %" PRIu64 " of the %" PRIu64 " bytes of pixel data it declares",
                         source.size, declaredBytes);
        return Fail(status, CODEC_BAD_DATA);
    }
    // Rows the data does not reach stay zero.
    uint32_t allocated = CODEC_OK;
    OwnedBlock pixelBlock(AllocateReadPixels(*staging, true, &allocated));
    if (!pixelBlock) return Fail(status, allocated);
    if (width > 0 && height > 0)
        if (uint32_t code =
                DecodeTiffChunks(source, f, variant, plan, width, height, staging->rowBytes, pixelBlock.get()))
            return Fail(status, code);

    if (source.failure != CODEC_OK) return Fail(status, source.failure);
    *result = pixelBlock.Release();
    staging->hBits = *result;
    codecState.lastReadFormat = FORMAT_TIF;
    return CODEC_OK;
}

// The compression in the library's own numbering.
uint32_t NamedCompression(uint32_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return Q9_COMPRESSION_NONE;
    case COMPRESSION_MODIFIED_HUFFMAN: return Q9_COMPRESSION_CCITT_RLE;
    case COMPRESSION_GROUP3: return Q9_COMPRESSION_GROUP3;
    case COMPRESSION_GROUP4: return Q9_COMPRESSION_GROUP4;
    case COMPRESSION_LZW: return Q9_COMPRESSION_LZW;
    case COMPRESSION_OLD_JPEG:
    case COMPRESSION_JPEG: return Q9_COMPRESSION_JPEG;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return Q9_COMPRESSION_DEFLATE;
    case COMPRESSION_PACKBITS: return Q9_COMPRESSION_PACKBITS;
    default: return Q9_COMPRESSION_OTHER;
    }
}

// Hundredths of the rational's value, rounded; 0 for a zero denominator.
uint32_t Hundredths(const uint32_t *pair) {
    if (pair[1] == 0) return 0;
    const uint64_t value = (uint64_t(pair[0]) * 100 + pair[1] / 2) / pair[1];
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

// Describes the directory at `offset` from its entries alone.
uint32_t DescribePage(const TiffSource &source, uint64_t offset, Q9ImageInfo *info) {
    TiffDirectory directory;
    if (uint32_t code = ReadTiffDirectory(source, offset, &directory)) return code;
    TiffFields f;
    if (uint32_t code = InterpretEntries(source, directory.entries.get(), directory.count, &f)) return code;
    info->width = f.width > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(f.width);
    info->height = f.height > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(f.height);
    info->samplesPerPixel = f.samplesPerPixel;
    info->bitsPerPixel = f.bitsPerSample * f.samplesPerPixel;
    info->compression = NamedCompression(f.compression);
    info->fileCompression = f.compression;
    // What a read would make of it; a variant the reader refuses is still
    // described, with no kind.
    TiffVariant variant;
    if (ChooseVariant(f, &variant) == CODEC_OK) {
        info->kind = variant.kind;
        // The depth code that names the file's own samples, where one does.
        const uint32_t expected = variant.kind == IMAGE_RGB ? variant.channels : 1;
        uint32_t depth = variant.depth;
        if (f.bitsPerSample > 8 || f.samplesPerPixel != expected || variant.channels == 4) depth = 0;
        if (depth == DEPTH_BW && f.compression == COMPRESSION_GROUP4) depth = DEPTH_BW_G4;
        if (depth == DEPTH_GRAY8 && f.compression == COMPRESSION_PACKBITS) depth = DEPTH_GRAY8_PACKED;
        if (depth == DEPTH_CMAP256 && f.bitsPerSample <= 4) depth = DEPTH_CMAP16;
        info->depth = depth;
        if (variant.kind == IMAGE_BW) info->colorCount = 2;
    }
    if (f.photometric == PHOTOMETRIC_PALETTE && f.bitsPerSample <= 8) info->colorCount = 1u << f.bitsPerSample;
    uint32_t x[2] = {}, y[2] = {};
    if (ReadRationals(source, f.xResolution, 1, x) && ReadRationals(source, f.yResolution, 1, y) && x[0] && x[1] &&
        y[0] && y[1]) {
        info->xResolution = Hundredths(x);
        info->yResolution = Hundredths(y);
        // No ResolutionUnit tag means inches.
        info->resolutionUnit = f.resolutionUnit == RESOLUTION_UNIT_NONE         ? Q9_RESOLUTION_ASPECT
                               : f.resolutionUnit == RESOLUTION_UNIT_CENTIMETRE ? Q9_RESOLUTION_CENTIMETRE
                                                                                : Q9_RESOLUTION_INCH;
    }
    return CODEC_OK;
}

}  // namespace

namespace {

// A failure the parser took for bad data that a failed seek or read caused
// is that failure's doing.
uint32_t Judged(const TiffSource &source, uint32_t code) {
    if (code == CODEC_OK) return source.failure;
    if (code != CODEC_SEEK_FAILED && code != CODEC_SHORT_READ && source.failure != CODEC_OK) return source.failure;
    return code;
}

// The TIFF in an opened file, from baseOffset to the file's end; false when
// the end cannot be found or lies before baseOffset.
bool SourceIn(HANDLE opened, uint32_t baseOffset, TiffSource *source) {
    const uint32_t end = FileSeek(opened, 0, FILE_END);
    if (end == 0xFFFFFFFFu || end < baseOffset) return false;
    *source = TiffSource{opened, baseOffset, uint64_t(end - baseOffset), false, false};
    return true;
}

}  // namespace

uint32_t InspectTiffPages(const char *path, HANDLE file, uint32_t baseOffset, Q9ImageInfo *pages, uint32_t capacity,
                          uint32_t *count) {
    uint32_t status = CODEC_OK;
    HANDLE opened = FileOpenRead(path, file, &status);
    if (!opened) return CODEC_OPEN_FAILED;
    CodecFile guard(opened, file);
    TiffSource source{};
    if (!SourceIn(opened, baseOffset, &source)) return CODEC_SEEK_FAILED;
    uint64_t offset = 0;
    uint32_t code = ReadTiffHeader(&source, &offset);
    // The count walk refuses a chain that loops or runs on; the second walk
    // then follows the same directories.
    if (code == CODEC_OK) code = CountTiffPages(source, offset, count);
    for (uint32_t i = 0; code == CODEC_OK && i < *count && i < capacity; ++i) {
        code = DescribePage(source, offset, &pages[i]);
        pages[i].pageCount = *count;
        uint64_t linkAt = 0;
        if (code == CODEC_OK && i + 1 < *count && !NextDirectory(source, offset, &linkAt, &offset))
            code = Refuse(CODEC_BAD_DATA, "damaged: TIFF directory %u lies outside the file", i + 1);
    }
    return Judged(source, code);
}

uint32_t InspectTiff(const char *path, HANDLE file, uint32_t baseOffset, uint32_t page, Q9ImageInfo *info) {
    uint32_t status = CODEC_OK;
    HANDLE opened = FileOpenRead(path, file, &status);
    if (!opened) return CODEC_OPEN_FAILED;
    CodecFile guard(opened, file);
    TiffSource source{};
    if (!SourceIn(opened, baseOffset, &source)) return CODEC_SEEK_FAILED;
    uint64_t offset = 0;
    uint32_t code = ReadTiffHeader(&source, &offset);
    if (code == CODEC_OK) code = CountTiffPages(source, offset, &info->pageCount);
    if (code == CODEC_OK && page == INSPECT_PAGE_COUNT) return source.failure;
    if (code == CODEC_OK && page >= info->pageCount)
        code = Refuse(CODEC_BAD_DATA, "the TIFF file has no page %u: it holds %u", page, info->pageCount);
    if (code == CODEC_OK && page > 0) code = FindTiffPage(source, offset, page, &offset);
    if (code == CODEC_OK) code = DescribePage(source, offset, info);
    return Judged(source, code);
}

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
    case 0:  // none given: inches, the tag's default
    case RESOLUTION_UNIT_INCH: {
        uint64_t scaled = uint64_t(numerator) * 3937;
        q = scaled / 100 + (scaled % 100 > 49 ? 1 : 0);
        if (denominator) q /= denominator;
        break;
    }
    case RESOLUTION_UNIT_NONE: q = denominator ? numerator / denominator : numerator; break;
    case RESOLUTION_UNIT_CENTIMETRE:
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
    TiffSource source{};
    if (!SourceIn(opened, baseOffset, &source)) {
        *status = CODEC_SEEK_FAILED;
        return 0;
    }
    HGLOBAL pixels = 0;
    const uint32_t code = ReadTiffFile(source, staging, palette, status, &pixels);
    if (code != CODEC_OK) *status = Judged(source, code);
    return pixels;
}

}  // namespace q9
