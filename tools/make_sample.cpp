// Draws the bundled sample image, samples/sample.bmp: 192 x 128 true colour
// with gradients and a few shapes, written through the library's own BMP
// writer.  Run: make_sample OUT.bmp
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/image_record.h"
#include "core/scope_guards.h"
#include "q9img.h"

namespace {

constexpr uint32_t WIDTH = 192;
constexpr uint32_t HEIGHT = 128;

struct Rgb {
    int r, g, b;
};

// A hue sweep left to right, darkening towards the bottom.
Rgb Background(uint32_t x, uint32_t y) {
    double hue = 6.0 * x / WIDTH;
    int sector = int(hue);
    double f = hue - sector;
    double v = 1.0 - 0.6 * y / (HEIGHT - 1);
    double q = 1.0 - f, t = f;
    double r, g, b;
    switch (sector % 6) {
    case 0: r = 1, g = t, b = 0; break;
    case 1: r = q, g = 1, b = 0; break;
    case 2: r = 0, g = 1, b = t; break;
    case 3: r = 0, g = q, b = 1; break;
    case 4: r = t, g = 0, b = 1; break;
    default: r = 1, g = 0, b = q; break;
    }
    return {int(255 * r * v + 0.5), int(255 * g * v + 0.5), int(255 * b * v + 0.5)};
}

Rgb Pixel(uint32_t x, uint32_t y) {
    int dx = int(x) - 52, dy = int(y) - 60;
    // A white disc with a dark ring.
    int d2 = dx * dx + dy * dy;
    if (d2 <= 30 * 30) {
        if (d2 >= 27 * 27) return {24, 24, 24};
        int shade = 255 - (d2 * 80) / (27 * 27);
        return {shade, shade, shade};
    }
    // A grey ramp bar along the bottom.
    if (y >= 112 && y < 124 && x >= 8 && x < 184) {
        int level = int((x - 8) * 255 / 175);
        return {level, level, level};
    }
    // A checkered square.
    if (x >= 104 && x < 168 && y >= 16 && y < 80) {
        bool dark = (((x - 104) / 8) + ((y - 16) / 8)) % 2 == 0;
        return dark ? Rgb{16, 16, 96} : Rgb{240, 232, 200};
    }
    // A thin diagonal line.
    if (x < 96 && (int(x) - int(y) * 3 / 4) == 0) return {0, 0, 0};
    return Background(x, y);
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage = "usage: q9img_make_sample OUT.bmp\n\nDraws the demo image (192 x 128, 24 bits) into OUT.bmp.\n";
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    q9::OwnedImage image(q9::AllocateImage(WIDTH, HEIGHT, IMAGE_RGB));
    if (!image) return 1;
    {
        q9::LockedBlock<q9::ImageRecord> record(image.get());
        if (!record.ok()) return 1;
        record->xResolution = record->yResolution = 2835;  // 72 dots per inch
        q9::LockedBlock<uint8_t> pixels(record->hBits);
        if (!pixels.ok()) return 1;
        for (uint32_t y = 0; y < HEIGHT; ++y)
            for (uint32_t x = 0; x < WIDTH; ++x) {
                Rgb c = Pixel(x, y);
                uint8_t *p = pixels.get() + uint64_t(y) * record->rowBytes + 3 * x;
                p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
            }
    }
    uint32_t error = q9_WriteImageFile(image.get(), argv[1], Q9_FILE_TYPE(FORMAT_BMP, DEPTH_RGB24));
    if (error != Q9_OK) {
        std::fprintf(stderr, "%s: cannot write (error %u)\n", argv[1], error);
        return 1;
    }
    return 0;
}
