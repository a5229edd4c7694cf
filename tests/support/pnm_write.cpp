/*
 * Exchanges pictures with peer tools as PNM files, writing one from pixels in memory or capturing
 * a command's output in a temporary file and parsing it.
 */
#include "pnm_write.h"

#include <cstdio>

namespace q9test {

bool WritePpm(const std::string &path, const RgbPixels &pixels) {
    std::vector<uint8_t> bytes;
    std::string header = "P6\n" + std::to_string(pixels.width) + " " + std::to_string(pixels.height) + "\n255\n";
    bytes.assign(header.begin(), header.end());
    bytes.insert(bytes.end(), pixels.rgb.begin(), pixels.rgb.end());
    WriteFileBytes(path, bytes);
    // WriteFileBytes returns nothing, so success is judged by the length read back.
    return ReadFileBytes(path).size() == bytes.size();
}

RgbPixels PeerPixels(const std::string &command) {
    TempDir dir;
    std::string out = dir.File("peer.pnm");
    if (RunCommand(command + " > " + ShellQuote(out) + " 2>/dev/null") != 0) return RgbPixels();
    return ReadPnm(out);
}

}  // namespace q9test
