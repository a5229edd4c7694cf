/*
 * Has libtiff write and read TIFF files, as a peer to test against, and makes the images for it.
 * Writing opens a file, sets its directory from image and options, then hands over strips, tiles
 * or scanlines of the image's stored rows. Reading decodes samples and turns them into 8-bit RGB,
 * or leaves that to libtiff's RGBA interface. Failures are told through *error, which takes in
 * libtiff's own last message. That message sits in one unlocked string which the public calls
 * clear on entry, so they must not run on several threads at once.
 */
#include "libtiff_reference.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tifftest {
namespace {

std::string lastLibtiffError;

// Only the latest message is kept, since each one overwrites the string; text past 511 characters
// is cut off. A null module is given as libtiff, because a std::string cannot be made from null.
void RecordError(const char *module, const char *format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastLibtiffError = std::string(module ? module : "libtiff") + ": " + text;
}

void QuietWarning(const char *, const char *, va_list) {}

// Must be made before TIFFOpen, as opening can already report an error. The handlers are global to
// libtiff and stay in place after this object is gone; the text is cleared so that a failure does
// not quote an older one.
struct Quiet {
    Quiet() {
        TIFFSetErrorHandler(RecordError);
        TIFFSetWarningHandler(QuietWarning);
        lastLibtiffError.clear();
    }
};

struct Closer {
    // For a file being written, TIFFClose is also what writes out the remaining data and the
    // directory, so the file is complete only once its TiffPtr is gone.
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, Closer>;

// Bytes of one stored row: a row of pixels, or for subsampled YCbCr a row of blocks.
uint32_t FileRowBytes(const TiffImage &image) {
    // A block holds its luma samples and one Cb and one Cr, a byte each; a partly covered block at
    // the right edge is stored whole. Width 17 at 2 x 2 gives 9 blocks of 6 bytes, 54 in all.
    if (image.subsamplingX)
        return (image.width + image.subsamplingX - 1) / image.subsamplingX *
               (image.subsamplingX * image.subsamplingY + 2);
    // Rows end on a whole byte: 37 pixels of 1 bit take (37 + 7) / 8 = 5. The product is formed in
    // 64 bits, so a wide row cannot overflow before the division.
    return uint32_t((uint64_t(image.width) * image.bitsPerSample * image.samplesPerPixel + 7) / 8);
}

// Counts rows of blocks when subsampled, rounding up so that a last partial row is kept: height 17
// at 2 down gives 9.
uint32_t StoredRows(const TiffImage &image) {
    return image.subsamplingY ? (image.height + image.subsamplingY - 1) / image.subsamplingY : image.height;
}

// The tiles of the image cut from its stored rows; tile widths are
// multiples of 16, so every tile starts on a whole byte of its rows.  In
// planes (samples of 8 or 16 bits), each plane's tiles hold one sample a pixel.
bool WriteTiles(TIFF *t, const TiffImage &image, const TiffWriteOptions &options, std::string *error) {
    // Pixel rows to one stored row; divides tile positions and lengths, which are in pixels, into
    // rows of the stored data.
    const uint32_t down = image.subsamplingY ? image.subsamplingY : 1;
    const bool planar = options.planar && image.samplesPerPixel > 1;
    // A description of one tile, made so that FileRowBytes can work out a tile's row by the same
    // rules as the image's. Its rows are not used.
    TiffImage tile = image;
    tile.width = options.tileWidth;
    tile.height = options.tileLength;
    if (planar) tile.samplesPerPixel = 1;
    const uint32_t tileRowBytes = FileRowBytes(tile), tileRows = options.tileLength / down;
    const uint32_t rowBytes = FileRowBytes(image), storedRows = StoredRows(image);
    const uint32_t sampleBytes = image.bitsPerSample / 8, spp = image.samplesPerPixel;
    std::vector<uint8_t> buffer(size_t(tileRowBytes) * tileRows);
    // In planes the whole set of tiles is written for sample 0, then for sample 1 and so on;
    // otherwise there is a single pass.
    for (uint32_t plane = 0; plane < (planar ? spp : 1); ++plane)
        for (uint32_t ty = 0; ty < image.height; ty += options.tileLength)
            for (uint32_t tx = 0; tx < image.width; tx += options.tileWidth) {
                // Every tile is written at full size, so what lies beyond the right or bottom edge
                // of the image must be zero and not left over from the tile before.
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t r = 0; r < tileRows && ty / down + r < storedRows; ++r) {
                    const uint8_t *row = image.rows.data() + size_t(ty / down + r) * rowBytes;
                    uint8_t *to = buffer.data() + size_t(r) * tileRowBytes;
                    if (planar) {
                        // Picks one sample out of each pixel: for 8-bit RGB and plane 1, pixel 5
                        // is read from byte 5 * 3 + 1 = 16 of the row and goes to byte 5 of the
                        // tile's row.
                        for (uint32_t x = 0; x < options.tileWidth && tx + x < image.width; ++x)
                            std::copy_n(row + (size_t(tx + x) * spp + plane) * sampleBytes, sampleBytes,
                                        to + size_t(x) * sampleBytes);
                        continue;
                    }
                    // The tile's column times its bytes per row. With 8-bit RGB and tiles 16 wide
                    // a tile row is 48 bytes, so the tile at x = 32 starts at byte 96.
                    const size_t from = size_t(tx / options.tileWidth) * tileRowBytes;
                    // The last column may be cut short: in an image 37 wide the row has 111 bytes,
                    // so the tile from byte 96 copies 15 and keeps zeros in the other 33.
                    const size_t n = std::min<size_t>(tileRowBytes, rowBytes - from);
                    std::copy_n(row + from, n, to);
                }
                // The plane counts here only when the file is in separate planes; the tiles of one
                // plane then follow those of the plane before.
                const uint32_t index = TIFFComputeTile(t, tx, ty, 0, uint16_t(plane));
                if (TIFFWriteEncodedTile(t, index, buffer.data(), tmsize_t(buffer.size())) < 0) {
                    *error = "cannot write tile " + std::to_string(index) + " " + lastLibtiffError;
                    return false;
                }
            }
    return true;
}

}  // namespace

