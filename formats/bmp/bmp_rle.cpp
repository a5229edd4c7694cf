// Run-length decoding of 8- and 4-bit BMP files.
//
// The data is a sequence of byte pairs.  A non-zero first byte is a run: that
// many pixels of the second byte (RLE4: its two nibbles in turn).  A zero
// first byte is an escape: 0 ends the row, 1 ends the bitmap, 2 moves right
// and up by the next two bytes, and 3..255 start that many literal pixels,
// padded to an even number of bytes.  Rows are stored bottom-up.
#include <algorithm>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/bmp/bmp_internal.h"

namespace q9 {
namespace bmp {

InputEnd ClassifyShortRead(HANDLE file) {
    uint32_t here = FileSeek(file, 0, FILE_CURRENT);
    uint32_t end = FileSeek(file, 0, FILE_END);
    if (here == 0xFFFFFFFFu || end == 0xFFFFFFFFu || here < end) return InputEnd::READ_ERROR;
    return InputEnd::END_OF_FILE;
}

namespace {

// Buffered bytes from the file; -1 once the data has run out.
class ByteSource {
public:
    ByteSource(HANDLE file, uint8_t *buffer, uint32_t capacity) : file_(file), buffer_(buffer), capacity_(capacity) {}

    int Next() {
        if (at_ == filled_ && !Refill()) return -1;
        return buffer_[at_++];
    }
    InputEnd end() const { return end_; }

private:
    bool Refill() {
        if (end_ != InputEnd::NONE) return false;
        filled_ = FileRead(file_, buffer_, capacity_);
        at_ = 0;
        if (filled_ < capacity_) end_ = filled_ == 0 ? ClassifyShortRead(file_) : InputEnd::NONE;
        // A partial fill is classified when the next refill finds nothing.
        return filled_ > 0;
    }

    HANDLE file_;
    uint8_t *buffer_;
    uint32_t capacity_;
    uint32_t at_ = 0;
    uint32_t filled_ = 0;
    InputEnd end_ = InputEnd::NONE;
};

}  // namespace

uint32_t DecodeRle(HANDLE file, uint32_t bitCount, uint8_t *pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                   uint8_t *scratch, uint32_t scratchBytes) {
    ByteSource in(file, scratch, scratchBytes);
    const bool nibbles = bitCount == 4;
    // The place never leaves the image: x <= width, and y < height inside the loop.
    uint64_t x = 0;
    uint64_t y = 0;  // file row, 0 = bottom
    auto put = [&](uint8_t value) { pixels[(height - 1 - y) * rowBytes + x++] = value; };
    while (y < height) {
        int count = in.Next();
        int value = in.Next();
        if (count < 0 || value < 0) break;
        if (count > 0) {
            if (uint64_t(count) > width - x) {
                SetFailureReason("damaged: run-length data runs past the row");
                return CODEC_BAD_DATA;
            }
            uint64_t n = uint64_t(count);
            uint8_t *row = pixels + (height - 1 - y) * rowBytes;
            if (nibbles) {
                const uint8_t pair[2] = {uint8_t(value >> 4), uint8_t(value & 15)};
                for (uint64_t i = 0; i < n; ++i) row[x + i] = pair[i & 1];
            } else {
                std::fill(row + x, row + x + n, uint8_t(value));
            }
            x += uint64_t(count);
            continue;
        }
        if (value == 0) {  // end of row
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta: right and up
            int dx = in.Next();
            int dy = in.Next();
            if (dx < 0 || dy < 0) break;
            x += uint64_t(dx);
            y += uint64_t(dy);
            if (x > width || y > height) {
                SetFailureReason("damaged: a run-length move leaves the image");
                return CODEC_BAD_DATA;
            }
        } else {  // literal pixels
            uint32_t n = uint32_t(value);
            if (n > width - x) {
                SetFailureReason("damaged: run-length data runs past the row");
                return CODEC_BAD_DATA;
            }
            uint32_t bytes = nibbles ? (n + 1) / 2 : n;
            bool ended = false;
            for (uint32_t i = 0; i < bytes && !ended; ++i) {
                int b = in.Next();
                if (b < 0) {
                    ended = true;
                    break;
                }
                if (nibbles) {
                    put(uint8_t(b >> 4));
                    if (2 * i + 1 < n) put(uint8_t(b & 15));
                } else {
                    put(uint8_t(b));
                }
            }
            if (ended) break;
            if (bytes & 1) in.Next();  // literals are padded to an even number of bytes
        }
    }
    if (in.end() != InputEnd::READ_ERROR) return CODEC_OK;
    SetFailureReason("cannot read: the BMP run-length data");
    return CODEC_SHORT_READ;
}

}  // namespace bmp
}  // namespace q9
