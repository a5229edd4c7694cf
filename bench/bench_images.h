// Images the benchmark programs read and hand to the library: a binary PPM
// in memory, and the same pixels as a true-colour image; and a photo-like
// picture made on the spot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"

namespace bench {

struct Rgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue
};

// A photo-like picture from a seeded generator: smooth gradients with
// noise, the same pixels for the same size on every run; 0 when it cannot be had.
inline ImageHandle MakePhoto(uint32_t width, uint32_t height) {
    ImageHandle image = q9::AllocateImage(width, height, IMAGE_RGB);
    if (!image) return 0;
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = pixels.get() + uint64_t(y) * record->rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint32_t noise = (seed >> 16) & 15;
            row[3 * x] = uint8_t((x * 255 / width + noise) & 255);
            row[3 * x + 1] = uint8_t((y * 255 / height + noise) & 255);
            row[3 * x + 2] = uint8_t(((x + y) * 127 / (width + height) + noise * 3) & 255);
        }
    }
    return image;
}

// A binary PPM (P6, maxval 255); width 0 when the file is not one.
inline Rgb ReadPpm(const std::string &path) {
    Rgb image;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255) return Rgb{};
    image.pixels.resize(size_t(image.width) * image.height * 3);
    in.read(reinterpret_cast<char *>(image.pixels.data()), std::streamsize(image.pixels.size()));
    if (!in) return Rgb{};
    return image;
}

// The pixels as a new true-colour image (blue, green, red in memory).
inline ImageHandle ToImage(const Rgb &rgb) {
    ImageHandle image = q9::AllocateImage(rgb.width, rgb.height, IMAGE_RGB);
    q9::LockedBlock<q9::ImageRecord> record(image);
    q9::LockedBlock<uint8_t> pixels(record->hBits);
    for (uint32_t y = 0; y < rgb.height; ++y) {
        const uint8_t *in = &rgb.pixels[size_t(y) * rgb.width * 3];
        uint8_t *out = pixels.get() + size_t(y) * record->rowBytes;
        for (uint32_t x = 0; x < rgb.width; ++x) {
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return image;
}

// The workload of a benchmark's one argument, WORKLOAD_DIR: the folder, the
// photo's path and its pixels.
struct Workload {
    std::string dir, photo;
    Rgb source;
};

// Reads the workload photo: 0, or the program's exit status with the reason
// printed (2 when the argument is missing, 1 when the photo is).
inline int ReadWorkload(int argc, char **argv, Workload *workload) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_DIR\n", argv[0]);
        return 2;
    }
    workload->dir = argv[1];
    workload->photo = workload->dir + "/photo.ppm";
    workload->source = ReadPpm(workload->photo);
    if (workload->source.width != 0) return 0;
    std::fprintf(stderr, "cannot read %s (make it with make-workloads.sh)\n", workload->photo.c_str());
    return 1;
}

}  // namespace bench