namespace {

// The directory of image and options set on t.
void SetTags(TIFF *t, const TiffImage &image, const TiffWriteOptions &options) {
    // The tags have to be set before any image data is written, because libtiff lays out strips or
    // tiles from them.
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, image.samplesPerPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, options.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, options.compression);
    TIFFSetField(t, TIFFTAG_FILLORDER, options.fillOrder);
    // The tag takes a count and an array, so the single kind is passed by its address.
    if (image.extraSamples) {
        uint16_t kind = image.extraSamples;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (image.subsamplingX) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, image.subsamplingX, image.subsamplingY);
    // A file is either tiled or in strips, so only one pair of layout tags is set. A rowsPerStrip
    // of 0 asks for the whole image in one strip.
    if (options.tileWidth) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, options.tileWidth);
        TIFFSetField(t, TIFFTAG_TILELENGTH, options.tileLength);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip ? options.rowsPerStrip : image.height);
    }
    // The predictor belongs to the compression scheme, and libtiff knows the tag only once the
    // compression is set, so this must stay after it. 1 means no predictor and is the default.
    if (options.predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, options.predictor);
    if (!image.colorMap.empty()) {
        // The map is all reds, then all greens, then all blues. libtiff takes 2 to the power of
        // bitsPerSample values from each pointer, so at 4 bits the map must hold 3 * 16 = 48.
        size_t n = image.colorMap.size() / 3;
        std::vector<uint16_t> map = image.colorMap;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
}

// A new file at path for libtiff to write; null, with the reason, when it cannot.
TiffPtr OpenToWrite(const std::string &path, const TiffWriteOptions &options, std::string *error) {
    // The letters are libtiff's: w for a new file, b or l for its byte order, 8 for BigTIFF. A
    // little-endian BigTIFF is opened with wl8.
    std::string mode = std::string("w") + (options.bigEndian ? "b" : "l") + (options.bigTiff ? "8" : "");
    TiffPtr tif(TIFFOpen(path.c_str(), mode.c_str()));
    if (!tif) {
        *error = "cannot create " + path + " " + lastLibtiffError;
        return tif;
    }
    return tif;
}

}  // namespace

