// Drawing the 4000 x 3000 photo on 24-, 8- and 4-bit screens, in one run:
//   - 24 bits: q9_DisplayImage into a window against copying the same pixel
//     rows three times with memcpy, as the path does (band, bitmap, window);
//   - 8 bits, share mode 3 with error diffusion: against ImageMagick
//     remapping the photo to the same 256 colours with Floyd-Steinberg
//     (`convert photo.ppm -dither FloydSteinberg -remap palette.ppm`);
//   - 4 bits: against ImageMagick remapping to the 16 standard colours the
//     same way.
// Prints the times, their ratios (also against ImageMagick less the cost of
// a plain PPM copy, its file reading and writing) and each picture's PSNR
// against the photo.
//
// Then the peak memory of drawing a 12 MP and a 48 MP true-colour image on
// each screen depth, each in a process of its own (this program again, with
// --peak), against the floor: the image and the window it is drawn into.
// The peak is the process's high-water mark less what it held just before
// the image was made (target: at most the floor + 64 MB).
//
// usage: render WORKLOAD_DIR   (make it with bench/make-workloads.sh)
//        render --peak BITS WIDTH HEIGHT
#include <sys/resource.h>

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
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "exports/lifecycle.h"
#include "q9img.h"

namespace {

using bench::ReadPpm;
using bench::Rgb;
using bench::ToImage;

bool WritePpm(const std::string &path, const std::vector<RGBQUAD> &colors) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << colors.size() << " 1\n255\n";
    for (const RGBQUAD &c : colors) out.put(char(c.rgbRed)).put(char(c.rgbGreen)).put(char(c.rgbBlue));
    return bool(out);
}

