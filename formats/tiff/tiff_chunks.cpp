// Locating the strips or tiles of the image.
#include "formats/tiff/tiff_chunks.h"

#include <cinttypes>

#include "core/last_error.h"
#include "fileio/codec_contract.h"

namespace q9 {
namespace tiff {
namespace {

// The values of an offsets or byte counts array must be in the file before
// a table is allocated for them.
bool ArrayInFile(const TiffSource &source, const IfdEntry &entry, uint64_t n) {
    // When ValuesInFile returns false there is no range to test here and the array passes.
    uint64_t start = 0;
    if (!ValuesInFile(source, entry, &start)) return true;
    const uint32_t size = TypeSize(entry.type);
    // Dividing the space left avoids a product that could overflow for a huge n. With 1000 bytes
    // in the file, a start of 900 and 4-byte values, at most 25 fit. The start is tested first so
    // the subtraction cannot wrap, and a type of size 0 is refused before the division.
    return size != 0 && start <= source.size && n <= (source.size - start) / size;
}

// The grid owns both blocks and keeps them locked, so the tables stay readable through it after
// LocateChunks returns.
uint32_t AllocateTables(uint32_t count, ChunkGrid *grid) {
    grid->offsetBlock.Reset(GlobalAlloc(GHND, size_t(count) * sizeof(uint64_t)));
    grid->availableBlock.Reset(GlobalAlloc(GHND, size_t(count) * sizeof(uint32_t)));
    if (!grid->offsetBlock || !grid->availableBlock) return CODEC_NO_MEMORY;
    grid->offsets = LockedBlock<uint64_t>(grid->offsetBlock.get());
    grid->available = LockedBlock<uint32_t>(grid->availableBlock.get());
    if (!grid->offsets.ok() || !grid->available.ok()) return CODEC_LOCK_FAILED;
    return CODEC_OK;
}

// Reads the byte counts and limits each to what the file holds past its offset.
uint32_t ReadByteCounts(const TiffSource &source, const TiffFields &f, const IfdEntry *counts,
                        uint64_t uncompressedBytes, ChunkGrid *grid) {
    const uint32_t count = grid->count;
    uint32_t *available = grid->available.get();
    // The counts array may be absent or shorter than the offsets; chunks from index known onward
    // get an estimated length in the loop below.
    uint32_t known = counts ? uint32_t(counts->count < count ? counts->count : count) : 0;
    // Room for at least one value is requested, so the block is never of size zero.
    ScratchBlock<uint64_t> values(uint64_t(known ? known : 1) * sizeof(uint64_t));
    if (CodecStatus failed = values.status()) return failed;
    if (known > 0) {
        CodecStatus read = EntryValues(source, *counts, 0, known, values.get());
        if (uint32_t code = MemoryStatus(read)) return code;
        // Unreadable byte counts do not refuse the file: every chunk falls back to the estimate.
        // Only memory trouble ends the call here.
        if (read != CODEC_OK) known = 0;
    }
    for (uint32_t s = 0; s < count; ++s) {
        const uint64_t offset = grid->offsets.get()[s];
        // A BigTIFF file's offsets are its own: one past the end is damage,
        // not a file cut short.
        if (source.bigTiff && offset > source.size)
            return Refuse(CODEC_BAD_DATA, "damaged: a %s starts past the end of the file",
                          grid->tiled ? "tile" : "strip");
        // In a classic TIFF an offset at or past the end leaves 0 bytes, so that chunk is simply
        // empty and the others can still be read.
        const uint64_t left = offset < source.size ? source.size - offset : 0;
        // Without a byte count, an uncompressed strip is as long as its rows;
        // a compressed one may run to the end of the file.
        const uint64_t wanted = s < known                           ? values.get()[s]
                                : f.compression == COMPRESSION_NONE ? uncompressedBytes
                                                                    : left;
        // With 1000 bytes in the file, an offset of 900 and a byte count of 300, the chunk gets
        // 100.
        available[s] = uint32_t(wanted < left ? wanted : left);
        // The maximum only grows, so the grid must arrive with largest at 0, as a new ChunkGrid
        // has it.
        if (available[s] > grid->largest) grid->largest = available[s];
    }
    return CODEC_OK;
}

uint32_t LocateStrips(const TiffSource &source, const TiffFields &f, uint32_t height, uint32_t planes,
                      uint64_t uncompressedRowBytes, ChunkGrid *grid) {
    const IfdEntry *offsetsEntry = f.stripOffsets;
    if (!offsetsEntry || offsetsEntry->count == 0) return Refuse(CODEC_BAD_DATA, "damaged: the image has no strips");
    // One strip (a plane) holds the whole image whatever RowsPerStrip says.
    uint64_t rows = f.rowsPerStrip;
    if (rows == 0 || rows > height || offsetsEntry->count <= planes) rows = height;
    grid->rows = uint32_t(rows);
    grid->across = 1;
    grid->down = uint32_t((height + rows - 1) / rows);
    const uint64_t needed = uint64_t(grid->down) * planes;
    // Planes follow one another in the strip list: with strips missing or
    // left over, no strip can be told to be of which plane.
    if (planes > 1 && offsetsEntry->count != needed) {
        SetFailureReason("damaged: %" PRIu64 " strip offsets for %u planes of %u strips of %" PRIu64 " rows",
                         offsetsEntry->count, planes, grid->down, rows);
        return CODEC_BAD_DATA;
    }
    grid->count = uint32_t(offsetsEntry->count < needed ? offsetsEntry->count : needed);
    if (!ArrayInFile(source, *offsetsEntry, grid->count))
        return Refuse(CODEC_BAD_DATA, "damaged: the strip offsets lie past the end of the file");
    if (uint32_t code = AllocateTables(grid->count, grid)) return code;
    CodecStatus read = EntryValues(source, *offsetsEntry, 0, grid->count, grid->offsets.get());
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != CODEC_OK) return Refuse(CODEC_BAD_DATA, "damaged: the strip offsets cannot be read");
    return ReadByteCounts(source, f, f.stripByteCounts, rows * uncompressedRowBytes, grid);
}

uint32_t LocateTiles(const TiffSource &source, const TiffFields &f, uint32_t width, uint32_t height, uint32_t planes,
                     ChunkGrid *grid) {
    const uint64_t tileWidth = f.tileWidth, tileLength = f.tileLength;
    if (tileWidth == 0 || tileLength == 0 || tileWidth % 16 || tileLength % 16) {
        SetFailureReason("damaged: tiles of %" PRIu64 " x %" PRIu64 " pixels (each side must be a multiple of 16)",
                         tileWidth, tileLength);
        return CODEC_BAD_DATA;
    }
    if (tileWidth > LARGEST_TILE_SIDE || tileLength > LARGEST_TILE_SIDE) {
        SetFailureReason("TIFF tiles of %" PRIu64 " x %" PRIu64 " pixels are not supported", tileWidth, tileLength);
        return CODEC_UNSUPPORTED;
    }
    grid->width = uint32_t(tileWidth);
    grid->rows = uint32_t(tileLength);
    grid->across = uint32_t((width + tileWidth - 1) / tileWidth);
    grid->down = uint32_t((height + tileLength - 1) / tileLength);
    const uint64_t needed = uint64_t(grid->across) * grid->down * planes;
    // Some old writers stored the tiles' offsets and byte counts under the
    // strip tags, as libtiff still reads them.
    const IfdEntry *offsets = f.tileOffsets ? f.tileOffsets : f.stripOffsets;
    const IfdEntry *byteCounts = f.tileByteCounts ? f.tileByteCounts : f.stripByteCounts;
    for (const IfdEntry *entry : {offsets, byteCounts}) {
        const char *what = entry == offsets ? "offsets" : "byte counts";
        if (!entry || entry->count != needed) {
            SetFailureReason("damaged: %" PRIu64 " tile %s for an image of %" PRIu64 " tiles", entry ? entry->count : 0,
                             what, needed);
            return CODEC_BAD_DATA;
        }
        if (!ArrayInFile(source, *entry, needed)) {
            SetFailureReason("damaged: the tile %s lie past the end of the file", what);
            return CODEC_BAD_DATA;
        }
    }
    grid->count = uint32_t(needed);
    if (uint32_t code = AllocateTables(grid->count, grid)) return code;
    CodecStatus read = EntryValues(source, *offsets, 0, grid->count, grid->offsets.get());
    if (uint32_t code = MemoryStatus(read)) return code;
    if (read != CODEC_OK) return Refuse(CODEC_BAD_DATA, "damaged: the tile offsets cannot be read");
    return ReadByteCounts(source, f, byteCounts, 0, grid);
}

}  // namespace

uint32_t LocateChunks(const TiffSource &source, const TiffFields &fields, uint32_t width, uint32_t height,
                      uint32_t planes, uint64_t uncompressedRowBytes, ChunkGrid *grid) {
    grid->tiled = fields.tiled();
    grid->planes = planes;
    // Stands for strips, which span the image; LocateTiles replaces it with the tile's width.
    grid->width = width;
    if (grid->tiled) return LocateTiles(source, fields, width, height, planes, grid);
    return LocateStrips(source, fields, height, planes, uncompressedRowBytes, grid);
}

}  // namespace tiff
}  // namespace q9
