// Finishing TIFF rows in place, and the cursor the strip decoders fill.
#include "formats/tiff/tiff_rows.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/swap_red_blue.h"
#include "formats/tiff/tiff_samples.h"
#include "q9img.h"

namespace q9 {

void PrepareRowLayout(TiffRowLayout *layout) {
    if (layout->finish == FINISH_BY_KIND) {
        layout->finish = layout->kind == IMAGE_BW     ? FINISH_NONE
                         : layout->kind == IMAGE_RGB  ? FINISH_RGB
                         : layout->bitsPerSample == 8 ? FINISH_BYTES
                                                      : FINISH_PACKED;
    }
    if (layout->levelStep == 0) layout->levelStep = 1;
    // Rows of fewer than 8 bits per pixel are widened from the start of the
    // row while their packed bytes sit at its end: the pixels of packed byte
    // i land before it, so no byte is overwritten before it is read.
    layout->fileRowOffset = 0;
    if (layout->finish == FINISH_PACKED) layout->fileRowOffset = layout->width - layout->fileRowBytes;
}

#if defined(__x86_64__)
uint32_t rgbPredictorPixels = __builtin_cpu_supports("avx2") ? 8 : __builtin_cpu_supports("ssse3") ? 4 : 1;
#else
uint32_t rgbPredictorPixels = 1;
#endif

namespace {

#if defined(__x86_64__)
// Horizontal differences of red, green, blue undone four pixels at a time,
// and red and blue swapped: within 16 bytes, adding the bytes shifted by one
// pixel and then by two makes each pixel the sum of those before it in the
// group; the last sum, spread over four pixels, carries into the next group.
// The carry is one pixel in every place, so spreading a group's finished sums
// gives the carry plus the spread of the group's own: the carry is taken
// forward by that one addition, and nothing else of a group waits on the
// group before (a third less time than spreading the finished sums).
// Returns the pixels done; *sums holds red, green and blue after them.
__attribute__((target("ssse3"))) uint32_t UndoRgbDifferencesWide(const uint8_t *from, uint8_t *to, uint32_t width,
                                                                 uint8_t sums[3]) {
    const __m128i spreadLast = _mm_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9);
    const __m128i swapRedBlue = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    __m128i carry = _mm_setzero_si128();
    uint32_t x = 0;
    // Each step reads the next group before it writes (from may be to) and
    // writes 16 bytes: its four pixels, then the next group's first four
    // bytes as they were.  It stops while all it reads lies in the row.
    if (width >= 10) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        for (; x + 10 <= width; x += 4) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x + 12));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 3));
            v = _mm_add_epi8(v, _mm_slli_si128(v, 6));
            const __m128i total = _mm_add_epi8(v, carry);
            carry = _mm_add_epi8(carry, _mm_shuffle_epi8(v, spreadLast));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x),
                             _mm_or_si128(_mm_shuffle_epi8(total, swapRedBlue), _mm_slli_si128(next, 12)));
            v = next;
        }
    }
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(carry));
    sums[0] = uint8_t(last);
    sums[1] = uint8_t(last >> 8);
    sums[2] = uint8_t(last >> 16);
    return x;
}
// The same eight pixels at a time, in two 128-bit lanes of four: each lane
// sums its own pixels as above, the upper lane adds the lower lane's last
// sum, and the carry takes both lanes' last sums forward.  It stops while
// all it reads (the next group too, which it writes back as it was) lies in
// the row.  A quarter less time than four at a time.
__attribute__((target("avx2"))) uint32_t UndoRgbDifferencesAvx2(const uint8_t *from, uint8_t *to, uint32_t width,
                                                                uint8_t sums[3]) {
    const __m256i spreadLast = _mm256_setr_epi8(9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9, 9, 10, 11, 9,
                                                10, 11, 9, 10, 11, 9, 10, 11, 9, 10, 11, 9);
    const __m256i swapRedBlue = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1, 2, 1, 0, 5, 4, 3,
                                                 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    __m256i carry = _mm256_setzero_si256();
    uint32_t x = 0;
    if (width >= 14) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        for (; x + 14 <= width; x += 8) {
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x + 12));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 3 * x + 24));
            __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 3));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 6));
            const __m256i laneSums = _mm256_shuffle_epi8(v, spreadLast);  // each lane's last sum in every place
            // 0 in the lower lane, the lower lane's last sum in the upper.
            const __m256i lowerSums = _mm256_permute2x128_si256(laneSums, laneSums, 0x08);
            const __m256i total = _mm256_add_epi8(_mm256_add_epi8(v, carry), lowerSums);
            carry =
                _mm256_add_epi8(carry, _mm256_add_epi8(laneSums, _mm256_permute2x128_si256(laneSums, laneSums, 0x01)));
            const __m256i out = _mm256_shuffle_epi8(total, swapRedBlue);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x), _mm256_castsi256_si128(out));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 3 * x + 12),
                             _mm_or_si128(_mm256_extracti128_si256(out, 1), _mm_slli_si128(next, 12)));
            low = next;
        }
    }
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(carry)));
    sums[0] = uint8_t(last);
    sums[1] = uint8_t(last >> 8);
    sums[2] = uint8_t(last >> 16);
    return x;
}

uint32_t UndoRgbDifferencesFast(const uint8_t *from, uint8_t *to, uint32_t width, uint8_t sums[3]) {
    if (rgbPredictorPixels >= 8) return UndoRgbDifferencesAvx2(from, to, width, sums);
    if (rgbPredictorPixels >= 4) return UndoRgbDifferencesWide(from, to, width, sums);
    return 0;
}
#endif

