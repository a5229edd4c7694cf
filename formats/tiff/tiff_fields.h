// What the first directory says about the image, tag by tag.
#pragma once

#include <cstdint>

#include "formats/tiff/tiff_directory.h"
#include "formats/tiff/tiff_tags.h"

namespace q9 {
namespace tiff {

struct TiffFields {
    uint64_t width = 0;
    uint64_t height = 0;
    uint32_t bitsPerSample = 1;
    uint32_t compression = COMPRESSION_NONE;
    uint32_t photometric = 0;
    uint32_t fillOrder = tiff::FILL_ORDER_MSB_FIRST;
    uint32_t samplesPerPixel = 1;
    uint64_t rowsPerStrip = 0;  // 0: absent
    uint32_t planar = PLANAR_CONTIGUOUS;
    uint32_t grayResponseUnit = 2;
    uint32_t t4Options = 0;
    uint32_t resolutionUnit = 0;
    uint32_t predictor = 1;
    uint64_t tileWidth = 0;   // 0: no TileWidth
    uint64_t tileLength = 0;  // 0: no TileLength
    uint32_t inkSet = INK_SET_CMYK;
    uint32_t sampleFormat = SAMPLE_FORMAT_UNSIGNED;
    uint32_t subsamplingX = 2;  // YCbCr chroma subsampling across and down
    uint32_t subsamplingY = 2;
    bool bitsMixed = false;         // BitsPerSample values that differ between the samples
    uint32_t firstExtraSample = 0;  // what the first extra sample is (ExtraSamples' first value)
    const IfdEntry *stripOffsets = nullptr;
    const IfdEntry *stripByteCounts = nullptr;
    const IfdEntry *tileOffsets = nullptr;
    const IfdEntry *tileByteCounts = nullptr;
    const IfdEntry *xResolution = nullptr;
    const IfdEntry *yResolution = nullptr;
    const IfdEntry *grayResponseCurve = nullptr;
    const IfdEntry *colorMap = nullptr;
    const IfdEntry *ycbcrCoefficients = nullptr;
    const IfdEntry *referenceBlackWhite = nullptr;

    // Tiles when any tile tag is there; strips otherwise.
    bool tiled() const { return tileWidth || tileLength || tileOffsets || tileByteCounts; }
};

// Interprets the entries the reader uses (each may appear once) and skips
// the others.  Returns the codec status.
uint32_t InterpretEntries(const TiffSource &source, const IfdEntry *entries, uint32_t count, TiffFields *fields);

}  // namespace tiff
}  // namespace q9
