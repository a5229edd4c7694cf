// RGB to 256 colours with error diffusion against ImageMagick, in one run:
// the octree quantizer with Floyd-Steinberg-like mapping (q9_RGBToCMap256,
// method 3) on the 4000 x 3000 photo, beside
// `convert photo.ppm -dither FloydSteinberg -colors 256` writing raw PPM,
// ImageMagick limited to one thread like us.
// Prints both times, their ratio (also against the command less the cost of
// a plain PPM copy, its file reading and writing), and the PSNR of each result
// against the source.
//
// usage: bench_quantize WORKLOAD_DIR   (make it with bench/make-workloads.sh)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_timing.h"
#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"

using Clock = std::chrono::steady_clock;

namespace {

using bench::ReadPpm;
using bench::Rgb;
using bench::ToImage;

// Expands a palette image to packed red-green-blue samples, so that Psnr and CountColours can
// treat it like a photo read from a PPM. The record must be locked first, because the handle of
// its pixel block is read from it; both locks last until the function returns.
Rgb FromMapped(ImageHandle image) {
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    Rgb rgb;
    rgb.width = record->width;
    rgb.height = record->height;
    rgb.pixels.resize(size_t(rgb.width) * rgb.height * 3);
    for (uint32_t y = 0; y < rgb.height; ++y) {
        // Source rows are rowBytes apart, which can exceed the width, while output rows are
        // exactly three times the width with no padding.
        const uint8_t *in = pixels.get() + size_t(y) * record->rowBytes;
        uint8_t *out = &rgb.pixels[size_t(y) * rgb.width * 3];
        for (uint32_t x = 0; x < rgb.width; ++x) {
            const RGBQUAD &entry = record->palette[in[x]];
            out[3 * x] = entry.rgbRed;
            out[3 * x + 1] = entry.rgbGreen;
            out[3 * x + 2] = entry.rgbBlue;
        }
    }
    return rgb;
}

// Works on single samples, not whole pixels: a mean squared error of 65.025 gives 10 * log10(65025
// / 65.025) = 30 dB. Images of different sizes, or empty ones, give -1, and identical ones give 99
// instead of a division by zero.
double Psnr(const Rgb &a, const Rgb &b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    double mse = sum / double(a.pixels.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Keeps one flag for each possible 24-bit colour, so the time grows with the pixels and not with
// the colours found. Red 1, green 2, blue 3 sets flag 0x010203.
size_t CountColours(const Rgb &image) {
    std::vector<bool> seen(1u << 24);
    size_t count = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        uint32_t c = uint32_t(image.pixels[i]) << 16 | uint32_t(image.pixels[i + 1]) << 8 | image.pixels[i + 2];
        if (!seen[c]) seen[c] = true, ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Workload work;
    if (int status = bench::ReadWorkload(argc, argv, &work)) return status;
    ImageHandle image = ToImage(work.source);

    ImageHandle mapped = 0;
    double ours = bench::BestSeconds(3, [&] {
        if (mapped) q9_DestroyImage(mapped);
        mapped = q9_RGBToCMap256(image, 3);
    });
    if (!mapped) {
        std::fprintf(stderr, "q9_RGBToCMap256 failed\n");
        return 1;
    }
    Rgb oursRgb = FromMapped(mapped);

    std::string peerOut = work.dir + "/quantize_peer.ppm", copyOut = work.dir + "/quantize_copy.ppm";
    std::string peer =
        "convert -limit thread 1 '" + work.photo + "' -dither FloydSteinberg -colors 256 PPM:'" + peerOut + "'";
    std::string copy = "convert -limit thread 1 '" + work.photo + "' PPM:'" + copyOut + "'";
    auto run = [](const std::string &command) {
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "peer command failed: %s\n", command.c_str());
    };
    double theirs = bench::BestSeconds(3, [&] { run(peer); });
    double copyCost = bench::BestSeconds(3, [&] { run(copy); });
    Rgb theirsRgb = ReadPpm(peerOut);

    std::printf("image                 %u x %u\n", work.source.width, work.source.height);
    std::printf("q9_RGBToCMap256(, 3)  %.3f s  %zu colours  PSNR %.2f dB\n", ours, CountColours(oursRgb),
                Psnr(work.source, oursRgb));
    std::printf("convert -colors 256   %.3f s  %zu colours  PSNR %.2f dB  (plain PPM copy %.3f s)\n", theirs,
                CountColours(theirsRgb), Psnr(work.source, theirsRgb), copyCost);
    std::printf("ratio ours/peer       %.3f (target <= 0.09)\n", ours / theirs);
    if (theirs > copyCost) std::printf("ratio ours/(peer - copy) %.3f\n", ours / (theirs - copyCost));
    std::remove(peerOut.c_str());
    std::remove(copyOut.c_str());
    q9_DestroyImage(mapped);
    q9_DestroyImage(image);
    return 0;
}
