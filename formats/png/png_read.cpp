// Reading a PNG file through libspng.  libspng checks the chunks and their
// CRCs, inflates, unfilters and deinterlaces, and scales grey samples of 1,
// 2 and 4 bits to 8; what is left here is choosing the image kind the file
// makes and laying libspng's rows out as the kind's rows: indices of 2 and 4
// bits a byte each, red-green-blue as blue-green-red, 16-bit samples rounded
// to 8 bits as the TIFF reader rounds them, alpha dropped.
#include <cinttypes>
#include <cstring>

#include "core/last_error.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "fileio/file_access.h"
#include "fileio/read_limits.h"
#include "formats/png/png.h"
#include "formats/png/png_library.h"
#include "formats/tiff/tiff_samples.h"

namespace q9 {
namespace {

// One ancillary chunk (a colour profile, a text) and all of them together:
// far more than any real file carries, far less than a compressed text that
// inflates to gigabytes would take.
constexpr size_t CHUNK_BYTES_LIMIT = size_t(16) << 20;
constexpr size_t CHUNK_CACHE_LIMIT = size_t(64) << 20;

// Deflate codes at best 258 bytes in 2 bits: no stream is smaller than a
// 1032nd of what it inflates to.
constexpr uint64_t DEFLATE_BEST_RATIO = 1032;

// How a row as libspng gives it becomes a row of the image.
enum RowFinish : uint8_t {
    FINISH_NONE,         // already the image's row: packed bits, a byte an index, 8-bit grey
    FINISH_UNPACK,       // 2- or 4-bit indices, packed, to a byte each
    FINISH_SWAP,         // red-green-blue to blue-green-red
    FINISH_GREY_ALPHA8,  // 8-bit grey and alpha: the grey
    FINISH_GREY16,       // 16-bit grey (with alpha: every other sample)
    FINISH_RGB16,        // 16-bit red, green, blue (with alpha: three of four)
};

struct PngVariant {
    uint32_t kind = 0;
    uint32_t depth = 0;  // lastReadDepth
    int format = 0;      // what libspng is asked for
    RowFinish finish = FINISH_NONE;
    uint32_t step = 1;  // samples a pixel in a 16-bit row
};

uint32_t Fail(uint32_t *status, uint32_t code) {
    *status = code;
    return code;
}

// What libspng works with while it reads: the file and the blocks it asks for.
struct PngInput {
    PngStream stream;
    PngMemoryWatch memory;
};

// The status and reason of a libspng failure.
uint32_t SpngFailure(int error, const PngInput &input) {
    // The read itself failed: the file-access layer has said why.
    if (input.stream.failed) return CODEC_SHORT_READ;
    if (uint32_t memory = input.memory.Failure())
        return Refuse(memory, "out of memory: a block for the PNG decoder could not be %s",
                      memory == CODEC_LOCK_FAILED ? "locked" : "allocated");
    switch (error) {
    // Every block was had: libspng ran into its own limits on chunks.
    case SPNG_EMEM:
    case SPNG_ECHUNK_LIMITS:
        return Refuse(CODEC_BAD_DATA,
                      "over the limits: a PNG chunk (a profile or a text) holds more than %zu MB, or all of them "
                      "more than %zu MB",
                      CHUNK_BYTES_LIMIT >> 20, CHUNK_CACHE_LIMIT >> 20);
    case SPNG_IO_EOF:
    case SPNG_EOF: return Refuse(CODEC_BAD_DATA, "damaged: the PNG file ends before its image does");
    case SPNG_ENOPLTE: return Refuse(CODEC_NO_PALETTE, "damaged: a PNG palette image without a palette");
    case SPNG_ESIGNATURE: return Refuse(CODEC_BAD_FORMAT, "not a PNG file: it does not start with the PNG signature");
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
        return Refuse(CODEC_BAD_FORMAT,
                      "over the limits: a side of the PNG image is longer than the %" PRIu64
                      " pixels one image may have; Q9_MAX_PIXELS or --max-pixels raise the limit",
                      MaxImagePixels());
    default: return Refuse(CODEC_BAD_DATA, "damaged: PNG %s", spng_strerror(error));
    }
}

// The kind a file makes, by its colour type and bit depth.
uint32_t ChooseVariant(const spng_ihdr &header, PngVariant *v) {
    const uint32_t bits = header.bit_depth;
    switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        if (bits == 1) {
            *v = {IMAGE_BW, DEPTH_BW, SPNG_FMT_PNG, FINISH_NONE, 1};
        } else if (bits == 16) {
            *v = {IMAGE_GRAY, DEPTH_GRAY8, SPNG_FMT_PNG, FINISH_GREY16, 1};
        } else {
            *v = {IMAGE_GRAY, bits < 8 ? uint32_t(DEPTH_GRAY4) : DEPTH_GRAY8, SPNG_FMT_G8, FINISH_NONE, 1};
        }
        return CODEC_OK;
    case SPNG_COLOR_TYPE_INDEXED:
        // Two colours are a bilevel image in its own colours, as a 1-bit BMP is.
        if (bits == 1) {
            *v = {IMAGE_BW, DEPTH_BW, SPNG_FMT_PNG, FINISH_NONE, 1};
        } else if (bits < 8) {
            *v = {IMAGE_16COLOR, DEPTH_CMAP16, SPNG_FMT_PNG, FINISH_UNPACK, 1};
        } else {
            *v = {IMAGE_CMAP256, DEPTH_CMAP256, SPNG_FMT_PNG, FINISH_NONE, 1};
        }
        return CODEC_OK;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        if (bits == 16)
            *v = {IMAGE_GRAY, DEPTH_GRAY8, SPNG_FMT_PNG, FINISH_GREY16, 2};
        else
            *v = {IMAGE_GRAY, DEPTH_GRAY8, SPNG_FMT_PNG, FINISH_GREY_ALPHA8, 2};
        return CODEC_OK;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
        // libspng drops the alpha of 8-bit files itself; 16-bit samples are
        // rounded here, where libspng would cut them.
        if (bits == 16)
            *v = {IMAGE_RGB, DEPTH_RGB24, SPNG_FMT_PNG, FINISH_RGB16,
                  header.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3u : 4u};
        else
            *v = {IMAGE_RGB, DEPTH_RGB24, SPNG_FMT_RGB8, FINISH_SWAP, 1};
        return CODEC_OK;
    default:  // libspng refuses every other type itself
        return Refuse(CODEC_UNSUPPORTED, "PNG colour type %u is not supported", header.color_type);
    }
}

uint16_t Sample16(const uint8_t *row, uint64_t i) {
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
}

// Lays one row out as the image's; from and to may be the same row for the
// finishes that work in place (every one libspng's row fits the image's for).
void FinishRow(const PngVariant &v, uint32_t width, uint32_t bits, const uint8_t *from, uint8_t *to) {
    switch (v.finish) {
    case FINISH_NONE:
        if (from != to) std::memcpy(to, from, v.kind == IMAGE_BW ? (width + 7) / 8 : width);
        break;
    case FINISH_UNPACK: {
        // From the last pixel back, so that no packed byte is overwritten
        // before its pixels are out.
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t x = width; x-- > 0;) {
            const uint64_t bit = uint64_t(x) * bits;
            to[x] = uint8_t((from[bit / 8] >> (8 - bits - bit % 8)) & mask);
        }
        break;
    }
    case FINISH_SWAP:
        for (uint64_t x = 0; x < width; ++x) {
            const uint8_t red = from[3 * x], green = from[3 * x + 1], blue = from[3 * x + 2];
            to[3 * x] = blue;
            to[3 * x + 1] = green;
            to[3 * x + 2] = red;
        }
        break;
    case FINISH_GREY_ALPHA8:
        for (uint64_t x = 0; x < width; ++x) to[x] = from[2 * x];
        break;
    case FINISH_GREY16:
        for (uint64_t x = 0; x < width; ++x) to[x] = ReduceSample16(Sample16(from, x * v.step));
        break;
    case FINISH_RGB16:
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t first = x * v.step;
            const uint8_t red = ReduceSample16(Sample16(from, first)),
                          green = ReduceSample16(Sample16(from, first + 1)),
                          blue = ReduceSample16(Sample16(from, first + 2));
            to[3 * x] = blue;
            to[3 * x + 1] = green;
            to[3 * x + 2] = red;
        }
        break;
    }
}

