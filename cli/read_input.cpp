#include <cstdio>

#include "commands.h"
#include "names.h"

namespace q9cli {

namespace {

// The library's reason for the last read or write, or the code's own words
// when it had nothing more to say.
std::string Explained(const std::string &words) {
    char reason[512];
    if (q9_GetErrorReason(reason, sizeof reason) == 0) return words;
    return reason;
}

}  // namespace

std::string ReadFailure(const std::string &path, uint32_t code) {
    return path + ": " + Explained(ReadErrorWords(code)) + " (error " + std::to_string(code) + ")";
}

std::string WriteFailure(const std::string &path, uint32_t code) {
    return path + ": " + Explained(WriteErrorWords(code)) + " (error " + std::to_string(code) + ")";
}

namespace {

bool CanOpen(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

}  // namespace

ImageHandle ReadInput(const ReadRequest &request, uint32_t *format, std::string *message) {
    const std::string &path = request.path;
    uint32_t before = q9_GetErrorInfo();
    ImageHandle image = 0;
    bool embedded = request.hasPage || request.detect || request.hasOffset;

    if (request.hasPage) {
        *format = FORMAT_DCX;
    } else if (request.detect) {
        *format = FORMAT_DETECT;
    } else {
        *format = FormatForPath(path);
        if (*format == 0) {
            std::string extension = ExtensionOf(path);
            *message = path + ": " +
                       (extension.empty() ? std::string("no extension to tell the format by")
                                          : "unknown extension '." + extension + "'") +
                       " (use convert --detect to find the format from the file's contents)";
            return 0;
        }
    }
    // Detection swallows an open failure, and the embedded read leaves the
    // last error alone for a format it cannot read at an offset; say which.
    if (embedded && !CanOpen(path)) {
        // No read ran: the library's reason would be the last file's.
        *message = path + ": " + ReadErrorWords(Q9_ERROR_OPEN) + " (error 1)";
        return 0;
    }

    if (!embedded)
        image = q9_ReadImageFile(path.c_str());
    else
        image = q9_ReadEmbeddedImageFile(path.c_str(), 0, request.hasPage ? request.page : request.offset, *format);
    if (image) return image;

    uint32_t code = q9_GetErrorInfo();
    if (embedded && code == before) {
        // The read stopped before any reader ran.
        if (request.detect)
            *message = path + ": no image format recognised in its first bytes (error 3)";
        else
            *message = path + ": " + FormatName(*format) + " images cannot be read at an offset (error 3)";
    } else if (code == Q9_OK) {
        *message = path + ": the image could not be created (out of memory)";
    } else {
        *message = ReadFailure(path, code);
    }
    return 0;
}

}  // namespace q9cli
