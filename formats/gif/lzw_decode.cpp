// GIF LZW decoding.
//
// A plain (not interlaced) image comes out as one run of bytes, row after
// row.  Every string the decoder emits is a string it emitted before plus
// one byte, so a table entry only records where its string last came out
// and how long it is: emitting a code copies that many bytes from there, a
// few 16-byte moves, instead of walking the prefix chain one byte at a time
// (about a third of the time).  Rows padded beyond the width are decoded
// width apart first and moved into place afterwards.
//
// Interlaced images do not come out in memory order, so there every entry
// knows its string's length and first byte, and a string is written straight
// into its row from the back by following the prefix chain.  Neither way has
// a limit on the string length beyond what 4096 entries allow.
#include <algorithm>
#include <cstring>

#include "core/copy_earlier.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

struct Entry {
    uint16_t prefix;  // the code of the string without its last byte
    uint16_t length;  // bytes in the string; 0 for the clear and end codes
    uint8_t suffix;   // the string's last byte
    uint8_t first;    // the string's first byte
    uint16_t unused;
};

struct DecoderTables {
    Entry entries[GIF_MAX_CODES];
    uint8_t spill[GIF_MAX_CODES + 8];  // a string that runs past the end of its row
    uint32_t position[GIF_MAX_CODES];  // plain images: where the string last came out
};

// The codes in use, the width they are read at and when it grows.
struct CodeSpace {
    uint32_t resetWidth, width, mask, nextFree;
    uint32_t end;

    explicit CodeSpace(uint32_t minimumCodeSize) : resetWidth(minimumCodeSize + 1), end((1u << minimumCodeSize) + 1) {
        Clear();
    }
    void Clear() {
        width = resetWidth;
        mask = (1u << width) - 1;
        nextFree = end + 1;
    }
    void Added() {
        ++nextFree;
        if (nextFree > mask && width < GIF_MAX_CODE_BITS) {
            ++width;
            mask = (1u << width) - 1;
        }
    }
};

// Codes packed least significant bit first into data sub-blocks.
struct CodeReader {
    GifInput &input;
    uint64_t bits = 0;
    uint32_t count = 0;      // bits held
    uint32_t blockLeft = 0;  // bytes left in the current sub-block
    bool ended = false;      // the zero-length sub-block (or the end of the file) was reached

    explicit CodeReader(GifInput &in) : input(in) {}

    // Tops the accumulator up to at least 57 bits while data remains.
    void Refill() {
        // Whole bytes from the middle of a sub-block in one load.
        uint32_t take = (64 - count) >> 3;
        if (blockLeft >= take && input.end - input.position >= 8) {
            uint64_t word;
            std::memcpy(&word, input.buffer + input.position, 8);
            if (take < 8) word &= (uint64_t(1) << (take * 8)) - 1;
            bits |= word << count;
            count += take * 8;
            input.position += take;
            blockLeft -= take;
            return;
        }
        while (count <= 56) {
            if (blockLeft == 0) {
                if (ended) return;
                uint8_t length;
                if (!input.ReadByte(&length) || length == 0) {
                    ended = true;  // no bit after the terminator belongs to the image
                    return;
                }
                blockLeft = length;
            }
            if (input.Available(1) == 0) {
                ended = true;
                return;
            }
            bits |= uint64_t(input.buffer[input.position++]) << count;
            count += 8;
            --blockLeft;
        }
    }

    bool Next(uint32_t width, uint32_t mask, uint32_t *code) {
        if (count < width) {
            Refill();
            if (count < width) return false;
        }
        *code = uint32_t(bits) & mask;
        bits >>= width;
        count -= width;
        return true;
    }
};

// The reader's bits held in the decoding loop's own variables: the loop
// stores bytes through a pointer, which as far as the compiler knows might
// point into the reader, so bits kept there would be stored and loaded
// again around every string.  The reader is consulted only to refill.
struct LocalBits {
    CodeReader &reader;
    uint64_t bits;
    uint32_t count;

    explicit LocalBits(CodeReader &r) : reader(r), bits(r.bits), count(r.count) {}
    bool Next(uint32_t width, uint32_t mask, uint32_t *code) {
        if (count < width) {
            reader.bits = bits;
            reader.count = count;
            reader.Refill();
            bits = reader.bits;
            count = reader.count;
            if (count < width) return false;
        }
        *code = uint32_t(bits) & mask;
        bits >>= width;
        count -= width;
        return true;
    }
};

