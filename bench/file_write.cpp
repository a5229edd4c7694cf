// Writing the standard photo as an uncompressed 24-bit BMP and the standard
// page as an uncompressed bilevel TIFF, against the physical limit: one
// write of the same bytes from memory into a new file, in the same run.
//
//   file_write WORKLOAD_DIR   (photo.bmp and page_raw.tif from bench/make-workloads.sh)
//
// Four figures per file, each the best of several runs with the kinds
// alternating:
// - through a handle: q9_WriteEmbeddedImageFile into an open file, the
//   writer and the buffered file layer alone;
// - one write: open, one write() of the file's bytes, close;
// - through the path: q9_WriteImageFile over an existing file, which writes
//   a new file beside it, syncs it and renames it into place;
// - one write, synced and renamed: the same file handling around one write().
// The ratios are handle / one write (target: at most 1.5 for the photo, 1.3
// for the page) and path / one write synced and renamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int RUNS = 15;

std::vector<char> Contents(const std::string &path) {
    std::vector<char> bytes;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    char piece[1 << 16];
    ssize_t got;
    while ((got = read(fd, piece, sizeof piece)) > 0) bytes.insert(bytes.end(), piece, piece + got);
    close(fd);
    return bytes;
}

bool WriteOnce(const std::string &path, const std::vector<char> &bytes, bool syncAndRename) {
    const std::string target = syncAndRename ? path + ".new" : path;
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (syncAndRename) ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (syncAndRename) ok = rename(target.c_str(), path.c_str()) == 0 && ok;
    return ok;
}

bool ThroughHandle(ImageHandle image, const std::string &path, uint32_t fileType) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = q9_WriteEmbeddedImageFile(image, nullptr, file, 0, fileType, nullptr) == 0;
    return CloseHandle(file) && ok;
}

int Measure(const char *title, const std::string &source, const std::string &dir, uint32_t fileType,
            const char *target) {
    ImageHandle image = q9_ReadImageFile(source.c_str());
    if (!image) {
        std::fprintf(stderr, "file_write: cannot read %s (error %u)\n", source.c_str(), q9_GetErrorInfo());
        return 1;
    }
    // Each kind writes a file of its own, and the two pairs are measured
    // apart: the synced writes' disk traffic must not fall on the others.
    const std::string byHandle = dir + "/handle", once = dir + "/once", byPath = dir + "/path",
                      onceSynced = dir + "/synced";
    if (q9_WriteImageFile(image, byPath.c_str(), fileType) != 0) {
        std::fprintf(stderr, "file_write: cannot write %s\n", byPath.c_str());
        q9_DestroyImage(image);
        return 1;
    }
    const std::vector<char> bytes = Contents(byPath);
    double handleSeconds = 1e30, onceSeconds = 1e30, pathSeconds = 1e30, syncedSeconds = 1e30;
    bool ok = true;
    auto best = [&](double *seconds, auto run) {
        double t = bench::BestSeconds(1, run);
        ok = ok && t >= 0;
        *seconds = std::min(*seconds, t);
    };
    // Small files need more runs for a steady best.
    const int runs = bytes.size() < (8u << 20) ? 8 * RUNS : RUNS;
    for (int run = 0; run < runs && ok; ++run) {
        best(&handleSeconds, [&] { return ThroughHandle(image, byHandle, fileType); });
        best(&onceSeconds, [&] { return WriteOnce(once, bytes, false); });
    }
    for (int run = 0; run < runs && ok; ++run) {
        best(&pathSeconds, [&] { return q9_WriteImageFile(image, byPath.c_str(), fileType) == 0; });
        best(&syncedSeconds, [&] { return WriteOnce(onceSynced, bytes, true); });
    }
    ok = ok && Contents(byHandle) == bytes && Contents(byPath) == bytes;
    q9_DestroyImage(image);
    for (const std::string &file : {byHandle, once, byPath, onceSynced}) unlink(file.c_str());
    if (!ok) {
        std::fprintf(stderr, "file_write: a write failed, or wrote other bytes\n");
        return 1;
    }
    std::printf("%s, %zu bytes, best of %d\n", title, bytes.size(), runs);
    std::printf("  through a handle:               %8.2f ms\n", handleSeconds * 1e3);
    std::printf("  one write:                      %8.2f ms\n", onceSeconds * 1e3);
    std::printf("  through the path:               %8.2f ms\n", pathSeconds * 1e3);
    std::printf("  one write, synced and renamed:  %8.2f ms\n", syncedSeconds * 1e3);
    std::printf("  ratio handle / one write: %.2f (target <= %s)\n", handleSeconds / onceSeconds, target);
    std::printf("  ratio path / one write synced and renamed: %.2f\n", pathSeconds / syncedSeconds);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string workloads = argc > 1 ? argv[1] : "/tmp/q9img-workloads";
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/file_write_bench_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return 1;
    const std::string dir = name.data();
    int status = Measure("4000x3000 photo as an uncompressed 24-bit BMP", workloads + "/photo.bmp", dir,
                         (FORMAT_BMP << 8) | DEPTH_RGB24, "1.5");
    if (status == 0)
        status = Measure("2550x3300 page as an uncompressed bilevel TIFF", workloads + "/page_raw.tif", dir,
                         (FORMAT_TIF << 8) | DEPTH_BW, "1.3");
    rmdir(dir.c_str());
    return status;
}
