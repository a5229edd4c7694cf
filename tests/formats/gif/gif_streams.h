// Hand-built GIF streams for the reader's tests: a code packer that follows
// the decoder's code-width rule, and a file assembler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace giftest {

// Packs LZW codes least significant bit first.  Widths follow the table the
// decoder builds: every code after the first one since a clear adds an entry,
// and the width grows when the next free code passes the current mask.
class CodePacker {
public:
    explicit CodePacker(uint32_t minimumCodeSize)
        : clear_(1u << minimumCodeSize), reset_(minimumCodeSize + 1), width_(reset_), nextFree_(clear_ + 2) {}

    void Code(uint32_t code) {
        Raw(code, width_);
        if (code == clear_) {
            width_ = reset_;
            nextFree_ = clear_ + 2;
            first_ = true;
            return;
        }
        if (first_) {
            first_ = false;
            return;
        }
        if (nextFree_ < 4096) {
            ++nextFree_;
            if (nextFree_ > (1u << width_) - 1 && width_ < 12) ++width_;
        }
    }
    // A code at an explicit width, with no table bookkeeping.
    void Raw(uint32_t code, uint32_t width) {
        bits_ |= uint64_t(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(uint8_t(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    uint32_t clear() const { return clear_; }
    uint32_t end() const { return clear_ + 1; }
    uint32_t width() const { return width_; }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out = bytes_;
        if (count_ > 0) out.push_back(uint8_t(bits_));
        return out;
    }

private:
    uint32_t clear_, reset_, width_, nextFree_;
    bool first_ = true;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
    std::vector<uint8_t> bytes_;
};

inline void PutWord(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Data bytes framed as sub-blocks of at most 255, with the zero terminator.
inline std::vector<uint8_t> SubBlocks(const std::vector<uint8_t> &data, bool terminate = true) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = data.size() - i < 255 ? data.size() - i : 255;
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    if (terminate) out.push_back(0);
    return out;
}

struct GifParts {
    std::string version = "89a";
    uint32_t width = 4, height = 2;
    int globalTableBits = 2;           // 2 << bits entries; -1 for no global table
    std::vector<uint8_t> beforeImage;  // extensions and other blocks
    int localTableBits = -1;
    bool interlaced = false;
    uint8_t minimumCodeSize = 2;
    std::vector<uint8_t> data;  // the framed image data
    bool trailer = true;
};

// Colour i of a table is (i, 255 - i, i * 7) unless told otherwise.
inline std::vector<uint8_t> ColorTable(uint32_t entries, uint8_t shift = 0) {
    std::vector<uint8_t> table;
    for (uint32_t i = 0; i < entries; ++i) {
        table.push_back(uint8_t(i + shift));
        table.push_back(uint8_t(255 - i - shift));
        table.push_back(uint8_t((i + shift) * 7));
    }
    return table;
}

inline std::vector<uint8_t> BuildGif(const GifParts &p) {
    std::vector<uint8_t> out = {'G', 'I', 'F'};
    out.insert(out.end(), p.version.begin(), p.version.end());
    PutWord(out, p.width);
    PutWord(out, p.height);
    out.push_back(p.globalTableBits >= 0 ? uint8_t(0x80 | 0x70 | p.globalTableBits) : 0);
    out.push_back(0);
    out.push_back(0);
    if (p.globalTableBits >= 0) {
        std::vector<uint8_t> table = ColorTable(2u << p.globalTableBits);
        out.insert(out.end(), table.begin(), table.end());
    }
    out.insert(out.end(), p.beforeImage.begin(), p.beforeImage.end());
    out.push_back(0x2C);
    PutWord(out, 0);
    PutWord(out, 0);
    PutWord(out, p.width);
    PutWord(out, p.height);
    uint8_t flags = p.interlaced ? 0x40 : 0;
    if (p.localTableBits >= 0) flags |= uint8_t(0x80 | p.localTableBits);
    out.push_back(flags);
    if (p.localTableBits >= 0) {
        std::vector<uint8_t> table = ColorTable(2u << p.localTableBits, 100);
        out.insert(out.end(), table.begin(), table.end());
    }
    out.push_back(p.minimumCodeSize);
    out.insert(out.end(), p.data.begin(), p.data.end());
    if (p.trailer) out.push_back(0x3B);
    return out;
}

// Image data that sends each pixel as its own code, between a clear and an end code.
inline std::vector<uint8_t> LiteralData(const std::vector<uint8_t> &pixels, uint32_t minimumCodeSize = 2) {
    CodePacker codes(minimumCodeSize);
    codes.Code(codes.clear());
    for (uint8_t pixel : pixels) codes.Code(pixel);
    codes.Code(codes.end());
    return SubBlocks(codes.Bytes());
}

}  // namespace giftest
