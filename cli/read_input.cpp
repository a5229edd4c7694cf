#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "names.h"
#include "output_file.h"
#include "q9win.h"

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

// Without waiting: a FIFO nobody writes opens at once (and the library then
// refuses it).
// False, with the system's words for why, when path cannot be opened for reading.
bool CanOpen(const std::string &path, std::string *why) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        std::string words = std::strerror(errno);
        if (!words.empty()) words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
        *why = words;
        return false;
    }
    ::close(descriptor);
    return true;
}

// Standard input, whole; false (with errno) when it cannot be read or holds
// more than a 32-bit file position can reach.
bool ReadStandardInput(std::vector<uint8_t> *bytes) {
    const size_t LIMIT = 0xFFFFFFFEu;
    std::vector<uint8_t> piece(256 * 1024);
    for (;;) {
        ssize_t got = ::read(0, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (bytes->size() + size_t(got) > LIMIT) {
            errno = EFBIG;
            return false;
        }
        bytes->insert(bytes->end(), piece.begin(), piece.begin() + got);
    }
}

// A JPEG file starts with a start-of-image marker and another marker.
bool LooksLikeJpeg(const std::vector<uint8_t> &bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The JPEG reader takes only a path: standard input goes to a private file
// for it, removed as soon as it is read (signals wait until then).
ImageHandle ReadJpegBytes(const std::vector<uint8_t> &bytes, std::string *problem) {
    HeldSignals held;
    const char *configured = std::getenv("TMPDIR");
    std::string name = std::string(configured && *configured ? configured : "/tmp") + "/q9img-XXXXXX.jpg";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int descriptor = ::mkstemps(path.data(), 4);
    if (descriptor < 0) {
        *problem = std::string("cannot make a private file for it: ") + SystemErrorWords(errno);
        return 0;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += size_t(put);
    }
    int error = errno;
    ::close(descriptor);
    ImageHandle image = 0;
    if (done == bytes.size())
        image = q9_ReadImageFile(path.data());
    else
        *problem = std::string("cannot write a private file for it: ") + SystemErrorWords(error);
    ::unlink(path.data());
    return image;
}

// Reads "-": the format comes from the first bytes, or the page of a DCX file.
ImageHandle ReadStandardInputImage(const ReadRequest &request, uint32_t *format, std::string *message) {
    const std::string name = "standard input";
    std::vector<uint8_t> bytes;
    if (!ReadStandardInput(&bytes)) {
        *message = name + ": cannot read: " + SystemErrorWords(errno) + " (error 1)";
        return 0;
    }
    if (bytes.empty()) {
        // Nothing at all would pass the signature-less Targa test.
        *message = name + ": empty (error 3)";
        return 0;
    }
    uint32_t before = q9_GetErrorInfo();
    ImageHandle image = 0;
    std::string problem;
    if (!request.hasPage && !request.hasOffset && LooksLikeJpeg(bytes)) {
        *format = FORMAT_JPG;
        image = ReadJpegBytes(bytes, &problem);
    } else {
        *format = request.hasPage ? FORMAT_DCX : FORMAT_DETECT;
        HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
        if (!file) {
            *message = name + ": out of memory (error 10)";
            return 0;
        }
        image = q9_ReadEmbeddedImageFile(nullptr, file, request.hasPage ? request.page : request.offset, *format);
        CloseHandle(file);
    }
    if (image) return image;
    uint32_t code = q9_GetErrorInfo();
    if (!problem.empty())
        *message = name + ": " + problem + " (error 1)";
    else if (*format == FORMAT_DETECT && code == before)
        *message = name + ": no image format recognised in its first bytes (error 3)";
    else if (code == Q9_OK)
        *message = name + ": the image could not be created (out of memory)";
    else
        *message = ReadFailure(name, code);
    return 0;
}

}  // namespace

ImageHandle ReadInput(const ReadRequest &request, uint32_t *format, std::string *message) {
    const std::string &path = request.path;
    if (path == "-") return ReadStandardInputImage(request, format, message);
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
    // A file that cannot be opened says so in the same words whatever its
    // format: detection swallows an open failure, the embedded read leaves
    // the last error alone, and a JPEG read reports it as undecodable.
    std::string why;
    if (!CanOpen(path, &why)) {
        *message = path + ": cannot open: " + why + " (error 1)";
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

ImageHandle ReadNamedInput(const std::string &path, uint32_t *format) {
    ReadRequest request;
    request.path = path;
    std::string message;
    ImageHandle image = ReadInput(request, format, &message);
    if (!image) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", message.c_str());
    }
    return image;
}

}  // namespace q9cli
