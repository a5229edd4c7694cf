// The GIF reader's buffered view of its file.
#include <cstring>

#include "fileio/file_access.h"
#include "formats/gif/gif_lzw.h"

namespace q9 {

// Serves file bytes from the window between position and end: Available refills it, and Read and
// SkipSubBlocks consume by advancing position. A result below wanted means the file gave no more;
// the bytes still held stay usable. A refill moves data, so pointers into buffer do not survive
// it.
uint32_t GifInput::Available(uint32_t wanted) {
    uint32_t held = end - position;
    if (held >= wanted || exhausted) return held;
    // Move what is left to the front and fill the rest of the buffer.
    if (position > 0) {
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(buffer, buffer + position, held);
        position = 0;
        end = held;
    }
    while (end - position < wanted) {
        uint32_t got = 0;
        if (!FileReadUpTo(file, buffer + end, capacity - end, &got)) readFailed = true;
        if (got == 0 || got > capacity - end) {
            exhausted = true;
            break;
        }
        end += got;
    }
    return end - position;
}

bool GifInput::Read(void *destination, uint32_t count) {
    uint8_t *out = static_cast<uint8_t *>(destination);
    while (count > 0) {
        // Capped because the buffer cannot hold more; a larger count takes several rounds.
        uint32_t held = Available(count < capacity ? count : capacity);
        if (held == 0) return false;
        uint32_t take = held < count ? held : count;
        std::memcpy(out, buffer + position, take);
        position += take;
        out += take;
        count -= take;
    }
    return true;
}

bool GifInput::SkipSubBlocks() {
    for (;;) {
        uint8_t length;
        if (!ReadByte(&length)) return false;
        if (length == 0) return true;
        uint32_t left = length;
        while (left > 0) {
            // If a block of 255 has only 100 bytes behind it, one round takes 100 and the next
            // gets 0.
            uint32_t held = Available(left);
            if (held == 0) return false;
            uint32_t take = held < left ? held : left;
            position += take;
            left -= take;
        }
    }
}

}  // namespace q9
