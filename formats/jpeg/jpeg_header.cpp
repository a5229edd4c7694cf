/*
 * Walks a JPEG file's markers up to the scan data and gathers the frame size, component count and
 * resolution without decoding a pixel. ScanJpegHeader pulls bytes through MarkerInput, which
 * refills one buffer, and reads each segment whole into a second block before looking at it. A
 * frame header fills the caller's facts directly. An EXIF segment goes through ReadExifResolution
 * into separate facts, copied over at the end only when no JFIF segment was seen.
 */
#include "formats/jpeg/jpeg_header.h"

#include <cstring>

#include "core/last_error.h"
#include "core/scope_guards.h"
#include "fileio/codec_contract.h"
#include "fileio/file_access.h"
#include "q9img.h"

namespace q9 {
namespace {

constexpr uint8_t MARKER_SOI = 0xD8;
constexpr uint8_t MARKER_EOI = 0xD9;
constexpr uint8_t MARKER_SOS = 0xDA;
constexpr uint8_t MARKER_APP0 = 0xE0;
constexpr uint8_t MARKER_APP1 = 0xE1;
constexpr uint32_t SEGMENT_BYTES = 65535;  // the longest segment a 16-bit length allows
constexpr uint32_t INPUT_BYTES = 4096;

constexpr uint16_t EXIF_X_RESOLUTION = 282;
constexpr uint16_t EXIF_Y_RESOLUTION = 283;
constexpr uint16_t EXIF_RESOLUTION_UNIT = 296;
constexpr uint16_t EXIF_RATIONAL = 5;
constexpr uint16_t EXIF_SHORT = 3;

// Start-of-frame markers: C0-CF but for C4 (Huffman tables), C8 (reserved)
// and CC (arithmetic conditioning).
bool IsFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Buffered bytes from the file; false once the file has no more.
struct MarkerInput {
    HANDLE file;
    uint8_t *buffer;
    uint32_t at = 0, filled = 0;
    bool failed = false;  // a read failed (not the end of the file)

