// GIF LZW encoding.
//
// The encoder is bound by one dependent table lookup per pixel: the entry
// found gives the code that keys the next lookup, and the lookup that finds
// nothing ends a string, a branch the processor guesses wrong about once a
// string (2.5 bytes on a photo).  So the lookup is as short as it can be:
// the string table is a direct map of 4096 codes x 256 bytes, entry
// (prefix << 8 | byte) holding the code of that string and 0 for none (no
// string is given code 0).  One load and one test a pixel; no hash, no key
// to compare, no collision to step past.
//
// Against pair slots for two-byte strings and a 65,536-slot hash for longer
// ones, this took a 12 MP photo from 5.7 to 5.1 ns a pixel, and a 320 x 240
// image a little faster too, although the map is 2 MB: the block comes
// zeroed, and a clear code empties only the entries filled since the last
// one.  (Tried and slower: a 16,384-slot hash; a cache of each code's first
// child beside the hash; probing the next string's pair as soon as a string
// ends; prefetching it; cheaper hash functions; a branch-free choice
// between hit and miss, which makes every lookup wait for the last.)
#include <cstring>

#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {
namespace {

// Code bytes are gathered in whole sub-blocks of 255 before they are framed.
constexpr uint32_t SUB_BLOCK = 255;
constexpr uint32_t RAW_BYTES = SUB_BLOCK * 128;
constexpr uint32_t FRAMED_BYTES = 256 * 130;  // the last flush may hold a few bytes more than RAW_BYTES

struct EncoderTables {
    uint16_t codes[GIF_MAX_CODES * 256];  // the code of string (prefix << 8 | byte); 0: no such string
    // The entries filled since the last clear, which a clear empties one by one.
    uint32_t filled[GIF_MAX_CODES];
    uint8_t raw[RAW_BYTES + 8];
    uint8_t framed[FRAMED_BYTES];
};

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
    // Zeroed: no string has a code yet.
    ScratchBlock<EncoderTables> tables(sizeof(EncoderTables));
    if (CodecStatus failed = tables.status()) return failed;
    uint16_t *codes = tables.get()->codes;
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
            const uint32_t c = row[x];
            const uint32_t entry = (prefix << 8) | c;
            if (const uint32_t found = codes[entry]) {
                prefix = found;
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
                for (uint32_t i = 0; i < filledCount; ++i) codes[filled[i]] = 0;
                filledCount = 0;
            } else {
                codes[entry] = uint16_t(assigned);
                filled[filledCount++] = entry;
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
