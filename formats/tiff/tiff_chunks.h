// Where a TIFF image's samples are: strips of whole rows or tiles of a fixed
// size, one set of them for every plane, each at its offset with the bytes
// of it that the file really holds.
#pragma once

#include <cstdint>

#include "core/scope_guards.h"
#include "formats/tiff/tiff_directory.h"
#include "formats/tiff/tiff_fields.h"

namespace q9 {
namespace tiff {

struct ChunkGrid {
    bool tiled = false;
    uint32_t width = 0;    // pixels across one chunk (the image's width for strips)
    uint32_t rows = 0;     // image rows down one chunk
    uint32_t across = 0;   // chunks side by side (1 for strips)
    uint32_t down = 0;     // chunks one under the other in each plane
    uint32_t planes = 1;   // 1, or one per sample when each sample has its own plane
    uint32_t count = 0;    // chunks in the tables; missing strips hold nothing
    uint32_t largest = 0;  // the largest available byte count
    OwnedBlock offsetBlock, availableBlock;
    LockedBlock<uint64_t> offsets;
    LockedBlock<uint32_t> available;

    // The chunk at (column, row) of a plane, or count when the file has none there.
    uint32_t Index(uint32_t plane, uint32_t row, uint32_t column) const {
        uint64_t i = (uint64_t(plane) * down + row) * across + column;
        return i < count ? uint32_t(i) : count;
    }
};

// The longest side of a tile: past the largest image's side, a tile holds
// nothing but padding.
constexpr uint64_t LARGEST_TILE_SIDE = 65536;

// Checks the strip or tile structure against the image and reads the offset
// and byte count tables.  planes is 1 for contiguous samples, else the
// samples per pixel; uncompressedRowBytes is the bytes of one chunk row of a
// plane, the length of an uncompressed strip without a byte count.
// Returns the codec status (and records why a file is refused).
uint32_t LocateChunks(const TiffSource &source, const TiffFields &fields, uint32_t width, uint32_t height,
                      uint32_t planes, uint64_t uncompressedRowBytes, ChunkGrid *grid);

}  // namespace tiff
}  // namespace q9
