// Helpers shared by the JPEG tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q9test.h"

namespace jpegtest {

// Sets JPEG options for a test and puts the defaults back when it ends.
class JpegOptions {
public:
    JpegOptions(int32_t level, int32_t mode, int32_t readKind, int32_t readColour, int32_t writeColour);
    ~JpegOptions();
};

// Reads a JPEG through q9_ReadImageFile with options 3 and 4 set as given.
ImageHandle ReadWith(const std::string &path, int32_t readKind, int32_t readColour);

// djpeg's pixels for a file, decoded with the extra arguments; width 0 when djpeg refused it.
q9test::RgbPixels Djpeg(const std::string &path, const std::string &arguments = "");

// Writes pixels as a binary PPM (or PGM when grey) for cjpeg.
void WritePnm(const std::string &path, const q9test::RgbPixels &pixels, bool grey);

// What a JPEG file's frame header says: the start-of-frame marker (0xC0
// baseline, 0xC1 extended, 0xC2 progressive) and the number of components; 0, 0 when none is found.
struct FrameHeader {
    int marker = 0;
    int components = 0;
};
FrameHeader FrameOf(const std::vector<uint8_t> &jpeg);

}  // namespace jpegtest
