// JPEG decode and encode through the library and its codec library, against
// libjpeg-turbo called directly on the same 4000 x 3000 photo in the same run.
//
//   jpeg_codec [WORKLOAD_DIR]   (photo.jpg; made by make-workloads.sh when missing)
//
// Decoding: q9_ReadImageFile in RGB mode against libjpeg decoding to
// blue-green-red rows of the same layout.  Encoding at quality 75: writer
// mode 1 (standard Huffman tables) against libjpeg's defaults, as cjpeg
// -quality 75 does, and mode 2 (optimised tables, the default) against
// libjpeg with optimize_coding, as cjpeg -optimize does.  Each figure is the
// best of several runs; the ratios are ours / libjpeg-turbo's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <jpeglib.h>

#include "bench_timing.h"
#include "q9img.h"
#include "q9win.h"

namespace {

constexpr int RUNS = 15;

// libjpeg-turbo, opened by name so the program needs no link flags of its
// own: the same shared library the codec library runs on.
struct LibJpeg : bench::PeerLibrary {
    decltype(&jpeg_std_error) std_error;
    decltype(&jpeg_CreateDecompress) create_decompress;
    decltype(&jpeg_CreateCompress) create_compress;
    decltype(&jpeg_stdio_src) stdio_src;
    decltype(&jpeg_stdio_dest) stdio_dest;
    decltype(&jpeg_read_header) read_header;
    decltype(&jpeg_start_decompress) start_decompress;
    decltype(&jpeg_read_scanlines) read_scanlines;
    decltype(&jpeg_finish_decompress) finish_decompress;
    decltype(&jpeg_destroy_decompress) destroy_decompress;
    decltype(&jpeg_set_defaults) set_defaults;
    decltype(&jpeg_set_quality) set_quality;
    decltype(&jpeg_start_compress) start_compress;
    decltype(&jpeg_write_scanlines) write_scanlines;
    decltype(&jpeg_finish_compress) finish_compress;
    decltype(&jpeg_destroy_compress) destroy_compress;

    template <typename F>
    void Find(F *slot, const char *name) {
        if (!Bind(slot, name)) {
            std::fprintf(stderr, "libjpeg has no %s\n", name);
            std::exit(1);
        }
    }
    bool Open() {
        if (!PeerLibrary::Open({"libjpeg.so.62"})) return false;
        Find(&std_error, "jpeg_std_error");
        Find(&create_decompress, "jpeg_CreateDecompress");
        Find(&create_compress, "jpeg_CreateCompress");
        Find(&stdio_src, "jpeg_stdio_src");
        Find(&stdio_dest, "jpeg_stdio_dest");
        Find(&read_header, "jpeg_read_header");
        Find(&start_decompress, "jpeg_start_decompress");
        Find(&read_scanlines, "jpeg_read_scanlines");
        Find(&finish_decompress, "jpeg_finish_decompress");
        Find(&destroy_decompress, "jpeg_destroy_decompress");
        Find(&set_defaults, "jpeg_set_defaults");
        Find(&set_quality, "jpeg_set_quality");
        Find(&start_compress, "jpeg_start_compress");
        Find(&write_scanlines, "jpeg_write_scanlines");
        Find(&finish_compress, "jpeg_finish_compress");
        Find(&destroy_compress, "jpeg_destroy_compress");
        return true;
    }
};
LibJpeg lib;

struct Pixels {
    uint32_t width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> bgr;
};

// A decoder or encoder with its error manager, made and tied to the file at
// path opened in mode; the file is the caller's to close.
template <typename Codec, typename Create, typename Attach>
FILE *Start(Codec *codec, jpeg_error_mgr *errors, Create create, Attach attach, const std::string &path,
            const char *mode) {
    codec->err = lib.std_error(errors);
    create(codec, JPEG_LIB_VERSION, sizeof *codec);
    FILE *file = std::fopen(path.c_str(), mode);
    attach(codec, file);
    return file;
}

Pixels PeerDecode(const std::string &path) {
    jpeg_decompress_struct decoder;
    jpeg_error_mgr errors;
    FILE *file = Start(&decoder, &errors, lib.create_decompress, lib.stdio_src, path, "rb");
    lib.read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_EXT_BGR;
    lib.start_decompress(&decoder);
    Pixels pixels;
    pixels.width = decoder.output_width;
    pixels.height = decoder.output_height;
    pixels.rowBytes = (pixels.width * 3 + 3) & ~3u;
    pixels.bgr.resize(size_t(pixels.rowBytes) * pixels.height + 4);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW rows[16];
        uint32_t y = decoder.output_scanline, count = std::min(16u, pixels.height - y);
        for (uint32_t i = 0; i < count; ++i) rows[i] = pixels.bgr.data() + size_t(y + i) * pixels.rowBytes;
        lib.read_scanlines(&decoder, rows, count);
    }
    lib.finish_decompress(&decoder);
    lib.destroy_decompress(&decoder);
    std::fclose(file);
    return pixels;
}