void FinishRgb(const TiffRowLayout &layout, uint8_t *bytes) {
    const uint32_t width = layout.width;
    if (layout.horizontalPredictor) {
        uint8_t sums[3] = {0, 0, 0};
        uint32_t x = 0;
#if defined(__x86_64__)
        x = UndoRgbDifferencesFast(bytes, bytes, width, sums);
#endif
        uint8_t red = sums[0], green = sums[1], blue = sums[2];
        for (bytes += 3 * size_t(x); x < width; ++x, bytes += 3) {
            red = uint8_t(red + bytes[0]);
            green = uint8_t(green + bytes[1]);
            blue = uint8_t(blue + bytes[2]);
            bytes[0] = blue;
            bytes[1] = green;
            bytes[2] = red;
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, bytes += 3) {
            uint8_t red = bytes[0];
            bytes[0] = bytes[2];
            bytes[2] = red;
        }
    }
}

// The same, from the file bytes at `from` into the row: one pass that reads
// the decoder's output while it is still in the cache and writes each image
// byte once, in place of a copy and a second pass over the row.
void FinishRgbFrom(const TiffRowLayout &layout, const uint8_t *__restrict from, uint8_t *__restrict to) {
    const uint32_t width = layout.width;
    if (layout.horizontalPredictor) {
        uint8_t sums[3] = {0, 0, 0};
        uint32_t x = 0;
#if defined(__x86_64__)
        x = UndoRgbDifferencesFast(from, to, width, sums);
#endif
        uint8_t red = sums[0], green = sums[1], blue = sums[2];
        for (from += 3 * size_t(x), to += 3 * size_t(x); x < width; ++x, from += 3, to += 3) {
            red = uint8_t(red + from[0]);
            green = uint8_t(green + from[1]);
            blue = uint8_t(blue + from[2]);
            to[0] = blue;
            to[1] = green;
            to[2] = red;
        }
    } else {
        SwapRedBlue(from, to, width);
    }
}

void FinishBytes(const TiffRowLayout &layout, uint8_t *bytes) {
    if (!layout.horizontalPredictor) return;
    uint8_t sum = 0;
    for (uint32_t x = 0; x < layout.width; ++x) {
        sum = uint8_t(sum + bytes[x]);
        bytes[x] = sum;
    }
}

// Fewer than 8 bits (2- and 4-bit grey, 1- to 4-bit palettes): the first
// pixel in the high bits, one byte per pixel from the start of the row.
void FinishPacked(const TiffRowLayout &layout, uint8_t *row) {
    const uint8_t *bytes = row + layout.fileRowOffset;
    const uint32_t width = layout.width;
    const uint32_t bits = layout.bitsPerSample;
    const uint32_t perByte = 8 / bits;
    const uint8_t mask = uint8_t((1u << bits) - 1);
    const uint8_t step = layout.levelStep;
    for (uint32_t x = 0, i = 0; x < width; ++i) {
        uint8_t packed = bytes[i];
        for (uint32_t k = 0; k < perByte && x < width; ++k, ++x)
            row[x] = uint8_t(((packed >> (8 - bits * (k + 1))) & mask) * step);
    }
}

}  // namespace

void FinishRow(const TiffRowLayout &layout, uint8_t *row) {
    switch (layout.finish) {
    case FINISH_RGB: FinishRgb(layout, row + layout.fileRowOffset); return;
    case FINISH_BYTES: FinishBytes(layout, row + layout.fileRowOffset); return;
    case FINISH_PACKED: FinishPacked(layout, row); return;
    case FINISH_SAMPLES: FinishSamples(layout, row); return;
    case FINISH_BY_KIND:
    case FINISH_NONE: return;
    }
}

void FinishRowFrom(const TiffRowLayout &layout, const uint8_t *from, uint8_t *row) {
    if (layout.finish == FINISH_RGB && layout.fileRowOffset == 0 &&
        uint64_t(layout.fileRowBytes) == 3ull * layout.width) {
        FinishRgbFrom(layout, from, row);
        return;
    }
    std::memcpy(row + layout.fileRowOffset, from, layout.fileRowBytes);
    FinishRow(layout, row);
}

void RowCursor::NextRow() {
    FinishRow(*layout, row);
    row += layout->rowBytes;
    filled = 0;
    --rowsLeft;
}

void RowCursor::Put(const uint8_t *bytes, uint32_t n) {
    while (n > 0 && rowsLeft > 0) {
        if (filled == 0 && n >= layout->fileRowBytes) {
            // A whole row: finished on its way in.
            FinishRowFrom(*layout, bytes, row);
            bytes += layout->fileRowBytes;
            n -= layout->fileRowBytes;
            row += layout->rowBytes;
            --rowsLeft;
            continue;
        }
        uint32_t step = n < room() ? n : room();
        std::memcpy(target(), bytes, step);
        bytes += step;
        n -= step;
        Advance(step);
    }
}

void RowCursor::Fill(uint8_t value, uint32_t n) {
    while (n > 0 && rowsLeft > 0) {
        uint32_t step = n < room() ? n : room();
        std::memset(target(), value, step);
        n -= step;
        Advance(step);
    }
}

RowCursor StartRows(const TiffRowLayout &layout, uint8_t *firstRow, uint32_t rows) {
    RowCursor cursor{&layout, firstRow, 0, layout.fileRowBytes == 0 ? 0 : rows};
    return cursor;
}

}  // namespace q9
