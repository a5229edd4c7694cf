#include "peer_reads.h"

#include "pnm_write.h"

namespace q9test {

TwoReads ReadBothWays(const std::string &peerTool, const std::string &path) {
    TwoReads reads;
    ImageHolder ours(q9_ReadImageFile(path.c_str()));
    reads.error = q9_GetErrorInfo();
    if (ours) reads.ours = ToRgb(ours.get());
    reads.peer = PeerPixels(peerTool + " " + ShellQuote(path));
    return reads;
}

}  // namespace q9test
