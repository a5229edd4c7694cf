// Small BMP files made byte by byte, and reading helpers, for the BMP tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fileio/codec_contract.h"
#include "q9test.h"

namespace bmptest {

// The fields of a hand-made BMP file.  Rows are given top row first, each
// exactly as the file stores it (padding included); the builder stores them
// bottom-up unless the height is negative.  For compressed files `data` is the
// encoded stream and `rows` is ignored.
struct BmpLayout {
    uint32_t headerSize = 40;  // 12 makes an OS/2 1.x file with 3-byte palette entries
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    std::vector<RGBQUAD> palette;
    std::vector<uint32_t> masks;  // bit fields: after a 40-byte header, else inside it from byte 40
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> data;
    int64_t pixelOffset = -1;  // -1: straight after the palette
};

std::vector<uint8_t> BuildBmp(const BmpLayout &layout);

// A layout of the size, bit count and palette given, the rest as above.
inline BmpLayout Layout(int32_t width, int32_t height, uint16_t bitCount, std::vector<RGBQUAD> palette = {}) {
    BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bitCount = bitCount;
    layout.palette = std::move(palette);
    return layout;
}

// A grey palette of n entries, or one of n distinct colours.
std::vector<RGBQUAD> GreyPalette(uint32_t n);
std::vector<RGBQUAD> ColourPalette(uint32_t n);

// Reads a file through the BMP codec itself (path, no handle, offset 0).
// Returns the image (0 on failure) and the codec status.
struct ReadResult {
    ImageHandle image = 0;
    uint32_t status = 0;
};
ReadResult ReadThroughCodec(const std::string &path, HANDLE handle = 0, uint32_t offset = 0);

// Writes bytes to a temporary file and reads it back through the codec.
ReadResult ReadBytes(const q9test::TempDir &dir, const std::vector<uint8_t> &bytes);

// One image row's pixel bytes (rowBytes long), top row 0.
std::vector<uint8_t> Row(ImageHandle image, uint32_t y);

}  // namespace bmptest
