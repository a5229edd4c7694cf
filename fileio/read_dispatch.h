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

}  // namespace q9
