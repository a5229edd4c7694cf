// Printing the 2550 x 3300 text page as a 300 dpi Letter page, in one run:
// `q9img print page_g4.tif -o OUT.pdf` against libtiff's tiff2pdf of the same
// Group 4 page (targets: time ratio at most 1.5, PDF size at most 1.1 times
// tiff2pdf's) and against ImageMagick's `convert page.pbm OUT.pdf` (time
// ratio at most 0.5); the 12 MP photo printed with --jpeg 85 against
// ImageMagick's PDF of the same JPEG (time ratio at most 0.5) and img2pdf's
// (reported); and the peak memory of printing a 48 MP photo against the
// image's size plus the command's floor (target at most 1.5 x image + floor).
// All run as commands, each the best of several runs, and the sizes of the
// files they write are reported beside the times.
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

#include "bench_commands.h"
#include "bench_timing.h"

namespace {

using bench::Q9imgCommand;
using bench::Quote;
using bench::Run;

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
    std::printf("  time ratio to tiff2pdf %.2f (target <= 1.5), size ratio %.2f (target <= 1.1)\n", oursTime / tiffTime,
                double(oursSize) / double(tiffSize));
    if (magickTime < 0) {
        std::printf("  ImageMagick convert failed: %s\n", convert.c_str());
    } else {
        std::printf("  convert page.pbm  %7.1f ms  %8ld bytes%s\n", magickTime * 1e3, magickSize, magickNote.c_str());
        std::printf("  time ratio to ImageMagick %.2f (target <= 0.5), size ratio %.2f\n", oursTime / magickTime,
                    double(oursSize) / double(magickSize));
    }

    // The photo, as a JPEG page.
    const std::string jpeg = dir + "/photo.jpg", photoOurs = scratch + "/photo.pdf",
                      photoMagick = scratch + "/photo-magick.pdf", photoImg2pdf = scratch + "/photo-img2pdf.pdf";
    const std::string q9photo = Q9imgCommand() + " print " + Quote(jpeg) + " -o " + Quote(photoOurs) + " --jpeg 85";
    std::string magickPhoto = "MAGICK_CONFIGURE_PATH=" + Quote(scratch) + " convert -limit thread 1 " + Quote(jpeg) +
                              " -quality 85 " + (magickNote.empty() ? "" : "PDFA:") + Quote(photoMagick);
    const std::string img2pdf = "img2pdf -o " + Quote(photoImg2pdf) + " " + Quote(jpeg);
    double photoTime = bench::BestSeconds(5, [&] { return Run(q9photo); });
    double photoMagickTime = bench::BestSeconds(3, [&] { return Run(magickPhoto); });
    double img2pdfTime = bench::BestSeconds(5, [&] { return Run(img2pdf); });
    std::printf("12 MP photo to a PDF page with --jpeg 85, best of several runs\n");
    std::printf("  q9img print --jpeg 85 %7.1f ms  %8ld bytes\n", photoTime * 1e3, bench::FileSize(photoOurs));
    if (photoMagickTime > 0)
        std::printf("  convert photo.jpg     %7.1f ms  %8ld bytes; time ratio %.2f (target <= 0.5)\n",
                    photoMagickTime * 1e3, bench::FileSize(photoMagick), photoTime / photoMagickTime);
    if (img2pdfTime > 0)
        std::printf(
            "  img2pdf photo.jpg     %7.1f ms  %8ld bytes; time ratio %.2f (img2pdf copies the JPEG "
            "as it is)\n",
            img2pdfTime * 1e3, bench::FileSize(photoImg2pdf), photoTime / img2pdfTime);

    // The peak memory of printing a 48 MP photo, losslessly and as JPEG.
    const std::string big = scratch + "/photo48.bmp";
    if (Run("convert " + Quote(dir + "/photo.ppm") + " -resize 8000x6000! BMP3:" + Quote(big))) {
        auto peakKb = [&](const std::string &command) {
            std::string report = scratch + "/peak";
            if (!Run("/usr/bin/time -f %M -o " + Quote(report) + " " + command)) return -1L;
            long kb = -1;
            std::ifstream(report) >> kb;
            return kb;
        };
        long floorKb = peakKb(Q9imgCommand() + " info " + Quote(dir + "/page_g4.tif"));
        long losslessKb = peakKb(Q9imgCommand() + " print " + Quote(big) + " -o " + Quote(scratch + "/big.pdf"));
        long jpegKb =
            peakKb(Q9imgCommand() + " print " + Quote(big) + " -o " + Quote(scratch + "/bigj.pdf") + " --jpeg 85");
        double imageKb = 8000.0 * 6000 * 3 / 1024;
        std::printf("48 MP photo (%.0f MB), peak memory over the command's floor of %.1f MB\n", imageKb / 1024,
                    floorKb / 1024.0);
        std::printf("  lossless  %.0f MB: %.2f x the image (target <= 1.5)\n", losslessKb / 1024.0,
                    (losslessKb - floorKb) / imageKb);
        std::printf("  --jpeg 85 %.0f MB: %.2f x the image (target <= 1.5)\n", jpegKb / 1024.0,
                    (jpegKb - floorKb) / imageKb);
    }
    std::system(("rm -rf " + Quote(scratch)).c_str());
    return 0;
}
