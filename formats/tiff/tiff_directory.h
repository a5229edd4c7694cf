// The TIFF container: the header (classic or BigTIFF), the first image file
// directory, and the values of its entries, wherever the file keeps them.
#pragma once

#include <cstdint>

#include "core/codec_status.h"

#include "core/scope_guards.h"
#include "q9win.h"

namespace q9 {
namespace tiff {

// The file as the reader sees it: every offset counts from the base, and
// nothing at or past `size` bytes from the base exists.  A seek or read
// that fails inside the file is noted in `failure`, which fails the whole
// read however the parser or the decoders took the missing bytes.
struct TiffSource {
    HANDLE file;
    uint32_t base;
    uint64_t size;
    bool bigEndian;
    bool bigTiff;                  // 64-bit offsets and counts, 20-byte entries
    mutable uint32_t failure = 0;  // CODEC_SEEK_FAILED or CODEC_SHORT_READ

    uint16_t Get16(const uint8_t *p) const {
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    }
    uint32_t Get32(const uint8_t *p) const {
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint64_t Get64(const uint8_t *p) const {
        return bigEndian ? uint64_t(Get32(p)) << 32 | Get32(p + 4) : uint64_t(Get32(p + 4)) << 32 | Get32(p);
    }
    // A file offset as this kind of file stores it.
    uint64_t GetOffset(const uint8_t *p) const { return bigTiff ? Get64(p) : Get32(p); }
    // The bytes of values an entry holds in itself.
    uint32_t InlineBytes() const { return bigTiff ? 8 : 4; }

    // Positions at offset from the base; false when that is not inside the file.
    bool Seek(uint64_t offset) const;
    // Up to n bytes at the current position; the bytes read.
    uint32_t ReadHere(void *buffer, uint32_t n) const;
    // Exactly n bytes at offset, or false.
    bool ReadAt(uint64_t offset, void *buffer, uint32_t n) const;
    // Up to n bytes at offset, as far as the file goes; the bytes read.
    uint32_t ReadSome(uint64_t offset, void *buffer, uint32_t n) const;
    void Note(uint32_t code) const {
        if (failure == 0) failure = code;
    }
};

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    uint8_t value[8];  // the value or offset field as stored (4 bytes used in classic files)
};

// The first directory's entries, locked for the length of the read.
struct TiffDirectory {
    OwnedBlock block;
    LockedBlock<IfdEntry> entries;
    uint32_t count = 0;
};

// Reads the header at the base: sets the byte order and the kind of file and
// gives the first directory's offset.  Returns the codec status.
uint32_t ReadTiffHeader(TiffSource *source, uint64_t *directoryOffset);

// Reads the directory at offset.  Returns the codec status.
uint32_t ReadTiffDirectory(const TiffSource &source, uint64_t offset, TiffDirectory *directory);

// Bytes per value of a field type; 0 for types the reader does not decode.
uint32_t TypeSize(uint16_t type);

// Values first .. first + n - 1 of an entry of unsigned integer values
// (BYTE, SHORT, LONG, LONG8), from the entry itself or from the file.
// CODEC_UNSUPPORTED for an entry of another type, CODEC_BAD_DATA when the
// values lie outside the entry or the file, CODEC_NO_MEMORY or
// CODEC_LOCK_FAILED when the block to read them into cannot be had.
CodecStatus EntryValues(const TiffSource &source, const IfdEntry &entry, uint64_t first, uint32_t n, uint64_t *out);

// Where the entry's values start in the file; false when they sit in the
// entry itself.
bool ValuesInFile(const TiffSource &source, const IfdEntry &entry, uint64_t *offset);

// The status of a values block that could not be had, else CODEC_OK: a
// reader gives up on those, and judges the other failures itself.
uint32_t MemoryStatus(CodecStatus read);

// The first value of an integer entry, or 0 for an entry of another type.
uint64_t Scalar(const TiffSource &source, const IfdEntry &entry);

// The first n RATIONAL values of an entry, numerators and denominators in
// pairs; false when the entry has fewer or they cannot be read.
bool ReadRationals(const TiffSource &source, const IfdEntry *entry, uint32_t n, uint32_t *pairs);

}  // namespace tiff
}  // namespace q9