// Stores strips that are already compressed, byte for byte and in the order given. The options
// must name the compression the bytes are really in and a rowsPerStrip that fits their number, as
// nothing is encoded or compared here.
bool WriteRawStrips(const std::string &path, const TiffImage &image, const TiffWriteOptions &options,
                    const std::vector<std::vector<uint8_t>> &strips, std::string *error) {
    Quiet quiet;
    TiffPtr tif = OpenToWrite(path, options, error);
    if (!tif) return false;
    SetTags(tif.get(), image, options);
    for (size_t s = 0; s < strips.size(); ++s) {
        // A copy, because libtiff takes a buffer it may write to and the caller's strips are
        // const.
        std::vector<uint8_t> data = strips[s];
        if (TIFFWriteRawStrip(tif.get(), uint32_t(s), data.data(), tmsize_t(data.size())) < 0) {
            *error = "cannot write raw strip " + std::to_string(s) + " " + lastLibtiffError;
            return false;
        }
    }
    return true;
}

// Returns the strips as they lie in the file, still compressed. When one fails, those read before
// it are dropped and the result is empty, with the reason in *error.
std::vector<std::vector<uint8_t>> ReadRawStrips(const std::string &path, std::string *error) {
    Quiet quiet;
    std::vector<std::vector<uint8_t>> strips;
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        *error = "libtiff cannot open " + path + " " + lastLibtiffError;
        return strips;
    }
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif.get()); ++s) {
        const tmsize_t size = TIFFRawStripSize(tif.get(), s);
        // A negative size reports an error; turned into size_t it would ask for an enormous block,
        // so it gives an empty buffer and is refused on the next line.
        std::vector<uint8_t> data(size > 0 ? size_t(size) : 0);
        if (size < 0 || TIFFReadRawStrip(tif.get(), s, data.data(), size) != size) {
            *error = "libtiff cannot read raw strip " + std::to_string(s) + " " + lastLibtiffError;
            return {};
        }
        strips.push_back(data);
    }
    return strips;
}

