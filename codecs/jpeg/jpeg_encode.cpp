// WriteJPEGFile: rows in the image library's layout encoded by libjpeg-turbo.
//
// Three components are blue, green, red; one component is an index into the
// palette given.  The colour flag chooses a colour (YCbCr) or a grey file;
// grey comes from libjpeg's luminance weights.  Writer modes: 1 baseline with
// the standard Huffman tables (fastest), 2 baseline with Huffman tables
// optimised for the image (smaller files, the default), 3 progressive.
#include <cstring>
#include <new>

#include "codecs/jpeg/jpeg_codec_api.h"
#include "codecs/jpeg/jpeg_stream.h"

#include <jerror.h>

namespace merjpg {
namespace {

enum WriteResult : int32_t {
    WRITE_OK = JPEG_WRITE_OK,
    WRITE_BAD_ARGUMENT = JPEG_WRITE_BAD_ARGUMENT,
    WRITE_NO_MEMORY = JPEG_WRITE_NO_MEMORY,
    WRITE_CREATE_FAILED = JPEG_WRITE_CREATE_FAILED,
    WRITE_ENCODE_FAILED = JPEG_WRITE_ENCODE_FAILED,
    WRITE_FILE_FAILED = JPEG_WRITE_FILE_FAILED,
};

constexpr int ROWS_PER_CALL = 16;

struct EncodeJob {
    jpeg_compress_struct encoder;
    ErrorManager errors;
    FileDestination destination;
    HANDLE file = 0;
    bool fileIsNew = false;  // this call made the file: only then may a failure remove it
    bool encoderCreated = false;
    HeldBlock stream;  // the file buffer
    HeldBlock row;     // one palette row expanded to colour or grey
};

struct Picture {
    uint32_t width, height, components;
    const uint8_t *pixels;
    uint64_t rowBytes;
    bool colour;
    // One component: what each index becomes (blue, green, red, or a grey level in [0]).
    uint8_t expanded[256][3];
};

inline uint8_t Luma(unsigned red, unsigned green, unsigned blue) {
    return uint8_t((red * 19595u + green * 38470u + blue * 7471u + 32768u) >> 16);
}

int32_t Encode(EncodeJob *job, const char *path, const Picture &picture, uint32_t quality, uint32_t mode) {
    if (!job->stream.Allocate(STREAM_BUFFER_BYTES)) return WRITE_NO_MEMORY;
    const bool expand = picture.components == 1;
    const int inputComponents = expand && !picture.colour ? 1 : 3;
    if (expand && !job->row.Allocate(uint64_t(picture.width) * inputComponents)) return WRITE_NO_MEMORY;
    // Only a file this call makes may be removed when the write fails;
    // whatever stood at the path already (a file, a device) is written over
    // as it stands and never removed.
    job->fileIsNew = GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, job->fileIsNew ? CREATE_NEW : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE || file == 0) return WRITE_CREATE_FAILED;
    job->file = file;

    jpeg_compress_struct *encoder = &job->encoder;
    InstallErrorManager(&job->errors);
    encoder->err = &job->errors.base;
    // A file that takes no more bytes is a full disk, not a fault of the encoder.
    if (setjmp(job->errors.exit))
        return job->errors.base.msg_code == JERR_FILE_WRITE ? WRITE_FILE_FAILED : WRITE_ENCODE_FAILED;
    job->encoderCreated = true;  // destroying a zeroed compressor is harmless
    jpeg_create_compress(encoder);
    InstallFileDestination(encoder, &job->destination, job->file, static_cast<JOCTET *>(job->stream.data));
    encoder->image_width = picture.width;
    encoder->image_height = picture.height;
    encoder->input_components = inputComponents;
    encoder->in_color_space = inputComponents == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(encoder);
    if (!picture.colour) jpeg_set_colorspace(encoder, JCS_GRAYSCALE);
    jpeg_set_quality(encoder, int(quality), TRUE);
    encoder->optimize_coding = mode == 1 ? FALSE : TRUE;
    if (mode == 3) jpeg_simple_progression(encoder);
    jpeg_start_compress(encoder, TRUE);

