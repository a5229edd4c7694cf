#include "tiff_peer_tools.h"

#include <cstdio>

namespace q9test {

RgbPixels PeerReadTiff(const std::string &path) {
    const std::string pnm = path + ".peer.pnm";
    RgbPixels pixels;
    if (RunCommand("tifftopnm -quiet " + ShellQuote(path) + " > " + ShellQuote(pnm) + " 2>/dev/null") == 0)
        pixels = ReadPnm(pnm);
    std::remove(pnm.c_str());
    return pixels;
}

std::string PeerTiffInfo(const std::string &path) {
    std::string output;
    if (RunCommand("tiffinfo " + ShellQuote(path) + " 2>&1", &output) != 0) return "";
    return output;
}

RgbPixels PageToRgb(const BilevelPage &page) {
    RgbPixels pixels;
    pixels.width = page.width;
    pixels.height = page.height;
    pixels.rgb.resize(size_t(page.width) * page.height * 3);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            for (int c = 0; c < 3; ++c) pixels.rgb[(size_t(y) * page.width + x) * 3 + c] = page.Black(x, y) ? 0 : 255;
    return pixels;
}

BilevelPage MakeTestPage(uint32_t width, uint32_t height, uint32_t seed) {
    BilevelPage page;
    page.width = width;
    page.height = height;
    page.bits.assign(size_t(page.RowBytes()) * height, 0);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = page.bits.data() + size_t(y) * page.RowBytes();
        auto set = [&](uint32_t x) { row[x / 8] |= uint8_t(0x80 >> (x % 8)); };
        switch (y % 8) {
        case 0: break;  // all white
        case 1:
            for (uint32_t x = 0; x < width; ++x) set(x);  // all black
            break;
        case 2:  // starts black, then a white run and a black run each of most of the row
            for (uint32_t x = 0; x < width; ++x)
                if (x < 3 || x >= width / 2) set(x);
            break;
        case 3:  // alternating pixels, the costliest row to code; it starts white
            // because libtiff's one-dimensional decoder keeps at most `width`
            // runs a row and refuses a leading white run of 0 before them
            for (uint32_t x = 0; x < width; ++x)
                if (x % 2) set(x);
            break;
        case 4:  // text-like strokes
            for (uint32_t x = 0; x < width; ++x)
                if (TextPixel(x, y)) set(x);
            break;
        case 5:  // the text row again: codes in vertical mode against the row above
            std::copy(row - page.RowBytes(), row, row);
            break;
        default:  // random runs of 1 to 300 pixels
            for (uint32_t x = 0, black = next() & 1; x < width; black ^= 1) {
                uint32_t run = 1 + next() % 300;
                for (uint32_t i = 0; i < run && x < width; ++i, ++x)
                    if (black) set(x);
            }
            break;
        }
    }
    return page;
}

}  // namespace q9test
