// PNG decoding and encoding through the library (libspng behind it) against
// libpng on the same 4000 x 3000 photo in the same run.
//
//   png_codec [WORKLOAD_DIR]   (photo.png from make-workloads.sh)
//
// Decoding: ours is q9_ReadImageFile, from opening the file to the finished
// image; libpng's is png_read_info and png_read_image into rows it is given
// (their block allocated inside the timing, as ours is), then png_read_end.
// Encoding: ours is q9_WriteImageFile "as is" (24-bit) at the library's
// default level; libpng's is png_write_info, png_write_image and
// png_write_end at its own default level and filters, of the same pixels.
// Each figure is the best of several runs; the ratios are ours / libpng's,
// and both file sizes are printed.
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int DECODE_RUNS = 7;
constexpr int ENCODE_RUNS = 3;

struct Picture {
    uint32_t width = 0, height = 0;
    // Red, green, blue, rows top-down; left as the allocator gives it, as a
    // caller of libpng would.
    std::unique_ptr<uint8_t[]> rgb;
};

// libpng's decode of an 8-bit RGB file; false when it fails.
bool LibpngRead(const std::string &path, Picture *picture) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows;
    bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        picture->width = png_get_image_width(png, info);
        picture->height = png_get_image_height(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        picture->rgb.reset(new uint8_t[rowBytes * picture->height]);
        rows.resize(picture->height);
        for (uint32_t y = 0; y < picture->height; ++y) rows[y] = picture->rgb.get() + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        ok = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

bool LibpngWrite(const std::string &path, const Picture &picture) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) rows[y] = picture.rgb.get() + size_t(y) * picture.width * 3;
    bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/wl";
    std::string input = dir + "/photo.png";
    q9win_SetMessageBoxEcho(FALSE);

    double oursRead = bench::BestSeconds(DECODE_RUNS, [&] {
        ImageHandle image = q9_ReadImageFile(input.c_str());
        if (image) q9_DestroyImage(image);
        return image != 0;
    });
    Picture picture;
    // A new block each run, freed in the run, as ours is.
    double peerRead = bench::BestSeconds(DECODE_RUNS, [&] {
        Picture fresh;
        const bool read = LibpngRead(input, &fresh);
        picture = std::move(fresh);
        return read;
    });
    if (oursRead < 0 || peerRead < 0) {
        std::fprintf(stderr, "%s: %s cannot read it (an 8-bit RGB file is expected)\n", input.c_str(),
                     oursRead < 0 ? "q9img" : "libpng");
        return 1;
    }

    ImageHandle image = q9_ReadImageFile(input.c_str());
    if (!image) return 1;
    std::string scratch = "/tmp/q9bench-png-" + std::to_string(long(getpid()));
    std::string oursOut = scratch + "-q9img.png", peerOut = scratch + "-libpng.png";
    double oursWrite = bench::BestSeconds(
        ENCODE_RUNS,
        [&] { return q9_WriteImageFile(image, oursOut.c_str(), Q9_FILE_TYPE(FORMAT_PNG, DEPTH_ASIS)) == 0; },
        [&] { std::remove(oursOut.c_str()); });
    double peerWrite = bench::BestSeconds(
        ENCODE_RUNS, [&] { return LibpngWrite(peerOut, picture); }, [&] { std::remove(peerOut.c_str()); });
    q9_DestroyImage(image);
    if (oursWrite < 0 || peerWrite < 0) {
        std::fprintf(stderr, "%s cannot write the image\n", oursWrite < 0 ? "q9img" : "libpng");
        return 1;
    }
    const int32_t level = q9_SetPNGOptions(0);
    std::printf("decode %ux%u   q9img %8.2f ms   libpng %8.2f ms   ratio %.2f   (input %ld bytes)\n", picture.width,
                picture.height, oursRead * 1e3, peerRead * 1e3, oursRead / peerRead, bench::FileSize(input));
    std::printf("encode %ux%u   q9img (level %d) %8.2f ms   libpng (default) %8.2f ms   ratio %.2f\n", picture.width,
                picture.height, level, oursWrite * 1e3, peerWrite * 1e3, oursWrite / peerWrite);
    std::printf("encoded size   q9img %ld bytes   libpng %ld bytes   ratio %.2f\n", bench::FileSize(oursOut),
                bench::FileSize(peerOut), double(bench::FileSize(oursOut)) / double(bench::FileSize(peerOut)));
    std::remove(oursOut.c_str());
    std::remove(peerOut.c_str());
    return 0;
}
