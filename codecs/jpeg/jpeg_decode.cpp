// ReadJPEGFile: a JPEG file decoded by libjpeg-turbo into a movable block of
// rows in the image library's layout.
//
// Three components come out as blue, green, red.  One component comes out as
// grey levels (with the grey ramp as its palette) or, when colour is asked
// for, as indexes into a palette of at most 256 colours chosen by libjpeg's
// own quantizer (two passes with Floyd-Steinberg dithering; one pass for
// CMYK files).  Adobe CMYK and YCCK files are turned into RGB here, since
// libjpeg only hands them out as CMYK.  Rows are sized in full width: a row
// of more than 65535 bytes is fine.
#include <cstdio>
#include <cstring>
#include <new>

#include "codecs/jpeg/jpeg_codec_api.h"
#include "codecs/jpeg/jpeg_stream.h"

namespace merjpg {
namespace {

// libjpeg's working memory (whole-image coefficient and quantizer buffers)
// stays below this; a file that needs more is refused, not allowed to
// exhaust the process.
constexpr long DECODER_MEMORY_LIMIT = 1L << 30;

constexpr int ROWS_PER_CALL = 16;

struct DecodeJob {
    jpeg_decompress_struct decoder;
    ErrorManager errors;
    FileSource source;
    HANDLE file = 0;
    bool decoderCreated = false;
    HeldBlock stream;   // the file buffer
    HeldBlock pixels;   // the result
    HeldBlock cmykRow;  // one CMYK row before it becomes RGB or grey
};

struct Request {
    uint32_t components;  // 1 or 3
    bool colour;          // with one component: reduce to a palette
    RGBQUAD *palette;     // 256 entries, or null
};

struct Delivered {
    uint32_t width = 0, height = 0;
    bool paletteFilled = false;
};

// Adobe writes CMYK inverted (0 is full ink); other writers do not.
inline void CmykToRgb(const JSAMPLE *cmyk, bool inverted, uint8_t *red, uint8_t *green, uint8_t *blue) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
    }
    *red = uint8_t((c * k + 127) / 255);
    *green = uint8_t((m * k + 127) / 255);
    *blue = uint8_t((y * k + 127) / 255);
}

// The same weights libjpeg uses for luminance, exact for greys.
inline uint8_t Luma(unsigned red, unsigned green, unsigned blue) {
    return uint8_t((red * 19595u + green * 38470u + blue * 7471u + 32768u) >> 16);
}

void ConvertCmykRow(const JSAMPLE *cmyk, uint32_t width, bool inverted, uint32_t components, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x, cmyk += 4) {
        uint8_t r, g, b;
        CmykToRgb(cmyk, inverted, &r, &g, &b);
        if (components == 3) {
            out[0] = b;
            out[1] = g;
            out[2] = r;
            out += 3;
        } else {
            *out++ = Luma(r, g, b);
        }
    }
}

