// The pages of a TIFF file: its chain of image file directories, each
// directory's last field the offset of the next (0 after the last page).
#pragma once

#include <cstdint>

#include "fileio/codec_contract.h"
#include "formats/tiff/tiff_directory.h"

namespace q9 {
namespace tiff {

// Where the directory at `offset` keeps the offset of the next one, and that
// offset; false when the directory does not fit the file.
bool NextDirectory(const TiffSource &source, uint64_t offset, uint64_t *linkAt, uint64_t *next);

// The directory of page `page` (0 the first), walking the chain from the
// header's `first`; the chain up to it is checked for a directory met twice.
// CODEC_BAD_DATA, with the reason, for a chain that loops, that runs past
// Q9_MOST_TIFF_PAGES directories, or that ends before the page.
uint32_t FindTiffPage(const TiffSource &source, uint64_t first, uint32_t page, uint64_t *offset);

// The directories of the whole chain, with the same refusals but the last;
// a chain ends at a next offset of 0 or at a directory that does not fit the
// file.  With lastLink, where the last directory keeps its next offset (0
// when that directory does not fit).
uint32_t CountTiffPages(const TiffSource &source, uint64_t first, uint32_t *count, uint64_t *lastLink = nullptr);

}  // namespace tiff

// Appends the staged image as a new last page of the TIFF file at path (made
// when missing) or behind a caller's handle, under the locked append of
// fileio/page_append.h; *pageIndex the new page's index, 65535 on failure.
uint32_t AppendTiff(const char *path, HANDLE file, uint32_t ignored, ImageRecord *staging, RGBQUAD *palette,
                    uint32_t *pageIndex);

}  // namespace q9
