// PNG files made by the tests: chunks framed by hand (for damaged and
// hostile files), and netpbm's reading of a file.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "q9test.h"

namespace q9test {

inline void PutBig32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(v >> shift));
}

// One chunk: length, type, data and its CRC.
inline void AddChunk(std::vector<uint8_t> *png, const char *type, const std::vector<uint8_t> &data) {
    PutBig32(png, uint32_t(data.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png->insert(png->end(), typed.begin(), typed.end());
    PutBig32(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

inline std::vector<uint8_t> Deflated(const std::vector<uint8_t> &raw, int level = 9) {
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType) {
    std::vector<uint8_t> ihdr;
    PutBig32(&ihdr, width);
    PutBig32(&ihdr, height);
    ihdr.insert(ihdr.end(), {depth, colorType, 0, 0, 0});
    return ihdr;
}

inline std::vector<uint8_t> Signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

// A whole file: signature, IHDR, the chunks given, the deflated rows, IEND.
inline std::vector<uint8_t> BuildPng(const std::vector<uint8_t> &ihdr, const std::vector<uint8_t> &rows,
                                     const std::vector<std::pair<const char *, std::vector<uint8_t>>> &before = {}) {
    std::vector<uint8_t> png = Signature();
    AddChunk(&png, "IHDR", ihdr);
    for (const auto &chunk : before) AddChunk(&png, chunk.first, chunk.second);
    AddChunk(&png, "IDAT", Deflated(rows));
    AddChunk(&png, "IEND", {});
    return png;
}

// netpbm's reading of a PNG file (pngtopam, alpha dropped), samples of any
// maxval brought to 8 bits by rounding; width 0 when it cannot be had.
inline RgbPixels PngtopamPixels(const std::string &png) {
    std::string text;
    if (RunCommand("pngtopam " + ShellQuote(png) + " 2>/dev/null", &text) != 0) return {};
    size_t at = 0;
    auto word = [&]() {
        while (at < text.size() && (isspace(static_cast<unsigned char>(text[at])) || text[at] == '#')) {
            if (text[at] == '#')
                while (at < text.size() && text[at] != '\n') ++at;
            else
                ++at;
        }
        size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
        return text.substr(start, at - start);
    };
    const std::string magic = word();
    RgbPixels pixels;
    pixels.width = uint32_t(std::stoul(word()));
    pixels.height = uint32_t(std::stoul(word()));
    const uint32_t maxval = magic == "P4" ? 1 : uint32_t(std::stoul(word()));
    ++at;  // the one white space before the samples
    const size_t count = size_t(pixels.width) * pixels.height;
    pixels.rgb.resize(count * 3);
    const uint32_t channels = magic == "P6" ? 3 : 1;
    const uint32_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t rowBits = size_t(pixels.width);
    for (size_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < 3; ++c) {
            uint32_t v;
            if (magic == "P4") {
                const size_t x = i % pixels.width, y = i / pixels.width;
                const uint8_t byte = uint8_t(text[at + y * ((rowBits + 7) / 8) + x / 8]);
                v = (byte >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
            } else {
                const size_t sample = (i * channels + (channels == 3 ? c : 0)) * sampleBytes;
                v = uint8_t(text[at + sample]);
                if (sampleBytes == 2) v = v << 8 | uint8_t(text[at + sample + 1]);
                v = (v * 255 + maxval / 2) / maxval;
            }
            pixels.rgb[i * 3 + c] = uint8_t(v);
        }
    return pixels;
}

}  // namespace q9test
