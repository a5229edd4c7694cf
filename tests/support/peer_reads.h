// One file read twice, by a peer tool and by our reader, for the round trips
// against the peers.
#pragma once

#include <cstdint>
#include <string>

#include "q9test.h"

namespace q9test {

struct TwoReads {
    RgbPixels peer;      // width 0 when the tool refused the file
    RgbPixels ours;      // width 0 when our reader refused it
    uint32_t error = 0;  // q9_GetErrorInfo after our read
};

// `peerTool` is a command that reads the file named after it and writes a PNM
// file to standard output (pcxtoppm, tgatoppm, giftopnm).
TwoReads ReadBothWays(const std::string &peerTool, const std::string &path);

}  // namespace q9test
