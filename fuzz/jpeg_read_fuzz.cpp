// Feeds arbitrary bytes to the JPEG reader and its codec library.  The
// reader takes paths only, so every input is written to a file first and
// read in each kind the reader can produce.  Whatever the bytes, a read must
// return an image or 0 cleanly and leave no block allocated and no file open.
//
// The codec library is found through the module loader when the library
// starts: run with Q9_CODEC_PATH naming the build's lib folder.  It stays
// loaded for the whole run (its coverage counts from that load), and the
// leak check at the end of a run covers its allocations too.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/jpeg/jpeg.h"
#include "q9img.h"
#include "q9win.h"

namespace {

std::string inputPath;

struct ReadKind {
    int32_t kind, colour;
} const READ_KINDS[] = {{41, 21}, {42, 21}, {43, 21}, {42, 22}};

void Require(bool holds, const char *what, int32_t kind) {
    if (holds) return;
    std::fprintf(stderr, "JPEG read as kind %d: %s\n", kind, what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A huge declared size must fail as an allocation, not exhaust the machine.
    q9win_SetMaxBlockSize(size_t(256) << 20);
    q9win_SetMessageBoxEcho(FALSE);
    if (!q9::JpegLibraryReady()) {
        std::fprintf(stderr, "libmerjpg32.so was not found: set Q9_CODEC_PATH to the build's lib folder\n");
        std::exit(1);
    }
    const char *temporary = std::getenv("TMPDIR");
    inputPath = std::string(temporary && *temporary ? temporary : "/tmp") + "/q9-jpeg-fuzz-" +
                std::to_string(getpid()) + ".jpg";
    return 0;
}

#ifdef Q9_FUZZ_PLANTED_LEAK
// Built only to show that the leak check works in this program: every input
// loses one block, which the check at the end of the run must report.
__attribute__((noinline)) void LoseABlock() {
    void *volatile lost = std::malloc(48);
    std::memset(lost, 1, 48);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
#ifdef Q9_FUZZ_PLANTED_LEAK
    LoseABlock();
#endif
    FILE *file = std::fopen(inputPath.c_str(), "wb");
    if (!file) return 0;
    bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
    for (const ReadKind &read : READ_KINDS) {
        q9_SetJPEGOptions(30, 2, read.kind, read.colour, 61, 0, 0, 0);
        DWORD blocks = q9win_LiveBlockCount();
        DWORD files = q9win_OpenFileCount();
        ImageHandle image = q9_ReadImageFile(inputPath.c_str());
        if (image) {
            uint32_t bits = q9_GetImageBitsPerPixel(image);
            Require(bits == 8 || bits == 24, "an image of neither 8 nor 24 bits", read.kind);
            Require(q9_GetImageWidth(image) != 0 && q9_GetImageHeight(image) != 0, "an empty image", read.kind);
            q9_DestroyImage(image);
        } else {
            Require(q9_GetErrorInfo() != 0, "no image and no error", read.kind);
        }
        Require(q9win_LiveBlockCount() == blocks, "a block was left allocated", read.kind);
        Require(q9win_OpenFileCount() == files, "a file was left open", read.kind);
    }
    std::remove(inputPath.c_str());
    return 0;
}