    while (encoder->next_scanline < picture.height) {
        uint32_t y = encoder->next_scanline;
        if (expand) {
            const uint8_t *source = picture.pixels + y * picture.rowBytes;
            JSAMPROW row = static_cast<JSAMPROW>(job->row.data);
            if (inputComponents == 1) {
                for (uint32_t x = 0; x < picture.width; ++x) row[x] = picture.expanded[source[x]][0];
            } else {
                JSAMPLE *out = row;
                for (uint32_t x = 0; x < picture.width; ++x, out += 3) std::memcpy(out, picture.expanded[source[x]], 3);
            }
            jpeg_write_scanlines(encoder, &row, 1);
        } else {
            JSAMPROW rows[ROWS_PER_CALL];
            uint32_t count = picture.height - y < ROWS_PER_CALL ? picture.height - y : ROWS_PER_CALL;
            for (uint32_t i = 0; i < count; ++i)
                rows[i] = const_cast<JSAMPROW>(picture.pixels + (y + i) * picture.rowBytes);
            jpeg_write_scanlines(encoder, rows, count);
        }
    }
    jpeg_finish_compress(encoder);
    return WRITE_OK;
}

void Release(EncodeJob *job) {
    if (job->encoderCreated) jpeg_destroy_compress(&job->encoder);
    if (job->file) CloseHandle(job->file);
    job->stream.Free();
    job->row.Free();
}

}  // namespace
}  // namespace merjpg

using namespace merjpg;

extern "C" __attribute__((visibility("default"))) int32_t WINAPI
WriteJPEGFile(const char *path, uint32_t width, uint32_t height, uint32_t components, const uint8_t *pixels,
              const RGBQUAD *palette, uint32_t paletteCount, uint32_t colorFlag, uint32_t quality, uint32_t mode) {
    ClearLastMessage();
    components &= 0xFFFFu;
    paletteCount &= 0xFFFFu;
    if (!path || !*path || !pixels) return WRITE_BAD_ARGUMENT;
    if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return WRITE_BAD_ARGUMENT;
    if (components != 1 && components != 3) return WRITE_BAD_ARGUMENT;
    if (components == 1 && (!palette || paletteCount == 0 || paletteCount > 256)) return WRITE_BAD_ARGUMENT;
    if (quality < 1 || quality > 100 || mode < 1 || mode > 3) return WRITE_BAD_ARGUMENT;

    HeldBlock jobBlock;
    constexpr size_t PICTURE_OFFSET = (sizeof(EncodeJob) + 15) & ~size_t(15);
    if (!jobBlock.Allocate(PICTURE_OFFSET + sizeof(Picture))) return WRITE_NO_MEMORY;
    EncodeJob *job = new (jobBlock.data) EncodeJob();
    Picture *picture = new (static_cast<uint8_t *>(jobBlock.data) + PICTURE_OFFSET) Picture();
    picture->width = width;
    picture->height = height;
    picture->components = components;
    picture->pixels = pixels;
    picture->rowBytes = (uint64_t(width) * components + 3) & ~uint64_t(3);
    picture->colour = colorFlag != 0;
    if (components == 1) {
        // Indexes past the palette's end are black.
        for (uint32_t i = 0; i < paletteCount; ++i) {
            const RGBQUAD &entry = palette[i];
            if (picture->colour) {
                picture->expanded[i][0] = entry.rgbBlue;
                picture->expanded[i][1] = entry.rgbGreen;
                picture->expanded[i][2] = entry.rgbRed;
            } else {
                picture->expanded[i][0] = Luma(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            }
        }
    }
    int32_t result = Encode(job, path, *picture, quality, mode);
    const bool madeHere = job->file != 0 && job->fileIsNew;
    Release(job);
    // A file this call made that could not be written whole is of no use to anyone.
    if (result != WRITE_OK && madeHere) DeleteFileA(path);
    job->~EncodeJob();
    jobBlock.Free();
    return result;
}
