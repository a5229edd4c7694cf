// GIF LZW encoding.
//
// The encoder is bound by one dependent table probe per pixel: the slot
// found gives the code that keys the next probe, and each probe that has to
// step past an occupied slot is a branch the processor guesses wrong.  So the
// string table avoids collisions rather than saving space:
//
//   strings of two bytes   (a pixel value as prefix) have a slot of their own,
//                          (first byte << 8 | second byte): no hash, never a
//                          collision.  Every string's first probe is one of
//                          these; in a photo, a string is about 2.5 bytes long.
//   longer strings         are hashed into 65,536 slots, sixteen times the 4096
//                          codes, so a probe nearly always lands on its key or
//                          an empty slot at once.
//
// Against one 16,384-slot hash this took a 12 MP photo from 6.6 to 5.7 ns a
// pixel.  A clear code empties only the slots filled since the last one.
// (Tried and slower: a 32 KB table that stays in the first-level cache, which
// collides more; a branch-free choice between hit and miss, which makes every
// probe wait for the last, where a guessed miss starts the next probe at once.)
#include <cstring>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

constexpr uint32_t HASH_BITS = 16;
constexpr uint32_t HASH_SLOTS = 1u << HASH_BITS;
constexpr uint32_t EMPTY_SLOT = 0xFFFFFFFFu;  // no real slot: a prefix is always below its own code
// Code bytes are gathered in whole sub-blocks of 255 before they are framed.
constexpr uint32_t SUB_BLOCK = 255;
constexpr uint32_t RAW_BYTES = SUB_BLOCK * 128;
constexpr uint32_t FRAMED_BYTES = 256 * 130;  // the last flush may hold a few bytes more than RAW_BYTES

// One array of slots in two halves.  A string of two bytes, whose prefix is
// a pixel value, has the slot (first byte << 8 | second byte) of the first
// half: no hash, no collision.  Longer strings are hashed into the second
// half.  Either way a slot holds (prefix << 8 | byte) << 12 | code.
constexpr uint32_t PAIR_SLOTS = 256 * 256;

struct EncoderTables {
    uint32_t slots[PAIR_SLOTS + HASH_SLOTS];
    // The slots filled since the last clear, which a clear empties one by one.
    uint32_t filled[GIF_MAX_CODES];
    uint8_t raw[RAW_BYTES + 8];
    uint8_t framed[FRAMED_BYTES];
};

inline uint32_t SlotFor(uint32_t prefix, uint32_t key) {
    return prefix < 256 ? key : PAIR_SLOTS + ((key * 0x9E3779B1u) >> (32 - HASH_BITS));
}
// The next slot of a probe, in the same half.
inline uint32_t NextSlot(uint32_t slot) { return (slot & ~(HASH_SLOTS - 1)) | ((slot + 1) & (HASH_SLOTS - 1)); }

struct CodeWriter {
    HANDLE file;
    EncoderTables *tables;
    uint64_t bits = 0;
    uint32_t count = 0;
    uint32_t used = 0;  // bytes in raw
    bool failed = false;

    // Frames the raw bytes as sub-blocks and writes them.
    void Flush() {
        uint32_t out = 0;
        for (uint32_t start = 0; start < used; start += SUB_BLOCK) {
            uint32_t n = used - start < SUB_BLOCK ? used - start : SUB_BLOCK;
            tables->framed[out++] = uint8_t(n);
            std::memcpy(tables->framed + out, tables->raw + start, n);
            out += n;
        }
        used = 0;
        if (out > 0 && !failed && FileWrite(file, tables->framed, out) != out) failed = true;
    }

    void Put(uint32_t code, uint32_t width) {
        bits |= uint64_t(code) << count;
        count += width;
        if (count >= 32) {
            uint32_t low = uint32_t(bits);
            std::memcpy(tables->raw + used, &low, 4);  // little-endian: low byte first
            used += 4;
            bits >>= 32;
            count -= 32;
            if (used == RAW_BYTES) Flush();
        }
    }

    // The last bits, padded with zeros to a byte, the last sub-block and the terminator.
    void Finish() {
        while (count > 0) {
            tables->raw[used++] = uint8_t(bits);
            bits >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
        Flush();
        uint8_t terminator = 0;
        if (!failed && FileWrite(file, &terminator, 1) != 1) failed = true;
    }
};

}  // namespace

uint32_t LzwEncode(HANDLE file, uint32_t minimumCodeSize, const uint8_t *pixels, uint32_t width, uint32_t height,
                   uint32_t rowBytes) {
    ScratchBlock<EncoderTables> tables(sizeof(EncoderTables));
    if (CodecStatus failed = tables.status()) return failed;
    uint32_t *slots = tables.get()->slots;
    std::memset(slots, 0xFF, sizeof tables.get()->slots);
    uint32_t *filled = tables.get()->filled;
    uint32_t filledCount = 0;

    const uint32_t clear = 1u << minimumCodeSize;
    const uint32_t end = clear + 1;
    const uint32_t resetWidth = minimumCodeSize + 1;
    uint32_t codeWidth = resetWidth;
    uint32_t mask = (1u << codeWidth) - 1;
    uint32_t nextCode = end + 1;

    CodeWriter writer{file, tables.get()};
    writer.Put(clear, codeWidth);
    uint32_t prefix = pixels[0];
    uint32_t x = 1;  // the first pixel is taken
    for (uint32_t y = 0; y < height; ++y, x = 0) {
        const uint8_t *row = pixels + uint64_t(y) * rowBytes;
        for (; x < width; ++x) {
            uint32_t c = row[x];
            uint32_t key = (prefix << 8) | c;
            uint32_t slot = SlotFor(prefix, key);
            uint32_t found;
            while ((found = slots[slot]) != EMPTY_SLOT && (found >> 12) != key) slot = NextSlot(slot);
            if (found != EMPTY_SLOT) {
                prefix = found & 0xFFF;
                continue;
            }
            writer.Put(prefix, codeWidth);
            prefix = c;
            uint32_t assigned = nextCode++;
            if (assigned >= GIF_MAX_CODES) {
                writer.Put(clear, codeWidth);
                codeWidth = resetWidth;
                mask = (1u << codeWidth) - 1;
                nextCode = end + 1;
                for (uint32_t i = 0; i < filledCount; ++i) slots[filled[i]] = EMPTY_SLOT;
                filledCount = 0;
            } else {
                slots[slot] = (key << 12) | assigned;
                filled[filledCount++] = slot;
                if (assigned > mask && codeWidth < GIF_MAX_CODE_BITS) {
                    ++codeWidth;
                    mask = (1u << codeWidth) - 1;
                }
            }
        }
        if (writer.failed) return CODEC_SHORT_WRITE;
    }
    writer.Put(prefix, codeWidth);
    writer.Put(end, codeWidth);
    writer.Finish();
    return writer.failed ? CODEC_SHORT_WRITE : CODEC_OK;
}

}  // namespace q9
