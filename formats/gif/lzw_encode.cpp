// GIF LZW encoding.
//
// The string table is an open-addressed hash of (prefix code, next byte)
// keys, four times as large as the 4096 codes it can hold, so a probe rarely
// looks at more than one or two slots (a table half the size, which stays in
// the first-level cache, loses more to collisions than it gains).  Every
// pixel is one probe that depends on the one before, so the loop keeps the
// code bits in registers and takes no branch on the probe's outcome.  When
// the code space is used up the encoder sends a clear code and starts a
// fresh table.
#include <cstring>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

constexpr uint32_t HASH_BITS = 14;
constexpr uint32_t HASH_SLOTS = 1u << HASH_BITS;
constexpr uint32_t EMPTY_SLOT = 0;  // no real slot: every code the table assigns is above the end code
// Code bytes are gathered in whole sub-blocks of 255 before they are framed.
constexpr uint32_t SUB_BLOCK = 255;
constexpr uint32_t RAW_BYTES = SUB_BLOCK * 128;
constexpr uint32_t FRAMED_BYTES = 256 * 130;  // the last flush may hold a few bytes more than RAW_BYTES

struct EncoderTables {
    // A slot holds (prefix << 8 | byte) << 12 | code.
    uint32_t slots[HASH_SLOTS];
    uint8_t raw[RAW_BYTES + 8];
    uint8_t framed[FRAMED_BYTES];
};

inline uint32_t SlotFor(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - HASH_BITS); }

// The code bits not yet written out, and the bytes gathered in raw.  A plain
// value of the encoding loop, apart from the file, so that it stays in
// registers: byte stores into raw cannot be taken for stores into it.
struct CodeBits {
    uint64_t bits = 0;
    uint32_t count = 0;
    uint32_t used = 0;  // bytes in raw

    // Adds a code; true when raw is full.
    bool Put(uint8_t *raw, uint32_t code, uint32_t width) { return PutIf(raw, code, width, 1); }

    // Adds the code only when take is 1, with no branch on take nor on
    // whether a 32-bit word is full; true when raw is full.
    bool PutIf(uint8_t *raw, uint32_t code, uint32_t width, uint32_t take) {
        const uint32_t all = 0u - take;
        bits |= uint64_t(code & all) << count;
        count += width & all;
        const uint32_t full = count >= 32;
        const uint32_t low = uint32_t(bits);
        std::memcpy(raw + used, &low, 4);  // little-endian, low byte first; kept only when full
        used += 4 * full;
        bits >>= 32 * full;
        count -= 32 * full;
        return used == RAW_BYTES;
    }
};

struct CodeWriter {
    HANDLE file;
    EncoderTables *tables;
    bool failed = false;

    // Frames the first used bytes of raw as sub-blocks and writes them.
    void Flush(CodeBits &out) {
        uint32_t framed = 0;
        for (uint32_t start = 0; start < out.used; start += SUB_BLOCK) {
            uint32_t n = out.used - start < SUB_BLOCK ? out.used - start : SUB_BLOCK;
            tables->framed[framed++] = uint8_t(n);
            std::memcpy(tables->framed + framed, tables->raw + start, n);
            framed += n;
        }
        out.used = 0;
        if (framed > 0 && !failed && FileWrite(file, tables->framed, framed) != framed) failed = true;
    }

    void Put(CodeBits &out, uint32_t code, uint32_t width) {
        if (out.Put(tables->raw, code, width)) Flush(out);
    }

    // The last bits, padded with zeros to a byte, the last sub-block and the terminator.
    void Finish(CodeBits &out) {
        while (out.count > 0) {
            tables->raw[out.used++] = uint8_t(out.bits);
            out.bits >>= 8;
            out.count = out.count > 8 ? out.count - 8 : 0;
        }
        Flush(out);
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
    std::memset(slots, 0, sizeof tables.get()->slots);

    const uint32_t clear = 1u << minimumCodeSize;
    const uint32_t end = clear + 1;
    const uint32_t resetWidth = minimumCodeSize + 1;
    uint32_t codeWidth = resetWidth;
    uint32_t mask = (1u << codeWidth) - 1;
    uint32_t nextCode = end + 1;

    CodeWriter writer{file, tables.get()};
    CodeBits out;
    uint8_t *const raw = tables.get()->raw;
    writer.Put(out, clear, codeWidth);
    uint32_t prefix = pixels[0];
    uint32_t x = 1;  // the first pixel is taken
    for (uint32_t y = 0; y < height; ++y, x = 0) {
        const uint8_t *row = pixels + uint64_t(y) * rowBytes;
        for (; x < width; ++x) {
            // Whether the string goes on or ends here is a coin toss to the
            // processor, so both outcomes are worked out and the right one
            // is picked, rather than branched to.
            const uint32_t c = row[x];
            const uint32_t key = (prefix << 8) | c;
            uint32_t slot = SlotFor(key);
            uint32_t found;
            while ((found = slots[slot]) != EMPTY_SLOT && (found >> 12) != key) slot = (slot + 1) & (HASH_SLOTS - 1);
            const uint32_t missed = found == EMPTY_SLOT;
            // Missed: the prefix is sent, the slot gets the next code and c starts a new string.
            if (out.PutIf(raw, prefix, codeWidth, missed)) writer.Flush(out);
            slots[slot] = missed ? (key << 12) | nextCode : found;
            prefix = missed ? c : found & 0xFFF;
            nextCode += missed;
            if (nextCode > mask + 1) {
                // The code just assigned needs a wider code, or there is none wider.
                if (codeWidth < GIF_MAX_CODE_BITS) {
                    ++codeWidth;
                    mask = (1u << codeWidth) - 1;
                } else {
                    writer.Put(out, clear, codeWidth);
                    codeWidth = resetWidth;
                    mask = (1u << codeWidth) - 1;
                    nextCode = end + 1;
                    std::memset(slots, 0, sizeof tables.get()->slots);
                }
            }
        }
        if (writer.failed) return CODEC_SHORT_WRITE;
    }
    writer.Put(out, prefix, codeWidth);
    writer.Put(out, end, codeWidth);
    writer.Finish(out);
    return writer.failed ? CODEC_SHORT_WRITE : CODEC_OK;
}

}  // namespace q9
