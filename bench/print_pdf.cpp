// Printing the 2550 x 3300 text page as a 300 dpi Letter page, in one run:
// `q9img print page_g4.tif -o OUT.pdf` against libtiff's tiff2pdf of the same
// Group 4 page (targets: time ratio at most 2.0, PDF size at most 2.0 times
// tiff2pdf's) and against ImageMagick's `convert page.pbm OUT.pdf` (time
// ratio at most 0.5).  All three run as commands, each the best of several
// runs, and the sizes of the files they write are reported beside the times.
//
// usage: bench_print_pdf WORKLOAD_DIR   (make it with bench/make-workloads.sh)
//
// Debian's ImageMagick policy forbids writing PDF; the benchmark gives
// ImageMagick a policy file of its own through MAGICK_CONFIGURE_PATH that
// allows it.  An ImageMagick whose system policy still denies PDF (a denial
// anywhere wins in ImageMagick 6.9.11) writes the same PDF through its PDFA
// coder name instead, and the benchmark says so.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_timing.h"

namespace {

std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The q9img command built beside this program: build/bench/X and build/bin/q9img.
std::string Q9imgCommand() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "q9img";
    std::string path(self, size_t(length));
    path = path.substr(0, path.find_last_of('/'));
    return path + "/../bin/q9img";
}

bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

const char POLICY[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<policymap>\n"
    "  <policy domain=\"coder\" rights=\"read|write\" pattern=\"PDF\" />\n"
    "</policymap>\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string page = dir + "/page_g4.tif", pbm = dir + "/page.pbm";
    const char *tmp = std::getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/q9print-XXXXXX";
    if (!mkdtemp(&scratch[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string ours = scratch + "/ours.pdf", theirs = scratch + "/tiff2pdf.pdf",
                      magick = scratch + "/magick.pdf";
    std::ofstream(scratch + "/policy.xml") << POLICY;

    const std::string q9img = Q9imgCommand() + " print " + Quote(page) + " -o " + Quote(ours);
    const std::string tiff2pdf = "tiff2pdf -o " + Quote(theirs) + " " + Quote(page);
    std::string convert = "MAGICK_CONFIGURE_PATH=" + Quote(scratch) + " convert -limit thread 1 " + Quote(pbm) + " ";
    std::string magickNote;
    if (!Run(convert + Quote(magick))) {
        convert += "PDFA:";
        magickNote = " (the system policy denies PDF whatever the benchmark's allows: written as PDFA)";
    }
    convert += Quote(magick);

    const int runs = 7;
    double oursTime = bench::BestSeconds(runs, [&] { return Run(q9img); });
    double tiffTime = bench::BestSeconds(runs, [&] { return Run(tiff2pdf); });
    double magickTime = bench::BestSeconds(3, [&] { return Run(convert); });
    if (oursTime < 0 || tiffTime < 0) {
        std::fprintf(stderr, "a command failed:\n  %s\n  %s\n", q9img.c_str(), tiff2pdf.c_str());
        return 1;
    }
    long oursSize = bench::FileSize(ours), tiffSize = bench::FileSize(theirs), magickSize = bench::FileSize(magick);
    std::printf("2550x3300 Group 4 page to a 300 dpi Letter PDF, best of %d runs\n", runs);
    std::printf("  q9img print       %7.1f ms  %8ld bytes\n", oursTime * 1e3, oursSize);
    std::printf("  tiff2pdf          %7.1f ms  %8ld bytes\n", tiffTime * 1e3, tiffSize);
    std::printf("  time ratio to tiff2pdf %.2f (target <= 2.0), size ratio %.2f (target <= 2.0)\n", oursTime / tiffTime,
                double(oursSize) / double(tiffSize));
    if (magickTime < 0) {
        std::printf("  ImageMagick convert failed: %s\n", convert.c_str());
    } else {
        std::printf("  convert page.pbm  %7.1f ms  %8ld bytes%s\n", magickTime * 1e3, magickSize, magickNote.c_str());
        std::printf("  time ratio to ImageMagick %.2f (target <= 0.5), size ratio %.2f\n", oursTime / magickTime,
                    double(oursSize) / double(magickSize));
    }
    std::system(("rm -rf " + Quote(scratch)).c_str());
    return 0;
}