// Chooses the way of writing by the layout: tiles first, as WriteTiles deals with planes and
// subsampling itself, then strips of blocks, then rows plane by plane, and last whole rows. The
// file is closed, and so finished, when tif goes out of scope on return.
bool WriteWithLibtiff(const std::string &path, const TiffImage &image, const TiffWriteOptions &options,
                      std::string *error) {
    Quiet quiet;
    TiffPtr tif = OpenToWrite(path, options, error);
    if (!tif) return false;
    TIFF *t = tif.get();
    SetTags(t, image, options);
    if (options.tileWidth) return WriteTiles(t, image, options, error);
    uint32_t rowBytes = FileRowBytes(image);
    if (image.subsamplingX) {
        // Subsampled rows go strip by strip: libtiff takes no scanlines of them.
        const uint32_t rows = options.rowsPerStrip ? options.rowsPerStrip : image.height;
        // Rows of pixels turned into rows of blocks: a strip of 8 rows at 2 down is 4 stored rows.
        // From here r counts stored rows, not pixel rows.
        const uint32_t storedPerStrip = (rows + image.subsamplingY - 1) / image.subsamplingY;
        uint32_t strip = 0;
        for (uint32_t r = 0; r < StoredRows(image); r += storedPerStrip, ++strip) {
            // The last strip has only the rows that remain.
            const uint32_t n = std::min(storedPerStrip, StoredRows(image) - r);
            std::vector<uint8_t> data(image.rows.begin() + size_t(r) * rowBytes,
                                      image.rows.begin() + size_t(r + n) * rowBytes);
            if (TIFFWriteEncodedStrip(t, strip, data.data(), tmsize_t(data.size())) < 0) {
                *error = "cannot write strip of " + path + " " + lastLibtiffError;
                return false;
            }
        }
        return true;
    }
    if (options.planar) {
        // Plane by plane, each row of one sample (of 8 or 16 bits).
        const uint32_t sampleBytes = image.bitsPerSample / 8, spp = image.samplesPerPixel;
        // Holds one sample of each pixel in a row. It is filled anew for each write, so it does
        // not matter if libtiff alters it, for instance to swap the bytes of 16-bit samples.
        std::vector<uint8_t> plane(size_t(image.width) * sampleBytes);
        for (uint32_t s = 0; s < spp; ++s)
            for (uint32_t y = 0; y < image.height; ++y) {
                for (uint32_t x = 0; x < image.width; ++x)
                    std::copy_n(image.rows.begin() + size_t(y) * rowBytes + (size_t(x) * spp + s) * sampleBytes,
                                sampleBytes, plane.begin() + size_t(x) * sampleBytes);
                if (TIFFWriteScanline(t, plane.data(), y, uint16_t(s)) < 0) {
                    *error = "cannot write a plane row of " + path + " " + lastLibtiffError;
                    return false;
                }
            }
        return true;
    }
    // libtiff may change the buffer it is given, so each row is copied out of the const image
    // first.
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

namespace {

// Every sample of the image as libtiff decodes it: samples[(y * width + x) * spp + s].
struct DecodedSamples {
    // Samples keep the range they have in the file, 0 to 15 at 4 bits, and are in pixel order even
    // when the file is in planes.
    uint32_t width = 0, height = 0, spp = 1, bits = 1;
    std::vector<uint32_t> samples;
};

// Unpacks `count` samples of `bits` from bytes (16-bit ones in the machine's order).
void Unpack(const uint8_t *bytes, uint32_t bits, uint32_t first, uint32_t count, uint32_t *out) {
    for (uint32_t i = 0; i < count; ++i) {
        // 64 bits, because k * bits below could pass 32 bits in a very large row.
        const uint64_t k = uint64_t(first) + i;
        if (bits == 16) {
            uint16_t v;
            // Copied rather than read through a uint16_t pointer, as the bytes need not be aligned
            // for one.
            std::memcpy(&v, bytes + 2 * k, 2);
            out[i] = v;
        } else if (bits == 8) {
            out[i] = bytes[k];
        } else {
            // Small samples are packed from the high bit down. At 4 bits sample 3 starts at bit
            // 12: byte 1, shifted by 8 - 4 - 4 = 0, its low half. This holds for sizes that divide
            // 8, where no sample crosses a byte.
            const uint64_t bit = k * bits;
            out[i] = (bytes[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    }
}

// Reads strips and tiles with one loop: a strip is treated as a chunk as wide as the image. The
// caller fills in size, spp and bits beforehand.
bool DecodeSamples(TIFF *t, DecodedSamples *d, std::string *error) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE && d->spp > 1;
    // In planes each chunk holds one sample per pixel and there is a pass for each plane;
    // otherwise one pass meets the samples side by side.
    const uint32_t planes = separate ? d->spp : 1, inRow = separate ? 1 : d->spp;
    d->samples.assign(size_t(d->width) * d->height * d->spp, 0);
    uint32_t chunkWidth = d->width, chunkRows = 0;
    const bool tiled = TIFFIsTiled(t);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &chunkWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &chunkRows);
    } else {
        // Without the tag libtiff gives 2^32 - 1, meaning one strip, so the value is cut to the
        // image's height.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &chunkRows);
        if (chunkRows > d->height) chunkRows = d->height;
    }
    const tmsize_t chunkSize = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    std::vector<uint8_t> chunk(size_t(chunkSize) + 16);
    // Each row in a chunk is padded to a whole byte, and a tile's row covers the tile's full
    // width, even beyond the image.
    const uint64_t rowBytes = (uint64_t(chunkWidth) * inRow * d->bits + 7) / 8;
    std::vector<uint32_t> row(size_t(chunkWidth) * inRow);
    for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < d->height; y0 += chunkRows)
            for (uint32_t x0 = 0; x0 < d->width; x0 += chunkWidth) {
                const uint16_t plane = uint16_t(p);
                tmsize_t got =
                    tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, plane), chunk.data(), chunkSize)
                          : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, plane), chunk.data(), chunkSize);
                if (got < 0) {
                    *error = "libtiff cannot decode the chunk at " + std::to_string(x0) + "," + std::to_string(y0) +
                             " " + lastLibtiffError;
                    return false;
                }
                // Tiles reach past the right and bottom edges and the last strip may be shorter
                // than the others, so both loops stop at the image's own size.
                for (uint32_t r = 0; r < chunkRows && y0 + r < d->height; ++r) {
                    // The whole row is unpacked, padding included, and only pixels inside the
                    // image are copied on. In planes the sample's place within the pixel is the
                    // plane's number.
                    Unpack(chunk.data() + r * rowBytes, d->bits, 0, chunkWidth * inRow, row.data());
                    for (uint32_t x = 0; x < chunkWidth && x0 + x < d->width; ++x)
                        for (uint32_t s = 0; s < inRow; ++s)
                            d->samples[(size_t(y0 + r) * d->width + x0 + x) * d->spp + (separate ? p : s)] =
                                row[size_t(x) * inRow + s];
                }
            }
    return true;
}