// A file that cannot hold even the smallest deflate stream of the rows it
// declares is refused before its pixel block is had.  Half of that least
// must be there, as for the uncompressed formats.
uint32_t CheckDataHeld(HANDLE file, uint32_t baseOffset, const spng_ihdr &header) {
    static const uint32_t CHANNELS[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t rowBits = uint64_t(header.width) * CHANNELS[header.color_type % 7] * header.bit_depth;
    const uint64_t filtered = uint64_t(header.height) * (1 + (rowBits + 7) / 8);
    const uint64_t least = filtered / DEFLATE_BEST_RATIO;
    const uint32_t here = FileSeek(file, 0, FILE_CURRENT);
    const uint32_t end = here == 0xFFFFFFFFu ? here : FileSeek(file, 0, FILE_END);
    LONG high = 0;
    if (here == 0xFFFFFFFFu || SetFilePointer(file, LONG(here), &high, FILE_BEGIN) != here || end == 0xFFFFFFFFu)
        return Refuse(CODEC_SEEK_FAILED, "cannot position the file");
    const uint64_t held = end > baseOffset ? end - baseOffset : 0;
    if (held >= least - least / 2) return CODEC_OK;
    return Refuse(CODEC_BAD_DATA,
                  "damaged: the PNG file holds %" PRIu64
                  " bytes, where the %u x %u pixels it declares need at "
                  "least %" PRIu64,
                  held, header.width, header.height, least);
}

void SetEntry(RGBQUAD *entry, uint8_t red, uint8_t green, uint8_t blue) {
    entry->rgbRed = red;
    entry->rgbGreen = green;
    entry->rgbBlue = blue;
    entry->rgbReserved = 0;
}

// The palette and colour count of the kind; a palette image's own colours.
uint32_t ReadPalette(spng_ctx *context, const PngInput &input, const spng_ihdr &header, const PngVariant &v,
                     ImageRecord *staging, RGBQUAD *palette) {
    if (header.color_type != SPNG_COLOR_TYPE_INDEXED) {
        if (v.kind == IMAGE_BW) {
            SetEntry(&palette[0], 0, 0, 0);
            SetEntry(&palette[1], 255, 255, 255);
            staging->colorCount = 2;
        } else if (v.kind == IMAGE_GRAY) {
            FillGrayRamp(palette, 256);
            staging->colorCount = 256;
        } else {
            staging->colorCount = 0;
        }
        staging->paletteState = v.kind == IMAGE_RGB ? PALETTE_EMPTY : PALETTE_OWN;
        return CODEC_OK;
    }
    spng_plte plte;
    if (int error = spng_get_plte(context, &plte)) {
        if (error == SPNG_ECHUNKAVAIL)
            return Refuse(CODEC_NO_PALETTE, "damaged: a PNG palette image without a palette");
        return SpngFailure(error, input);
    }
    const uint32_t entries = plte.n_entries > 256 ? 256 : plte.n_entries;
    // Indices past the palette show black, as libspng's own colour output shows them.
    for (uint32_t i = 0; i < 256; ++i) {
        const spng_plte_entry &e = plte.entries[i];
        if (i < entries)
            SetEntry(&palette[i], e.red, e.green, e.blue);
        else
            SetEntry(&palette[i], 0, 0, 0);
    }
    staging->colorCount = v.kind == IMAGE_BW ? 2 : v.kind == IMAGE_16COLOR ? 16 : (entries ? entries : 1);
    staging->paletteState = PALETTE_OWN;
    return CODEC_OK;
}

// A palette or grey image with exactly one fully transparent colour has it
// as its transparent index; other transparency is dropped with the alpha.
uint32_t ReadTransparency(spng_ctx *context, const PngInput &input, const spng_ihdr &header, ImageRecord *staging) {
    staging->flags = 0;
    staging->transparentIndex = 0;
    spng_trns trns;
    int error = spng_get_trns(context, &trns);
    if (error == SPNG_ECHUNKAVAIL) return CODEC_OK;
    if (error) return SpngFailure(error, input);
    const uint32_t bits = header.bit_depth;
    if (header.color_type == SPNG_COLOR_TYPE_INDEXED) {
        uint32_t clear = 0, index = 0;
        for (uint32_t i = 0; i < trns.n_type3_entries && i < 256; ++i)
            if (trns.type3_alpha[i] == 0) {
                ++clear;
                index = i;
            }
        if (clear != 1) return CODEC_OK;
        staging->flags = FLAG_TRANSPARENT;
        staging->transparentIndex = uint8_t(index);
    } else if (header.color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        // The grey level as the pixels show it.
        const uint32_t grey = trns.gray & ((1u << bits) - 1);
        uint32_t level = grey;
        if (bits == 2) level = grey * 85;
        if (bits == 4) level = grey * 17;
        if (bits == 16) level = ReduceSample16(grey);
        staging->flags = FLAG_TRANSPARENT;
        staging->transparentIndex = uint8_t(level);
    }
    return CODEC_OK;
}

int32_t Resolution(uint32_t pixelsPerMetre) {
    return pixelsPerMetre > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(pixelsPerMetre);
}

uint32_t ReadPngFile(HANDLE file, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette, uint32_t *status,
                     HGLOBAL *result) {
    PngInput input;
    input.stream.file = file;
    // The Adler-32 sum at the end of the image data goes unchecked, as the
    // TIFF reader leaves its Deflate sums: every byte of the data is under
    // its chunk's CRC already, and the sum costs a twentieth of the time.
    PngContext context(SPNG_CTX_IGNORE_ADLER32);
    if (!context) return Fail(status, SpngFailure(SPNG_EMEM, input));
    spng_ctx *ctx = context.get();
    // libspng refuses a longer side itself, before anything is inflated.
    const uint64_t pixels = MaxImagePixels();
    const uint32_t side = pixels > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(pixels);
    if (spng_set_image_limits(ctx, side, side) || spng_set_chunk_limits(ctx, CHUNK_BYTES_LIMIT, CHUNK_CACHE_LIMIT) ||
        spng_set_png_stream(ctx, PngReadStream, &input.stream))
        return Fail(status, input.memory.Failure() ? SpngFailure(SPNG_EMEM, input)
                                                   : Refuse(CODEC_DECODE_FAILED, "the PNG decoder cannot be set up"));

    spng_ihdr header;
    if (int error = spng_get_ihdr(ctx, &header)) return Fail(status, SpngFailure(error, input));
    PngVariant v;
    if (uint32_t code = ChooseVariant(header, &v)) return Fail(status, code);
    codecState.lastReadDepth = v.depth;
    if (!WithinPixelLimit(header.width, header.height)) return Fail(status, CODEC_BAD_FORMAT);

    staging->width = header.width;
    staging->height = header.height;
    staging->kind = uint8_t(v.kind);
    staging->bitsPerPixel = v.kind == IMAGE_BW ? 1 : v.kind == IMAGE_RGB ? 24 : 8;
    staging->rowBytes = uint32_t(RowBytesFor(v.kind, header.width));
    if (uint32_t code = ReadPalette(ctx, input, header, v, staging, palette)) return Fail(status, code);
    if (uint32_t code = ReadTransparency(ctx, input, header, staging)) return Fail(status, code);
    staging->xResolution = 0;
    staging->yResolution = 0;
    spng_phys phys;
    int error = spng_get_phys(ctx, &phys);
    if (error == 0 && phys.unit_specifier == 1) {
        staging->xResolution = Resolution(phys.ppu_x);
        staging->yResolution = Resolution(phys.ppu_y);
    } else if (error != 0 && error != SPNG_ECHUNKAVAIL) {
        return Fail(status, SpngFailure(error, input));
    }
    if (uint32_t code = CheckDataHeld(file, baseOffset, header)) return Fail(status, code);

    size_t decodedBytes = 0;
    if ((error = spng_decoded_image_size(ctx, v.format, &decodedBytes))) return Fail(status, SpngFailure(error, input));
    const size_t decodedRow = decodedBytes / header.height;
    const bool fits = decodedRow <= staging->rowBytes;
    const bool interlaced = header.interlace_method == SPNG_INTERLACE_ADAM7;

    // Zeroed: the padding at the end of each row is defined.
    OwnedBlock block(AllocateReadPixels(*staging, true, status));
    if (!block) return *status;
    LockedBlock<uint8_t> image(block.get());
    if (!image.ok()) return Fail(status, CODEC_LOCK_FAILED);
    const uint64_t rowBytes = staging->rowBytes;
    const uint32_t bits = header.bit_depth;

    if (interlaced && !fits) {
        // The passes cross every row, and libspng's rows are wider than the
        // image's: the whole decoded image first, then laid out.
        ScratchBlock<uint8_t> whole(decodedBytes);
        if (CodecStatus failed = whole.status()) return Fail(status, failed);
        if ((error = spng_decode_image(ctx, whole.get(), decodedBytes, v.format, 0)))
            return Fail(status, SpngFailure(error, input));
        for (uint32_t y = 0; y < header.height; ++y)
            FinishRow(v, header.width, bits, whole.get() + uint64_t(y) * decodedRow, image.get() + y * rowBytes);
    } else {
        ScratchBlock<uint8_t> rowBuffer(fits ? 1 : decodedRow);
        if (CodecStatus failed = rowBuffer.status()) return Fail(status, failed);
        if ((error = spng_decode_image(ctx, nullptr, 0, v.format, SPNG_DECODE_PROGRESSIVE)))
            return Fail(status, SpngFailure(error, input));
        do {
            spng_row_info row;
            if ((error = spng_get_row_info(ctx, &row))) break;
            if (row.row_num >= header.height) {
                error = SPNG_EINTERNAL;
                break;
            }
            uint8_t *target = image.get() + row.row_num * rowBytes;
            uint8_t *decoded = fits ? target : rowBuffer.get();
            error = spng_decode_row(ctx, decoded, decodedRow);
            if ((error == 0 || error == SPNG_EOI) && !interlaced) FinishRow(v, header.width, bits, decoded, target);
        } while (error == 0);
        if (error != SPNG_EOI) return Fail(status, SpngFailure(error, input));
        error = 0;
        // Interlaced rows are whole only once the last pass is in.
        if (interlaced)
            for (uint32_t y = 0; y < header.height; ++y)
                FinishRow(v, header.width, bits, image.get() + y * rowBytes, image.get() + y * rowBytes);
    }
    // The chunks after the image data are read too: the last CRC of the
    // image data is checked only there, and a file that stops before its
    // end is truncated.
    if ((error = spng_decode_chunks(ctx))) return Fail(status, SpngFailure(error, input));
    image.Unlock();
    staging->hBits = block.get();
    *result = block.Release();
    return CODEC_OK;
}

// What the headers say: every chunk before the image data is read, none of
// the image data itself.
uint32_t InspectPngFile(HANDLE file, Q9ImageInfo *info) {
    PngInput input;
    input.stream.file = file;
    PngContext context(SPNG_CTX_IGNORE_ADLER32);
    if (!context) return SpngFailure(SPNG_EMEM, input);
    spng_ctx *ctx = context.get();
    if (spng_set_image_limits(ctx, 0x7FFFFFFFu, 0x7FFFFFFFu) ||
        spng_set_chunk_limits(ctx, CHUNK_BYTES_LIMIT, CHUNK_CACHE_LIMIT) ||
        spng_set_png_stream(ctx, PngReadStream, &input.stream))
        return input.memory.Failure() ? SpngFailure(SPNG_EMEM, input)
                                      : Refuse(CODEC_DECODE_FAILED, "the PNG decoder cannot be set up");
    spng_ihdr header;
    if (int error = spng_get_ihdr(ctx, &header)) return SpngFailure(error, input);
    PngVariant v;
    if (uint32_t code = ChooseVariant(header, &v)) return code;
    static const uint32_t SAMPLES[] = {1, 0, 3, 1, 2, 0, 4};
    info->pageCount = 1;
    info->width = header.width;
    info->height = header.height;
    info->samplesPerPixel = header.color_type < 7 ? SAMPLES[header.color_type] : 0;
    info->bitsPerPixel = info->samplesPerPixel * header.bit_depth;
    info->compression = Q9_COMPRESSION_DEFLATE;
    info->kind = v.kind;
    info->depth = v.depth;
    ImageRecord record{};
    RGBQUAD palette[256];
    if (uint32_t code = ReadPalette(ctx, input, header, v, &record, palette)) return code;
    info->colorCount = header.color_type == SPNG_COLOR_TYPE_INDEXED || v.kind == IMAGE_BW ? record.colorCount : 0;
    if (uint32_t code = ReadTransparency(ctx, input, header, &record)) return code;
    if (record.flags & FLAG_TRANSPARENT) {
        info->hasTransparency = 1;
        const RGBQUAD &c = header.color_type == SPNG_COLOR_TYPE_INDEXED
                               ? palette[record.transparentIndex]
                               : RGBQUAD{record.transparentIndex, record.transparentIndex, record.transparentIndex, 0};
        info->transparentColor = uint32_t(c.rgbBlue) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbRed) << 16;
    }
    spng_phys phys;
    int error = spng_get_phys(ctx, &phys);
    if (error == 0) {
        // Hundredths of a pixel a metre, or only the pixels' shape.
        auto hundredths = [](uint32_t value) { return value > 0xFFFFFFFFu / 100 ? 0xFFFFFFFFu : value * 100; };
        info->xResolution = hundredths(phys.ppu_x);
        info->yResolution = hundredths(phys.ppu_y);
        info->resolutionUnit = phys.unit_specifier == 1 ? Q9_RESOLUTION_METRE : Q9_RESOLUTION_ASPECT;
    } else if (error != SPNG_ECHUNKAVAIL) {
        return SpngFailure(error, input);
    }
    return CODEC_OK;
}

}  // namespace

uint32_t InspectPng(const char *path, HANDLE fileHandle, uint32_t baseOffset, uint32_t, Q9ImageInfo *info) {
    CodecFile file(path, fileHandle);
    if (uint32_t failed = file.StartAt(baseOffset)) return failed;
    uint32_t status = InspectPngFile(file.get(), info);
    if (status == CODEC_OK) info->format = FORMAT_PNG;
    return status;
}

HGLOBAL ReadPng(const char *path, HANDLE fileHandle, uint32_t baseOffset, ImageRecord *staging, RGBQUAD *palette,
                uint32_t *status) {
    CodecFile file(path, fileHandle);
    *status = file.StartAt(baseOffset);
    if (*status != CODEC_OK) return 0;
    HGLOBAL pixels = 0;
    if (ReadPngFile(file.get(), baseOffset, staging, palette, status, &pixels) != CODEC_OK) {
        staging->hBits = 0;
        return 0;
    }
    *status = CODEC_OK;
    codecState.lastReadFormat = FORMAT_PNG;
    return pixels;
}

}  // namespace q9
