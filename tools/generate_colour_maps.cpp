// Writes the built-in colour tables of the library as a C++ source file.
//
//   q9_generate_colour_maps OUTPUT.cpp
//
// The inverse map for the default 256-colour palette comes from the library's
// own nearest-colour search.  The 16-colour map takes, for most keys, the
// nearest standard colour by squared distance; a few rows are fixed by hand
// because the 16-colour conversion's character depends on them (greys step to
// the four grey levels at even spacing, dark olive greens lean to olive, and
// strong reds drop a weak green).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/palettes.h"

namespace {

constexpr int KEYS = 32768;

int Key(int r5, int g5, int b5) { return (r5 << 10) | (g5 << 5) | b5; }

const int STANDARD_16[16][3] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

int NearestStandard(int red, int green, int blue) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        long dr = red - STANDARD_16[i][0], dg = green - STANDARD_16[i][1], db = blue - STANDARD_16[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
    }
    return best;
}

// A run of 5-bit red values [from, to] of one (green, blue) row set to an index.
struct RedRun {
    int green, blue, from, to, index;
};

// clang-format off
const RedRun FIXED_RED_RUNS[] = {
    // red axis
    {0, 0, 0, 7, 0}, {0, 0, 8, 23, 1}, {0, 0, 24, 31, 9},
    // green 8, blue 0
    {8, 0, 0, 4, 2}, {8, 0, 5, 15, 3}, {8, 0, 16, 23, 1}, {8, 0, 24, 31, 9},
    // green 31, blue 0
    {31, 0, 0, 15, 10}, {31, 0, 16, 31, 11},
    // green and blue 31
    {31, 31, 0, 15, 14}, {31, 31, 16, 31, 15},
};
// clang-format on

// The grey diagonal (red = green = blue = v).
int GreyIndex(int v) { return v <= 7 ? 0 : v <= 19 ? 8 : v <= 27 ? 7 : 15; }

std::vector<int> Rgb16Map() {
    std::vector<int> map(KEYS);
    for (int key = 0; key < KEYS; ++key) {
        int r = ((key >> 10) & 31) * 8 + 4, g = ((key >> 5) & 31) * 8 + 4, b = (key & 31) * 8 + 4;
        map[key] = NearestStandard(r, g, b);
    }
    for (int v = 0; v < 32; ++v) map[Key(v, v, v)] = GreyIndex(v);
    for (const RedRun &run : FIXED_RED_RUNS)
        for (int r = run.from; r <= run.to; ++r) map[Key(r, run.green, run.blue)] = run.index;
    return map;
}

std::vector<int> InverseMap() {
    RGBQUAD palette[256];
    q9::FillDefaultPalette(palette);
    std::vector<int> map(KEYS);
    for (int key = 0; key < KEYS; ++key) {
        int r = ((key >> 10) & 31) * 8 + 4, g = ((key >> 5) & 31) * 8 + 4, b = (key & 31) * 8 + 4;
        uint32_t index = q9::NearestColor(q9::ColorValue(uint8_t(r), uint8_t(g), uint8_t(b)), palette);
        if (index > 203) {
            std::fprintf(stderr, "key %d maps past the distinct colours (%u)\n", key, index);
            std::exit(1);
        }
        map[key] = int(0x8000 | index);
    }
    return map;
}

void WriteArray(FILE *out, const char *declaration, const std::vector<int> &values, const char *format) {
    std::fprintf(out, "%s = {\n", declaration);
    for (size_t i = 0; i < values.size(); ++i) {
        std::fprintf(out, format, values[i]);
        std::fputs((i + 1) % 16 == 0 ? ",\n" : ",", out);
    }
    std::fputs("};\n\n", out);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    FILE *out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(
        "// Written by tools/generate_colour_maps.cpp at build time; do not edit.\n"
        "#include \"core/built_in_maps.h\"\n\nnamespace q9 {\n\n",
        out);
    WriteArray(out, "const uint16_t BUILT_IN_INVERSE_COLOR_MAP[COLOR_KEYS]", InverseMap(), "0x%04X");
    WriteArray(out, "const uint8_t BUILT_IN_RGB16_COLOR_MAP[COLOR_KEYS]", Rgb16Map(), "%d");
    std::fputs("}  // namespace q9\n", out);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
