// Samples the image does not store as they are: reduced, dropped or converted.
#include "formats/tiff/tiff_samples.h"

#include <cstring>

namespace q9 {
namespace {

constexpr uint32_t MOST_CHANNELS = 4;

template <bool WIDE, bool BIG_ENDIAN>
inline uint32_t SampleAt(const uint8_t *samples, uint32_t i) {
    if (!WIDE) return samples[i];
    const uint8_t *p = samples + 2 * i;
    return BIG_ENDIAN ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}

template <bool WIDE>
inline uint8_t Level(uint32_t v) {
    return WIDE ? ReduceSample16(v) : uint8_t(v);
}

// The output of pixel x never lies past its input (3 bytes out for at least
// 3 samples in, 1 for at least 1), and every sample of x is read before x is
// written: the row converts forward in place.
template <bool WIDE, bool BIG_ENDIAN, bool PREDICTOR>
void Finish(const TiffRowLayout &layout, uint8_t *row) {
    const uint32_t width = layout.width;
    const uint32_t spp = layout.samplesPerPixel;
    const uint32_t channels = layout.channels;
    const uint32_t mask = WIDE ? 0xFFFF : 0xFF;
    // An associated alpha is the sample after the kept ones.
    const bool alpha = layout.associatedAlpha;
    const uint32_t read = channels + (alpha ? 1 : 0);
    const bool keepWide = WIDE && layout.keepWide;
    uint32_t sum[MOST_CHANNELS + 1] = {};
    uint32_t v[MOST_CHANNELS + 1];
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t first = x * spp;
        for (uint32_t c = 0; c < read; ++c) {
            v[c] = SampleAt<WIDE, BIG_ENDIAN>(row, first + c);
            if (PREDICTOR) v[c] = sum[c] = (sum[c] + v[c]) & mask;
        }
        if (alpha)
            for (uint32_t c = 0; c < channels; ++c) v[c] = UnassociateAlpha(v[c], v[channels], mask);
        if (keepWide) {
            const uint16_t word = uint16_t(v[0]);
            std::memcpy(row + 2 * uint64_t(x), &word, 2);
        } else if (channels == 1) {
            row[x] = Level<WIDE>(v[0]);
        } else if (channels == 3) {
            uint8_t *out = row + 3 * x;
            const uint8_t red = Level<WIDE>(v[0]), green = Level<WIDE>(v[1]), blue = Level<WIDE>(v[2]);
            out[0] = blue;
            out[1] = green;
            out[2] = red;
        } else {
            InksToRgb(Level<WIDE>(v[0]), Level<WIDE>(v[1]), Level<WIDE>(v[2]), Level<WIDE>(v[3]), row + 3 * x);
        }
    }
}

// Three 16-bit samples a pixel and nothing else: the 16-bit RGB photo, worth
// a loop of its own.  Pixels go through small local blocks, so that the
// reduction runs over arrays the compiler knows apart; each block's output
// lands before the next block's input.
// Reduces n 16-bit samples to levels: a plain loop over arrays of their own,
// which the compiler turns into vector code.
void ReduceSamples16(const uint16_t *__restrict in, uint8_t *__restrict out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = ReduceSample16(in[i]);
}

template <bool BIG_ENDIAN>
void FinishRgb16(const TiffRowLayout &layout, uint8_t *row) {
    constexpr uint32_t BLOCK = 256;
    uint16_t in[3 * BLOCK];
    uint8_t level[3 * BLOCK];
    // The samples as stored, into machine words, swapped when the file's
    // order is not the machine's.
    const bool swap = BIG_ENDIAN == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    for (uint32_t x0 = 0; x0 < layout.width; x0 += BLOCK) {
        const uint32_t n = layout.width - x0 < BLOCK ? layout.width - x0 : BLOCK;
        std::memcpy(in, row + 6 * uint64_t(x0), 6 * n);
        if (swap)
            for (uint32_t i = 0; i < 3 * n; ++i) in[i] = __builtin_bswap16(in[i]);
        ReduceSamples16(in, level, 3 * n);
        uint8_t *out = row + 3 * uint64_t(x0);
        for (uint32_t x = 0; x < n; ++x, out += 3) {
            out[0] = level[3 * x + 2];
            out[1] = level[3 * x + 1];
            out[2] = level[3 * x];
        }
    }
}

}  // namespace

void FinishSamples(const TiffRowLayout &layout, uint8_t *row) {
    const bool wide = layout.bitsPerSample == 16;
    const bool big = layout.bigEndianSamples;
    if (!layout.horizontalPredictor) {
        if (wide && layout.samplesPerPixel == 3 && layout.channels == 3 && !layout.associatedAlpha)
            return big ? FinishRgb16<true>(layout, row) : FinishRgb16<false>(layout, row);
        if (!wide) return Finish<false, false, false>(layout, row);
        return big ? Finish<true, true, false>(layout, row) : Finish<true, false, false>(layout, row);
    }
    if (!wide) return Finish<false, false, true>(layout, row);
    return big ? Finish<true, true, true>(layout, row) : Finish<true, false, true>(layout, row);
}

