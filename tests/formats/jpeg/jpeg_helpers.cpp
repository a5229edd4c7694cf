/*
 * Runs djpeg and parses its output into pixels, writes PNM input for cjpeg, and walks a JPEG's
 * segments to find its frame header. Option changes go through one shared set of library settings,
 * which a JpegOptions object holds only for its own lifetime.
 */
#include "jpeg_helpers.h"

#include <cstdio>

using namespace q9test;

namespace jpegtest {

JpegOptions::JpegOptions(int32_t level, int32_t mode, int32_t readKind, int32_t readColour, int32_t writeColour) {
    EXPECT_EQ(q9_SetJPEGOptions(level, mode, readKind, readColour, writeColour, 0, 0, 0), 0);
}

// Restores fixed defaults, not the values found at construction, so calling ReadWith inside
// another JpegOptions scope ends that scope's settings early.
JpegOptions::~JpegOptions() { q9_SetJPEGOptions(30, 2, 42, 21, 61, 0, 0, 0); }

ImageHandle ReadWith(const std::string &path, int32_t readKind, int32_t readColour) {
    JpegOptions options(30, 2, readKind, readColour, 61);
    return q9_ReadImageFile(path.c_str());
}

RgbPixels Djpeg(const std::string &path, const std::string &arguments) {
    TempDir dir;
    std::string out = dir.File("out.pnm");
    int status = RunCommand("djpeg -pnm " + arguments + " -outfile " + ShellQuote(out) + " " + ShellQuote(path) +
                            " 2>/dev/null");
    // djpeg exits 2 after warnings (a truncated file) with the image it could decode.
    if (status != 0 && status != 2) return RgbPixels{};
    return ReadPnm(out);
}

void WritePnm(const std::string &path, const RgbPixels &pixels, bool grey) {
    std::string header = std::string(grey ? "P5\n" : "P6\n") + std::to_string(pixels.width) + " " +
                         std::to_string(pixels.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    for (size_t i = 0; i < pixels.rgb.size(); i += 3) {
        if (grey) {
            // Grey output keeps only the first byte of each triple, so callers must put the grey
            // level there.
            bytes.push_back(pixels.rgb[i]);
        } else {
            bytes.insert(bytes.end(), pixels.rgb.begin() + long(i), pixels.rgb.begin() + long(i) + 3);
        }
    }
    WriteFileBytes(path, bytes);
}

FrameHeader FrameOf(const std::vector<uint8_t> &jpeg) {
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return {};
        int marker = jpeg[i + 1];
        size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (i + 10 > jpeg.size()) return {};
            return {marker, jpeg[i + 9]};
        }
        // The length counts its own two bytes but not the marker's: a length of 16 at offset 2
        // leads to offset 20.
        i += 2 + length;
    }
    return {};
}

}  // namespace jpegtest
