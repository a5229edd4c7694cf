// CCITT encoding: run codes, the bit writer, Modified Huffman and Group 4 rows.
//
// Rows are scanned 64 pixels at a time: the changes of colour inside a word
// are the set bits of the word xor itself shifted by one pixel, and each is
// found with one count of leading zeros, so white space costs almost nothing
// and text costs one step per change.
#include "formats/ccitt/ccitt_encode.h"

#include <cstring>

#include "core/lookup_tables.h"
#include "fileio/codec_contract.h"

namespace q9 {
namespace {

struct Code {
    uint16_t value;
    uint8_t length;
};

// clang-format off
// The T.4 run codes: terminating codes for runs 0-63, make-up codes for
// 64-1728 by colour, and the extended make-up codes 1792-2560 both colours share.
const Code WHITE_TERMINATING[] = {
    {0b00110101, 8}, {0b000111, 6}, {0b0111, 4}, {0b1000, 4}, {0b1011, 4}, {0b1100, 4}, {0b1110, 4},
    {0b1111, 4}, {0b10011, 5}, {0b10100, 5}, {0b00111, 5}, {0b01000, 5}, {0b001000, 6}, {0b000011, 6},
    {0b110100, 6}, {0b110101, 6}, {0b101010, 6}, {0b101011, 6}, {0b0100111, 7}, {0b0001100, 7},
    {0b0001000, 7}, {0b0010111, 7}, {0b0000011, 7}, {0b0000100, 7}, {0b0101000, 7}, {0b0101011, 7},
    {0b0010011, 7}, {0b0100100, 7}, {0b0011000, 7}, {0b00000010, 8}, {0b00000011, 8}, {0b00011010, 8},
    {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8}, {0b00010101, 8}, {0b00010110, 8},
    {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8}, {0b00101011, 8}, {0b00101100, 8},
    {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8}, {0b00001011, 8}, {0b01010010, 8},
    {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8}, {0b00100101, 8}, {0b01011000, 8},
    {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8}, {0b01001011, 8}, {0b00110010, 8},
    {0b00110011, 8}, {0b00110100, 8},
};
const Code BLACK_TERMINATING[] = {
    {0b0000110111, 10}, {0b010, 3}, {0b11, 2}, {0b10, 2}, {0b011, 3}, {0b0011, 4}, {0b0010, 4}, {0b00011, 5},
    {0b000101, 6}, {0b000100, 6}, {0b0000100, 7}, {0b0000101, 7}, {0b0000111, 7}, {0b00000100, 8},
    {0b00000111, 8}, {0b000011000, 9}, {0b0000010111, 10}, {0b0000011000, 10}, {0b0000001000, 10},
    {0b00001100111, 11}, {0b00001101000, 11}, {0b00001101100, 11}, {0b00000110111, 11}, {0b00000101000, 11},
    {0b00000010111, 11}, {0b00000011000, 11}, {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12},
    {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12},
    {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12}, {0b000011011011, 12},
    {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12},
    {0b000000100100, 12}, {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12},
    {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12},
};
const Code WHITE_MAKE_UP[] = {
    {0b11011, 5}, {0b10010, 5}, {0b010111, 6}, {0b0110111, 7}, {0b00110110, 8}, {0b00110111, 8},
    {0b01100100, 8}, {0b01100101, 8}, {0b01101000, 8}, {0b01100111, 8}, {0b011001100, 9}, {0b011001101, 9},
    {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9}, {0b011010101, 9}, {0b011010110, 9},
    {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9}, {0b011011010, 9}, {0b011011011, 9},
    {0b010011000, 9}, {0b010011001, 9}, {0b010011010, 9}, {0b011000, 6}, {0b010011011, 9},
};
const Code BLACK_MAKE_UP[] = {
    {0b0000001111, 10}, {0b000011001000, 12}, {0b000011001001, 12}, {0b000001011011, 12},
    {0b000000110011, 12}, {0b000000110100, 12}, {0b000000110101, 12}, {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
};
const Code EXTENDED_MAKE_UP[] = {
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12}, {0b000000010011, 12},
    {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12}, {0b000000010111, 12},
    {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12}, {0b000000011111, 12},
};

// The T.6 mode codes: pass, horizontal, and vertical for a1 - b1 = -3 ... +3.
constexpr Code PASS_MODE{0b0001, 4};
constexpr Code HORIZONTAL_MODE{0b001, 3};
const Code VERTICAL_MODE[7] = {{0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {0b1, 1},
                               {0b011, 3},     {0b000011, 6}, {0b0000011, 7}};
constexpr Code END_OF_LINE{0b000000000001, 12};
// clang-format on

constexpr uint32_t LONGEST_MAKE_UP = 2560;

// Bits are gathered right-aligned in a 64-bit word and stored four bytes at a
// time; fewer than 32 are ever pending before a code is added, and no call
// adds more than 25, so nothing is lost off the top.
struct BitWriter {
    uint8_t *out;
    uint64_t bits;
    uint32_t count;
    const uint8_t *reverse;  // null: bytes are stored as built
};

inline void StoreByte(BitWriter &w, uint32_t byte) {
    byte &= 0xFF;
    *w.out++ = w.reverse ? w.reverse[byte] : uint8_t(byte);
}

inline void Put(BitWriter &w, uint32_t value, uint32_t length) {
    w.bits = (w.bits << length) | value;
    w.count += length;
    if (w.count >= 32) {
        w.count -= 32;
        const uint32_t word = uint32_t(w.bits >> w.count);
        StoreByte(w, word >> 24);
        StoreByte(w, word >> 16);
        StoreByte(w, word >> 8);
        StoreByte(w, word);
    }
}

inline void Put(BitWriter &w, Code code) { Put(w, code.value, code.length); }

// Stores every whole byte; fewer than 8 bits stay pending.
inline void StoreWholeBytes(BitWriter &w) {
    while (w.count >= 8) {
        w.count -= 8;
        StoreByte(w, uint32_t(w.bits >> w.count));
    }
}

// Stores the pending bits as a last byte padded with 0 bits; true if there were any.
inline bool StorePartialByte(BitWriter &w) {
    StoreWholeBytes(w);
    if (w.count == 0) return false;
    StoreByte(w, uint32_t(w.bits << (8 - w.count)));
    w.count = 0;
    return true;
}

// A run of `run` pixels of one colour: make-up codes of 2560 while the run is
// that long, then the make-up code of the remaining multiple of 64, then the
// terminating code of the remainder.
inline void PutRun(BitWriter &w, uint32_t run, uint32_t black) {
    const Code *terminating = black ? BLACK_TERMINATING : WHITE_TERMINATING;
    if (run >= 64) {
        while (run >= LONGEST_MAKE_UP) {
            Put(w, EXTENDED_MAKE_UP[(LONGEST_MAKE_UP - 1792) / 64]);
            run -= LONGEST_MAKE_UP;
        }
        if (run >= 64) {
            const uint32_t index = run / 64;  // 1 ... 39
            Put(w, index <= 27 ? (black ? BLACK_MAKE_UP : WHITE_MAKE_UP)[index - 1] : EXTENDED_MAKE_UP[index - 28]);
        }
        run &= 63;
    }
    Put(w, terminating[run]);
}

inline uint64_t LoadBigEndian64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Calls change(x) for every pixel x at which the colour differs from the
// pixel before it (the pixel before the row counting as white), in order.
template <typename Change>
inline void ForEachChange(const uint8_t *row, uint32_t width, Change change) {
    uint64_t previous = 0;  // the last pixel of the word before, in bit 63
    const uint32_t words = width / 64;
    for (uint32_t k = 0; k < words; ++k) {
        const uint64_t w = LoadBigEndian64(row + 8 * size_t(k));
        uint64_t t = w ^ ((w >> 1) | previous);
        previous = w << 63;
        while (t) {
            const uint32_t z = uint32_t(__builtin_clzll(t));
            change(k * 64 + z);
            t ^= 0x8000000000000000ull >> z;
        }
    }
    const uint32_t tail = width % 64;
    if (tail) {
        const uint8_t *p = row + 8 * size_t(words);
        uint64_t w = 0;
        for (uint32_t i = 0; i < (tail + 7) / 8; ++i) w |= uint64_t(p[i]) << (56 - 8 * i);
        const uint64_t inside = ~0ull << (64 - tail);
        w &= inside;
        uint64_t t = (w ^ ((w >> 1) | previous)) & inside;
        while (t) {
            const uint32_t z = uint32_t(__builtin_clzll(t));
            change(words * 64 + z);
            t ^= 0x8000000000000000ull >> z;
        }
    }
}

}  // namespace

uint64_t CcittRowBytesBound(uint64_t width) { return width + 16; }

uint32_t EncodeModifiedHuffmanRow(const uint8_t *row, uint8_t *out, uint32_t width, uint32_t options) {
    BitWriter w{out, 0, 0, (options & CCITT_OUTPUT_REVERSED) ? lookupTables.bitReverseTable : nullptr};
    uint32_t start = 0;
    uint32_t black = 0;
    ForEachChange(row, width, [&](uint32_t x) {
        PutRun(w, x - start, black);
        start = x;
        black ^= 1;
    });
    PutRun(w, width - start, black);

    StoreWholeBytes(w);
    const uint32_t used = w.count;  // bits of a last partial byte
    StorePartialByte(w);
    // The end-of-line code needs eleven 0 bits before its 1: the free bits of
    // the last byte and the seven of 0x01 give that when at least four are free.
    if (used == 0 || used > 4) StoreByte(w, 0x00);
    StoreByte(w, 0x01);
    return uint32_t(w.out - out);
}

CodecStatus PrepareGroup4Encoder(Group4Encoder &encoder, uint32_t width, uint32_t options) {
    ReleaseGroup4Encoder(encoder);
    // Each list holds at most one change per pixel and three sentinels.
    const uint64_t entries = uint64_t(width) + 4;
    const uint64_t bytes = 2 * entries * sizeof(uint32_t);
    if (bytes > SIZE_MAX) return CODEC_NO_MEMORY;
    encoder.listsBlock.Reset(GlobalAlloc(GHND, size_t(bytes)));
    if (!encoder.listsBlock) return CODEC_NO_MEMORY;
    encoder.lists = LockedBlock<uint32_t>(encoder.listsBlock.get());
    if (!encoder.lists.ok()) {
        encoder.listsBlock.Free();
        return CODEC_LOCK_FAILED;
    }
    uint32_t *lists = encoder.lists.get();
    encoder.reference = lists;
    encoder.coding = lists + entries;
    encoder.width = width;
    encoder.options = options;
    encoder.bits = 0;
    encoder.count = 0;
    // An all-white row: no change before the end.
    encoder.reference[0] = encoder.reference[1] = encoder.reference[2] = width;
    return CODEC_OK;
}

uint32_t EncodeGroup4Row(Group4Encoder &encoder, const uint8_t *row, uint8_t *out) {
    const uint32_t width = encoder.width;
    uint32_t *coding = encoder.coding;
    uint32_t changes = 0;
    ForEachChange(row, width, [&](uint32_t x) { coding[changes++] = x; });
    coding[changes] = coding[changes + 1] = coding[changes + 2] = width;

    // Even entries are changes to black, odd ones changes to white, in both lists.
    const uint32_t *reference = encoder.reference;
    BitWriter w{out, encoder.bits, encoder.count,
                (encoder.options & CCITT_OUTPUT_REVERSED) ? lookupTables.bitReverseTable : nullptr};
    int64_t a0 = -1;
    uint32_t black = 0;  // the colour of a0
    uint32_t a1Index = 0;
    uint32_t referenceIndex = 0;
    while (a0 < int64_t(width)) {
        while (int64_t(reference[referenceIndex]) <= a0) ++referenceIndex;
        // b1: the first change of the reference row right of a0 to the colour opposite a0's.
        const uint32_t b1Index = referenceIndex + ((referenceIndex & 1) != black ? 1 : 0);
        const uint32_t b1 = reference[b1Index];
        const uint32_t b2 = reference[b1Index + 1];
        const uint32_t a1 = coding[a1Index];
        if (b2 < a1) {
            Put(w, PASS_MODE);
            a0 = b2;
            continue;
        }
        const int64_t offset = int64_t(a1) - int64_t(b1);
        if (offset >= -3 && offset <= 3) {
            Put(w, VERTICAL_MODE[offset + 3]);
            a0 = a1;
            black ^= 1;
            ++a1Index;
            continue;
        }
        const uint32_t a2 = coding[a1Index + 1];
        Put(w, HORIZONTAL_MODE);
        PutRun(w, a1 - uint32_t(a0 < 0 ? 0 : a0), black);
        PutRun(w, a2 - a1, black ^ 1);
        a0 = a2;
        a1Index += 2;
    }
    StoreWholeBytes(w);
    encoder.bits = w.bits;
    encoder.count = w.count;
    encoder.coding = encoder.reference;
    encoder.reference = coding;
    return uint32_t(w.out - out);
}

uint32_t FinishGroup4(Group4Encoder &encoder, uint8_t *out) {
    BitWriter w{out, encoder.bits, encoder.count,
                (encoder.options & CCITT_OUTPUT_REVERSED) ? lookupTables.bitReverseTable : nullptr};
    Put(w, END_OF_LINE);
    Put(w, END_OF_LINE);
    StorePartialByte(w);
    encoder.bits = 0;
    encoder.count = 0;
    return uint32_t(w.out - out);
}

const uint8_t *BilevelRow(const uint8_t *source, uint32_t bitsPerPixel, uint32_t width, bool invert, uint8_t *scratch) {
    const uint32_t bytes = uint32_t((uint64_t(width) + 7) / 8);
    const uint8_t flip = invert ? 0xFF : 0x00;
    if (bitsPerPixel == 8) {
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint8_t *p = source + 8 * size_t(i);
            const uint32_t n = width - 8 * i < 8 ? width - 8 * i : 8;
            uint32_t byte = 0;
            for (uint32_t k = 0; k < n; ++k) byte |= (p[k] != 0 ? 0x80u : 0u) >> k;
            scratch[i] = uint8_t(byte ^ flip);
        }
        return scratch;
    }
    if (!invert) return source;
    for (uint32_t i = 0; i < bytes; ++i) scratch[i] = uint8_t(source[i] ^ flip);
    return scratch;
}

void ReleaseGroup4Encoder(Group4Encoder &encoder) {
    encoder.lists.Unlock();
    encoder.listsBlock.Free();
    encoder.reference = encoder.coding = nullptr;
}

}  // namespace q9