// Where the next pixel goes: rows in order, or the four interlace passes.
struct PixelCursor {
    uint8_t *pixels;
    uint32_t rowBytes, width, height;
    uint8_t *row;
    uint32_t column = 0;
    uint32_t rowIndex = 0;
    uint32_t step;
    uint32_t pass;  // 0 for a plain image, 1 to 4 for the interlace passes
    bool done = false;

    PixelCursor(uint8_t *p, const ImageRecord &image, bool interlaced)
        : pixels(p), rowBytes(image.rowBytes), width(image.width), height(image.height), row(p),
          step(interlaced ? 8 : 1), pass(interlaced ? 1 : 0) {}

    void NextRow() {
        column = 0;
        rowIndex += step;
        // A pass whose first row is below the image is empty (images under 5 rows).
        static const uint32_t passStart[] = {0, 0, 4, 2, 1};
        static const uint32_t passStep[] = {1, 8, 8, 4, 2};
        while (rowIndex >= height) {
            if (pass == 0 || pass == 4) {
                done = true;
                return;
            }
            ++pass;
            rowIndex = passStart[pass];
            step = passStep[pass];
        }
        row = pixels + uint64_t(rowIndex) * rowBytes;
    }

    // Writes bytes that may run over several rows; what falls after the last
    // row is dropped.
    void Put(const uint8_t *bytes, uint32_t length) {
        while (length > 0 && !done) {
            uint32_t room = width - column;
            uint32_t n = length < room ? length : room;
            std::memcpy(row + column, bytes, n);
            column += n;
            bytes += n;
            length -= n;
            if (column == width) NextRow();
        }
    }
};

constexpr uint32_t NO_CODE = 0xFFFFFFFFu;

// A plain image: the strings come out one after another into begin, the
// rows width apart; every string is copied from where it came out before.
// Returns the bytes decoded; *dirty is how far the 16-byte steps may have written.
uint32_t DecodeInStream(DecoderTables &tables, CodeReader &reader, uint32_t minimumCodeSize, uint8_t *begin,
                        uint32_t total, uint32_t *dirty, bool *corrupt) {
    Entry *entries = tables.entries;
    uint32_t *position = tables.position;
    const uint32_t clear = 1u << minimumCodeSize;
    uint8_t *const end = begin + total;
    uint8_t *out = begin;
    CodeSpace codes(minimumCodeSize);
    uint32_t old = NO_CODE;
    uint32_t previous = 0, previousLength = 0;  // where the last string came out, and its length
    uint32_t code;
    LocalBits in(reader);
    while (out < end && in.Next(codes.width, codes.mask, &code)) {
        if (code == clear) {
            codes.Clear();
            old = NO_CODE;
            continue;
        }
        if (code == codes.end) break;
        uint32_t length;
        if (code < clear) {
            *out = uint8_t(code);
            length = 1;
        } else if (old == NO_CODE) {
            *corrupt = true;  // the first code of the data or after a clear must be a single byte
            break;
        } else if (code < codes.nextFree) {
            length = entries[code].length;
            if (length > uint32_t(end - out)) length = uint32_t(end - out);
            CopyEarlier(out, begin + position[code], length, end);
        } else if (code == codes.nextFree && codes.nextFree < GIF_MAX_CODES) {
            // The string being defined: the previous one and its own first byte.
            const uint8_t *from = begin + previous;
            const uint32_t room = uint32_t(end - out);
            length = previousLength + 1 <= room ? previousLength + 1 : room;
            uint8_t firstByte = *from;
            CopyEarlier(out, from, length < previousLength ? length : previousLength, end);
            if (length > previousLength) out[previousLength] = firstByte;
        } else {
            *corrupt = true;  // a code the encoder cannot have sent yet
            break;
        }
        if (old != NO_CODE && codes.nextFree < GIF_MAX_CODES) {
            position[codes.nextFree] = previous;
            entries[codes.nextFree].length = uint16_t(previousLength + 1);
            codes.Added();
        }
        old = code;
        previous = uint32_t(out - begin);
        previousLength = length;
        out += length;
    }
    // A copy of n bytes at out writes less than 16 bytes past its string,
    // so no further than 15 bytes past where the last string ends.
    *dirty = uint32_t(std::min<uint64_t>(uint64_t(out - begin) + 15, total));
    return uint32_t(out - begin);
}

