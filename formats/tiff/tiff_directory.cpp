// The TIFF header, the first directory and its entries' values.
#include "formats/tiff/tiff_directory.h"

#include <cstring>

#include "core/last_error.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "formats/tiff/tiff_tags.h"

namespace q9 {
namespace tiff {

// Takes an offset from the base and leaves the file positioned there, for ReadHere to continue
// from. An offset equal to size is accepted, since it is the end and not yet past it.
bool TiffSource::Seek(uint64_t offset) const {
    uint64_t position = uint64_t(base) + offset;
    // FileSeek takes a signed 32-bit position, so base plus offset may be at most 0x7FFFFFFF.
    // Neither refusal here is noted in failure; only a seek that was tried and failed is.
    if (offset > size || position > 0x7FFFFFFFull) return false;
    if (FileSeek(file, int32_t(position), FILE_BEGIN) == position) return true;
    SetFailureReason("the file could not be positioned at byte %llu", (unsigned long long)position);
    Note(CODEC_SEEK_FAILED);
    return false;
}

// Notes a failure only when FileReadUpTo returns false. A count below n is handed back for the
// caller to judge.
uint32_t TiffSource::ReadHere(void *buffer, uint32_t n) const {
    uint32_t got = 0;
    if (!FileReadUpTo(file, buffer, n, &got)) Note(CODEC_SHORT_READ);
    return got;
}

bool TiffSource::ReadAt(uint64_t offset, void *buffer, uint32_t n) const {
    // Testing offset first keeps size - offset from wrapping, and comparing n with that difference
    // avoids a sum that could overflow.
    if (offset > size || n > size - offset || !Seek(offset)) return false;
    return ReadHere(buffer, n) == n;
}

uint32_t TiffSource::ReadSome(uint64_t offset, void *buffer, uint32_t n) const {
    if (offset >= size || !Seek(offset)) return 0;
    // With size 100 and offset 90, a request for 64 bytes becomes 10. The narrowing loses nothing,
    // because the difference is smaller than the 32-bit n here.
    if (uint64_t(n) > size - offset) n = uint32_t(size - offset);
    return ReadHere(buffer, n);
}

uint32_t ReadTiffHeader(TiffSource *source, uint64_t *directoryOffset) {
    // A classic header is 8 bytes; BigTIFF adds the offset size, a reserved
    // word and a 64-bit directory offset.
    uint8_t header[16];
    // Only 8 bytes are asked for, as a classic header has no more. The file is left at byte 8,
    // where the BigTIFF branch reads on without another seek.
    if (!source->Seek(0) || source->ReadHere(header, 8) != 8) {
        SetFailureReason("damaged: the file ends inside the TIFF header");
        return CODEC_SEEK_FAILED;
    }
    // The byte order has to be settled before the first Get16, which depends on it.
    if (header[0] == 'I' && header[1] == 'I') {
        source->bigEndian = false;
    } else if (header[0] == 'M' && header[1] == 'M') {
        source->bigEndian = true;
    } else {
        SetFailureReason("not a TIFF file: it does not start with II or MM");
        return CODEC_BAD_DATA;
    }
    const uint16_t version = source->Get16(header + 2);
    if (version == 42) {
        source->bigTiff = false;
        *directoryOffset = source->Get32(header + 4);
        return CODEC_OK;
    }
    if (version != 43) {
        SetFailureReason("not a TIFF file: its version is %u, not 42 or 43", version);
        return CODEC_BAD_DATA;
    }
    source->bigTiff = true;
    if (source->ReadHere(header + 8, 8) != 8) {
        SetFailureReason("damaged: the file ends inside the BigTIFF header");
        return CODEC_SEEK_FAILED;
    }
    if (source->Get16(header + 4) != 8 || source->Get16(header + 6) != 0) {
        SetFailureReason("BigTIFF with offsets of %u bytes is not supported", source->Get16(header + 4));
        return CODEC_BAD_DATA;
    }
    *directoryOffset = source->Get64(header + 8);
    return CODEC_OK;
}

uint32_t ReadTiffDirectory(const TiffSource &source, uint64_t offset, TiffDirectory *directory) {
    const uint32_t countBytes = source.bigTiff ? 8 : 2;
    const uint32_t entrySize = source.bigTiff ? 20 : 12;
    if (offset > source.size || countBytes > source.size - offset || !source.Seek(offset)) {
        SetFailureReason("damaged: the first TIFF directory lies outside the file");
        return CODEC_BAD_DATA;
    }
    uint8_t countField[8];
    if (source.ReadHere(countField, countBytes) != countBytes) {
        SetFailureReason("damaged: the file ends inside the TIFF directory");
        return CODEC_SEEK_FAILED;
    }
    // The count is as wide as countBytes says: 64 bits in BigTIFF, 16 in a classic file.
    const uint64_t entryCount = source.bigTiff ? source.Get64(countField) : source.Get16(countField);
    // A classic count is 16 bits: up to 786,420 bytes of entries.  A BigTIFF
    // count is whatever the file says; entries that cannot be in the file
    // are not allocated for.
    const uint64_t left = source.size - offset - countBytes;
    // Dividing the space left avoids multiplying an unchecked 64-bit count, which could wrap. With
    // 100 bytes left in a classic file, at most 100 / 12 = 8 entries pass.
    if (entryCount > left / entrySize) {
        SetFailureReason("damaged: the file ends inside the TIFF directory");
        return CODEC_SHORT_READ;
    }
    const uint64_t entryBytes = entryCount * entrySize;

    // An empty directory still gets room for one entry, so the allocation is never of zero bytes.
    // GHND memory is movable, hence the lock that follows.
    directory->block.Reset(GlobalAlloc(GHND, size_t(entryCount ? entryCount * sizeof(IfdEntry) : sizeof(IfdEntry))));
    if (!directory->block) return CODEC_NO_MEMORY;
    directory->entries = LockedBlock<IfdEntry>(directory->block.get());
    if (!directory->entries.ok()) return CODEC_LOCK_FAILED;
    directory->count = uint32_t(entryCount);

    // Stored entries are 12 or 20 packed bytes in the file's byte order, unlike IfdEntry, so they
    // are read raw and converted field by field.
    ScratchBlock<uint8_t> raw(entryBytes ? entryBytes : 1);
    if (CodecStatus failed = raw.status()) return failed;
    // No seek is needed: the entries start right after the count just read.
    if (entryBytes && source.ReadHere(raw.get(), uint32_t(entryBytes)) != entryBytes) {
        SetFailureReason("damaged: the file ends inside the TIFF directory");
        return CODEC_SHORT_READ;
    }
    for (uint32_t i = 0; i < directory->count; ++i) {
        const uint8_t *p = raw.get() + uint64_t(i) * entrySize;
        IfdEntry &e = directory->entries.get()[i];
        e.tag = source.Get16(p);
        e.type = source.Get16(p + 2);
        // A classic entry fills only the first 4 bytes, so the other 4 must be cleared.
        std::memset(e.value, 0, sizeof e.value);
        if (source.bigTiff) {
            e.count = source.Get64(p + 4);
            // The value bytes stay in file order, because how to swap them depends on the type. A
            // big-endian SHORT of 1 is stored as 00 01 00 00, which Get16 reads as 1 but Get32
            // would read as 65536.
            std::memcpy(e.value, p + 12, 8);
        } else {
            e.count = source.Get32(p + 4);
            std::memcpy(e.value, p + 8, 4);
        }
    }
    return CODEC_OK;
}

// RATIONAL also falls to 0 here; ValuesInFile and ReadRationals deal with its 8 bytes themselves.
uint32_t TypeSize(uint16_t type) {
    switch (type) {
    case TYPE_BYTE:
    case TYPE_ASCII: return 1;
    case TYPE_SHORT: return 2;
    case TYPE_LONG: return 4;
    case TYPE_LONG8:
    case TYPE_IFD8: return 8;
    default: return 0;
    }
}

bool ValuesInFile(const TiffSource &source, const IfdEntry &entry, uint64_t *offset) {
    uint32_t size = entry.type == TYPE_RATIONAL ? 8 : TypeSize(entry.type);
    if (size == 0) size = 1;
    // Division keeps a huge count from wrapping. In a classic file two SHORTs fit (4 / 2 = 2) and
    // three do not; a RATIONAL gives 4 / 8 = 0, so one or more of them lie in the file.
    if (entry.count <= source.InlineBytes() / size) return false;
    *offset = source.GetOffset(entry.value);
    return true;
}

CodecStatus EntryValues(const TiffSource &source, const IfdEntry &entry, uint64_t first, uint32_t n, uint64_t *out) {
    const uint32_t size = TypeSize(entry.type);
    if (size == 0 || entry.type == TYPE_ASCII) return CODEC_UNSUPPORTED;
    // After this, first + n is at most count, which also keeps the inline decode below within the
    // entry's value bytes.
    if (first > entry.count || n > entry.count - first) return CODEC_BAD_DATA;
    auto decode = [&](const uint8_t *bytes) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *p = bytes + uint64_t(i) * size;
            out[i] = size == 1 ? p[0] : size == 2 ? source.Get16(p) : size == 4 ? source.Get32(p) : source.Get64(p);
        }
    };
    uint64_t start = 0;
    if (!ValuesInFile(source, entry, &start)) {
        decode(entry.value + first * size);
        return CODEC_OK;
    }
    const uint64_t bytes = uint64_t(n) * size;
    // The start and the skipped values are checked before the subtraction on the next test, so
    // size - offset cannot wrap.
    if (start > source.size || first * size > source.size - start) return CODEC_BAD_DATA;
    const uint64_t offset = start + first * size;
    if (bytes > source.size - offset) return CODEC_BAD_DATA;
    // Short runs, up to 128 SHORTs or 32 LONG8s, are read on the stack without allocating a block.
    uint8_t small[256];
    if (bytes <= sizeof small) {
        if (!source.ReadAt(offset, small, uint32_t(bytes))) return CODEC_BAD_DATA;
        decode(small);
        return CODEC_OK;
    }
    ScratchBlock<uint8_t> raw(bytes);
    if (CodecStatus failed = raw.status()) return failed;
    if (!source.ReadAt(offset, raw.get(), uint32_t(bytes))) return CODEC_BAD_DATA;
    decode(raw.get());
    return CODEC_OK;
}

