// The read calls' choice of a reader: by extension, by format code or by
// the signature in a file's first bytes.
#pragma once

#include <cstdint>
#include <string>

#include "q9img.h"

namespace q9 {

// The extension a plain read looks up: up to three characters after the
// last dot of the last path part, upper-cased ("jpeg" gives "JPE").
std::string ReadExtension(const char *path);
// The format code of an extension in the extension table, 0 when absent.
uint32_t FormatForExtension(const std::string &extension);
// A new image holding the staging record; the staging record is cleared.
ImageHandle AdoptStagingRecord();

// A format code (1, 2, 3, 4, 5, 8, 12) from the first bytes at the base
// offset, or 0 with status CODEC_OPEN_FAILED, CODEC_SEEK_FAILED,
// CODEC_SHORT_READ (the read failed) or CODEC_UNKNOWN_FORMAT (no signature).
uint32_t DetectImageFormat(const char *path, HANDLE handle, uint32_t baseOffset, uint32_t *status);

}  // namespace q9
