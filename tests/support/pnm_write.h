// Writing PNM files for the peer tools, and reading what they write back.
#pragma once

#include <string>

#include "q9test.h"

namespace q9test {

// Writes pixels as a binary PPM (P6, maxval 255); false when the file cannot be written.
bool WritePpm(const std::string &path, const RgbPixels &pixels);

// Runs a shell command whose standard output is a PNM file and reads it;
// width 0 when the command fails or writes no PNM.
RgbPixels PeerPixels(const std::string &command);

}  // namespace q9test
