// The desktop clipboard against xclip, in one run: the 4000 x 3000 photo
// copied with q9_CopyImageToClipboard and read back by another program
// (`xclip -t image/bmp -o > file`), against xclip offering the same BMP file
// (`xclip -i`) and the same read back (target: 1.2 at most).
// Starts its own Xvfb (1280x1024x24) unless $DISPLAY names a server.
//
// usage: clipboard WORKLOAD_DIR   (make it with bench/make-workloads.sh)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_commands.h"
#include "bench_images.h"
#include "bench_timing.h"
#include "q9img.h"

namespace {

bool Run(const std::string &command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char **argv) {
    bench::Workload work;
    if (int status = bench::ReadWorkload(argc, argv, &work)) return status;
    pid_t server = -1;
    if (!bench::UseOrStartXDisplay("clipboard", &server)) return 1;
    ImageHandle photo = bench::ToImage(work.source);
    std::string bmp = work.dir + "/clipboard-photo.bmp", pasted = work.dir + "/clipboard-pasted.bmp";
    if (!photo || q9_WriteImageFile(photo, bmp.c_str(), Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS)) != 0) {
        std::fprintf(stderr, "clipboard: the photo cannot be made a BMP file\n");
        return 1;
    }
    const std::string readBack = "xclip -selection clipboard -t image/bmp -o > '" + pasted + "'";
    // Turn about, best of each: the machine's load falls on both alike.
    const int runs = 10;
    double ours = 1e30, peer = 1e30;
    long oursBytes = 0, peerBytes = 0;
    for (int i = 0; i < runs && ours >= 0 && peer >= 0; ++i) {
        double once = bench::BestSeconds(1, [&] { return q9_CopyImageToClipboard(photo, 0) == 0 && Run(readBack); });
        ours = once < 0 ? -1 : std::min(ours, once);
        oursBytes = bench::FileSize(pasted);
        once = bench::BestSeconds(1, [&] {
            return Run("xclip -selection clipboard -t image/bmp -i '" + bmp + "' > /dev/null") && Run(readBack);
        });
        peer = once < 0 ? -1 : std::min(peer, once);
        peerBytes = bench::FileSize(pasted);
    }
    if (ours < 0 || peer < 0 || oursBytes != peerBytes) {
        std::fprintf(stderr, "clipboard: a run failed (%ld and %ld bytes read back)\n", oursBytes, peerBytes);
        return 1;
    }
    std::printf(
        "copy 4000x3000 and read it back as image/bmp (%ld bytes): q9img %.1f ms, xclip -i %.1f ms, ratio %.2f "
        "(target <= 1.2)\n",
        oursBytes, ours * 1e3, peer * 1e3, ours / peer);
    // Another program has the clipboard now; ours was given up.
    q9_DestroyImage(photo);
    std::remove(pasted.c_str());
    std::remove(bmp.c_str());
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return 0;
}
