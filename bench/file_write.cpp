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
// The ratios are handle / one write (target: at most 1.5) and path / one
// write synced and renamed.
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

int Measure(const char *title, const std::string &source, const std::string &dir, uint32_t fileType) {
    ImageHandle image = q9_ReadImageFile(source.c_str());
    if (!image) {
        std::fprintf(stderr, "file_write: cannot read %s (error %u)\n", source.c_str(), q9_GetErrorInfo());
        return 1;
    }
    const std::string ours = dir + "/ours", peer = dir + "/peer";
    if (q9_WriteImageFile(image, ours.c_str(), fileType) != 0) {
        std::fprintf(stderr, "file_write: cannot write %s\n", ours.c_str());
        q9_DestroyImage(image);
        return 1;
    }
    const std::vector<char> bytes = Contents(ours);
    double handle = 1e30, once = 1e30, path = 1e30, onceSynced = 1e30;
    bool ok = true;
    for (int run = 0; run < RUNS && ok; ++run) {
        double t;
        ok = (t = bench::BestSeconds(1, [&] { return ThroughHandle(image, ours, fileType); })) >= 0;
        handle = std::min(handle, t);
        ok = ok && (t = bench::BestSeconds(1, [&] { return WriteOnce(peer, bytes, false); })) >= 0;
        once = std::min(once, t);
        ok = ok && (t = bench::BestSeconds(1, [&] { return q9_WriteImageFile(image, ours.c_str(), fileType) == 0; })) >= 0;
        path = std::min(path, t);
        ok = ok && (t = bench::BestSeconds(1, [&] { return WriteOnce(peer, bytes, true); })) >= 0;
        onceSynced = std::min(onceSynced, t);
    }
    q9_DestroyImage(image);
    unlink(ours.c_str());
    unlink(peer.c_str());
    if (!ok || Contents(source).empty()) {
        std::fprintf(stderr, "file_write: a write failed\n");
        return 1;
    }
    std::printf("%s, %zu bytes, best of %d\n", title, bytes.size(), RUNS);
    std::printf("  through a handle:               %8.1f ms\n", handle * 1e3);
    std::printf("  one write:                      %8.1f ms\n", once * 1e3);
    std::printf("  through the path:               %8.1f ms\n", path * 1e3);
    std::printf("  one write, synced and renamed:  %8.1f ms\n", onceSynced * 1e3);
    std::printf("  ratio handle / one write: %.2f (target <= 1.5)\n", handle / once);
    std::printf("  ratio path / one write synced and renamed: %.2f\n", path / onceSynced);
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
                         (FORMAT_BMP << 8) | DEPTH_RGB24);
    if (status == 0)
        status = Measure("2550x3300 page as an uncompressed bilevel TIFF", workloads + "/page_raw.tif", dir,
                         (FORMAT_TIF << 8) | DEPTH_BW);
    rmdir(dir.c_str());
    return status;
}
