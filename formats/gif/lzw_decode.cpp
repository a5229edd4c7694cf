// GIF LZW decoding.
//
// Every table entry knows its string's length and first byte, so a string is
// written straight into its row from the back by following the prefix chain;
// no stack, and no limit on the string length beyond what 4096 entries allow.
#include <cstring>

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
    uint8_t *spill = tables.get()->spill;
    const uint32_t clear = 1u << minimumCodeSize;
    const uint32_t end = clear + 1;
    for (uint32_t i = 0; i < clear; ++i) entries[i] = Entry{uint16_t(i), 1, uint8_t(i), uint8_t(i), 0};

    const uint32_t resetWidth = minimumCodeSize + 1;
    uint32_t width = resetWidth;
    uint32_t mask = (1u << width) - 1;
    uint32_t nextFree = end + 1;
    const uint32_t NO_CODE = 0xFFFFFFFFu;
    uint32_t old = NO_CODE;

    CodeReader reader(input);
    PixelCursor cursor(pixels.get(), image, interlaced);
    uint32_t code;
    while (!cursor.done && reader.Next(width, mask, &code)) {
        if (code == clear) {
            width = resetWidth;
            mask = (1u << width) - 1;
            nextFree = end + 1;
            old = NO_CODE;
            continue;
        }
        if (code == end) break;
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
        if (code < nextFree) {
            first = entries[code].first;
        } else if (code == nextFree && nextFree < GIF_MAX_CODES) {
            first = entries[old].first;  // the string of the previous code plus its own first byte
        } else {
            *corrupt = true;  // a code the encoder cannot have sent yet
            break;
        }
        if (nextFree < GIF_MAX_CODES) {
            entries[nextFree] = Entry{uint16_t(old), uint16_t(entries[old].length + 1), first, entries[old].first, 0};
            ++nextFree;
            if (nextFree > mask && width < GIF_MAX_CODE_BITS) {
                ++width;
                mask = (1u << width) - 1;
            }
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
    return CODEC_OK;
}

}  // namespace q9
