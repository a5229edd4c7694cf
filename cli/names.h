// Names the command accepts and prints: formats, depths, image kinds, file
// extensions and the wording of the library's error codes.
#pragma once

#include <stdint.h>

#include <string>

namespace q9cli {

// A format or depth given by name or by number; false when it is neither.
bool ParseFormat(const std::string &text, uint32_t *format);
bool ParseDepth(const std::string &text, uint32_t *depth);

// "bmp", "cmap256", "rgb"...; the number itself for a code without a name.
std::string FormatName(uint32_t format);
std::string DepthName(uint32_t depth);
std::string KindName(uint32_t kind);
// "group4", "lzw", "none"... for a Q9_COMPRESSION_ code; "other" with the
// format's own number for one the library does not name.
std::string CompressionName(uint32_t compression, uint32_t fileCompression);
// "dpi", "dpcm", "ppm" (pixels per metre), "aspect" or "none".
std::string ResolutionUnitName(uint32_t unit);

// How every command reads JPEG files: Q9_JPEG_READ_RGB (the command's
// default), Q9_JPEG_READ_PALETTE or Q9_JPEG_READ_GRAY, from "rgb", "palette"
// or "gray"; false for another word.
bool ParseJpegRead(const std::string &text, int32_t *kind);

// The format the library's plain read would choose for a path: the first
// three characters after the last dot of the last path part, upper-cased,
// looked up in the library's extension table.  0 when it is not there.
uint32_t FormatForPath(const std::string &path);
// The extension as the library sees it ("" when there is none).
std::string ExtensionOf(const std::string &path);

// "not a file of the expected format" for 3 and so on; reads and writes
// word a few codes differently (a write creates its file).
std::string ReadErrorWords(uint32_t code);
std::string WriteErrorWords(uint32_t code);

// The system's words for an error number, as the rest of a message: "no
// space left on device".
std::string SystemErrorWords(int error);

// A whole decimal number within [low, high]; false otherwise.
bool ParseNumber(const std::string &text, int64_t low, int64_t high, int64_t *value);

}  // namespace q9cli
