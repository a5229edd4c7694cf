// Reading a bottom-up 24-bit 8000 x 6000 BMP file into an image, against the
// physical limit of an uncompressed reader: one read() of the same file into
// a fresh buffer, in the same run.
//
//   bmp_read [DIR]   (the file is made there, seeded, when missing; default a temporary directory)
//
// Each figure is the best of several runs, the two alternating, with the
// file in the page cache.  Two rows: with the allocator's huge-page advice
// (the default) against a fresh buffer advised the same way, and with the
// advice turned off (q9win_SetHugePageAdvice) against a plain malloc'd
// buffer.  The ratios are ours / the limit (target: at most 1.1).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_images.h"
#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr uint32_t WIDTH = 8000;
constexpr uint32_t HEIGHT = 6000;
constexpr int RUNS = 7;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The workload: the photo-like picture as a bottom-up 24-bit BMP.
bool MakeWorkload(const std::string &path) {
    ImageHandle image = bench::MakePhoto(WIDTH, HEIGHT);
    if (!image) return false;
    uint32_t result = q9_WriteImageFile(image, path.c_str(), (FORMAT_BMP << 8) | DEPTH_RGB24);
    q9_DestroyImage(image);
    return result == 0;
}

// The limit: the whole file into a fresh buffer by one read(), the buffer
// advised to use huge pages when hugePages is set.
double ReadInto(const std::string &path, size_t size, bool hugePages, uint64_t *checksum) {
    auto start = std::chrono::steady_clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const size_t HUGE_PAGE = size_t(2) << 20;
    const size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    char *buffer = static_cast<char *>(hugePages ? std::aligned_alloc(HUGE_PAGE, rounded) : std::malloc(size));
    if (hugePages) madvise(buffer, rounded, MADV_HUGEPAGE);
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, buffer + done, size - done);
        if (got <= 0) break;
        done += size_t(got);
    }
    close(fd);
    double seconds = Seconds(start);
    *checksum += uint8_t(buffer[size / 2]) + uint8_t(buffer[size - 1]);
    std::free(buffer);
    return done == size ? seconds : -1;
}

double OurRead(const std::string &path, uint64_t *checksum) {
    auto start = std::chrono::steady_clock::now();
    ImageHandle image = q9_ReadImageFile(path.c_str());
    double seconds = Seconds(start);
    if (!image) return -1;
    {
        q9::LockedBlock<q9::ImageRecord> record(image);
        q9::LockedBlock<uint8_t> pixels(record->hBits);
        *checksum += pixels.get()[uint64_t(record->rowBytes) * (HEIGHT / 2)] + pixels.get()[3 * (WIDTH - 1)];
    }
    q9_DestroyImage(image);
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir;
    char temporary[] = "/tmp/bmp_read_bench_XXXXXX";
    const bool madeDir = argc < 2;
    if (madeDir) {
        if (!mkdtemp(temporary)) return 1;
        dir = temporary;
    } else {
        dir = argv[1];
    }
    const std::string path = dir + "/rgb24_8000x6000.bmp";
    struct stat info;
    if (stat(path.c_str(), &info) != 0 && !MakeWorkload(path)) {
        std::fprintf(stderr, "bmp_read: cannot make %s\n", path.c_str());
        return 1;
    }
    if (stat(path.c_str(), &info) != 0) return 1;
    const size_t size = size_t(info.st_size);

    uint64_t checksum = 0;
    ReadInto(path, size, false, &checksum);  // into the page cache
    std::printf("bottom-up 24-bit %ux%u BMP, %zu bytes, best of %d\n", WIDTH, HEIGHT, size, RUNS);
    for (bool hugePages : {true, false}) {
        q9win_SetHugePageAdvice(hugePages ? TRUE : FALSE);
        double ours = 1e9, limit = 1e9;
        for (int run = 0; run < RUNS; ++run) {
            double a = OurRead(path, &checksum);
            double b = ReadInto(path, size, hugePages, &checksum);
            if (a < 0 || b < 0) {
                std::fprintf(stderr, "bmp_read: a read failed\n");
                return 1;
            }
            ours = std::min(ours, a);
            limit = std::min(limit, b);
        }
        std::printf(
            "huge-page advice %-3s  q9_ReadImageFile %7.1f ms   one read() %7.1f ms   ratio %.2f (target <= 1.1)\n",
            hugePages ? "on" : "off", ours * 1e3, limit * 1e3, ours / limit);
    }
    q9win_SetHugePageAdvice(TRUE);
    std::printf("[checksum %llu]\n", static_cast<unsigned long long>(checksum));
    if (madeDir) {
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    return 0;
}