// Nearest 8-bit value, as 65535 = 255 * 257: 128 gives 0, 129 gives 1 and 65535 gives 255.
uint8_t Reduce16(uint32_t v) { return uint8_t((v + 128) / 257); }

// The file at path opened by libtiff to read, and its size; null, with the
// reason in *error, when libtiff cannot open it.
TiffPtr OpenToRead(const std::string &path, uint32_t *width, uint32_t *height, std::string *error) {
    TiffPtr tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        *error = "libtiff cannot open " + path + " " + lastLibtiffError;
        return tif;
    }
    // A missing tag leaves the caller's value alone, and both callers start from 0.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, height);
    return tif;
}

}  // namespace

// Turns grey, palette and RGB samples into colours by its own arithmetic, so the rounding is the
// one written here and not that of libtiff's RGBA interface. Returns an empty picture, with the
// reason in *error, when the file cannot be read.
q9test::RgbPixels LibtiffAppearance(const std::string &path, std::string *error) {
    Quiet quiet;
    uint32_t width = 0, height = 0;
    TiffPtr tif = OpenToRead(path, &width, &height, error);
    if (!tif) return {};
    TIFF *t = tif.get();
    uint16_t bits = 1, samples = 1, photometric = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // Ink separations and YCbCr need a colour conversion, which is left to libtiff. The file is
    // closed first, as LibtiffRgba opens it again by its path.
    if (photometric == PHOTOMETRIC_SEPARATED || photometric == PHOTOMETRIC_YCBCR) {
        tif.reset();
        return LibtiffRgba(path, error);
    }
    // libtiff owns the three tables and they last only while the file is open, so tif must be kept
    // until the pixels are made.
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && !TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        *error = "no colour map in " + path;
        return {};
    }
    DecodedSamples decoded;
    decoded.width = width;
    decoded.height = height;
    decoded.spp = samples;
    decoded.bits = bits;
    if (!DecodeSamples(t, &decoded, error)) return {};
    // Grey and RGB multiplied by an associated alpha: the alpha divided out.
    uint16_t extras = 0, *extraKinds = nullptr;
    const uint32_t colors = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds) && extras > 0 &&
        extraKinds[0] == EXTRASAMPLE_ASSOCALPHA && samples > colors && bits >= 8 &&
        (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK ||
         photometric == PHOTOMETRIC_MINISWHITE)) {
        // The alpha is the first sample after the colours. At 8 bits a sample of 64 under alpha
        // 128 becomes 64 * 255 / 128 = 127. The product fits 32 bits even at 16-bit depth, 65535 *
        // 65535, and a sample larger than its alpha is held at the top. With alpha 0 there is
        // nothing to divide by: 0 stays 0 and other samples go to the top.
        const uint32_t top = bits == 16 ? 0xFFFF : 0xFF;
        for (size_t p = 0; p < size_t(width) * height; ++p) {
            uint32_t *sample = &decoded.samples[p * samples];
            const uint32_t alpha = sample[colors];
            for (uint32_t c = 0; c < colors; ++c)
                sample[c] = alpha ? std::min(top, sample[c] * top / alpha) : sample[c] ? top : 0;
        }
    }
    q9test::RgbPixels out;
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *p = &out.rgb[(size_t(y) * width + x) * 3];
            const uint32_t *sample = &decoded.samples[(size_t(y) * width + x) * samples];
            if (photometric == PHOTOMETRIC_RGB) {
                for (int c = 0; c < 3; ++c) p[c] = bits == 16 ? Reduce16(sample[c]) : uint8_t(sample[c]);
                continue;
            }
            if (photometric == PHOTOMETRIC_PALETTE) {
                // Colour map entries have 16 bits and the high byte is the colour; the low byte is
                // dropped, not rounded.
                p[0] = uint8_t(red[sample[0]] >> 8);
                p[1] = uint8_t(green[sample[0]] >> 8);
                p[2] = uint8_t(blue[sample[0]] >> 8);
                continue;
            }
            // Grey is brought to 8 bits by depth: 2-bit samples count in steps of 80 and 4-bit
            // ones in steps of 16, so the highest of either is 240, while a set 1-bit sample is
            // 255.
            uint8_t level;
            if (bits == 1)
                level = sample[0] ? 255 : 0;
            else if (bits == 2)
                level = uint8_t(sample[0] * 80);
            else if (bits == 4)
                level = uint8_t(sample[0] * 16);
            else if (bits == 16)
                level = Reduce16(sample[0]);
            else
                level = uint8_t(sample[0]);
            // Inverted after the scaling, so a 4-bit 15 in such a file becomes 255 - 240 = 15 and
            // a 0 becomes 255.
            if (photometric == PHOTOMETRIC_MINISWHITE) level = uint8_t(255 - level);
            p[0] = p[1] = p[2] = level;
        }
    return out;
}

