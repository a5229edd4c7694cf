// TIFF LZW strips, expanded straight into the image rows.
#include "formats/tiff/tiff_lzw_decode.h"

#include <cstring>

#include "core/copy_earlier.h"
#include "core/scope_guards.h"

namespace q9 {
namespace {

constexpr uint32_t CLEAR_CODE = 256;
constexpr uint32_t END_CODE = 257;
constexpr uint32_t FIRST_FREE = 258;
constexpr uint32_t TABLE_SIZE = 4096;
constexpr uint32_t STACK_SIZE = 4000;  // longer than any string a 12-bit table can hold

}  // namespace

struct TiffLzwTable {
    uint32_t position[TABLE_SIZE];  // contiguous strips: where the string last came out
    uint16_t prefix[TABLE_SIZE];
    uint16_t length[TABLE_SIZE];
    uint8_t last[TABLE_SIZE];
    uint8_t first[TABLE_SIZE];
    uint8_t stack[STACK_SIZE];
};

namespace {

// Codes most significant bit first through a 64-bit window.
class CodeReader {
public:
    CodeReader(const uint8_t *data, uint32_t size) : next_(data), end_(data + size) {}

    // The next code of width bits, or false when the data is used up.
    bool Next(int width, uint32_t *code) {
        if (count_ < width) {
            Refill();
            if (count_ < width) return false;
        }
        *code = uint32_t(window_ >> (64 - width));
        window_ <<= width;
        count_ -= width;
        return true;
    }
    // Bytes holding the bits taken so far (a partly used byte counts).
    uint32_t consumed(const uint8_t *data) const {
        return uint32_t((uint64_t(next_ - data) * 8 - uint64_t(count_) + 7) / 8);
    }

private:
    void Refill() {
        if (end_ - next_ >= 8) {
            uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | next_[i];
            // Bits below the valid part of the window are the true next
            // bits, so ORing them in again later changes nothing.
            window_ |= v >> count_;
            int take = (63 - count_) >> 3;
            next_ += take;
            count_ += take * 8;
            return;
        }
        while (count_ <= 56 && next_ < end_) {
            window_ |= uint64_t(*next_++) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t *next_;
    const uint8_t *end_;
    uint64_t window_ = 0;
    int count_ = 0;
};

// Codes least significant bit first, in the order TIFF writers used before
// TIFF 5.0 (strips that begin 00 01: a clear code whose ninth bit is the
// low bit of the second byte).
class CompatCodeReader {
public:
    CompatCodeReader(const uint8_t *data, uint32_t size) : next_(data), end_(data + size) {}

    bool Next(int width, uint32_t *code) {
        while (count_ < width && next_ < end_) {
            window_ |= uint64_t(*next_++) << count_;
            count_ += 8;
        }
        if (count_ < width) return false;
        *code = uint32_t(window_ & ((1u << width) - 1));
        window_ >>= width;
        count_ -= width;
        return true;
    }
    uint32_t consumed(const uint8_t *data) const {
        return uint32_t((uint64_t(next_ - data) * 8 - uint64_t(count_) + 7) / 8);
    }

private:
    const uint8_t *next_;
    const uint8_t *end_;
    uint64_t window_ = 0;
    int count_ = 0;
};

// The codes in use: the next free one, and the width codes are read at,
// which grows one code early, when nextFree reaches limit (in the old order,
// when it passes limit).  haveOld is false at the start and right after a
// clear code.
struct CodeSpace {
    int width = 9;
    uint32_t nextFree = FIRST_FREE;
    uint32_t limit = 511;
    bool haveOld = false;
    bool compat = false;

    // A clear code empties the table.
    void Clear() {
        const bool keep = compat;
        *this = CodeSpace{};
        compat = keep;
    }
    void Added() {
        ++nextFree;
        if (nextFree == limit + (compat ? 1u : 0u) && width < 12) {
            ++width;
            limit = (1u << width) - 1;
        }
    }
};

// Writes the string of code backwards so that it ends at end[-1].
inline void Expand(const TiffLzwTable &table, uint32_t code, uint8_t *end) {
    while (code >= FIRST_FREE) {
        *--end = table.last[code];
        code = table.prefix[code];
    }
    *--end = uint8_t(code);
}

void ResetTable(TiffLzwTable &table) {
    for (uint32_t c = 0; c < 256; ++c) {
        table.length[c] = 1;
        table.first[c] = uint8_t(c);
        table.last[c] = uint8_t(c);
        table.prefix[c] = 0;
    }
}

// Puts the string of code (plus, for the code not yet in the table, the
// extra byte) into the rows; false when the string would overflow the stack.
inline bool Emit(TiffLzwTable &table, uint32_t code, bool withExtra, uint8_t extra, RowCursor *rows) {
    uint32_t length = table.length[code] + (withExtra ? 1u : 0u);
    if (length <= rows->room()) {
        uint8_t *target = rows->target();
        if (withExtra) target[length - 1] = extra;
        Expand(table, code, target + table.length[code]);
        rows->Advance(length);
        return true;
    }
    if (length > STACK_SIZE) return false;
    if (withExtra) table.stack[length - 1] = extra;
    Expand(table, code, table.stack + table.length[code]);
    rows->Put(table.stack, length);
    return true;
}

}  // namespace

CodecStatus PrepareTiffLzw(TiffLzwState *state) {
    CodecStatus status = state->table.Allocate(sizeof(TiffLzwTable));
    if (status == CODEC_OK) ResetTable(*state->table.get());
    return status;
}

void ReleaseTiffLzw(TiffLzwState *state) { state->table.Free(); }

namespace {

// A strip whose rows follow one another in memory with no gap between the
// file bytes of one row and the next: the strip is one run of bytes, and
// every string is copied from where it came out before.
//
// Why it is fast: most strings are short (a photo's average under 3
// bytes), so a string that fits 16 bytes is copied with one fixed 16-byte
// load and store (the bytes past it are rewritten by the strings after it);
// and the first code after a clear code, which alone may find no previous
// string, is read by a loop of its own, so the main loop never asks.
template <class Reader>
uint32_t DecodeContiguous(TiffLzwTable &table, Reader &reader, RowCursor *rows, bool compat) {
    const TiffRowLayout &layout = *rows->layout;
    uint8_t *const begin = rows->row;
    uint8_t *const end = begin + uint64_t(rows->rowsLeft) * layout.fileRowBytes;
    uint8_t *out = begin;
    CodeSpace codes;
    codes.compat = compat;
    uint32_t previous = 0, previousLength = 0;  // where the last string came out, and its length
    uint32_t result = TIFF_LZW_OK;
    uint32_t code;
    // Each pass: the first code after a clear code (or at the start), then
    // the codes up to the next clear code.
    while (out < end && reader.Next(codes.width, &code)) {
        if (code == END_CODE) break;
        if (code == CLEAR_CODE) {
            codes.Clear();
            continue;
        }
        if (code >= 256) {  // no string defined yet
            result = TIFF_LZW_BAD_CODE;
            break;
        }
        *out = uint8_t(code);
        previous = uint32_t(out - begin);
        previousLength = 1;
        ++out;
        codes.haveOld = true;
        while (out < end && reader.Next(codes.width, &code)) {
            const uint32_t nextFree = codes.nextFree;
            const uint32_t room = uint32_t(end - out);
            uint32_t length;
            if (code < 256) {
                *out = uint8_t(code);
                length = 1;
            } else if (code < FIRST_FREE) {
                break;  // a clear or end code, taken by the outer loop
            } else if (code < nextFree) {
                length = table.length[code];
                const uint8_t *from = begin + table.position[code];
                if (length <= 16 && room >= 16) {
                    uint64_t a, b;
                    std::memcpy(&a, from, 8);
                    std::memcpy(&b, from + 8, 8);
                    std::memcpy(out, &a, 8);
                    std::memcpy(out + 8, &b, 8);
                } else {
                    if (length > room) length = room;
                    CopyEarlier(out, from, length, end);
                }
            } else if (code == nextFree) {
                // The string being defined: the previous one and its own first byte.
                const uint8_t *from = begin + previous;
                length = previousLength + 1;
                if (length <= room) {
                    uint8_t firstByte = *from;
                    CopyEarlier(out, from, previousLength, end);
                    out[previousLength] = firstByte;
                } else {
                    length = room;
                    CopyEarlier(out, from, length, end);
                }
            } else {
                result = TIFF_LZW_BAD_CODE;
                break;
            }
            if (nextFree < TABLE_SIZE) {
                table.position[nextFree] = previous;
                table.length[nextFree] = uint16_t(previousLength + 1);
                codes.Added();
            }
            previous = uint32_t(out - begin);
            previousLength = length;
            out += length;
        }
        if (result != TIFF_LZW_OK) break;
        if (code == END_CODE) break;
        if (code == CLEAR_CODE) codes.Clear();
    }
    // Finish the rows that came out whole.
    uint32_t whole = uint32_t(uint64_t(out - begin) / layout.fileRowBytes);
    for (uint32_t r = 0; r < whole; ++r) FinishRow(layout, begin + uint64_t(r) * layout.rowBytes);
    rows->row = begin + uint64_t(whole) * layout.rowBytes;
    rows->rowsLeft -= whole;
    rows->filled = 0;
    return result;
}

// Any other strip: strings are expanded through the prefix chain, straight
// into the row when they fit, through the stack when they cross rows.
template <class Reader>
uint32_t DecodeThroughChains(TiffLzwTable &table, Reader &reader, RowCursor *rows, bool compat) {
    CodeSpace codes;
    codes.compat = compat;
    uint32_t oldCode = 0;
    uint32_t result = TIFF_LZW_OK;
    uint32_t code;
    while (!rows->done() && reader.Next(codes.width, &code)) {
        if (code == END_CODE) break;
        if (code == CLEAR_CODE) {
            codes.Clear();
            continue;
        }
        const uint32_t nextFree = codes.nextFree;
        if (!codes.haveOld) {
            // The first code after a clear (or at the start) is a single byte.
            if (code > 255) {
                result = TIFF_LZW_BAD_CODE;
                break;
            }
            *rows->target() = uint8_t(code);
            rows->Advance(1);
            oldCode = code;
            codes.haveOld = true;
            continue;
        }
        uint8_t firstByte;
        if (code < 256) {
            firstByte = uint8_t(code);
            *rows->target() = firstByte;
            rows->Advance(1);
        } else if (code < nextFree) {
            firstByte = table.first[code];
            if (!Emit(table, code, false, 0, rows)) {
                result = TIFF_LZW_OVERFLOW;
                break;
            }
        } else if (code == nextFree && nextFree < TABLE_SIZE) {
            firstByte = table.first[oldCode];
            if (!Emit(table, oldCode, true, firstByte, rows)) {
                result = TIFF_LZW_OVERFLOW;
                break;
            }
        } else {
            result = TIFF_LZW_BAD_CODE;
            break;
        }
        if (nextFree < TABLE_SIZE) {
            table.prefix[nextFree] = uint16_t(oldCode);
            table.last[nextFree] = firstByte;
            table.first[nextFree] = table.first[oldCode];
            table.length[nextFree] = uint16_t(table.length[oldCode] + 1);
            codes.Added();
        }
        oldCode = code;
    }
    return result;
}

}  // namespace

namespace {

template <class Reader>
uint32_t DecodeWith(TiffLzwTable &table, const uint8_t *data, uint32_t size, RowCursor *rows, uint32_t *consumed,
                    bool compat) {
    Reader reader(data, size);
    const TiffRowLayout &layout = *rows->layout;
    const bool contiguous = layout.fileRowOffset == 0 && layout.rowBytes == layout.fileRowBytes && rows->filled == 0;
    uint32_t result =
        contiguous ? DecodeContiguous(table, reader, rows, compat) : DecodeThroughChains(table, reader, rows, compat);
    *consumed = reader.consumed(data);
    return result;
}

}  // namespace

bool IsOldStyleLzw(const uint8_t *data, uint32_t size) { return size >= 2 && data[0] == 0 && (data[1] & 1); }

uint32_t DecodeTiffLzwStrip(TiffLzwState *state, const uint8_t *data, uint32_t size, RowCursor *rows,
                            uint32_t *consumed) {
    *consumed = 0;
    if (!state->table.ok()) return TIFF_LZW_NOT_READY;
    TiffLzwTable &table = *state->table.get();
    if (IsOldStyleLzw(data, size)) return DecodeWith<CompatCodeReader>(table, data, size, rows, consumed, true);
    return DecodeWith<CodeReader>(table, data, size, rows, consumed, false);
}

}  // namespace q9
