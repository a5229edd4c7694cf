// TIFF LZW strips, expanded straight into the image rows.
#include "formats/tiff/tiff_lzw_decode.h"

#include <cstring>

#include "core/scope_guards.h"

namespace q9 {
namespace {

constexpr uint32_t CLEAR_CODE = 256;
constexpr uint32_t END_CODE = 257;
constexpr uint32_t FIRST_FREE = 258;
constexpr uint32_t TABLE_SIZE = 4096;
constexpr uint32_t STACK_SIZE = 4000;  // longer than any string a 12-bit table can hold

struct LzwTable {
    uint16_t prefix[TABLE_SIZE];
    uint16_t length[TABLE_SIZE];
    uint8_t last[TABLE_SIZE];
    uint8_t first[TABLE_SIZE];
    uint8_t stack[STACK_SIZE];
};

struct LzwState {
    OwnedBlock block;
    LockedBlock<LzwTable> table;
};
LzwState lzw;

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
    uint32_t consumed(const uint8_t *data) const { return uint32_t(next_ - data); }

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

// Writes the string of code backwards so that it ends at end[-1].
inline void Expand(const LzwTable &table, uint32_t code, uint8_t *end) {
    while (code >= FIRST_FREE) {
        *--end = table.last[code];
        code = table.prefix[code];
    }
    *--end = uint8_t(code);
}

void ResetTable(LzwTable &table) {
    for (uint32_t c = 0; c < 256; ++c) {
        table.length[c] = 1;
        table.first[c] = uint8_t(c);
        table.last[c] = uint8_t(c);
        table.prefix[c] = 0;
    }
}

// Puts the string of code (plus, for the code not yet in the table, the
// extra byte) into the rows; false when the string would overflow the stack.
inline bool Emit(LzwTable &table, uint32_t code, bool withExtra, uint8_t extra, RowCursor *rows) {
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

uint32_t PrepareTiffLzw() {
    ReleaseTiffLzw();
    lzw.block.Reset(GlobalAlloc(GHND, sizeof(LzwTable)));
    if (!lzw.block) return 5;
    lzw.table = LockedBlock<LzwTable>(lzw.block.get());
    if (!lzw.table.ok()) {
        ReleaseTiffLzw();
        return 4;
    }
    ResetTable(*lzw.table);
    return 0;
}

void ReleaseTiffLzw() {
    lzw.table.Unlock();
    lzw.block.Free();
}

uint32_t DecodeTiffLzwStrip(const uint8_t *data, uint32_t size, RowCursor *rows, uint32_t *consumed) {
    *consumed = 0;
    if (!lzw.table.ok()) return TIFF_LZW_NOT_READY;
    LzwTable &table = *lzw.table;
    CodeReader reader(data, size);
    int width = 9;
    uint32_t nextFree = FIRST_FREE;
    uint32_t limit = 511;  // the code width grows when nextFree reaches it
    uint32_t oldCode = 0;
    uint32_t result = TIFF_LZW_OK;
    bool haveOld = false;  // false right after a clear code
    uint32_t code;
    while (!rows->done() && reader.Next(width, &code)) {
        if (code == END_CODE) break;
        if (code == CLEAR_CODE) {
            width = 9;
            limit = 511;
            nextFree = FIRST_FREE;
            haveOld = false;
            continue;
        }
        if (!haveOld) {
            // The first code after a clear (or at the start) is a single byte.
            if (code > 255) {
                result = TIFF_LZW_BAD_CODE;
                break;
            }
            rows->Fill(uint8_t(code), 1);
            oldCode = code;
            haveOld = true;
            continue;
        }
        uint8_t firstByte;
        if (code < nextFree) {
            firstByte = table.first[code];
            if (!Emit(table, code, false, 0, rows)) {
                result = TIFF_LZW_OVERFLOW;
                break;
            }
        } else if (code == nextFree && nextFree < TABLE_SIZE) {
            // The string being defined: the previous one and its own first byte.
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
            ++nextFree;
            if (nextFree == limit && width < 12) {
                ++width;
                limit = (1u << width) - 1;
            }
        }
        oldCode = code;
    }
    *consumed = reader.consumed(data);
    return result;
}

}  // namespace q9
