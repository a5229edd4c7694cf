// TIFF reading through the library against libtiff on the same files in the
// same run: a 2550 x 3300 text page in Group 4 and in Group 3, and a
// 4000 x 3000 RGB photo with LZW and horizontal prediction.
//
//   tiff_read [WORKLOAD_DIR]   (page_g4.tif, page_g3.tif, photo_lzwp.tif from make-workloads.sh)
//
// Ours: q9_ReadImageFile, the whole read from opening the file to the finished
// image.  libtiff: TIFFOpen, then every strip decoded into one image-sized
// buffer with TIFFReadEncodedStrip, then TIFFClose.  Each figure is the best
// of several runs; the ratios are ours / libtiff's.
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
    void *(*setWarningHandler)(void *) = nullptr;

    bool Load() {
        return Open({"libtiff.so.6", "libtiff.so.5", "libtiff.so"}) && Bind(&open, "TIFFOpen") &&
               Bind(&close, "TIFFClose") && Bind(&numberOfStrips, "TIFFNumberOfStrips") && Bind(&stripSize, "TIFFStripSize") && Bind(&readEncodedStrip, "TIFFReadEncodedStrip") &&
               Bind(&setWarningHandler, "TIFFSetWarningHandler");
    }
};

bool ReadOurs(const std::string &path) {
    ImageHandle image = q9_ReadImageFile(path.c_str());
    if (!image) return false;
    q9_DestroyImage(image);
    return true;
}

bool ReadLibtiff(const LibTiff &tiff, const std::string &path) {
    void *tif = tiff.open(path.c_str(), "r");
    if (!tif) return false;
    uint32_t strips = tiff.numberOfStrips(tif);
    long size = tiff.stripSize(tif);
    std::vector<uint8_t> image(size_t(strips) * size_t(size));
    bool ok = true;
    for (uint32_t s = 0; s < strips && ok; ++s)
        ok = tiff.readEncodedStrip(tif, s, image.data() + size_t(s) * size_t(size), size) >= 0;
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
    const char *files[] = {"page_g4.tif", "page_g3.tif", "photo_lzwp.tif"};
    int status = 0;
    for (const char *name : files) {
        std::string path = dir + "/" + name;
        double ours = bench::BestSeconds(RUNS, [&] { return ReadOurs(path); });
        double peer = bench::BestSeconds(RUNS, [&] { return ReadLibtiff(tiff, path); });
        if (ours < 0 || peer < 0) {
            std::fprintf(stderr, "%s: %s cannot read it\n", path.c_str(), ours < 0 ? "q9img" : "libtiff");
            status = 1;
            continue;
        }
        std::printf("%-16s q9img %8.2f ms   libtiff %8.2f ms   ratio %.2f\n", name, ours * 1e3, peer * 1e3,
                    ours / peer);
    }
    return status;
}
