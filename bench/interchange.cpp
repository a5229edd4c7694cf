// Palettes and DIB interchange against their peers, in one run:
//
//   - q9_CreateMultiImagePalette over the four 2000 x 1500 quarters of the
//     photo, every pixel sampled, beside ImageMagick making one 256-colour
//     palette for the four (`convert q1 q2 q3 q4 +append -colors 256`); the
//     PSNR of the four quarters mapped (nearest colour, no dithering) to each
//     palette says how good each palette is;
//   - q9_ReplaceImagePalette of the 4000 x 3000 256-colour photo beside
//     `convert photo256.gif +dither -remap PALETTE`;
//   - q9_ConvertImageToDIB and q9_CopyImageToDIB of the 4000 x 3000 photo
//     beside one memcpy of its pixels into a block that exists already, the
//     physical limit.
//
// ImageMagick runs as a command, so its time includes reading and writing
// files; that cost is measured on its own (the same files converted to the
// same output with no operation) and the ratio is printed both against the
// whole command and against the command less that cost.
//
// usage: bench_interchange WORKLOAD_DIR   (make it with bench/make-workloads.sh)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_timing.h"
#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"

namespace {

using bench::ReadPpm;
using bench::Rgb;
using bench::ToImage;

bool WritePpm(const std::string &path, const Rgb &image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char *>(image.pixels.data()), std::streamsize(image.pixels.size()));
    return bool(out);
}

Rgb Quarter(const Rgb &photo, uint32_t index) {
    Rgb part;
    part.width = photo.width / 2;
    part.height = photo.height / 2;
    const uint32_t left = (index % 2) * part.width, top = (index / 2) * part.height;
    part.pixels.resize(size_t(part.width) * part.height * 3);
    for (uint32_t y = 0; y < part.height; ++y)
        std::memcpy(&part.pixels[size_t(y) * part.width * 3], &photo.pixels[(size_t(top + y) * photo.width + left) * 3],
                    size_t(part.width) * 3);
    return part;
}

using Palette = std::vector<uint32_t>;  // 0xRRGGBB

// The distinct colours of an image: the palette a quantized image holds.
Palette ColoursOf(const Rgb &image) {
    std::vector<bool> seen(1u << 24);
    Palette colors;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        uint32_t c = uint32_t(image.pixels[i]) << 16 | uint32_t(image.pixels[i + 1]) << 8 | image.pixels[i + 2];
        if (!seen[c]) seen[c] = true, colors.push_back(c);
    }
    return colors;
}

// Squared error of the images mapped to their nearest colours (squared
// distance), summed; each distinct colour's error is worked out once.
double MappedSquaredError(const std::vector<Rgb> &images, const Palette &palette, size_t *samples) {
    std::vector<int32_t> nearest(1u << 24, -1);
    double sum = 0;
    for (const Rgb &image : images) {
        for (size_t i = 0; i < image.pixels.size(); i += 3) {
            const int r = image.pixels[i], g = image.pixels[i + 1], b = image.pixels[i + 2];
            const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
            int32_t &error = nearest[key];
            if (error < 0) {
                int smallest = 1 << 30;
                for (uint32_t colour : palette) {
                    int dr = r - int(colour >> 16), dg = g - int((colour >> 8) & 255), db = b - int(colour & 255);
                    smallest = std::min(smallest, dr * dr + dg * dg + db * db);
                }
                error = smallest;
            }
            sum += error;
        }
        *samples += image.pixels.size();
    }
    return sum;
}