q9test::RgbPixels LibtiffRgba(const std::string &path, std::string *error) {
    Quiet quiet;
    uint32_t width = 0, height = 0;
    TiffPtr tif = OpenToRead(path, &width, &height, error);
    if (!tif) return {};
    std::vector<uint32_t> rgba(size_t(width) * height);
    // The top-left orientation puts the first pixel of the buffer at the picture's upper left;
    // libtiff's plain RGBA call starts at the bottom. The final 0 tells libtiff not to stop at the
    // first decoding error.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        *error = "libtiff's RGBA interface cannot read " + path + " " + lastLibtiffError;
        return {};
    }
    q9test::RgbPixels out;
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * height * 3);
    // Each pixel is packed in one 32-bit value, taken apart by libtiff's macros; the alpha is
    // dropped.
    for (size_t i = 0; i < rgba.size(); ++i) {
        out.rgb[3 * i] = uint8_t(TIFFGetR(rgba[i]));
        out.rgb[3 * i + 1] = uint8_t(TIFFGetG(rgba[i]));
        out.rgb[3 * i + 2] = uint8_t(TIFFGetB(rgba[i]));
    }
    return out;
}

TiffImage SampleImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples, uint16_t photometric) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    const uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * height, 0);
    // The largest sample: 255 at 8 bits, 15 at 4. 16 bits is given outright.
    const uint32_t top = bits == 16 ? 0xFFFF : (1u << bits) - 1;
    uint32_t seed = 99;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t s = 0; s < samples; ++s) {
                // A linear congruential step that wraps at 32 bits; with the fixed start value the
                // same arguments give the same image each time.
                seed = seed * 1103515245u + 12345u;
                // A ramp across the full range in each sample, with noise, and
                // both ends reached.
                const uint64_t ramp = uint64_t(x * 7 + y * 5 + s * 61) * top / (width * 7 + height * 5 + 61);
                // The noise is limited to the bits of top >> 3, so it disturbs just the low end of
                // the ramp: 5 bits at 8 bits a sample, 1 bit at 4 bits and none at 1 or 2.
                uint64_t v = ramp ^ ((seed >> 16) & (top >> 3));
                // Sample s is 0 at the first pixel of row s and the maximum at the second. For
                // each sample to reach both ends the image needs a width of 2 and as many rows as
                // samples.
                if (x == 0 && y == s) v = 0;
                if (x == 1 && y == s) v = top;
                const uint64_t k = (uint64_t(x) * samples + s);
                uint8_t *row = &image.rows[size_t(y) * rowBytes];
                if (bits == 16) {
                    uint16_t w = uint16_t(v);
                    std::memcpy(row + 2 * k, &w, 2);
                } else if (bits == 8) {
                    row[k] = uint8_t(v);
                } else {
                    const uint64_t bit = k * bits;
                    // Bits are added with OR, which relies on the rows having been cleared above.
                    row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
                }
            }
    return image;
}