double Psnr(const Rgb &a, const std::vector<uint8_t> &b) {
    if (a.pixels.size() != b.size() || b.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        double d = double(a.pixels[i]) - double(b[i]);
        sum += d * d;
    }
    double mse = sum / double(b.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The library started again on a screen of this depth, the system palette fresh.
void StartOn(const char *bits) {
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
    setenv("Q9_DISPLAY_BITS", bits, 1);
    q9win_ResetScreen();
    q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
}

struct Drawing {
    double seconds = -1;
    double psnr = -1;
};

// Draws the image into a window of its size on the current screen, best of runs.
Drawing Draw(ImageHandle image, const Rgb &source, int runs) {
    Drawing result;
    HWND window = q9win_CreateWindow(int(source.width), int(source.height));
    HDC dc = GetDC(window);
    if (!dc) return result;
    result.seconds = bench::BestSeconds(runs, [&] { return q9_DisplayImage(image, nullptr, dc, 0, 0) == 0; });
    std::vector<uint8_t> seen(source.pixels.size());
    if (q9win_ReadWindowPixels(window, seen.data(), seen.size())) result.psnr = Psnr(source, seen);
    ReleaseDC(window, dc);
    DestroyWindow(window);
    return result;
}

struct Peer {
    double seconds = -1;
    double psnr = -1;
};

Peer Remap(const std::string &photo, const std::string &palette, const std::string &out, const Rgb &source) {
    std::string command = "convert '" + photo + "' -dither FloydSteinberg -remap '" + palette + "' PPM:'" + out + "'";
    Peer peer;
    peer.seconds = bench::BestSeconds(3, [&] { return std::system(command.c_str()) == 0; });
    Rgb result = ReadPpm(out);
    peer.psnr = Psnr(source, result.pixels);
    std::remove(out.c_str());
    return peer;
}

long PeakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's side of a peak-memory row: draws once and prints
// "peak floor" in kilobytes.
int MeasurePeak(const char *bits, uint32_t width, uint32_t height) {
    StartOn(bits);
    if (std::string(bits) == "8") {
        q9_SetPaletteShareMode(3);
        q9_Set256ColorDisplayMethod(3);
    }
    const long before = PeakKilobytes();
    ImageHandle image = bench::MakePhoto(width, height);
    if (!image) return 1;
    HWND window = q9win_CreateWindow(int(width), int(height));
    HDC dc = GetDC(window);
    if (!dc || q9_DisplayImage(image, nullptr, dc, 0, 0) != 0) return 1;
    const long peak = PeakKilobytes() - before;
    // The floor: the image's pixels and the window's, which the drawing fills.
    const uint64_t imageBytes = uint64_t((width * 3 + 3) & ~3u) * height;
    const int surfaceBits = std::atoi(bits);
    const uint64_t windowBytes = (uint64_t(width) * surfaceBits + 15) / 16 * 2 * height;
    std::printf("%ld %llu\n", peak, (unsigned long long)((imageBytes + windowBytes) >> 10));
    ReleaseDC(window, dc);
    DestroyWindow(window);
    q9_DestroyImage(image);
    return 0;
}

// Runs this program again with --peak and prints its row.
void PeakRow(const char *self, const char *bits, uint32_t width, uint32_t height) {
    std::string command =
        "'" + std::string(self) + "' --peak " + bits + " " + std::to_string(width) + " " + std::to_string(height);
    FILE *child = popen(command.c_str(), "r");
    long peak = -1, floor = -1;
    if (child) {
        if (std::fscanf(child, "%ld %ld", &peak, &floor) != 2) peak = -1;
        pclose(child);
    }
    if (peak < 0) {
        std::printf("peak %2s-bit screen %5.1f MP: the drawing failed\n", bits, width * double(height) / 1e6);
        return;
    }
    std::printf(
        "peak %2s-bit screen %5.1f MP: %7.1f MB, floor (image + window) %7.1f MB, over the floor %6.1f MB "
        "(target <= 64)\n",
        bits, width * double(height) / 1e6, peak / 1024.0, floor / 1024.0, (peak - floor) / 1024.0);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && std::string(argv[1]) == "--peak")
        return MeasurePeak(argv[2], uint32_t(std::atoi(argv[3])), uint32_t(std::atoi(argv[4])));
    bench::Workload work;
    if (int status = bench::ReadWorkload(argc, argv, &work)) return status;
    const Rgb &source = work.source;
    ImageHandle image = ToImage(source);
    const size_t rowBytes = size_t(source.width) * 3;
    const size_t bytes = rowBytes * source.height;

    // 24 bits, against three copies of every row into buffers already in memory.
    StartOn("24");
    Drawing trueColour = Draw(image, source, 10);
    std::vector<uint8_t> band(bytes, 1), bitmap(bytes, 1), window(bytes, 1);
    double copies = -1;
    {
        q9::LockedBlock<q9::ImageRecord> record(image);
        q9::LockedBlock<uint8_t> pixels(record->hBits);
        const uint32_t stride = record->rowBytes;
        copies = bench::BestSeconds(10, [&] {
            for (uint32_t y = 0; y < source.height; ++y)
                std::memcpy(&band[(source.height - 1 - y) * rowBytes], pixels.get() + size_t(y) * stride, rowBytes);
            for (uint32_t y = 0; y < source.height; ++y)
                std::memcpy(&bitmap[size_t(y) * rowBytes], &band[(source.height - 1 - y) * rowBytes], rowBytes);
            for (uint32_t y = 0; y < source.height; ++y)
                std::memcpy(&window[size_t(y) * rowBytes], &bitmap[size_t(y) * rowBytes], rowBytes);
        });
    }

    // 8 bits, share mode 3, diffused; 4 bits.
    RGBQUAD defaults[256] = {};
    q9::FillDefaultPalette(defaults);
    RGBQUAD standard[16];
    q9::FillStandard16Palette(standard);
    std::string palette256 = work.dir + "/render_palette256.ppm", palette16 = work.dir + "/render_palette16.ppm";
    std::string peerOut = work.dir + "/render_peer.ppm", copyOut = work.dir + "/render_copy.ppm";
    WritePpm(palette256, std::vector<RGBQUAD>(defaults, defaults + 256));
    WritePpm(palette16, std::vector<RGBQUAD>(standard, standard + 16));

    StartOn("8");
    q9_SetPaletteShareMode(3);
    q9_Set256ColorDisplayMethod(3);
    Drawing eight = Draw(image, source, 3);
    q9_SetPaletteShareMode(1);
    q9_Set256ColorDisplayMethod(5);
    StartOn("4");
    Drawing four = Draw(image, source, 3);
    StartOn("24");

    Peer peer256 = Remap(work.photo, palette256, peerOut, source);
    Peer peer16 = Remap(work.photo, palette16, peerOut, source);
    std::string copy = "convert '" + work.photo + "' PPM:'" + copyOut + "'";
    double copyCost = bench::BestSeconds(3, [&] { return std::system(copy.c_str()) == 0; });
    std::remove(copyOut.c_str());
    std::remove(palette256.c_str());
    std::remove(palette16.c_str());

    std::printf("image                              %u x %u\n", source.width, source.height);
    std::printf("24-bit screen: drawing            %.4f s  PSNR %.2f dB\n", trueColour.seconds, trueColour.psnr);
    std::printf("               three row memcpys  %.4f s\n", copies);
    std::printf("               ratio              %.3f (target <= 1.3)\n", trueColour.seconds / copies);
    std::printf("8-bit screen, share mode 3, diffused: drawing %.3f s  PSNR %.2f dB\n", eight.seconds, eight.psnr);
    std::printf("               convert -remap 256 %.3f s  PSNR %.2f dB\n", peer256.seconds, peer256.psnr);
    std::printf("               ratio              %.3f", eight.seconds / peer256.seconds);
    if (peer256.seconds > copyCost)
        std::printf("; against the remap less a plain copy %.3f (target <= 0.18)",
                    eight.seconds / (peer256.seconds - copyCost));
    std::printf("\n4-bit screen: drawing             %.3f s  PSNR %.2f dB\n", four.seconds, four.psnr);
    std::printf("               convert -remap 16  %.3f s  PSNR %.2f dB\n", peer16.seconds, peer16.psnr);
    std::printf("               ratio              %.3f (target <= 0.2)", four.seconds / peer16.seconds);
    if (peer16.seconds > copyCost)
        std::printf("; against the remap less a plain copy %.3f", four.seconds / (peer16.seconds - copyCost));
    std::printf("\n(convert's plain PPM copy of the photo takes %.3f s)\n", copyCost);
    q9_DestroyImage(image);

    for (const char *bits : {"4", "8", "24"}) {
        PeakRow(argv[0], bits, 4000, 3000);
        PeakRow(argv[0], bits, 8000, 6000);
    }
    return 0;
}
