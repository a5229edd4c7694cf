// Modified Huffman rows and Group 4 strips.
#include "formats/ccitt/ccitt_decode.h"

#include <cstring>

#include "core/lookup_tables.h"
#include "core/scope_guards.h"

namespace q9 {
namespace {

// Reads bits most significant first through a 64-bit window; bits past the
// data read as 0, and position() keeps counting so callers can tell.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size, uint32_t startBit, const uint8_t *reverse)
        : data_(data), size_(size), reverse_(reverse), wholeBelow_(reverse || size < 8 ? 0 : size - 7) {
        Refill();
        Skip(startBit);
    }

    uint32_t Peek(int n) {
        if (count_ < n) Refill();
        return uint32_t(window_ >> (64 - n));
    }
    void Skip(int n) {
        if (count_ < n) Refill();
        Consume(n);
    }
    // Skips n bits of those the last Peek looked at.
    void Consume(int n) {
        window_ <<= n;
        count_ -= n;
    }
    uint64_t position() const { return uint64_t(next_) * 8 - uint64_t(count_); }

private:
    void Refill() {
        if (next_ < wholeBelow_) {
            // Eight bytes at once; the bits below the window's valid part
            // are the true following bits, so a later refill ORs in the same values.
            uint64_t v;
            std::memcpy(&v, data_ + next_, 8);
            window_ |= __builtin_bswap64(v) >> count_;  // the bytes in reading order
            int take = (63 - count_) >> 3;
            next_ += size_t(take);
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            uint8_t b = 0;
            if (next_ < size_) b = reverse_ ? reverse_[data_[next_]] : data_[next_];
            ++next_;
            window_ |= uint64_t(b) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t *data_;
    size_t size_;
    const uint8_t *reverse_;
    size_t wholeBelow_;  // refills from a next_ below this read eight bytes at once
    size_t next_ = 0;
    uint64_t window_ = 0;
    int count_ = 0;
};

uint32_t StartBit(uint8_t mask) {
    if (mask == 0) return 0;
    uint32_t bit = 0;
    while (!(mask & 0x80)) {
        mask = uint8_t(mask << 1);
        ++bit;
    }
    return bit;
}

inline uint32_t CodeLength(uint32_t entry) { return (entry >> CCITT_LENGTH_SHIFT) & 0xF; }

inline int LeadingZeros32(uint32_t v) { return v ? __builtin_clz(v) : 32; }

// The longest run of zero bits allowed before the 1 of an end-of-line code:
// the rest of a byte of fill plus the 31 zero bits of the widest code with fill.
constexpr int EOL_MAX_ZEROS = 38;
constexpr int EOL_MIN_ZEROS = 11;

// Zero bits before the next 1, looked at up to EOL_MAX_ZEROS + 1 bits ahead;
// -1 when there is no 1 that near.
int ZerosBeforeOne(BitReader bits) {
    uint32_t first = bits.Peek(32);
    if (first) return LeadingZeros32(first);
    // Look past the first 32 bits (the reader is a copy: nothing is consumed).
    bits.Skip(32);
    uint32_t second = bits.Peek(EOL_MAX_ZEROS + 1 - 32);
    if (!second) return -1;
    return 32 + LeadingZeros32(second << (32 - (EOL_MAX_ZEROS + 1 - 32)));
}

// One code of a Modified Huffman row from the colour's table: its run is
// added to *count.  CCITT_ROW_OK, or why the row ends here.
inline __attribute__((always_inline)) uint32_t ReadRunCode(BitReader &bits, const uint32_t *codes, uint64_t *count,
                                                           bool *afterMakeup) {
    const uint32_t entry = codes[bits.Peek(CCITT_LOOKAHEAD_BITS)];
    if (entry == 0) {
        // No run code starts with eight zeros: fill bits before an
        // end-of-line code, if a 1 comes after 11 or more of them.
        int zeros = ZerosBeforeOne(bits);
        if (zeros >= EOL_MIN_ZEROS && zeros < 32) {
            bits.Skip(zeros + 1);
            return CCITT_ROW_EARLY_EOL;
        }
        return *count == 0 ? CCITT_ROW_NO_DATA : CCITT_ROW_BAD_CODE;
    }
    bits.Consume(int(CodeLength(entry)));
    if (entry & CCITT_EOL) return CCITT_ROW_EARLY_EOL;
    *count += entry & CCITT_RUN_MASK;
    *afterMakeup = entry & CCITT_MAKEUP;
    return CCITT_ROW_OK;
}

const uint8_t *ReverseTableFor(bool reversed) { return reversed ? lookupTables.bitReverseTable : nullptr; }

// Sentinels after the last changing element of a reference line: every
// search for b1 or b2 stops on one of them.
constexpr uint32_t G4_SENTINELS = 6;

// A run of one colour in horizontal mode: make-up codes then a terminating
// code; -1 on an invalid code.
inline __attribute__((always_inline)) int64_t ReadRun(BitReader &bits, const uint32_t *table) {
    int64_t total = 0;
    for (;;) {
        uint32_t entry = table[bits.Peek(CCITT_LOOKAHEAD_BITS)];
        if (entry == 0 || (entry & CCITT_EOL)) return -1;
        bits.Consume(int(CodeLength(entry)));
        total += entry & CCITT_RUN_MASK;
        if (!(entry & CCITT_MAKEUP)) return total;
        if (total > (int64_t(1) << 32)) return -1;
    }
}

// Writes a bilevel row front to back, 64 pixels at a time: black runs,
// given left to right, are ORed into one 64-bit word, which is stored most
// significant byte first once the runs have passed it.  Every byte of the
// row is written exactly once, by whole words wherever it can be (a long
// run costs one store per 64 pixels, a short one two shifts), with no
// clearing pass before and no call per run.
class RowWriter {
public:
    RowWriter(uint8_t *row, uint32_t width) : row_(row), bytes_((size_t(width) + 7) / 8) {}

    // Sets the pixels [from, to); from is not left of the last run's start.
    void Black(uint32_t from, uint32_t to) {
        if (from >= to) return;
        const uint32_t first = from >> 6, last = (to - 1) >> 6;
        if (first == word_ && last == word_) {
            // Most runs: inside the word being built.
            bits_ |= (~uint64_t(0) >> (from & 63)) & (~uint64_t(0) << (63 - ((to - 1) & 63)));
            return;
        }
        if (first > word_) {
            // The words the runs have left behind: the current one and any white ones after it.
            Store(word_, bits_);
            for (uint32_t w = word_ + 1; w < first; ++w) Store(w, 0);
            word_ = first;
            bits_ = 0;
        }
        const uint64_t head = ~uint64_t(0) >> (from & 63);
        const uint64_t tail = ~uint64_t(0) << (63 - ((to - 1) & 63));
        if (first == last) {
            bits_ |= head & tail;
            return;
        }
        Store(word_, bits_ | head);
        for (uint32_t w = first + 1; w < last; ++w) Store(w, ~uint64_t(0));
        word_ = last;
        bits_ = tail;
    }

    // Stores the current word and clears the rest of the row; the last
    // word's bytes past the row are not written.
    void Finish() {
        const size_t whole = bytes_ / 8;
        uint64_t bits = bits_;
        for (size_t w = word_; w < whole; ++w) {
            Store(w, bits);
            bits = 0;
        }
        for (size_t i = whole * 8; i < bytes_; ++i) row_[i] = uint8_t(bits >> (56 - 8 * (i % 8)));
    }

private:
    // Only whole words inside the row: every run ends at or before the
    // row's last pixel, so a word left of the last run's word is whole.
    void Store(size_t w, uint64_t bits) {
        const uint64_t bigEndian = __builtin_bswap64(bits);
        std::memcpy(row_ + w * 8, &bigEndian, 8);
    }

    uint8_t *row_;
    size_t bytes_;
    uint32_t word_ = 0;  // the word bits_ holds
    uint64_t bits_ = 0;
};

}  // namespace

uint32_t DecodeCcittRow(const CcittContext &context, const uint8_t *input, size_t available, uint8_t *row,
                        uint32_t width, uint32_t *consumed, uint32_t options, uint8_t *bitMask) {
    const CcittCodeTables *tables = context.tables();
    BitReader bits(input, available, StartBit(*bitMask), ReverseTableFor(options & CCITT_FILL_REVERSED));
    RowWriter out(row, width);
    uint64_t count = 0;  // pixels decoded
    bool afterMakeup = false;
    auto finish = [&](uint32_t result) {
        out.Finish();
        uint64_t position = bits.position();
        *consumed = uint32_t(position / 8);
        *bitMask = uint8_t(0x80 >> (position % 8));
        return result;
    };
    if (!tables) return finish(CCITT_ROW_BAD_CODE);

    // A white run then a black one, each its make-up codes then its
    // terminating code; each black run is written once it is known (or the
    // row ends inside it), up to the row's last pixel.
    const uint32_t *codes = tables->white;  // the colour being read
    uint32_t result = CCITT_ROW_OK;
    uint64_t blackFrom = 0;
    while (count < width) {
        result = ReadRunCode(bits, codes, &count, &afterMakeup);
        if (result != CCITT_ROW_OK) break;
        if (afterMakeup) continue;
        if (codes == tables->black) {
            out.Black(uint32_t(blackFrom), uint32_t(count < width ? count : width));
            codes = tables->white;
        } else {
            blackFrom = count;
            codes = tables->black;
        }
    }
    if (codes == tables->black && blackFrom < width)
        out.Black(uint32_t(blackFrom), uint32_t(count < width ? count : width));
    if (result != CCITT_ROW_OK) return finish(result);
    if (afterMakeup) {
        uint32_t entry = codes[bits.Peek(CCITT_LOOKAHEAD_BITS)];
        if (entry == 0 || (entry & (CCITT_MAKEUP | CCITT_EOL)) || (entry & CCITT_RUN_MASK) != 0)
            return finish(CCITT_ROW_NO_TERMINATOR);
        bits.Skip(int(CodeLength(entry)));
    }
    if (options & CCITT_BYTE_ALIGNED) {
        uint32_t partial = uint32_t(bits.position() % 8);
        if (partial) bits.Skip(int(8 - partial));
    } else {
        // The end-of-line code that starts the next row, perhaps after fill.
        int zeros = ZerosBeforeOne(bits);
        if (zeros >= EOL_MIN_ZEROS)
            bits.Skip(zeros + 1);
        else if (!(options & CCITT_EOL_OPTIONAL))
            return finish(CCITT_ROW_NO_EOL);
    }
    return finish(count > width ? CCITT_ROW_TOO_LONG : CCITT_ROW_OK);
}

const uint8_t *SkipCcittEol(const uint8_t *input, size_t available, uint8_t *bitMask, bool fillReversed) {
    uint32_t startBit = StartBit(*bitMask);
    size_t skipped = 0;
    if (startBit == 0)
        while (skipped < available && input[skipped] == 0xFF) ++skipped;
    BitReader bits(input + skipped, available - skipped, startBit, ReverseTableFor(fillReversed));
    int zeros = ZerosBeforeOne(bits);
    if (zeros < EOL_MIN_ZEROS) return input;
    bits.Skip(zeros + 1);
    uint64_t position = bits.position();
    if (position > uint64_t(available - skipped) * 8) return input;
    *bitMask = uint8_t(0x80 >> (position % 8));
    return input + skipped + position / 8;
}

uint32_t MeasureCcittFirstRow(const CcittContext &context, const uint8_t *input, size_t available, bool fillReversed,
                              uint8_t bitMask) {
    const CcittCodeTables *tables = context.tables();
    if (!tables) return 0;
    constexpr uint32_t LIMIT = 8192;
    BitReader bits(input, available, StartBit(bitMask), ReverseTableFor(fillReversed));
    uint32_t count = 0;
    bool black = false;
    while (count < LIMIT) {
        uint32_t entry = (black ? tables->black : tables->white)[bits.Peek(CCITT_LOOKAHEAD_BITS)];
        if (entry == 0 || (entry & CCITT_EOL)) break;
        bits.Skip(int(CodeLength(entry)));
        count += entry & CCITT_RUN_MASK;
        if (!(entry & CCITT_MAKEUP)) black = !black;
    }
    return count < LIMIT ? count : LIMIT;
}

// Changing elements a row may hold.  Runs of no pixels count (a zero run in
// horizontal mode is two changes at one place, kept in the reference line
// for the row below, which its encoder coded against): twice a change a
// pixel, rounded up, bounds what any sound encoder writes.
static uint32_t Group4ElementLimit(uint32_t width) { return 2 * ((width + 1 + 31) & ~31u); }

CodecStatus CcittContext::PrepareGroup4(uint32_t width) {
    ReleaseGroup4();
    // Each list: the changing elements, the sentinels and a spare.
    uint64_t capacity = uint64_t(Group4ElementLimit(width)) + 2 + G4_SENTINELS;
    CodecStatus status = group4_.Allocate(capacity * 2 * sizeof(uint32_t));
    if (status == CODEC_OK) group4Capacity_ = uint32_t(capacity);
    return status;
}

void CcittContext::ReleaseGroup4() {
    group4_.Free();
    group4Capacity_ = 0;
}

namespace {

// Whether the data from bit `position` on says nothing more: only 0 bits
// (padding, or the bits past the end), or an end-of-line code (the
// end-of-block that closes a page).
bool DataEndsAt(const uint8_t *strip, size_t bytes, uint64_t position) {
    if (position >= uint64_t(bytes) * 8) return true;
    size_t at = size_t(position / 8);
    BitReader bits(strip + at, bytes - at, uint32_t(position % 8), nullptr);
    if (bits.Peek(12) == 1) return true;
    if (strip[at] & (0xFF >> (position % 8))) return false;
    for (size_t i = at + 1; i < bytes; ++i)
        if (strip[i]) return false;
    return true;
}

}  // namespace

uint32_t DecodeGroup4Strip(const CcittContext &context, uint8_t *strip, size_t bytes, uint8_t *firstRow,
                           uint32_t rowBytes, uint32_t width, uint32_t rows, bool fillReversed, uint32_t *rowsDecoded) {
    if (rowsDecoded) *rowsDecoded = 0;
    const CcittCodeTables *tables = context.tables();
    const uint32_t elementLimit = Group4ElementLimit(width);  // changing elements a row can have
    const uint32_t capacity = context.group4Capacity();
    if (!tables || !context.group4Lists() || uint64_t(elementLimit) + 2 + G4_SENTINELS > capacity)
        return CCITT_G4_BAD_CODE;
    if (fillReversed) {
        const uint8_t *reverse = lookupTables.bitReverseTable;
        for (size_t i = 0; i < bytes; ++i) strip[i] = reverse[strip[i]];
    }
    BitReader bits(strip, bytes, 0, nullptr);
    uint32_t *reference = context.group4Lists();
    uint32_t *coding = reference + capacity;
    uint32_t referenceCount = 0;
    for (uint32_t s = 0; s < G4_SENTINELS; ++s) reference[s] = width;
    const int64_t end = width;
    const uint8_t *const modes = tables->modes;
    const uint32_t *const whiteRuns = tables->white;
    const uint32_t *const blackRuns = tables->black;

    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t *row = firstRow + size_t(r) * rowBytes;
        uint32_t *next = coding;                       // where the row's next change goes
        uint32_t *const full = coding + elementLimit;  // no room for a change here
        const uint32_t *b1 = reference;                // b1: the first change above right of a0
        const uint32_t *const lastB1 = reference + referenceCount + G4_SENTINELS - 1;
        // The row cannot be decoded from the mode at bit modeAt on: the
        // data has ended there, or it makes no sense.
        auto failAt = [&](uint64_t modeAt) {
            if (rowsDecoded) *rowsDecoded = r;
            return DataEndsAt(strip, bytes, modeAt) ? CCITT_G4_DATA_ENDED : CCITT_G4_BAD_CODE;
        };
        // The same for a mode of `length` bits just read.
        auto fail = [&](int length) { return failAt(bits.position() - uint64_t(length)); };
        // a0 starts left of the row's first pixel (so the loop takes at
        // least one mode); a change there would be at 0, which is all a0
        // is compared for, so it starts at 0.  Its colour is black after an
        // odd number of changes.
        int64_t a0 = 0;
        // b1 moves on past a0, in pairs so that it keeps its colour.
        auto passA0 = [&]() {
            while (*b1 <= a0) {
                b1 += 2;
                if (b1 > lastB1) return false;
            }
            return true;
        };
        do {
            const uint32_t mode = modes[bits.Peek(CCITT_MODE_BITS)];
            const int length = mode >> 4;  // 0 for an invalid code
            bits.Consume(length);
            const uint32_t kind = mode & 0xF;
            if (kind >= CCITT_MODE_V0) {
                // Vertical modes, most of any page: a1 within three pixels of b1.
                static const int8_t OFFSETS[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
                const int64_t a1 = int64_t(*b1) + OFFSETS[kind];
                if (a1 < a0 || a1 > end || next == full) return fail(length);
                *next++ = uint32_t(a1);
                a0 = a1;
                // b1's successor is the next change of the other colour;
                // a1 left of b1 may lie left of the change before b1 too,
                // so the search starts there.  (For a1 at or right of b1
                // that search would always step on to b1's successor.)
                b1 = OFFSETS[kind] >= 0 || b1 == reference ? b1 + 1 : b1 - 1;
                if (a0 < end && !passA0()) return fail(length);
            } else if (kind == CCITT_MODE_HORIZONTAL) {
                const uint64_t modeAt = bits.position() - uint64_t(length);
                const bool black = (next - coding) & 1;
                const int64_t first = ReadRun(bits, black ? blackRuns : whiteRuns);
                if (first < 0) return failAt(modeAt);
                const int64_t second = ReadRun(bits, black ? whiteRuns : blackRuns);
                if (second < 0) return failAt(modeAt);
                const int64_t a1 = a0 + first;
                const int64_t a2 = a1 + second;
                if (a2 > end || full - next < 2) return failAt(modeAt);
                *next++ = uint32_t(a1);
                *next++ = uint32_t(a2);
                a0 = a2;
                if (a0 < end && !passA0()) return failAt(modeAt);
            } else if (kind == CCITT_MODE_PASS) {
                if (b1 + 1 > lastB1) return fail(length);
                a0 = b1[1];
                b1 += 2;
                // Before the row's first change b1 stays.
                if (a0 < end && next != coding && !passA0()) return fail(length);
            } else {
                return fail(0);
            }
        } while (a0 < end);
        const uint32_t n = uint32_t(next - coding);
        // The changes never move left (each mode checks it), so the runs
        // reach the writer in order.
        RowWriter out(row, width);
        uint32_t k = 0;
        for (; k + 1 < n; k += 2) out.Black(coding[k], coding[k + 1]);
        if (k < n) out.Black(coding[k], width);  // black to the end of the row
        out.Finish();
        uint32_t *previous = reference;
        reference = coding;
        coding = previous;
        referenceCount = n;
        for (uint32_t s = 0; s < G4_SENTINELS; ++s) reference[n + s] = width;
    }
    if (rowsDecoded) *rowsDecoded = rows;
    return CCITT_G4_OK;
}

}  // namespace q9