uint32_t MemoryStatus(CodecStatus read) {
    return read == CODEC_NO_MEMORY || read == CODEC_LOCK_FAILED ? read : CODEC_OK;
}

// An empty entry or a failed read also gives 0, which the caller cannot tell from a stored 0.
uint64_t Scalar(const TiffSource &source, const IfdEntry &entry) {
    uint64_t value = 0;
    if (entry.count == 0 || TypeSize(entry.type) == 0 || entry.type == TYPE_ASCII) return 0;
    if (EntryValues(source, entry, 0, 1, &value) != CODEC_OK) return 0;
    return value;
}

bool ReadRationals(const TiffSource &source, const IfdEntry *entry, uint32_t n, uint32_t *pairs) {
    // The limit of 8 matches the 64-byte buffer: 8 values of 8 bytes. The pairs array must have
    // room for 2 * n numbers.
    if (!entry || entry->type != TYPE_RATIONAL || entry->count < n || n == 0 || n > 8) return false;
    uint8_t bytes[64];
    uint64_t offset = 0;
    // The values can be inline only in BigTIFF with a count of 1, and since n is at least 1 and at
    // most count, the fixed 8-byte copy is then exactly what is wanted.
    if (ValuesInFile(source, *entry, &offset)) {
        if (!source.ReadAt(offset, bytes, n * 8)) return false;
    } else {
        std::memcpy(bytes, entry->value, 8);  // one RATIONAL fits a BigTIFF entry
    }
    for (uint32_t i = 0; i < 2 * n; ++i) pairs[i] = source.Get32(bytes + 4 * i);
    return true;
}

}  // namespace tiff
}  // namespace q9
