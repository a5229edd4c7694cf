// CCITT encoding through the TIFF writer against libtiff on the same page in
// the same run: the 2550 x 3300 text page written as a Group 4 TIFF and as a
// Group 3 (one-dimensional, fill bits before each end-of-line) TIFF.
//
//   ccitt_encode [WORKLOAD_DIR]   (page.pbm from make-workloads.sh)
//
// Ours: q9_WriteImageFile, the whole write from opening the file to closing
// it.  libtiff: TIFFOpen, the tags, the page as one strip with
// TIFFWriteEncodedStrip, TIFFClose.  Both get the same rows (1 black, white
// is zero, least significant bit first).  Each figure is the best of several
// runs; the ratios are ours / libtiff's.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

#include "bench_timing.h"
#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int RUNS = 9;

// libtiff, opened by name so the program needs no link flags of its own.
struct LibTiff : bench::PeerLibrary {
    void *(*open)(const char *, const char *) = nullptr;
    void (*close)(void *) = nullptr;
    int (*setField)(void *, uint32_t, ...) = nullptr;
    long (*writeEncodedStrip)(void *, uint32_t, void *, long) = nullptr;

    bool Load() {
        return Open({"libtiff.so.6", "libtiff.so.5", "libtiff.so"}) && Bind(&open, "TIFFOpen") &&
               Bind(&close, "TIFFClose") && Bind(&setField, "TIFFSetField") &&
               Bind(&writeEncodedStrip, "TIFFWriteEncodedStrip");
    }
};

// Tag numbers and values of TIFF 6.0.
constexpr uint32_t TAG_WIDTH = 256, TAG_LENGTH = 257, TAG_BITS = 258, TAG_COMPRESSION = 259, TAG_PHOTOMETRIC = 262,
                   TAG_FILL_ORDER = 266, TAG_SAMPLES = 277, TAG_ROWS_PER_STRIP = 278, TAG_GROUP3_OPTIONS = 292;

struct Page {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;  // (width + 7) / 8 bytes a row, 1 black
};

bool ReadPbm(const std::string &path, Page *page) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char magic[3] = {};
    bool ok = std::fscanf(f, "%2s %u %u", magic, &page->width, &page->height) == 3 && std::string(magic) == "P4";
    if (ok) {
        std::fgetc(f);
        page->rows.resize(size_t((page->width + 7) / 8) * page->height);
        ok = std::fread(page->rows.data(), 1, page->rows.size(), f) == page->rows.size();
    }
    std::fclose(f);
    return ok;
}

// The page as a bilevel image whose palette entry 0 is white, as the encoder takes it.
ImageHandle ToImage(const Page &page) {
    ImageHandle image = q9::AllocateImage(page.width, page.height, IMAGE_BW);
    if (!image) return 0;
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    record->palette[0] = RGBQUAD{255, 255, 255, 0};
    record->palette[1] = RGBQUAD{0, 0, 0, 0};
    record->colorCount = 2;
    record->paletteState = q9::PALETTE_OWN;
    const size_t bytes = (page.width + 7) / 8;
    for (uint32_t y = 0; y < page.height; ++y)
        std::memcpy(pixels.get() + size_t(y) * record->rowBytes, page.rows.data() + y * bytes, bytes);
    return image;
}

bool WriteOurs(ImageHandle image, const std::string &path, uint32_t depth) {
    std::remove(path.c_str());  // the writer does not truncate
    return q9_WriteImageFile(image, path.c_str(), (FORMAT_TIF << 8) | depth) == 0;
}

bool WriteLibTiff(const LibTiff &tiff, const Page &page, std::vector<uint8_t> &scratch, const std::string &path,
                  bool group4) {
    void *t = tiff.open(path.c_str(), "w");
    if (!t) return false;
    tiff.setField(t, TAG_WIDTH, page.width);
    tiff.setField(t, TAG_LENGTH, page.height);
    tiff.setField(t, TAG_BITS, 1);
    tiff.setField(t, TAG_SAMPLES, 1);
    tiff.setField(t, TAG_COMPRESSION, group4 ? 4 : 3);
    tiff.setField(t, TAG_PHOTOMETRIC, 0);
    tiff.setField(t, TAG_FILL_ORDER, 2);
    tiff.setField(t, TAG_ROWS_PER_STRIP, page.height);
    if (!group4) tiff.setField(t, TAG_GROUP3_OPTIONS, 4);
    // libtiff may code the strip in place; it gets a fresh copy each time.
    std::memcpy(scratch.data(), page.rows.data(), page.rows.size());
    bool ok = tiff.writeEncodedStrip(t, 0, scratch.data(), long(scratch.size())) >= 0;
    tiff.close(t);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    Page page;
    if (!ReadPbm(dir + "/page.pbm", &page)) {
        std::fprintf(stderr, "ccitt_encode: no %s/page.pbm (make it with make-workloads.sh)\n", dir.c_str());
        return 1;
    }
    LibTiff tiff;
    if (!tiff.Load()) {
        std::fprintf(stderr, "ccitt_encode: libtiff not found\n");
        return 1;
    }
    ImageHandle image = ToImage(page);
    if (!image) return 1;
    std::vector<uint8_t> scratch(page.rows.size());
    const std::string oursPath = "/tmp/ccitt_encode_ours.tif", theirsPath = "/tmp/ccitt_encode_libtiff.tif";

    std::printf("CCITT encoding of a %u x %u page into a TIFF file, best of %d runs\n", page.width, page.height, RUNS);
    int status = 0;
    for (bool group4 : {true, false}) {
        const uint32_t depth = group4 ? DEPTH_BW_G4 : DEPTH_BW_G3;
        double ours = bench::BestSeconds(RUNS, [&] { return WriteOurs(image, oursPath, depth); });
        long oursBytes = bench::FileSize(oursPath);
        double theirs = bench::BestSeconds(RUNS, [&] { return WriteLibTiff(tiff, page, scratch, theirsPath, group4); });
        long theirsBytes = bench::FileSize(theirsPath);
        if (ours < 0 || theirs < 0) {
            std::fprintf(stderr, "ccitt_encode: a write failed\n");
            status = 1;
            continue;
        }
        if (std::getenv("CCITT_ENCODE_KEEP")) {
            std::rename(oursPath.c_str(), (oursPath + (group4 ? ".g4" : ".g3")).c_str());
            std::rename(theirsPath.c_str(), (theirsPath + (group4 ? ".g4" : ".g3")).c_str());
        }
        std::printf("%-8s ours %8.3f ms %8ld bytes   libtiff %8.3f ms %8ld bytes   ratio %.2f\n",
                    group4 ? "Group 4" : "Group 3", ours * 1e3, oursBytes, theirs * 1e3, theirsBytes, ours / theirs);
    }
    q9_DestroyImage(image);
    std::remove(oursPath.c_str());
    std::remove(theirsPath.c_str());
    return status;
}
