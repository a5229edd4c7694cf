// Editing kernels against ImageMagick on the standard workloads, in one run:
// scaling a 4000 x 3000 photo to 1000 x 750 (box filter), reducing the grey
// photo to black and white by Floyd-Steinberg diffusion, and turning the
// 2550 x 3300 text page a quarter turn.
//
// usage: bench_edit_ops WORKLOAD_DIR   (make it with bench/make-workloads.sh)
//
// ImageMagick runs as a command, so its time includes reading and writing
// the files; that cost is measured on its own (the same input to an output
// of the same size and format by a trivial operation: a crop, a threshold,
// a plain copy) and the ratio is printed both against the whole command and
// against the command less that cost.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/image_record.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "q9img.h"

using Clock = std::chrono::steady_clock;

namespace {

// A PNM file (P4, P5 or P6) as an image of the matching kind.
ImageHandle LoadPnm(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t width = 0, height = 0, maxValue = 1;
    in >> magic >> width >> height;
    if (magic != "P4") in >> maxValue;
    in.get();
    uint32_t kind = magic == "P6" ? IMAGE_RGB : magic == "P5" ? IMAGE_GRAY : IMAGE_BW;
    ImageHandle image = q9::AllocateImage(width, height, kind);
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    std::vector<char> row(kind == IMAGE_RGB ? width * 3 : kind == IMAGE_GRAY ? width : (width + 7) / 8);
    for (uint32_t y = 0; y < height; ++y) {
        in.read(row.data(), std::streamsize(row.size()));
        uint8_t *out = pixels.get() + size_t(y) * record->rowBytes;
        if (kind == IMAGE_RGB) {
            for (uint32_t x = 0; x < width; ++x) {
                out[3 * x] = uint8_t(row[3 * x + 2]);
                out[3 * x + 1] = uint8_t(row[3 * x + 1]);
                out[3 * x + 2] = uint8_t(row[3 * x]);
            }
        } else if (kind == IMAGE_BW) {
            for (size_t i = 0; i < row.size(); ++i) out[i] = uint8_t(~row[i]);  // PBM 1 is black; our 1 is white
        } else {
            std::memcpy(out, row.data(), row.size());
        }
    }
    if (kind == IMAGE_GRAY) q9::FillGrayRamp(record->palette, 256);
    if (kind == IMAGE_BW) {
        record->palette[0] = RGBQUAD{0, 0, 0, 0};
        record->palette[1] = RGBQUAD{255, 255, 255, 0};
    }
    record->paletteState = kind == IMAGE_RGB ? 0 : 5;
    return image;
}

void Compare(const char *name, double ours, const std::string &peer, const std::string &peerBaseline,
             const char *target = "") {
    double whole = bench::BestSeconds(3, [&] {
        if (std::system(peer.c_str()) != 0) std::fprintf(stderr, "peer command failed: %s\n", peer.c_str());
    });
    double baseline = bench::BestSeconds(3, [&] { (void)std::system(peerBaseline.c_str()); });
    std::printf("%-34s ours %8.1f ms   ImageMagick %8.1f ms (its file i/o %6.1f ms)   ratio %.3f", name, ours * 1e3,
                whole * 1e3, baseline * 1e3, ours / whole);
    // When the operation costs ImageMagick less than the noise in its file
    // i/o, the difference says nothing.
    if (whole - baseline > 0.05 * whole)
        std::printf(" (%.3f against its work alone)%s\n", ours / (whole - baseline), target);
    else
        std::printf(" (its work is lost in the noise of its file i/o)\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::string out = "/tmp/q9bench-edit-out";
    ImageHandle photo = LoadPnm(dir + "/photo.ppm"), grey = LoadPnm(dir + "/photo.pgm"),
                page = LoadPnm(dir + "/page.pbm");
    if (!photo || !grey || !page) {
        std::fprintf(stderr, "workloads missing in %s\n", dir.c_str());
        return 1;
    }
    // ImageMagick limited to one thread, like us.
    const std::string magick = "convert -limit thread 1 ";

    double scale = bench::BestSeconds(5, [&] { q9_DestroyImage(q9_ScaleImage(photo, nullptr, 1000, 750)); });
    Compare("scale 4000x3000 to 1000x750", scale,
            magick + dir + "/photo.ppm -filter box -resize 1000x750 " + out + ".ppm",
            magick + dir + "/photo.ppm -crop 1000x750+0+0 +repage " + out + ".ppm", " (target <= 0.3)");

    double bw = bench::BestSeconds(5, [&] { q9_DestroyImage(q9_ConvertToBW(grey, 3)); });
    Compare("black and white 4000x3000 grey", bw,
            magick + dir + "/photo.pgm -dither FloydSteinberg -monochrome " + out + ".pbm",
            magick + dir + "/photo.pgm -threshold 50% " + out + ".pbm");

    double rotate = bench::BestSeconds(5, [&] { q9_DestroyImage(q9_Rotate(page, nullptr)); });
    Compare("rotate 2550x3300 bilevel page", rotate, magick + dir + "/page.pbm -rotate 90 " + out + ".pbm",
            magick + dir + "/page.pbm " + out + ".pbm");

    q9_DestroyImage(photo);
    q9_DestroyImage(grey);
    q9_DestroyImage(page);
    std::remove((out + ".ppm").c_str());
    std::remove((out + ".pbm").c_str());
    std::remove((out + ".pgm").c_str());
    return 0;
}