// Runs the decode; false when the file cannot be opened, libjpeg gave up or
// a block could not be had.  Whatever the job holds is freed by the caller.
bool Decode(DecodeJob *job, const char *path, const Request &request, Delivered *delivered) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE || file == 0) {
        SetLastMessage("the file cannot be opened");
        return false;
    }
    job->file = file;
    if (!job->stream.Allocate(STREAM_BUFFER_BYTES)) return false;

    jpeg_decompress_struct *decoder = &job->decoder;
    InstallErrorManager(&job->errors);
    decoder->err = &job->errors.base;
    if (setjmp(job->errors.exit)) return false;
    job->decoderCreated = true;  // destroying a zeroed decompressor is harmless
    jpeg_create_decompress(decoder);
    decoder->mem->max_memory_to_use = DECODER_MEMORY_LIMIT;
    InstallFileSource(decoder, &job->source, job->file, static_cast<JOCTET *>(job->stream.data));
    jpeg_read_header(decoder, TRUE);

    const bool cmyk = decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK;
    const bool greySource = decoder->jpeg_color_space == JCS_GRAYSCALE;
    const bool inverted = decoder->saw_Adobe_marker != 0;
    const bool quantize = request.components == 1 && request.colour && !greySource;
    if (cmyk) {
        decoder->out_color_space = JCS_CMYK;
    } else if (request.components == 3) {
        decoder->out_color_space = JCS_EXT_BGR;
    } else {
        decoder->out_color_space = quantize ? JCS_RGB : JCS_GRAYSCALE;
    }
    if (quantize) {
        decoder->quantize_colors = TRUE;
        decoder->desired_number_of_colors = 256;
        decoder->two_pass_quantize = TRUE;  // libjpeg falls back to one pass for CMYK
        decoder->dither_mode = JDITHER_FS;
    }
    // The pixel block is had before any decoding work: a small file that
    // declares a huge image fails here, not after decoding it.
    jpeg_calc_output_dimensions(decoder);
    const uint32_t width = decoder->output_width, height = decoder->output_height;
    const uint64_t rowBytes = (uint64_t(width) * request.components + 3) & ~uint64_t(3);
    if (!job->pixels.Allocate(rowBytes * height + 4)) {
        SetLastMessage("out of memory for the pixels");
        return false;
    }
    // CMYK rows need converting unless they came out as palette indexes.
    const bool convertCmyk = cmyk && !quantize;
    if (convertCmyk && !job->cmykRow.Allocate(uint64_t(width) * 4)) return false;
    jpeg_start_decompress(decoder);
    if (decoder->output_width != width || decoder->output_height != height) return false;

    uint8_t *pixels = static_cast<uint8_t *>(job->pixels.data);
    while (decoder->output_scanline < height) {
        uint32_t y = decoder->output_scanline;
        if (convertCmyk) {
            JSAMPROW row = static_cast<JSAMPROW>(job->cmykRow.data);
            if (jpeg_read_scanlines(decoder, &row, 1) != 1) return false;
            ConvertCmykRow(row, width, inverted, request.components, pixels + y * rowBytes);
        } else {
            JSAMPROW rows[ROWS_PER_CALL];
            uint32_t count = height - y < ROWS_PER_CALL ? height - y : ROWS_PER_CALL;
            for (uint32_t i = 0; i < count; ++i) rows[i] = pixels + (y + i) * rowBytes;
            if (jpeg_read_scanlines(decoder, rows, count) == 0) return false;
        }
    }

    if (request.components == 1 && request.palette) {
        RGBQUAD *palette = request.palette;
        std::memset(palette, 0, 256 * sizeof(RGBQUAD));
        if (quantize) {
            int colors = decoder->actual_number_of_colors;
            for (int i = 0; i < colors && i < 256; ++i) {
                if (cmyk) {
                    JSAMPLE ink[4] = {decoder->colormap[0][i], decoder->colormap[1][i], decoder->colormap[2][i],
                                      decoder->colormap[3][i]};
                    CmykToRgb(ink, inverted, &palette[i].rgbRed, &palette[i].rgbGreen, &palette[i].rgbBlue);
                } else {
                    palette[i].rgbRed = decoder->colormap[0][i];
                    palette[i].rgbGreen = decoder->colormap[1][i];
                    palette[i].rgbBlue = decoder->colormap[2][i];
                }
            }
        } else {
            for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        }
        delivered->paletteFilled = true;
    }
    jpeg_finish_decompress(decoder);
    delivered->width = width;
    delivered->height = height;
    return true;
}

void Release(DecodeJob *job) {
    if (job->decoderCreated) jpeg_destroy_decompress(&job->decoder);
    if (job->file) CloseHandle(job->file);
    job->stream.Free();
    job->cmykRow.Free();
}

inline void StoreLow16(uint32_t *target, uint32_t value) { *target = (*target & 0xFFFF0000u) | (value & 0xFFFFu); }

}  // namespace
}  // namespace merjpg

using namespace merjpg;

// An export beside the two the image library has always called: the words
// for why the last read or write failed.  Copies at most size - 1 bytes and
// a zero; returns the whole length (0: no words).
extern "C" __attribute__((visibility("default"))) uint32_t WINAPI GetJPEGErrorText(char *buffer, uint32_t size) {
    const char *text = LastMessage();
    if (buffer && size > 0) std::snprintf(buffer, size, "%s", text);
    return uint32_t(std::strlen(text));
}

extern "C" __attribute__((visibility("default"))) HGLOBAL WINAPI ReadJPEGFile(const char *path, uint32_t *width,
                                                                              uint32_t *height, uint32_t *components,
                                                                              uint32_t *colorFlag, RGBQUAD *palette,
                                                                              uint32_t *paletteCount) {
    ClearLastMessage();
    if (!path || !width || !height || !components || !colorFlag || !paletteCount) return 0;
    Request request{*components & 0xFFFFu, *colorFlag != 0, nullptr};
    if (request.components != 1 && request.components != 3) return 0;
    if (request.components == 1 && (*paletteCount & 0xFFFFu) >= 256) request.palette = palette;

    HeldBlock jobBlock;
    if (!jobBlock.Allocate(sizeof(DecodeJob))) return 0;
    DecodeJob *job = new (jobBlock.data) DecodeJob();
    Delivered delivered;
    bool decoded = Decode(job, path, request, &delivered);
    Release(job);
    HGLOBAL pixels = decoded ? job->pixels.Release() : 0;
    job->pixels.Free();
    job->~DecodeJob();
    jobBlock.Free();
    if (!pixels) return 0;

    StoreLow16(width, delivered.width);
    StoreLow16(height, delivered.height);
    StoreLow16(components, request.components);
    StoreLow16(paletteCount, delivered.paletteFilled ? 256 : 0);
    return pixels;
}
