// The run-length reader of Targa types 9, 10 and 11: packets of repeated or
// raw pixel values, which may run on from one scan line into the next.
#pragma once

#include <cstdint>

#include "core/scope_guards.h"
#include "q9win.h"

namespace q9 {

struct TgaRunLengthReader {
    HANDLE file = 0;
    uint32_t bytesPerPixel = 0;
    OwnedBlock bufferBlock;
    LockedBlock<uint8_t> buffer;
    uint32_t bufferSize = 0;
    uint32_t position = 0;    // next unread byte of the buffer
    uint32_t end = 0;         // bytes the last refill delivered
    bool exhausted = false;   // the file has no more bytes
    uint32_t pixelsLeft = 0;  // of the open packet
    bool repeat = false;      // the open packet repeats one value
    uint8_t value[4] = {};    // the repeated value
};

// Obtains an input buffer of 16384 bytes, or the largest power-of-two size
// down to 128 that can be had; -1 when none can.
int StartTgaRunLength(TgaRunLengthReader &reader, HANDLE file, uint32_t bytesPerPixel);

// Delivers exactly count pixel values into destination; false when the file
// ends first (the pixels not delivered are left as they were).
bool ReadTgaRunLength(TgaRunLengthReader &reader, uint8_t *destination, uint32_t count);

// Frees the input buffer.
void FinishTgaRunLength(TgaRunLengthReader &reader);

}  // namespace q9