// Pictures of different sizes give 256, more than two bytes can differ by, so no tolerance accepts
// them. Two empty pictures give 0, so a caller must check separately that a read succeeded.
uint32_t LargestDifference(const q9test::RgbPixels &a, const q9test::RgbPixels &b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    uint32_t largest = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        uint32_t d = a.rgb[i] > b.rgb[i] ? a.rgb[i] - b.rgb[i] : b.rgb[i] - a.rgb[i];
        if (d > largest) largest = d;
    }
    return largest;
}

// Sets a bit wherever TextPixel is true, whatever the photometric; that value only decides whether
// set bits show as black or white. Pixel 10 is bit 0x20 of byte 1.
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
    // Each run is a multiple of 64 plus a rest of 0 to 63, the split fax coding uses. Over 64 rows
    // white and black each take every multiple from 0 to 2560 and every rest: row 1 has 65 white
    // and 21 * 64 + 62 = 1406 black. The two together reach at most 3903, short of the small run
    // near the end, which is r + 2 pixels long and starts no earlier than 5227.
    for (uint32_t r = 0; r < image.height; ++r) {
        uint32_t white = (r % 41) * 64 + r;
        uint32_t black = ((r + 20) % 41) * 64 + 63 - r;
        for (uint32_t x = white; x < white + black; ++x)
            image.rows[size_t(r) * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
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
            // The ramp starts over at the depth's limit: at 4 bits, x = 3 and y = 1 give 18 % 16 =
            // 2.
            uint8_t v = uint8_t((x * 5 + y * 3) % (1u << bits));
            // Depths other than 8 are stored as 4 bits, two pixels a byte with the even one in the
            // high half, so bits must be 4 or 8.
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
    uint32_t colors = 1u << bits;
    image.colorMap.resize(3 * colors);
    // PhotoPixel gives 0xRRGGBB. Times 257 a byte is repeated in both halves of the 16-bit entry,
    // 0xAB to 0xABAB, so taking the high byte gives the colour back.
    for (uint32_t i = 0; i < colors; ++i) {
        uint32_t c = q9test::PhotoPixel(i * 3, i * 5);
        image.colorMap[i] = uint16_t(((c >> 16) & 0xFF) * 257);
        image.colorMap[colors + i] = uint16_t(((c >> 8) & 0xFF) * 257);
        image.colorMap[2 * colors + i] = uint16_t((c & 0xFF) * 257 + (i & 1));  // low bytes ignored
    }
    uint32_t rowBytes = FileRowBytes(image);
    image.rows.assign(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The remainder keeps the index inside the palette for either depth.
            uint8_t v = uint8_t((x * 7 + y * 13 + (x * y) / 5) % colors);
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
    // The rows can be taken as they are, since FileRowBytes for three 8-bit samples is also width
    // * 3, without padding.
    image.rows = q9test::MakeRgbPixels(width, height, q9test::PhotoPixel).rgb;  // red, green, blue, unpadded
    return image;
}

}  // namespace tifftest