    // The end of the file and a read error both give false; `failed` tells them apart. Once set it
    // stays set and keeps `filled` at 0, so no stale bytes are handed out.
    bool Byte(uint8_t *value) {
        if (at == filled) {
            DWORD got = 0;
            if (!ReadFile(file, buffer, INPUT_BYTES, &got, nullptr)) failed = true;
            at = 0;
            filled = failed ? 0 : got;
            if (filled == 0) return false;
        }
        *value = buffer[at++];
        return true;
    }
    bool Bytes(uint8_t *out, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (!Byte(out + i)) return false;
        return true;
    }
};

// Reads numbers in the byte order the TIFF header names: 01 1A is 282 when big-endian. Neither
// getter checks `size`, so callers must first make sure that the bytes are inside it.
struct ExifReader {
    const uint8_t *tiff;  // the TIFF header inside the EXIF segment
    uint32_t size;
    bool bigEndian;
    uint32_t Get16(uint32_t at) const {
        return bigEndian ? uint32_t(tiff[at]) << 8 | tiff[at + 1] : uint32_t(tiff[at + 1]) << 8 | tiff[at];
    }
    uint32_t Get32(uint32_t at) const {
        return bigEndian ? Get16(at) << 16 | Get16(at + 2) : Get16(at + 2) << 16 | Get16(at);
    }
};

// The resolution of IFD0 of an EXIF segment (payload after "Exif\0\0").
void ReadExifResolution(const uint8_t *tiff, uint32_t size, JpegHeaderFacts *facts) {
    // The TIFF header takes 8 bytes; this check also keeps size - 2 below from wrapping.
    if (size < 8) return;
    ExifReader exif{tiff, size, false};
    if (tiff[0] == 'M' && tiff[1] == 'M')
        exif.bigEndian = true;
    else if (!(tiff[0] == 'I' && tiff[1] == 'I'))
        return;
    if (exif.Get16(2) != 42) return;
    const uint32_t ifd = exif.Get32(4);
    if (ifd > size - 2) return;
    const uint32_t count = exif.Get16(ifd);
    uint32_t unit = 2;  // inches unless the segment says otherwise
    uint64_t numerator[2] = {0, 0}, denominator[2] = {0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the 2-byte count: with ifd 8, entry 1 starts at 8 + 2 + 12 =
        // 22. The sum is 64 bits wide so that a large ifd cannot wrap, and a count too big for the
        // segment ends at the last whole entry.
        const uint64_t entry = uint64_t(ifd) + 2 + uint64_t(i) * 12;
        if (entry + 12 > size) break;
        const uint32_t at = uint32_t(entry);
        const uint32_t tag = exif.Get16(at), type = exif.Get16(at + 2);
        if (tag == EXIF_RESOLUTION_UNIT && type == EXIF_SHORT) {
            unit = exif.Get16(at + 8);
        } else if ((tag == EXIF_X_RESOLUTION || tag == EXIF_Y_RESOLUTION) && type == EXIF_RATIONAL) {
            const uint32_t value = exif.Get32(at + 8);
            // A rational takes 8 bytes, so the entry holds only its offset. Subtracting after the
            // first test avoids the overflow that value + 8 could have.
            if (value > size || size - value < 8) continue;
            const int axis = tag == EXIF_X_RESOLUTION ? 0 : 1;
            numerator[axis] = exif.Get32(value);
            denominator[axis] = exif.Get32(value + 4);
        }
    }
    // Both axes are needed; an absent entry and a stored zero denominator look alike here. It also
    // guards the divisions below.
    if (denominator[0] == 0 || denominator[1] == 0) return;
    // Rounded to whole dots per unit first, as the JFIF density is.
    const uint64_t x = (numerator[0] + denominator[0] / 2) / denominator[0];
    const uint64_t y = (numerator[1] + denominator[1] / 2) / denominator[1];
    if (x == 0 || y == 0 || x > 0xFFFFFFFFull || y > 0xFFFFFFFFull) return;
    if (unit == 2 || unit == 3) {
        // Hundredths keep what whole dots lose: 7201/100 gives 72 above but 7201 here.
        const uint64_t xd = (numerator[0] * 100 + denominator[0] / 2) / denominator[0];
        const uint64_t yd = (numerator[1] * 100 + denominator[1] / 2) / denominator[1];
        if (xd <= 0xFFFFFFFFull && yd <= 0xFFFFFFFFull) {
            facts->xDensity = uint32_t(xd), facts->yDensity = uint32_t(yd);
            facts->densityUnit = unit == 2 ? Q9_RESOLUTION_INCH : Q9_RESOLUTION_CENTIMETRE;
        }
    }
    // EXIF units 2 and 3 become the 1 and 2 that PixelsPerMetre knows; other units give 0.
    facts->xResolution = PixelsPerMetre(uint32_t(x), unit == 3 ? 2 : unit == 2 ? 1 : 0);
    facts->yResolution = PixelsPerMetre(uint32_t(y), unit == 3 ? 2 : unit == 2 ? 1 : 0);
}

}  // namespace

int32_t PixelsPerMetre(uint32_t density, uint32_t unit) {
    uint64_t perMetre;
    if (unit == 1) {
        // Whole-number form of 39.37 inches to the metre: 72 gives 283464, that is 2834 with
        // remainder 64, rounded up to 2835.
        const uint64_t scaled = uint64_t(density) * 3937;
        perMetre = scaled / 100 + (scaled % 100 > 49 ? 1 : 0);
    } else if (unit == 2) {
        perMetre = uint64_t(density) * 100;
    } else {
        return 0;
    }
    return perMetre > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(perMetre);
}

uint32_t ScanJpegHeader(const char *path, JpegHeaderFacts *facts) {
    *facts = JpegHeaderFacts{};
    CodecFile file(path, 0);
    if (!file) return CODEC_DECODE_FAILED;
    ScratchBlock<uint8_t> input(INPUT_BYTES);
    if (CodecStatus failed = input.status()) return failed;
    ScratchBlock<uint8_t> segment(SEGMENT_BYTES);
    if (CodecStatus failed = segment.status()) return failed;
    MarkerInput in{file.get(), input.get()};
    // Where the markers end early, the codec library judges the file.
    auto ended = [&in] {
        // Running out of bytes is a success with the facts found so far; only a failed read is
        // refused.
        return in.failed ? Refuse(CODEC_DECODE_FAILED, "cannot read: the JPEG markers") : uint32_t(CODEC_OK);
    };

    uint8_t start[2];
    if (!in.Bytes(start, 2)) return ended();
    if (start[0] != 0xFF || start[1] != MARKER_SOI) return CODEC_OK;
    facts->startsAsJpeg = true;
    bool sawJfif = false, sawExif = false;
    // Kept apart because the EXIF segment may come before the JFIF one, and which of them counts
    // is known only after the walk.
    JpegHeaderFacts exif;
    for (;;) {
        uint8_t byte = 0;
        // A marker is 0xFF (any number of them) and a code; bytes between
        // segments are skipped, as decoders do.
        do {
            if (!in.Byte(&byte)) return ended();
        } while (byte != 0xFF);
        do {
            if (!in.Byte(&byte)) return ended();
        } while (byte == 0xFF);
        const uint8_t marker = byte;
        // Scan data carries no segment lengths, so the walk cannot go past this marker.
        if (marker == MARKER_SOS || marker == MARKER_EOI) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        uint8_t lengthBytes[2];
        if (!in.Bytes(lengthBytes, 2)) return ended();
        const uint32_t length = uint32_t(lengthBytes[0]) << 8 | lengthBytes[1];
        if (length < 2) break;  // damaged: the codec library says how
        // The length counts its own two bytes, so the payload is at most 65533 bytes and fits the
        // segment block.
        const uint32_t payload = length - 2;
        if (!in.Bytes(segment.get(), payload)) return ended();
        const uint8_t *p = segment.get();
        if (marker == MARKER_APP0 && !sawJfif && payload >= 12 && std::memcmp(p, "JFIF\0", 5) == 0) {
            sawJfif = true;
            const uint32_t unit = p[7];
            const uint32_t x = uint32_t(p[8]) << 8 | p[9], y = uint32_t(p[10]) << 8 | p[11];
            facts->xResolution = PixelsPerMetre(x, unit);
            facts->yResolution = PixelsPerMetre(y, unit);
            // With a zero on either axis the density fields stay 0, yet sawJfif still keeps the
            // EXIF values out.
            if (x && y) {
                facts->xDensity = x * 100, facts->yDensity = y * 100;
                facts->densityUnit = unit == 1   ? Q9_RESOLUTION_INCH
                                     : unit == 2 ? Q9_RESOLUTION_CENTIMETRE
                                                 : Q9_RESOLUTION_ASPECT;
            }
        } else if (marker == MARKER_APP1 && !sawExif && payload >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
            sawExif = true;
            // Offsets in the EXIF data count from the TIFF header, which follows the six
            // identifying bytes.
            ReadExifResolution(p + 6, payload - 6, &exif);
        } else if (IsFrameMarker(marker) && !facts->haveFrame && payload >= 5) {
            // Only the first frame header counts. After one precision byte come height, width and
            // component count: 08 01 E0 02 80 03 is 640 by 480 with 3 components.
            facts->haveFrame = true;
            facts->height = uint32_t(p[1]) << 8 | p[2];
            facts->width = uint32_t(p[3]) << 8 | p[4];
            if (payload >= 6) facts->components = p[5];
            facts->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
    }
    // The JFIF density stands when there is one; the EXIF resolution fills in otherwise.
    if (!sawJfif) {
        facts->xResolution = exif.xResolution;
        facts->yResolution = exif.yResolution;
        facts->xDensity = exif.xDensity;
        facts->yDensity = exif.yDensity;
        facts->densityUnit = exif.densityUnit;
    }
    return CODEC_OK;
}

}  // namespace q9
