// TIFF reading through the library against libtiff on the same files in the
// same run: a 2550 x 3300 text page in Group 4 and in Group 3, and a
// 4000 x 3000 RGB photo with LZW and horizontal prediction, with Deflate and
// the predictor, in 256 x 256 LZW tiles, and with 16-bit samples.
//
//   tiff_read [WORKLOAD_DIR]   (the files below, from make-workloads.sh)
//
// Ours: q9_ReadImageFile, the whole read from opening the file to the finished
// image.  libtiff: TIFFOpen, then every strip (or tile) decoded into one
// image-sized buffer with TIFFReadEncodedStrip (TIFFReadEncodedTile), then
// TIFFClose.  libtiff inflates Deflate data with libdeflate where it has it;
// the Deflate file is also timed with libtiff told to use zlib, as we do.
// Each figure is the best of several runs; the ratios are ours / libtiff's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "bench_timing.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int RUNS = 7;

// libtiff, opened by name so the program needs no link flags of its own.
struct LibTiff : bench::PeerLibrary {
    void *(*open)(const char *, const char *) = nullptr;
    void (*close)(void *) = nullptr;
    uint32_t (*numberOfStrips)(void *) = nullptr;
    long (*stripSize)(void *) = nullptr;
    long (*readEncodedStrip)(void *, uint32_t, void *, long) = nullptr;
    int (*isTiled)(void *) = nullptr;
    uint32_t (*numberOfTiles)(void *) = nullptr;
    long (*tileSize)(void *) = nullptr;
    long (*readEncodedTile)(void *, uint32_t, void *, long) = nullptr;
    int (*setField)(void *, uint32_t, ...) = nullptr;
    void *(*setWarningHandler)(void *) = nullptr;

    bool Load() {
        return Open({"libtiff.so.6", "libtiff.so.5", "libtiff.so"}) && Bind(&open, "TIFFOpen") &&
               Bind(&close, "TIFFClose") && Bind(&numberOfStrips, "TIFFNumberOfStrips") &&
               Bind(&stripSize, "TIFFStripSize") && Bind(&readEncodedStrip, "TIFFReadEncodedStrip") &&
               Bind(&isTiled, "TIFFIsTiled") && Bind(&numberOfTiles, "TIFFNumberOfTiles") &&
               Bind(&tileSize, "TIFFTileSize") && Bind(&readEncodedTile, "TIFFReadEncodedTile") &&
               Bind(&setField, "TIFFSetField") && Bind(&setWarningHandler, "TIFFSetWarningHandler");
    }
};

// libtiff's pseudo-tag for the Deflate decoder it uses, and its value for zlib.
constexpr uint32_t TIFFTAG_DEFLATE_SUBCODEC = 65570;
constexpr int DEFLATE_SUBCODEC_ZLIB = 0;

bool ReadOurs(const std::string &path) {
    ImageHandle image = q9_ReadImageFile(path.c_str());
    if (!image) return false;
    q9_DestroyImage(image);
    return true;
}

bool ReadLibtiff(const LibTiff &tiff, const std::string &path, bool withZlib) {
    void *tif = tiff.open(path.c_str(), "r");
    if (!tif) return false;
    if (withZlib && !tiff.setField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB)) {
        tiff.close(tif);
        return false;
    }
    const bool tiled = tiff.isTiled(tif);
    uint32_t chunks = tiled ? tiff.numberOfTiles(tif) : tiff.numberOfStrips(tif);
    long size = tiled ? tiff.tileSize(tif) : tiff.stripSize(tif);
    std::vector<uint8_t> image(size_t(chunks) * size_t(size));
    bool ok = true;
    for (uint32_t s = 0; s < chunks && ok; ++s) {
        uint8_t *to = image.data() + size_t(s) * size_t(size);
        ok = (tiled ? tiff.readEncodedTile(tif, s, to, size) : tiff.readEncodedStrip(tif, s, to, size)) >= 0;
    }
    tiff.close(tif);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp/wl";
    LibTiff tiff;
    if (!tiff.Load()) {
        std::fprintf(stderr, "libtiff not found\n");
        return 1;
    }
    tiff.setWarningHandler(nullptr);
    q9win_SetMessageBoxEcho(FALSE);
    struct Workload {
        const char *file;
        bool libtiffWithZlib;
        const char *label;
        const char *target;  // the most the ratio may be, or null for a row without one
    } workloads[] = {
        {"page_g4.tif", false, "page_g4.tif", "0.5"},
        {"page_g3.tif", false, "page_g3.tif", "0.5"},
        {"photo_lzwp.tif", false, "photo_lzwp.tif", nullptr},
        {"photo_zipp.tif", false, "photo_zipp.tif", "0.6"},
        {"photo_zipp.tif", true, "photo_zipp.tif (libtiff on zlib)", nullptr},
        {"photo_tiles.tif", false, "photo_tiles.tif", "0.5"},
        {"photo16.tif", false, "photo16.tif", nullptr},
        {"photo_raw.tif", false, "photo_raw.tif (uncompressed)", nullptr},
        {"page_raw.tif", false, "page_raw.tif (uncompressed)", nullptr},
    };
    int status = 0;
    for (const Workload &w : workloads) {
        std::string path = dir + "/" + w.file;
        // Alternating runs, so that both see the same state of the machine.
        double ours = 1e30, peer = 1e30;
        for (int round = 0; round < RUNS && ours >= 0 && peer >= 0; ++round) {
            double a = bench::BestSeconds(1, [&] { return ReadOurs(path); });
            double b = bench::BestSeconds(1, [&] { return ReadLibtiff(tiff, path, w.libtiffWithZlib); });
            ours = a < 0 ? -1 : std::min(ours, a);
            peer = b < 0 ? -1 : std::min(peer, b);
        }
        if (ours < 0 || peer < 0) {
            std::fprintf(stderr, "%s: %s cannot read it\n", path.c_str(), ours < 0 ? "q9img" : "libtiff");
            status = 1;
            continue;
        }
        std::printf("%-34s q9img %8.2f ms   libtiff %8.2f ms   ratio %.2f", w.label, ours * 1e3, peer * 1e3,
                    ours / peer);
        if (w.target) std::printf(" (target <= %s)", w.target);
        std::printf("\n");
    }
    return status;
}
