/*
 * Reads one image file with the library and with a peer tool, and brings both to RGB so they can
 * be compared with each other's expectations. A write test goes through the write, then both
 * reads, and then a comparison with the expected pixels; a width of 0 marks a refused read along
 * the way.
 */
#include "peer_reads.h"

#include <cstdio>

#include "pnm_write.h"

namespace q9test {

TwoReads ReadBothWays(const std::string &peerTool, const std::string &path) {
    TwoReads reads;
    ImageHolder ours(q9_ReadImageFile(path.c_str()));
    // Taken directly after the read, before the pixel conversion makes further library calls.
    reads.error = q9_GetErrorInfo();
    if (ours) reads.ours = ToRgb(ours.get());
    reads.peer = PeerPixels(peerTool + " " + ShellQuote(path));
    return reads;
}

testing::AssertionResult WriteAndReadBothWays(ImageHandle image, const std::string &path, uint32_t format,
                                              const std::string &peerTool, TwoReads *reads) {
    // Without this, an older file at the path could be read back as if the write had made it.
    std::remove(path.c_str());
    if (uint32_t status = q9_WriteImageFile(image, path.c_str(), format))
        return testing::AssertionFailure() << "the write gave " << status;
    *reads = ReadBothWays(peerTool, path);
    if (reads->peer.width == 0) return testing::AssertionFailure() << peerTool << " refused the file";
    if (reads->ours.width == 0) return testing::AssertionFailure() << "our reader refused the file: " << reads->error;
    return testing::AssertionSuccess();
}

testing::AssertionResult BothReadAs(const TwoReads &reads, const RgbPixels &expected) {
    // Both differences are worked out before judging, so one failure message can report both
    // readers.
    std::string peer = FirstDifference(reads.peer, expected), ours = FirstDifference(reads.ours, expected);
    if (peer.empty() && ours.empty()) return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (!peer.empty()) failure << "[the peer's read: " << peer << "] ";
    if (!ours.empty()) failure << "[our read: " << ours << "]";
    return failure;
}

}  // namespace q9test
