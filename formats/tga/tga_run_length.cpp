/*
 * Expands run-length packets from a file into as many pixel values as the caller asks for.
 * StartTgaRunLength takes the input buffer and clears the packet state, ReadTgaRunLength may then
 * be called repeatedly, and FinishTgaRunLength gives the buffer back. All state lives in the
 * TgaRunLengthReader, so a packet cut short by one call's count goes on in the next. Bytes arrive
 * through TakeBytes, which has Available refill the buffer.
 */
#include "formats/tga/tga_run_length.h"

#include <cstring>

#include "fileio/file_access.h"

namespace q9 {
namespace {

// Refills the buffer when every byte of it has been used; false at the end of the file.
bool Available(TgaRunLengthReader &reader) {
    if (reader.position < reader.end) return true;
    if (reader.exhausted) return false;
    reader.end = FileRead(reader.file, reader.buffer.get(), reader.bufferSize);
    reader.position = 0;
    // A short read marks the end, so the file is not asked again. If the data ends exactly with a
    // full buffer, the next read delivers 0 bytes and the result is false.
    if (reader.end < reader.bufferSize) reader.exhausted = true;
    return reader.end > 0;
}

// Copies n bytes from the stream; false when the file ends first.
bool TakeBytes(TgaRunLengthReader &reader, uint8_t *destination, uint64_t n) {
    while (n > 0) {
        if (!Available(reader)) return false;
        uint64_t chunk = reader.end - reader.position;
        if (chunk > n) chunk = n;
        std::memcpy(destination, reader.buffer.get() + reader.position, size_t(chunk));
        reader.position += uint32_t(chunk);
        destination += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace

int StartTgaRunLength(TgaRunLengthReader &reader, HANDLE file, uint32_t bytesPerPixel) {
    reader.file = file;
    reader.bytesPerPixel = bytesPerPixel;
    reader.position = reader.end = 0;
    reader.exhausted = false;
    reader.pixelsLeft = 0;
    reader.repeat = false;
    for (uint32_t size = 16384; size >= 128; size /= 2) {
        reader.bufferBlock.Reset(GlobalAlloc(GHND, size));
        if (!reader.bufferBlock) continue;
        reader.buffer = LockedBlock<uint8_t>(reader.bufferBlock.get());
        if (!reader.buffer.ok()) {
            reader.bufferBlock.Free();
            return -1;
        }
        reader.bufferSize = size;
        return 0;
    }
    return -1;
}

bool ReadTgaRunLength(TgaRunLengthReader &reader, uint8_t *destination, uint32_t count) {
    const uint32_t bpp = reader.bytesPerPixel;
    while (count > 0) {
        if (reader.pixelsLeft == 0) {
            uint8_t header;
            if (!TakeBytes(reader, &header, 1)) return false;
            reader.repeat = (header & 0x80) != 0;
            // 0x83 opens a repeat packet of 4 pixels (3 + 1) and 0x03 a raw one of 4, so no packet
            // is empty. bpp must be at most 4, the size of reader.value.
            reader.pixelsLeft = uint32_t(header & 0x7F) + 1;
            if (reader.repeat && !TakeBytes(reader, reader.value, bpp)) return false;
        }
        uint32_t n = reader.pixelsLeft < count ? reader.pixelsLeft : count;
        if (reader.repeat) {
            for (uint32_t i = 0; i < n; ++i, destination += bpp) std::memcpy(destination, reader.value, bpp);
        } else {
            if (!TakeBytes(reader, destination, uint64_t(n) * bpp)) return false;
            destination += uint64_t(n) * bpp;
        }
        reader.pixelsLeft -= n;
        count -= n;
    }
    return true;
}

void FinishTgaRunLength(TgaRunLengthReader &reader) {
    // The lock goes before the block it points into.
    reader.buffer.Unlock();
    reader.bufferBlock.Free();
}

}  // namespace q9