void PeerEncode(const Pixels &pixels, const std::string &path, bool optimise) {
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    FILE *file = Start(&encoder, &errors, lib.create_compress, lib.stdio_dest, path, "wb");
    encoder.image_width = pixels.width;
    encoder.image_height = pixels.height;
    encoder.input_components = 3;
    encoder.in_color_space = JCS_EXT_BGR;
    lib.set_defaults(&encoder);
    lib.set_quality(&encoder, 75, TRUE);
    encoder.optimize_coding = optimise ? TRUE : FALSE;
    lib.start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW rows[16];
        uint32_t y = encoder.next_scanline, count = std::min(16u, pixels.height - y);
        for (uint32_t i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(pixels.bgr.data() + size_t(y + i) * pixels.rowBytes);
        lib.write_scanlines(&encoder, rows, count);
    }
    lib.finish_compress(&encoder);
    lib.destroy_compress(&encoder);
    std::fclose(file);
}

template <typename Run>
double Seconds(Run run) {
    auto start = std::chrono::steady_clock::now();
    run();
    return bench::SecondsSince(start);
}

// The best of several runs of each, taken in turns so that both see the same machine.
template <typename Ours, typename Peer>
void Compare(const char *what, Ours ours, Peer peer) {
    double bestOurs = 1e30, bestPeer = 1e30;
    for (int i = 0; i < RUNS; ++i) {
        bestOurs = std::min(bestOurs, Seconds(ours));
        bestPeer = std::min(bestPeer, Seconds(peer));
    }
    std::printf("%-40s ours %8.1f ms   libjpeg-turbo %8.1f ms   ratio %.3f\n", what, bestOurs * 1e3, bestPeer * 1e3,
                bestOurs / bestPeer);
}

}  // namespace

int main(int argc, char **argv) {
    std::string directory = argc > 1 ? argv[1] : "/tmp/wl";
    std::string photo = directory + "/photo.jpg";
    if (FILE *probe = std::fopen(photo.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        std::string source = __FILE__;
        std::string script = source.substr(0, source.rfind('/')) + "/make-workloads.sh";
        if (std::system(("'" + script + "' '" + directory + "' >/dev/null").c_str()) != 0) {
            std::fprintf(stderr, "cannot make the workloads in %s\n", directory.c_str());
            return 1;
        }
    }
    if (!lib.Open()) {
        std::fprintf(stderr, "libjpeg.so.62 cannot be opened\n");
        return 1;
    }
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    // Options 1-5 are set as such by start-up whether or not the codec library is there.
    ImageHandle probe = 0;
    q9_SetJPEGOptions(30, 2, 41, 21, 61, 0, 0, 0);
    probe = q9_ReadImageFile(photo.c_str());
    if (!probe) {
        std::fprintf(stderr, "the JPEG codec library is not loaded (error %u): set Q9_CODEC_PATH\n", q9_GetErrorInfo());
        return 1;
    }
    std::printf("%s: %u x %u\n", photo.c_str(), q9_GetImageWidth(probe), q9_GetImageHeight(probe));

    Compare(
        "decode to RGB", [&] { q9_DestroyImage(q9_ReadImageFile(photo.c_str())); }, [&] { PeerDecode(photo); });

    Pixels pixels = PeerDecode(photo);
    std::string ours = directory + "/bench-ours.jpg", theirs = directory + "/bench-peer.jpg";
    const uint32_t jpgRgb = (FORMAT_JPG << 8) | DEPTH_RGB24;
    for (int mode : {1, 2}) {
        q9_SetJPEGOptions(101 - 75, mode, 41, 21, 61, 0, 0, 0);
        Compare(
            mode == 1 ? "encode at quality 75, standard tables" : "encode at quality 75, optimised tables",
            [&] { q9_WriteImageFile(probe, ours.c_str(), jpgRgb); }, [&] { PeerEncode(pixels, theirs, mode == 2); });
    }
    q9_DestroyImage(probe);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    q9_SetJPEGOptions(o[0], o[1], o[2], o[3], o[4], 0, 0, 0);
    return 0;
}
