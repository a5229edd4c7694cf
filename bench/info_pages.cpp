// `q9img info` as a whole process against ImageMagick's identify, on the
// 12-megapixel JPEG photo and on a three-page Group 4 TIFF (the text page
// three times); and reading page 3 of that TIFF against reading page 1.
//
// usage: info_pages WORKLOAD_DIR   (make it with bench/make-workloads.sh)
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_commands.h"
#include "bench_timing.h"
#include "q9img.h"

using bench::Q9imgCommand;
using bench::Quote;
using bench::Run;

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string photo = dir + "/photo.jpg", page = dir + "/page_g4.tif";
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/q9info-XXXXXX";
    if (!mkdtemp(&scratch[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string pages = scratch + "/pages3_g4.tif";
    if (!Run("tiffcp " + Quote(page) + " " + Quote(page) + " " + Quote(page) + " " + Quote(pages))) {
        std::fprintf(stderr, "tiffcp could not make the three-page file from %s\n", page.c_str());
        return 1;
    }

    const int runs = 15;
    std::printf("whole processes, best of %d runs\n", runs);
    for (const std::string &file : {photo, pages}) {
        const std::string ours = Q9imgCommand() + " info " + Quote(file), theirs = "identify " + Quote(file);
        double oursTime = bench::BestSeconds(runs, [&] { return Run(ours); });
        double theirTime = bench::BestSeconds(runs, [&] { return Run(theirs); });
        if (oursTime < 0 || theirTime < 0) {
            std::fprintf(stderr, "a command failed:\n  %s\n  %s\n", ours.c_str(), theirs.c_str());
            return 1;
        }
        std::printf("  %-40s q9img info %6.1f ms, identify %6.1f ms, ratio %.2f (target <= 1.0)\n",
                    file.substr(file.find_last_of('/') + 1).c_str(), oursTime * 1e3, theirTime * 1e3,
                    oursTime / theirTime);
    }

    // Reading a page in the library: the walk to page 3 against page 1.
    auto readPage = [&](uint32_t index) {
        ImageHandle image = q9_ReadImageFilePage(pages.c_str(), index);
        if (!image) return false;
        q9_DestroyImage(image);
        return true;
    };
    double first = bench::BestSeconds(runs, [&] { return readPage(0); });
    double third = bench::BestSeconds(runs, [&] { return readPage(2); });
    if (first < 0 || third < 0) {
        std::fprintf(stderr, "%s: a page could not be read\n", pages.c_str());
        return 1;
    }
    std::printf("2550x3300 Group 4 pages, best of %d reads\n", runs);
    std::printf("  page 1 %6.2f ms, page 3 %6.2f ms, ratio %.2f (target <= 1.1)\n", first * 1e3, third * 1e3,
                third / first);
    std::system(("rm -rf " + Quote(scratch)).c_str());
    return 0;
}