namespace {

// Fixed point with 16 fraction bits.
constexpr int SHIFT = 16;
constexpr int32_t ONE_HALF = int32_t(1) << (SHIFT - 1);

int32_t Fix(float x) { return int32_t(double(x * float(1L << SHIFT)) + 0.5); }

float Clamp(float f, float low, float high) { return f < low ? low : f > high ? high : f; }

// A code between the reference black and white as a value of the given range.
float CodeToValue(int32_t code, float black, float white, float range) {
    const float span = white - black != 0 ? white - black : 1;
    return float(code - int32_t(black)) * range / span;
}

uint8_t ClampLevel(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void PrepareYCbCrTables(const float luma[3], const float reference[6], YCbCrTables *t) {
    const float lumaRed = luma[0], lumaGreen = luma[1], lumaBlue = luma[2];
    const float f1 = 2 - 2 * lumaRed;
    const int32_t d1 = Fix(Clamp(f1, 0.0f, 2.0f));
    const float f2 = lumaRed * f1 / lumaGreen;
    const int32_t d2 = -Fix(Clamp(f2, 0.0f, 2.0f));
    const float f3 = 2 - 2 * lumaBlue;
    const int32_t d3 = Fix(Clamp(f3, 0.0f, 2.0f));
    const float f4 = lumaBlue * f3 / lumaGreen;
    const int32_t d4 = -Fix(Clamp(f4, 0.0f, 2.0f));
    // Cb and Cr codes are centred on 128: index i is the signed code i - 128.
    for (int32_t i = 0, x = -128; i < 256; ++i, ++x) {
        const int32_t cr = int32_t(
            Clamp(CodeToValue(x, reference[4] - 128.0f, reference[5] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
        const int32_t cb = int32_t(
            Clamp(CodeToValue(x, reference[2] - 128.0f, reference[3] - 128.0f, 127), -128.0f * 32, 128.0f * 32));
        t->crToRed[i] = (d1 * cr + ONE_HALF) >> SHIFT;
        t->cbToBlue[i] = (d3 * cb + ONE_HALF) >> SHIFT;
        t->crToGreen[i] = d2 * cr;
        t->cbToGreen[i] = d4 * cb + ONE_HALF;
        t->luma[i] = int32_t(Clamp(CodeToValue(x + 128, reference[0], reference[1], 255), -128.0f * 32, 128.0f * 32));
    }
}

void YCbCrBlocksToRows(const YCbCrTables &t, const uint8_t *blocks, uint32_t across, uint32_t down, uint8_t *out,
                       uint32_t rowBytes, uint32_t rows, uint32_t pixels) {
    const uint32_t lumaPerBlock = across * down;
    const uint32_t blockBytes = lumaPerBlock + 2;
    if (rows > down) rows = down;
    for (uint32_t x0 = 0; x0 < pixels; x0 += across, blocks += blockBytes) {
        const uint32_t cb = blocks[lumaPerBlock], cr = blocks[lumaPerBlock + 1];
        const int32_t red = t.crToRed[cr];
        const int32_t green = (t.cbToGreen[cb] + t.crToGreen[cr]) >> SHIFT;
        const int32_t blue = t.cbToBlue[cb];
        const uint32_t columns = pixels - x0 < across ? pixels - x0 : across;
        for (uint32_t dy = 0; dy < rows; ++dy) {
            uint8_t *pixel = out + uint64_t(dy) * rowBytes + uint64_t(x0) * 3;
            const uint8_t *luma = blocks + dy * across;
            for (uint32_t dx = 0; dx < columns; ++dx, pixel += 3) {
                const int32_t y = t.luma[luma[dx]];
                pixel[0] = ClampLevel(y + blue);
                pixel[1] = ClampLevel(y + green);
                pixel[2] = ClampLevel(y + red);
            }
        }
    }
}

void PlaneToPixels(const uint8_t *plane, uint8_t *out, uint32_t pixels, uint32_t bytesPerPixel, uint32_t channel) {
    if (bytesPerPixel == 1) {
        for (uint32_t x = 0; x < pixels; ++x) out[x] = plane[x];
        return;
    }
    uint8_t *target = out + (2 - channel);  // red is the third byte of a pixel
    for (uint32_t x = 0; x < pixels; ++x) target[3 * x] = plane[x];
}

void AlphaPlaneToWords(const uint8_t *plane, bool wide, uint16_t *alpha, uint32_t pixels) {
    if (wide) {
        std::memcpy(alpha, plane, size_t(pixels) * 2);
        return;
    }
    for (uint32_t x = 0; x < pixels; ++x) alpha[x] = plane[x];
}

void AssociatedPlaneToPixels(const uint8_t *plane, const uint16_t *alpha, bool wide, uint8_t *out, uint32_t pixels,
                             uint32_t bytesPerPixel, uint32_t channel) {
    uint8_t *target = bytesPerPixel == 1 ? out : out + (2 - channel);
    for (uint32_t x = 0; x < pixels; ++x, target += bytesPerPixel) {
        if (wide) {
            uint16_t word;
            std::memcpy(&word, plane + 2 * uint64_t(x), 2);
            *target = ReduceSample16(UnassociateAlpha(word, alpha[x], 0xFFFF));
        } else {
            *target = uint8_t(UnassociateAlpha(plane[x], alpha[x], 0xFF));
        }
    }
}

}  // namespace q9
