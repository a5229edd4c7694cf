// One step of the error diffusion every dithering loop uses, one channel at a
// time along a row: three eighths of a pixel's error go to the pixel on its
// right, three eighths to the one below and a quarter below and to the right.
// The columns are one channel's error row (core/error_rows.h): what the row
// above left for each column.
#pragma once

#include <cstdint>

namespace q9 {

// The loops divide by rounding towards minus infinity; an arithmetic shift of
// a negative value does exactly that.
static_assert((-5 >> 2) == -2 && (-15 >> 3) == -2, "arithmetic right shift");

// A value looked up in the clamp table (core/lookup_tables.h), whose indices
// run from -256 to 511.
inline uint8_t ClampThroughTable(const uint8_t *clamp, int32_t v) { return clamp[v < -256 ? -256 : v > 511 ? 511 : v]; }

// One channel's state along a row: the carry to the right, the full error of
// the pixel to the left, and the column entries the row below inherits.
struct DiffusionChannel {
    int16_t *columns;
    int32_t carry = 0;
    int32_t previous = 0;

    // c + E[x] + carry, unclamped; E[x] becomes a quarter of the left pixel's
    // error.
    int32_t Add(uint64_t x, int32_t c) {
        int32_t v = c + columns[x] + carry;
        columns[x] = int16_t(previous >> 2);
        return v;
    }
    // The same clamped to 0...255, which is what the clamp table holds:
    // two compares cost less than a load on the path every next pixel waits on.
    uint8_t Take(uint64_t x, int32_t c) {
        int32_t v = Add(x, c);
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Three eighths of the error to the right, three eighths to the pixel below.
    void Spread(uint64_t x, int32_t error) {
        carry = (3 * error) >> 3;
        columns[x] = int16_t(columns[x] + carry);
        previous = error;
    }
};

}  // namespace q9
