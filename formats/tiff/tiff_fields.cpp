// Reading the fields of the first directory out of its entries.
#include "formats/tiff/tiff_fields.h"

#include "core/last_error.h"
#include "fileio/codec_contract.h"

namespace q9 {
namespace tiff {
namespace {

// The tags the reader interprets, each of which may appear once: two
// differing widths or depths leave no right answer.
const uint16_t INTERPRETED[] = {
    TAG_IMAGE_WIDTH,          TAG_IMAGE_LENGTH,       TAG_BITS_PER_SAMPLE,     TAG_COMPRESSION,
    TAG_PHOTOMETRIC,          TAG_FILL_ORDER,         TAG_STRIP_OFFSETS,       TAG_SAMPLES_PER_PIXEL,
    TAG_ROWS_PER_STRIP,       TAG_STRIP_BYTE_COUNTS,  TAG_X_RESOLUTION,        TAG_Y_RESOLUTION,
    TAG_PLANAR_CONFIGURATION, TAG_GRAY_RESPONSE_UNIT, TAG_GRAY_RESPONSE_CURVE, TAG_T4_OPTIONS,
    TAG_RESOLUTION_UNIT,      TAG_PREDICTOR,          TAG_COLOR_MAP,           TAG_TILE_WIDTH,
    TAG_TILE_LENGTH,          TAG_TILE_OFFSETS,       TAG_TILE_BYTE_COUNTS,    TAG_INK_SET,
    TAG_SAMPLE_FORMAT,        TAG_YCBCR_COEFFICIENTS, TAG_YCBCR_SUBSAMPLING,   TAG_REFERENCE_BLACK_WHITE,
};
// Sizes the seen array in InterpretEntries, so a tag added to the list gets its own duplicate
// flag; it also needs a case in the switch there, or its value is dropped.
constexpr uint32_t INTERPRETED_COUNT = sizeof INTERPRETED / sizeof INTERPRETED[0];

// The position serves only as an index into the seen flags, so the order of the list is free; -1
// marks a tag to skip.
int InterpretedIndex(uint16_t tag) {
    for (uint32_t i = 0; i < INTERPRETED_COUNT; ++i)
        if (INTERPRETED[i] == tag) return int(i);
    return -1;
}

// Clamps instead of truncating: a plain cast would turn 0x100000001 into 1, a believable value,
// where this gives 0xFFFFFFFF.
uint32_t Small(uint64_t value) { return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value); }

// The most BitsPerSample values compared: more samples than this are refused anyway.
constexpr uint32_t MOST_SAMPLES_COMPARED = 64;

}  // namespace

// Fields whose tag is absent keep the defaults of TiffFields. The entry pointers stored in f point
// into entries, so that array must stay locked and in place as long as f is used. On failure f may
// be partly filled.
uint32_t InterpretEntries(const TiffSource &source, const IfdEntry *entries, uint32_t count, TiffFields *f) {
    // These three are only remembered in the loop and read after it: how many BitsPerSample values
    // count depends on SamplesPerPixel, which may come later in the directory.
    const IfdEntry *bitsEntry = nullptr;
    const IfdEntry *subsampling = nullptr;
    const IfdEntry *extraSamples = nullptr;
    bool seen[INTERPRETED_COUNT] = {};
    for (uint32_t i = 0; i < count; ++i) {
        const IfdEntry &e = entries[i];
        // Only the first extra sample matters (an alpha), and only its first listing.
        if (e.tag == TAG_EXTRA_SAMPLES && !extraSamples) extraSamples = &e;
        const int index = InterpretedIndex(e.tag);
        // ExtraSamples leaves here too, since it is not in the list, so a second listing of it is
        // ignored rather than refused.
        if (index < 0) continue;
        if (seen[index]) {
            SetFailureReason("damaged: TIFF tag %u appears twice", e.tag);
            return CODEC_BAD_DATA;
        }
        seen[index] = true;
        switch (e.tag) {
        // Scalar gives 0 for an entry that is not of an integer type, so such an entry replaces a
        // field's default with 0.
        case TAG_IMAGE_WIDTH: f->width = Scalar(source, e); break;
        case TAG_IMAGE_LENGTH: f->height = Scalar(source, e); break;
        case TAG_BITS_PER_SAMPLE: bitsEntry = &e; break;
        case TAG_COMPRESSION: f->compression = Small(Scalar(source, e)); break;
        case TAG_PHOTOMETRIC: f->photometric = Small(Scalar(source, e)); break;
        case TAG_FILL_ORDER: f->fillOrder = Small(Scalar(source, e)); break;
        // Offsets and byte counts can run to one value per strip, so the entry is kept and its
        // values are not read here.
        case TAG_STRIP_OFFSETS: f->stripOffsets = &e; break;
        case TAG_SAMPLES_PER_PIXEL: f->samplesPerPixel = Small(Scalar(source, e)); break;
        case TAG_ROWS_PER_STRIP: f->rowsPerStrip = Scalar(source, e); break;
        case TAG_STRIP_BYTE_COUNTS: f->stripByteCounts = &e; break;
        case TAG_X_RESOLUTION: f->xResolution = &e; break;
        case TAG_Y_RESOLUTION: f->yResolution = &e; break;
        case TAG_PLANAR_CONFIGURATION: f->planar = Small(Scalar(source, e)); break;
        case TAG_GRAY_RESPONSE_UNIT: f->grayResponseUnit = Small(Scalar(source, e)); break;
        case TAG_GRAY_RESPONSE_CURVE: f->grayResponseCurve = &e; break;
        case TAG_T4_OPTIONS: f->t4Options = Small(Scalar(source, e)); break;
        // A unit of another type than SHORT counts as 0, the same as no unit at all.
        case TAG_RESOLUTION_UNIT: f->resolutionUnit = e.type == TYPE_SHORT ? Small(Scalar(source, e)) : 0; break;
        case TAG_PREDICTOR: f->predictor = Small(Scalar(source, e)); break;
        case TAG_COLOR_MAP: f->colorMap = &e; break;
        case TAG_TILE_WIDTH: f->tileWidth = Scalar(source, e); break;
        case TAG_TILE_LENGTH: f->tileLength = Scalar(source, e); break;
        case TAG_TILE_OFFSETS: f->tileOffsets = &e; break;
        case TAG_TILE_BYTE_COUNTS: f->tileByteCounts = &e; break;
        case TAG_INK_SET: f->inkSet = Small(Scalar(source, e)); break;
        case TAG_SAMPLE_FORMAT: f->sampleFormat = Small(Scalar(source, e)); break;
        case TAG_YCBCR_COEFFICIENTS: f->ycbcrCoefficients = &e; break;
        case TAG_YCBCR_SUBSAMPLING: subsampling = &e; break;
        case TAG_REFERENCE_BLACK_WHITE: f->referenceBlackWhite = &e; break;
        default: break;
        }
    }
    // A Compression entry that reads as 0 is treated like an absent one.
    if (f->compression == 0) f->compression = COMPRESSION_NONE;
    if (bitsEntry && bitsEntry->count > 0) {
        // One value per sample, all alike.  Only the first SamplesPerPixel
        // values describe samples: some writers list one more.
        uint32_t samples = f->samplesPerPixel ? f->samplesPerPixel : 1;
        // With SamplesPerPixel 3 and four values listed, n is 3; with only one value listed, n is
        // 1 and nothing is left to compare.
        uint64_t n = bitsEntry->count < samples ? bitsEntry->count : samples;
        // Keeps the read inside the values array, as SamplesPerPixel can be as large as 0xFFFFFFFF
        // here.
        if (n > MOST_SAMPLES_COMPARED) n = MOST_SAMPLES_COMPARED;
        uint64_t values[MOST_SAMPLES_COMPARED] = {};
        CodecStatus read = EntryValues(source, *bitsEntry, 0, uint32_t(n), values);
        // Tested before the general failure, so that running out of memory is not reported as a
        // damaged file.
        if (uint32_t code = MemoryStatus(read)) return code;
        if (read != CODEC_OK) {
            SetFailureReason("damaged: the TIFF BitsPerSample values lie outside the file");
            return CODEC_BAD_DATA;
        }
        f->bitsPerSample = Small(values[0]);
        // Values 5, 6, 5 give bitsPerSample 5 and bitsMixed true; 8, 8, 8 leave it false.
        for (uint32_t i = 1; i < n; ++i)
            if (values[i] != values[0]) f->bitsMixed = true;
    }
    if (extraSamples && extraSamples->count >= 1) {
        uint64_t value = 0;
        // An unreadable value leaves the samples as unspecified extras.
        CodecStatus read = EntryValues(source, *extraSamples, 0, 1, &value);
        if (uint32_t code = MemoryStatus(read)) return code;
        if (read == CODEC_OK) f->firstExtraSample = Small(value);
    }
    // An entry with fewer than two values leaves the default of 2 by 2.
    if (subsampling && subsampling->count >= 2) {
        uint64_t values[2] = {};
        // Unreadable values matter only to a YCbCr image, which refuses them.
        CodecStatus read = EntryValues(source, *subsampling, 0, 2, values);
        if (uint32_t code = MemoryStatus(read)) return code;
        f->subsamplingX = Small(values[0]);
        f->subsamplingY = Small(values[1]);
    }
    return CODEC_OK;
}

}  // namespace tiff
}  // namespace q9
