// One file read twice, by a peer tool and by our reader, for the round trips
// against the peers.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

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

// `image` written to `path` (what stood there removed first) as `format`,
// then read both ways into *reads; fails, saying which, when the write fails
// or either reader refuses the file.
testing::AssertionResult WriteAndReadBothWays(ImageHandle image, const std::string &path, uint32_t format,
                                              const std::string &peerTool, TwoReads *reads);

// Both reads give `expected`; a failure names where each one differs.
testing::AssertionResult BothReadAs(const TwoReads &reads, const RgbPixels &expected);

}  // namespace q9test