double Psnr(double squaredError, size_t samples) {
    double mse = squaredError / double(samples);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool Run(const std::string &command) {
    if (std::system(command.c_str()) == 0) return true;
    std::fprintf(stderr, "peer command failed: %s\n", command.c_str());
    return false;
}

std::string Q(const std::string &path) { return "'" + path + "'"; }

void PrintRatio(const char *what, double ours, double theirs, double fileCost, double target) {
    std::printf("ratio %-28s %.4f (target <= %.2f)", what, ours / theirs, target);
    if (theirs > fileCost) std::printf("; against the command less its file i/o %.4f", ours / (theirs - fileCost));
    std::printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Rgb photo = ReadPpm(dir + "/photo.ppm");
    ImageHandle mapped = q9_ReadImageFile((dir + "/photo256.gif").c_str());
    if (photo.width == 0 || !mapped) {
        std::fprintf(stderr, "cannot read %s/photo.ppm and photo256.gif (make them with make-workloads.sh)\n",
                     dir.c_str());
        return 1;
    }

    // ---- one palette for four images -------------------------------------------
    std::vector<Rgb> quarters;
    std::vector<ImageHandle> images;
    std::string quarterFiles;
    for (uint32_t i = 0; i < 4; ++i) {
        quarters.push_back(Quarter(photo, i));
        images.push_back(ToImage(quarters.back()));
        const std::string path = dir + "/interchange_q" + std::to_string(i) + ".ppm";
        WritePpm(path, quarters.back());
        quarterFiles += " " + Q(path);
    }
    HPALETTE palette = 0;
    const double oursPalette = bench::BestSeconds(3, [&] {
        if (palette) DeleteObject(palette);
        palette = q9_CreateMultiImagePalette(images.data(), 4, 4);
        return palette != 0;
    });
    if (oursPalette < 0) {
        std::fprintf(stderr, "q9_CreateMultiImagePalette failed\n");
        return 1;
    }
    PALETTEENTRY entries[256];
    GetPaletteEntries(palette, 0, 256, entries);
    Palette ourColours;
    for (const PALETTEENTRY &e : entries)
        ourColours.push_back(uint32_t(e.peRed) << 16 | uint32_t(e.peGreen) << 8 | e.peBlue);

    const std::string peerOut = dir + "/interchange_peer.ppm", copyOut = dir + "/interchange_copy.ppm";
    const double theirsPalette =
        bench::BestSeconds(3, [&] { return Run("convert" + quarterFiles + " +append -colors 256 PPM:" + Q(peerOut)); });
    const double appendCost =
        bench::BestSeconds(3, [&] { return Run("convert" + quarterFiles + " +append PPM:" + Q(copyOut)); });
    const Palette theirColours = ColoursOf(ReadPpm(peerOut));
    size_t samples = 0, theirSamples = 0;
    const double ourError = MappedSquaredError(quarters, ourColours, &samples);
    const double theirError = MappedSquaredError(quarters, theirColours, &theirSamples);
    const double ourPsnr = Psnr(ourError, samples), theirPsnr = Psnr(theirError, theirSamples);

    std::printf("four images                    %u x %u each\n", quarters[0].width, quarters[0].height);
    std::printf("q9_CreateMultiImagePalette     %.3f s   PSNR of the four mapped to it %.2f dB\n", oursPalette,
                ourPsnr);
    std::printf(
        "convert +append -colors 256    %.3f s   PSNR of the four mapped to it %.2f dB (%zu colours)"
        "  (+append alone %.3f s)\n",
        theirsPalette, theirPsnr, theirColours.size(), appendCost);
    PrintRatio("multi-image palette", oursPalette, theirsPalette, appendCost, 0.2);

    // ---- replacing a 256-colour image's palette ------------------------------------
    // The palette just made, as ImageMagick's remap image.
    Rgb swatch;
    swatch.width = 16, swatch.height = 16;
    for (const PALETTEENTRY &e : entries) swatch.pixels.insert(swatch.pixels.end(), {e.peRed, e.peGreen, e.peBlue});
    const std::string swatchPath = dir + "/interchange_swatch.ppm";
    WritePpm(swatchPath, swatch);
    ImageHandle work = 0;
    const double oursReplace = bench::BestSeconds(
        5, [&] { return q9_ReplaceImagePalette(work, palette, 0) == 0; },
        [&] {
            if (work) q9_DestroyImage(work);
            work = q9_CopyImage(mapped);
        });
    const std::string gif = Q(dir + "/photo256.gif");
    const double theirsReplace = bench::BestSeconds(
        3, [&] { return Run("convert " + gif + " +dither -remap " + Q(swatchPath) + " PPM:" + Q(peerOut)); });
    const double gifCost = bench::BestSeconds(3, [&] { return Run("convert " + gif + " PPM:" + Q(copyOut)); });
    std::printf("\nq9_ReplaceImagePalette         %.4f s  (4000 x 3000, 256 colours)\n", oursReplace);
    std::printf("convert +dither -remap         %.3f s  (reading and writing alone %.3f s)\n", theirsReplace, gifCost);
    PrintRatio("palette replacement", oursReplace, theirsReplace, gifCost, 0.05);

    // ---- DIB interchange --------------------------------------------------------------
    ImageHandle photoImage = ToImage(photo);
    size_t pixelBytes = 0;
    {
        q9::LockedBlock<q9::ImageRecord> record(photoImage);
        pixelBytes = size_t(record->rowBytes) * record->height;
    }
    std::vector<uint8_t> source(pixelBytes, 1), target(pixelBytes, 2);
    const double copyPixels = bench::BestSeconds(7, [&] { std::memcpy(target.data(), source.data(), pixelBytes); });
    HGLOBAL dib = 0;
    ImageHandle toConvert = 0;
    const double convert = bench::BestSeconds(
        7, [&] { return (dib = q9_ConvertImageToDIB(toConvert, nullptr)) != 0; },
        [&] {
            if (dib) GlobalFree(dib);
            dib = 0;
            toConvert = q9_CopyImage(photoImage);
        });
    if (dib) GlobalFree(dib);
    dib = 0;
    const double copy = bench::BestSeconds(7, [&] {
        if (dib) GlobalFree(dib);
        return (dib = q9_CopyImageToDIB(photoImage, nullptr)) != 0;
    });
    if (dib) GlobalFree(dib);
    std::printf("\nmemcpy of the photo's pixels   %.4f s  (%zu bytes, into a block that exists)\n", copyPixels,
                pixelBytes);
    std::printf("q9_ConvertImageToDIB           %.4f s\n", convert);
    std::printf("q9_CopyImageToDIB              %.4f s\n", copy);
    std::printf("ratio %-28s %.3f (target <= 2.5)\n", "convert / memcpy", convert / copyPixels);
    std::printf("ratio %-28s %.3f (target <= 2.0)\n", "copy / memcpy", copy / copyPixels);

    for (const std::string &path : {peerOut, copyOut, swatchPath}) std::remove(path.c_str());
    for (uint32_t i = 0; i < 4; ++i) std::remove((dir + "/interchange_q" + std::to_string(i) + ".ppm").c_str());
    for (ImageHandle image : images) q9_DestroyImage(image);
    q9_DestroyImage(photoImage);
    q9_DestroyImage(work);
    q9_DestroyImage(mapped);
    DeleteObject(palette);
    return 0;
}
