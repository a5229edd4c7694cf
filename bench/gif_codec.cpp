// GIF decoding and encoding through the library against giflib on the same
// 4000 x 3000 256-colour image in the same run.
//
//   gif_codec [WORKLOAD_DIR]   (photo256.gif from make-workloads.sh)
//
// Decoding: ours is q9_ReadImageFile, from opening the file to the finished
// image; giflib's is DGifOpenFileName, DGifSlurp and DGifCloseFile.
// Encoding: ours is q9_WriteImageFile at the 256-colour depth of the image we
// read; giflib's is EGifOpenFileName and EGifSpew (which closes the file) of
// the same pixels and colour table, the raster prepared outside the timing.
// Each figure is the best of several runs; the ratios are ours / giflib's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_timing.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int RUNS = 7;

// giflib, opened by name so the program needs no link flags of its own; the
// header gives only the record layouts.
struct GifLib : bench::PeerLibrary {
    GifFileType *(*openRead)(const char *, int *) = nullptr;
    int (*slurp)(GifFileType *) = nullptr;
    int (*closeRead)(GifFileType *, int *) = nullptr;
    GifFileType *(*openWrite)(const char *, bool, int *) = nullptr;
    int (*spew)(GifFileType *) = nullptr;
    ColorMapObject *(*makeMap)(int, const GifColorType *) = nullptr;
    SavedImage *(*makeSavedImage)(GifFileType *, const SavedImage *) = nullptr;

    bool Load() {
        return Open({"libgif.so.7", "libgif.so"}) && Bind(&openRead, "DGifOpenFileName") && Bind(&slurp, "DGifSlurp") &&
               Bind(&closeRead, "DGifCloseFile") && Bind(&openWrite, "EGifOpenFileName") && Bind(&spew, "EGifSpew") &&
               Bind(&makeMap, "GifMakeMapObject") && Bind(&makeSavedImage, "GifMakeSavedImage");
    }
};

// The best time of `run`, with `prepare` run untimed before each run.
template <typename P, typename F>
double Best(P prepare, F run) {
    return bench::BestSeconds(RUNS, run, prepare);
}

// The first image of a file as giflib reads it: what giflib's encoder is given.
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<GifColorType> colors;
};

bool PictureOf(const GifLib &gif, const std::string &path, Picture *picture) {
    int error = 0;
    GifFileType *file = gif.openRead(path.c_str(), &error);
    if (!file) return false;
    bool ok = gif.slurp(file) == GIF_OK && file->ImageCount >= 1;
    if (ok) {
        const SavedImage &image = file->SavedImages[0];
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
        ok = map != nullptr && image.ImageDesc.Interlace == false;
        if (ok) {
            picture->width = uint32_t(image.ImageDesc.Width);
            picture->height = uint32_t(image.ImageDesc.Height);
            picture->pixels.assign(image.RasterBits, image.RasterBits + size_t(picture->width) * picture->height);
            picture->colors.assign(256, GifColorType{0, 0, 0});
            std::copy(map->Colors, map->Colors + std::min(map->ColorCount, 256), picture->colors.begin());
        }
    }
    gif.closeRead(file, &error);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/wl";
    std::string input = dir + "/photo256.gif";
    GifLib gif;
    if (!gif.Load()) {
        std::fprintf(stderr, "giflib not found\n");
        return 1;
    }
    q9win_SetMessageBoxEcho(FALSE);

    double oursRead = Best([] {},
                           [&] {
                               ImageHandle image = q9_ReadImageFile(input.c_str());
                               if (image) q9_DestroyImage(image);
                               return image != 0;
                           });
    double peerRead = Best([] {},
                           [&] {
                               int error = 0;
                               GifFileType *file = gif.openRead(input.c_str(), &error);
                               if (!file) return false;
                               bool ok = gif.slurp(file) == GIF_OK && file->ImageCount >= 1;
                               gif.closeRead(file, &error);
                               return ok;
                           });
    if (oursRead < 0 || peerRead < 0) {
        std::fprintf(stderr, "%s: %s cannot read it\n", input.c_str(), oursRead < 0 ? "q9img" : "giflib");
        return 1;
    }

    ImageHandle image = q9_ReadImageFile(input.c_str());
    Picture picture;
    if (!image || !PictureOf(gif, input, &picture)) {
        std::fprintf(stderr, "%s: cannot read it\n", input.c_str());
        return 1;
    }
    std::string scratch = "/tmp/q9bench-gif-" + std::to_string(long(getpid()));
    std::string oursOut = scratch + "-q9img.gif", peerOut = scratch + "-giflib.gif";
    double oursWrite =
        Best([&] { std::remove(oursOut.c_str()); },
             [&] { return q9_WriteImageFile(image, oursOut.c_str(), (FORMAT_GIF << 8) | DEPTH_CMAP256) == 0; });
    GifByteType *raster = nullptr;
    double peerWrite = Best(
        [&] {
            std::remove(peerOut.c_str());
            raster = static_cast<GifByteType *>(std::malloc(picture.pixels.size()));
            std::memcpy(raster, picture.pixels.data(), picture.pixels.size());
        },
        [&] {
            int error = 0;
            GifFileType *file = gif.openWrite(peerOut.c_str(), false, &error);
            if (!file) return false;
            file->SWidth = int(picture.width);
            file->SHeight = int(picture.height);
            file->SColorResolution = 8;
            file->SBackGroundColor = 0;
            file->SColorMap = gif.makeMap(256, picture.colors.data());
            SavedImage *saved = gif.makeSavedImage(file, nullptr);
            saved->ImageDesc.Left = saved->ImageDesc.Top = 0;
            saved->ImageDesc.Width = int(picture.width);
            saved->ImageDesc.Height = int(picture.height);
            saved->ImageDesc.Interlace = false;
            saved->ImageDesc.ColorMap = nullptr;
            saved->RasterBits = raster;  // freed with the file
            raster = nullptr;
            return gif.spew(file) == GIF_OK;
        });
    q9_DestroyImage(image);
    if (oursWrite < 0 || peerWrite < 0) {
        std::fprintf(stderr, "%s cannot write the image\n", oursWrite < 0 ? "q9img" : "giflib");
        return 1;
    }
    std::printf("decode %ux%u   q9img %8.2f ms   giflib %8.2f ms   ratio %.2f (target <= 0.35)   (input %ld bytes)\n",
                picture.width, picture.height, oursRead * 1e3, peerRead * 1e3, oursRead / peerRead,
                bench::FileSize(input));
    std::printf(
        "encode %ux%u   q9img %8.2f ms   giflib %8.2f ms   ratio %.2f (target <= 0.35)   (q9img %ld bytes, giflib %ld "
        "bytes)\n",
        picture.width, picture.height, oursWrite * 1e3, peerWrite * 1e3, oursWrite / peerWrite,
        bench::FileSize(oursOut), bench::FileSize(peerOut));
    std::remove(oursOut.c_str());
    std::remove(peerOut.c_str());
    return 0;
}