// Moves rows decoded width apart to their places rowBytes apart, last row
// first, and clears what the decoding left between and after the rows: the
// block came zero-filled, and pixels the data did not reach stay zero.
void SpreadRows(uint8_t *pixels, const ImageRecord &image, uint32_t decoded, uint32_t dirty) {
    const uint64_t width = image.width, rowBytes = image.rowBytes;
    auto validIn = [&](uint64_t r) -> uint64_t {
        uint64_t start = r * width;
        return start >= decoded ? 0 : decoded - start < width ? decoded - start : width;
    };
    if (rowBytes != width) {
        for (uint64_t r = (decoded + width - 1) / width; r-- > 1;)
            std::memmove(pixels + r * rowBytes, pixels + r * width, validIn(r));
    }
    for (uint64_t r = 0; r < image.height && r * rowBytes < dirty; ++r) {
        uint64_t from = r * rowBytes + validIn(r);
        uint64_t to = std::min<uint64_t>((r + 1) * rowBytes, dirty);
        if (from < to) std::memset(pixels + from, 0, to - from);
    }
}

// An interlaced image: strings through the prefix chain, straight into the
// row when they fit, through the spill buffer when they cross rows.
void DecodeThroughChains(DecoderTables &tables, CodeReader &reader, uint32_t minimumCodeSize, PixelCursor &cursor,
                         bool *corrupt) {
    Entry *entries = tables.entries;
    uint8_t *spill = tables.spill;
    const uint32_t clear = 1u << minimumCodeSize;
    CodeSpace codes(minimumCodeSize);
    uint32_t old = NO_CODE;
    uint32_t code;
    while (!cursor.done && reader.Next(codes.width, codes.mask, &code)) {
        if (code == clear) {
            codes.Clear();
            old = NO_CODE;
            continue;
        }
        if (code == codes.end) break;
        if (old == NO_CODE) {
            // The first code of the data or after a clear must be a single byte.
            if (code > clear) {
                *corrupt = true;
                break;
            }
            uint8_t byte = uint8_t(code);
            cursor.Put(&byte, 1);
            old = code;
            continue;
        }
        uint8_t first;
        if (code < codes.nextFree) {
            first = entries[code].first;
        } else if (code == codes.nextFree && codes.nextFree < GIF_MAX_CODES) {
            first = entries[old].first;  // the string of the previous code plus its own first byte
        } else {
            *corrupt = true;  // a code the encoder cannot have sent yet
            break;
        }
        if (codes.nextFree < GIF_MAX_CODES) {
            entries[codes.nextFree] =
                Entry{uint16_t(old), uint16_t(entries[old].length + 1), first, entries[old].first, 0};
            codes.Added();
        }
        old = code;

        uint32_t length = entries[code].length;
        uint8_t *target;
        bool inRow = cursor.width - cursor.column >= length;
        target = inRow ? cursor.row + cursor.column : spill;
        uint8_t *p = target + length;
        uint32_t c = code;
        while (p > target) {
            *--p = entries[c].suffix;
            c = entries[c].prefix;
        }
        if (inRow) {
            cursor.column += length;
            if (cursor.column == cursor.width) cursor.NextRow();
        } else {
            cursor.Put(spill, length);
        }
    }
}

}  // namespace

uint32_t LzwDecode(GifInput &input, uint32_t minimumCodeSize, const ImageRecord &image, bool interlaced,
                   bool *corrupt) {
    *corrupt = false;
    ScratchBlock<DecoderTables> tables(sizeof(DecoderTables));
    if (CodecStatus failed = tables.status()) return failed;
    LockedBlock<uint8_t> pixels(image.hBits);
    if (!pixels.ok()) return CODEC_LOCK_FAILED;
    if (image.width == 0 || image.height == 0) return CODEC_OK;

    Entry *entries = tables.get()->entries;
    const uint32_t clear = 1u << minimumCodeSize;
    for (uint32_t i = 0; i < clear; ++i) entries[i] = Entry{uint16_t(i), 1, uint8_t(i), uint8_t(i), 0};

    CodeReader reader(input);
    if (interlaced) {
        PixelCursor cursor(pixels.get(), image, interlaced);
        DecodeThroughChains(*tables.get(), reader, minimumCodeSize, cursor, corrupt);
        return CODEC_OK;
    }
    const uint32_t total = image.width * image.height;  // both 16-bit: fits
    uint32_t dirty = 0;
    uint32_t decoded = DecodeInStream(*tables.get(), reader, minimumCodeSize, pixels.get(), total, &dirty, corrupt);
    SpreadRows(pixels.get(), image, decoded, dirty);
    return CODEC_OK;
}

}  // namespace q9
