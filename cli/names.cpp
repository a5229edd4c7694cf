/*
 * Translates between the words used on the command line and in printed output and the library's
 * numeric codes, by searching small constant tables. Text goes through ParseNamed, which tries the
 * names in any letter case and then decimal codes; codes go back through NameOf, which falls back
 * to the bare number. Parsers return false on unknown text and leave the caller's value untouched.
 * Alongside these, file extensions are mapped to formats, and error codes are turned into phrases
 * that differ for reading and writing.
 */
#include "names.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "q9img.h"

namespace q9cli {
namespace {

// One table row. Names in a table searched by ParseNamed must be lower case, because the text is
// lowered before comparing; those in EXTENSIONS must be upper case for FormatForPath.
struct Named {
    const char *name;
    uint32_t code;
};

// The first name of a code is the one printed.
const Named FORMATS[] = {
    {"tga", FORMAT_TGA}, {"tif", FORMAT_TIF}, {"pcx", FORMAT_PCX}, {"gif", FORMAT_GIF},
    {"bmp", FORMAT_BMP}, {"dib", FORMAT_DIB}, {"dcx", FORMAT_DCX}, {"jpg", FORMAT_JPG},
    {"fax", FORMAT_FAX}, {"fif", FORMAT_FIF}, {"gd1", FORMAT_GD1}, {"png", FORMAT_PNG},
};

// Serves both ParseDepth and DepthName, so one new row makes a depth both accepted and printable.
const Named DEPTHS[] = {
    {"gray4", DEPTH_GRAY4},     {"gray8", DEPTH_GRAY8},   {"gray8-packbits", DEPTH_GRAY8_PACKED},
    {"cmap256", DEPTH_CMAP256}, {"cmap16", DEPTH_CMAP16}, {"rgb16", DEPTH_RGB16},
    {"rgb24", DEPTH_RGB24},     {"bw", DEPTH_BW},         {"bw-g3", DEPTH_BW_G3},
    {"bw-g4", DEPTH_BW_G4},     {"asis", DEPTH_ASIS},
};

const Named KINDS[] = {
    {"cmap256", IMAGE_CMAP256}, {"16color", IMAGE_16COLOR}, {"rgb", IMAGE_RGB}, {"gray", IMAGE_GRAY}, {"bw", IMAGE_BW},
};

// Searched by code only, in CompressionName. The "unknown" row gives that code a plain word
// instead of the "other (N)" form.
const Named COMPRESSIONS[] = {
    {"unknown", Q9_COMPRESSION_UNKNOWN},   {"none", Q9_COMPRESSION_NONE},
    {"rle", Q9_COMPRESSION_RLE},           {"rle4", Q9_COMPRESSION_RLE4},
    {"rle8", Q9_COMPRESSION_RLE8},         {"bitfields", Q9_COMPRESSION_BITFIELDS},
    {"packbits", Q9_COMPRESSION_PACKBITS}, {"lzw", Q9_COMPRESSION_LZW},
    {"deflate", Q9_COMPRESSION_DEFLATE},   {"ccitt-rle", Q9_COMPRESSION_CCITT_RLE},
    {"group3", Q9_COMPRESSION_GROUP3},     {"group4", Q9_COMPRESSION_GROUP4},
    {"jpeg", Q9_COMPRESSION_JPEG},         {"jpeg-progressive", Q9_COMPRESSION_JPEG_PROGRESSIVE},
};

const Named RESOLUTION_UNITS[] = {
    {"none", Q9_RESOLUTION_NONE}, {"dpi", Q9_RESOLUTION_INCH},      {"dpcm", Q9_RESOLUTION_CENTIMETRE},
    {"ppm", Q9_RESOLUTION_METRE}, {"aspect", Q9_RESOLUTION_ASPECT},
};

// The library's extension table, in its search order.
const Named EXTENSIONS[] = {
    {"TGA", FORMAT_TGA}, {"WIN", FORMAT_TGA}, {"PCX", FORMAT_PCX}, {"DCX", FORMAT_DCX}, {"BMP", FORMAT_BMP},
    {"DIB", FORMAT_DIB}, {"GIF", FORMAT_GIF}, {"TIF", FORMAT_TIF}, {"FAX", FORMAT_FAX}, {"JPG", FORMAT_JPG},
    {"GD1", FORMAT_GD1}, {"FIF", FORMAT_FIF}, {"PNG", FORMAT_PNG},
};

// The cast matters: tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
std::string Lower(const std::string &text) {
    std::string result = text;
    for (char &c : result) c = char(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// N is deduced from the array, so the search covers the whole table whatever its length.
template <size_t N>
bool ParseNamed(const Named (&table)[N], const std::string &text, uint32_t *code) {
    std::string wanted = Lower(text);
    for (const Named &entry : table)
        if (wanted == entry.name) {
            *code = entry.code;
            return true;
        }
    // Text that is no name may still be a code in decimal. Being within 0 to 255 is not enough:
    // the number must also belong to a row of this table.
    int64_t number;
    if (!ParseNumber(text, 0, 255, &number)) return false;
    for (const Named &entry : table)
        if (entry.code == uint32_t(number)) {
            *code = entry.code;
            return true;
        }
    return false;
}

// Where several rows share a code, the first one gives the name. A code without a row comes back
// as decimal digits.
template <size_t N>
std::string NameOf(const Named (&table)[N], uint32_t code) {
    for (const Named &entry : table)
        if (entry.code == code) return entry.name;
    return std::to_string(code);
}

}  // namespace

// Accepts only an optional minus sign followed by decimal digits, with both bounds inclusive. On
// failure *value is left as it was.
bool ParseNumber(const std::string &text, int64_t low, int64_t high, int64_t *value) {
    // Eighteen digits always fit in 64 signed bits, whose largest value has nineteen, so strtoll
    // below cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    // Refuses a lone minus sign, which has no digit for the loop to test.
    if (start == text.size()) return false;
    // Checked by hand because strtoll would skip leading spaces, accept a plus sign and stop
    // quietly at the first stray character, reading "12a" as 12.
    for (size_t i = start; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int64_t number = std::strtoll(text.c_str(), nullptr, 10);
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

bool ParseFormat(const std::string &text, uint32_t *format) { return ParseNamed(FORMATS, text, format); }
bool ParseDepth(const std::string &text, uint32_t *depth) { return ParseNamed(DEPTHS, text, depth); }
std::string FormatName(uint32_t format) { return NameOf(FORMATS, format); }
std::string DepthName(uint32_t depth) { return NameOf(DEPTHS, depth); }
// Unlike NameOf, an unlisted code falls back to the file's own number: with fileCompression 7 the
// result is "other (7)".
std::string CompressionName(uint32_t compression, uint32_t fileCompression) {
    for (const Named &entry : COMPRESSIONS)
        if (entry.code == compression) return entry.name;
    return "other (" + std::to_string(fileCompression) + ")";
}

std::string ResolutionUnitName(uint32_t unit) {
    for (const Named &entry : RESOLUTION_UNITS)
        if (entry.code == unit) return entry.name;
    return std::to_string(unit);
}

// Stricter than ParseNamed: the case must match and numbers are not taken, so "RGB" is refused.
// *kind changes only on success.
bool ParseJpegRead(const std::string &text, int32_t *kind) {
    if (text == "rgb")
        *kind = Q9_JPEG_READ_RGB;
    else if (text == "palette")
        *kind = Q9_JPEG_READ_PALETTE;
    else if (text == "gray")
        *kind = Q9_JPEG_READ_GRAY;
    else
        return false;
    return true;
}

std::string KindName(uint32_t kind) { return NameOf(KINDS, kind); }

// The directory part is cut off first, at either kind of slash, so a dot in a directory name does
// not count: "a.b/c" gives an empty string. Only the text after the last dot is returned, in its
// own case.
std::string ExtensionOf(const std::string &path) {
    size_t separator = path.find_last_of("/\\");
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    return name.substr(dot + 1);
}

// Only the first three characters of the extension are compared, in upper case, so "scan.tiff"
// matches TIF. 0 means that no row matched.
uint32_t FormatForPath(const std::string &path) {
    std::string extension = ExtensionOf(path).substr(0, 3);
    for (char &c : extension) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Named &entry : EXTENSIONS)
        if (extension == entry.name) return entry.code;
    return 0;
}

std::string ReadErrorWords(uint32_t code) {
    switch (code) {
    case Q9_ERROR_OPEN: return "could not be opened";
    case Q9_ERROR_SEEK: return "could not be positioned at the image's data";
    case Q9_ERROR_FORMAT: return "not a file of the expected format";
    case Q9_ERROR_NO_HANDLE: return "the image could not be locked";
    case Q9_ERROR_UNDECODABLE: return "recognised but cannot be decoded";
    case Q9_ERROR_MEMORY: return "out of memory";
    case Q9_ERROR_OTHER: return "a header could not be read whole, or the codec failed";
    default: return "unknown failure";
    }
}

// Uses the same codes as ReadErrorWords but words them for writing. Q9_ERROR_UNDECODABLE has no
// case here and falls to "unknown failure".
std::string WriteErrorWords(uint32_t code) {
    switch (code) {
    case Q9_ERROR_OPEN: return "could not be created";
    case Q9_ERROR_SEEK: return "could not be positioned";
    case Q9_ERROR_FORMAT: return "the format cannot be written at this depth, or has no writer";
    case Q9_ERROR_NO_HANDLE: return "the image could not be locked";
    case Q9_ERROR_MEMORY: return "out of memory, or no conversion to this depth";
    case Q9_ERROR_OTHER: return "a header could not be written whole, or the codec failed";
    default: return "unknown failure";
    }
}

// Takes an errno value. The text is copied at once, since strerror may reuse its buffer, and its
// first letter is lowered so that it can follow other words in a message.
std::string SystemErrorWords(int error) {
    std::string words = std::strerror(error);
    if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

}  // namespace q9cli
