#include "libtiff_reference.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace tifftest {
namespace {

std::string lastLibtiffError;

void RecordError(const char *module, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastLibtiffError = std::string(module ? module : "libtiff") + ": " + text;
}

void QuietWarning(const char *, const char *, va_list) {}

struct Quiet {
    Quiet() {
        TIFFSetErrorHandler(RecordError);
        TIFFSetWarningHandler(QuietWarning);
        lastLibtiffError.clear();
    }
};

struct Closer {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

uint32_t FileRowBytes(const TiffImage &image) {
    return uint32_t((uint64_t(image.width) * image.bitsPerSample * image.samplesPerPixel + 7) / 8);
}

}  // namespace

bool WriteWithLibtiff(const std::string &path, const TiffImage &image, const TiffWriteOptions &options,
                      std::string *error) {
    Quiet quiet;
    TiffPtr tif(TIFFOpen(path.c_str(), options.bigEndian ? "wb" : "wl"));
    if (!tif) {
        *error = "cannot create " + path + " " + lastLibtiffError;
        return false;
    }
    TIFF *t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, options.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, options.fillOrder);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip ? options.rowsPerStrip : image.height);
    if (options.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, options.predictor);
    if (!image.colorMap.empty()) {
        size_t n = image.colorMap.size() / 3;
        std::vector<uint16_t> map = image.colorMap;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    uint32_t rowBytes = FileRowBytes(image);
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        std::copy(image.rows.begin() + size_t(y) * rowBytes, image.rows.begin() + size_t(y + 1) * rowBytes,
                  row.begin());
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
            *error = "cannot write row of " + path + " " + lastLibtiffError;
            return false;
        }
    }
    return true;
}

q9test::RgbPixels LibtiffAppearance(const std::string &path, std::string *error) {
    Quiet quiet;
    q9test::RgbPixels out;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        *error = "libtiff cannot open " + path + " " + lastLibtiffError;
        return out;
    }
    TIFF *t = tif.get();
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        *error = "no colour map in " + path;
        return out;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)) + 4);
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
            *error = "libtiff cannot decode row " + std::to_string(y) + " of " + path + " " + lastLibtiffError;
            out.width = 0;
            return out;
        }
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *p = &out.rgb[(size_t(y) * width + x) * 3];
            if (photometric == PHOTOMETRIC_RGB) {
                std::copy(&line[size_t(x) * 3], &line[size_t(x) * 3 + 3], p);
                continue;
            }
            uint32_t sample;
            if (bits == 8) {
                sample = line[x];
            } else {
                uint32_t perByte = 8 / bits;
                sample = (line[x / perByte] >> (8 - bits * (x % perByte + 1))) & ((1u << bits) - 1);
            }
            if (photometric == PHOTOMETRIC_PALETTE) {
                p[0] = uint8_t(red[sample] >> 8);
                p[1] = uint8_t(green[sample] >> 8);
                p[2] = uint8_t(blue[sample] >> 8);
                continue;
            }
            uint8_t level;
            if (bits == 1)
                level = sample ? 255 : 0;
            else if (bits == 4)
                level = uint8_t(sample * 16);
            else
                level = uint8_t(sample);
            if (photometric == PHOTOMETRIC_MINISWHITE) level = uint8_t(255 - level);
            p[0] = p[1] = p[2] = level;
        }
    }
    return out;
}

TiffImage TextPage(uint32_t width, uint32_t height, uint16_t photometric) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = 1;
    image.photometric = photometric;
    uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (q9test::TextPixel(x, y)) image.rows[size_t(y) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return image;
}

TiffImage EveryRunLength() {
    TiffImage image;
    image.width = 5300;
    image.height = 64;
    image.bitsPerSample = 1;
    image.photometric = 0;
    uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * image.height, 0);
    for (uint32_t r = 0; r < image.height; ++r) {
        uint32_t white = (r % 41) * 64 + r;
        uint32_t black = ((r + 20) % 41) * 64 + 63 - r;
        for (uint32_t x = white; x < white + black; ++x) image.rows[size_t(r) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        // A short black run near the end varies the last runs too.
        for (uint32_t x = 5290 - r; x < 5292; ++x) image.rows[size_t(r) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
    return image;
}

TiffImage GreyRamp(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = bits;
    image.photometric = photometric;
    uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v = uint8_t((x * 5 + y * 3) % (1u << bits));
            if (bits == 8)
                image.rows[size_t(y) * rowBytes + x] = v;
            else
                image.rows[size_t(y) * rowBytes + x / 2] |= uint8_t(x % 2 ? v : v << 4);
        }
    return image;
}

TiffImage PaletteImage(uint32_t width, uint32_t height, uint16_t bits) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = bits;
    image.photometric = 3;
    uint32_t colours = 1u << bits;
    image.colorMap.resize(3 * colours);
    for (uint32_t i = 0; i < colours; ++i) {
        uint32_t c = q9test::PhotoPixel(i * 3, i * 5);
        image.colorMap[i] = uint16_t(((c >> 16) & 0xFF) * 257);
        image.colorMap[colours + i] = uint16_t(((c >> 8) & 0xFF) * 257);
        image.colorMap[2 * colours + i] = uint16_t((c & 0xFF) * 257 + (i & 1));  // low bytes ignored
    }
    uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t v = uint8_t((x * 7 + y * 13 + (x * y) / 5) % colours);
            if (bits == 8)
                image.rows[size_t(y) * rowBytes + x] = v;
            else
                image.rows[size_t(y) * rowBytes + x / 2] |= uint8_t(x % 2 ? v : v << 4);
        }
    return image;
}

TiffImage PhotoImage(uint32_t width, uint32_t height) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = 8;
    image.samplesPerPixel = 3;
    image.photometric = 2;
    image.rows.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t c = q9test::PhotoPixel(x, y);
            uint8_t *p = &image.rows[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    return image;
}

}  // namespace tifftest
