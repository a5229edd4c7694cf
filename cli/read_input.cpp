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
        *format = FORMAT_DETECT;
        HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
        if (!file) {
            *message = name + ": out of memory (error 10)";
            return 0;
        }
        image = request.hasPage ? q9_ReadEmbeddedImagePage(nullptr, file, request.offset, request.page, *format)
                                : q9_ReadEmbeddedImageFile(nullptr, file, request.offset, *format);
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

    if (request.detect) {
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

    if (request.hasPage && *format != FORMAT_DETECT && *format != FORMAT_TIF && *format != FORMAT_DCX) {
        *message =
            path + ": --page reads a page of a TIFF or DCX file; a " + FormatName(*format) + " file has one (error 3)";
        return 0;
    }
    if (request.hasPage && !request.hasOffset && !request.detect)
        image = q9_ReadImageFilePage(path.c_str(), request.page);
    else if (request.hasPage)
        image = q9_ReadEmbeddedImagePage(path.c_str(), 0, request.offset, request.page, *format);
    else if (!embedded)
        image = q9_ReadImageFile(path.c_str());
    else
        image = q9_ReadEmbeddedImageFile(path.c_str(), 0, request.offset, *format);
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

int32_t jpegReadKind = Q9_JPEG_READ_RGB;

void ApplyJpegRead(int32_t level) {
    int32_t o[8];
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    const int32_t colour = jpegReadKind == Q9_JPEG_READ_GRAY ? Q9_JPEG_READ_AS_GRAY : Q9_JPEG_READ_COLOR;
    q9_SetJPEGOptions(level ? level : o[0], 0, jpegReadKind, colour, 0, 0, 0, 0);
}

namespace {

// What a read of the file says of it, for a format whose headers the
// library does not inspect.
bool DescribeByReading(const std::string &path, Q9ImageInfo *info, std::string *message) {
    ReadRequest request;
    request.path = path;
    uint32_t format = 0;
    ImageHandle image = ReadInput(request, &format, message);
    if (!image) return false;
    *info = Q9ImageInfo{};
    const uint32_t lastRead = q9_GetLastReadFormat();
    // The fax reader reports no format; a fax page is always bilevel.
    info->format = format == FORMAT_FAX ? FORMAT_FAX : (lastRead >> 8) & 0xFFFFFF;
    info->depth = format == FORMAT_FAX ? DEPTH_BW : lastRead & 0xFF;
    info->pageCount = 1;
    info->width = q9_GetImageWidth(image);
    info->height = q9_GetImageFullHeight(image);
    info->kind = q9_GetImageKind(image);
    info->bitsPerPixel = q9_GetImageBitsPerPixel(image);
    info->samplesPerPixel = info->kind == IMAGE_RGB ? 3 : 1;
    info->colorCount = q9_GetImageColorCount(image);
    const int32_t x = q9_SetImageXResolution(image, -1), y = q9_SetImageYResolution(image, -1);
    if (x > 0 && y > 0 && x < 42949672 && y < 42949672) {
        info->xResolution = uint32_t(x) * 100;
        info->yResolution = uint32_t(y) * 100;
        info->resolutionUnit = Q9_RESOLUTION_METRE;
    }
    uint32_t color = 0;
    if (q9_GetImageTransparencyColor(image, &color) == 0) {
        info->hasTransparency = 1;
        info->transparentColor = color;
    }
    q9_DestroyImage(image);
    return true;
}

// Every page through the library's inspection of a path, a handle or both.
bool InspectPages(const std::string &name, const char *path, HANDLE file, uint32_t format,
                  std::vector<Q9ImageInfo> *pages, std::string *message) {
    // One pass describes the first pages; a file of more takes a second.
    pages->resize(16);
    uint32_t count = q9_InspectImageFilePages(path, file, 0, format, pages->data(), uint32_t(pages->size()));
    uint32_t code = q9_GetErrorInfo();
    if (count > pages->size()) {
        pages->resize(count);
        if (q9_InspectImageFilePages(path, file, 0, format, pages->data(), count) != count) {
            code = q9_GetErrorInfo();
            if (code == Q9_OK) code = Q9_ERROR_FORMAT;  // the file changed between the two
        }
    }
    pages->resize(code == Q9_OK ? count : 0);
    if (code == Q9_OK) return true;
    *message = ReadFailure(name, code);
    return false;
}

}  // namespace

bool InspectInput(const std::string &path, std::vector<Q9ImageInfo> *pages, std::string *message) {
    pages->clear();
    if (path == "-") {
        const std::string name = "standard input";
        std::vector<uint8_t> bytes;
        if (!ReadStandardInput(&bytes)) {
            *message = name + ": cannot read: " + SystemErrorWords(errno) + " (error 1)";
            return false;
        }
        if (bytes.empty()) {
            *message = name + ": empty (error 3)";
            return false;
        }
        if (LooksLikeJpeg(bytes)) {
            // The JPEG markers are read by path: the bytes go to a private file.
            HeldSignals held;
            const char *configured = std::getenv("TMPDIR");
            std::string temporary = std::string(configured && *configured ? configured : "/tmp") + "/q9img-XXXXXX.jpg";
            std::vector<char> buffer(temporary.begin(), temporary.end());
            buffer.push_back('\0');
            int descriptor = ::mkstemps(buffer.data(), 4);
            if (descriptor < 0) {
                *message = name + ": cannot make a private file for it: " + SystemErrorWords(errno) + " (error 1)";
                return false;
            }
            bool written = ::write(descriptor, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            ::close(descriptor);
            bool ok = written && InspectPages(name, buffer.data(), 0, FORMAT_JPG, pages, message);
            if (!written) *message = name + ": cannot write a private file for it (error 1)";
            ::unlink(buffer.data());
            return ok;
        }
        HANDLE file = q9win_CreateMemoryFile(bytes.data(), DWORD(bytes.size()));
        if (!file) {
            *message = name + ": out of memory (error 10)";
            return false;
        }
        bool ok = InspectPages(name, nullptr, file, FORMAT_DETECT, pages, message);
        CloseHandle(file);
        return ok;
    }
    const uint32_t format = FormatForPath(path);
    if (format == FORMAT_FAX || format == FORMAT_GD1 || format == FORMAT_FIF) {
        Q9ImageInfo info;
        if (!DescribeByReading(path, &info, message)) return false;
        pages->push_back(info);
        return true;
    }
    if (format == 0) {
        std::string extension = ExtensionOf(path);
        *message = path + ": " +
                   (extension.empty() ? std::string("no extension to tell the format by")
                                      : "unknown extension '." + extension + "'") +
                   " (use convert --detect to find the format from the file's contents)";
        return false;
    }
    return InspectPages(path, path.c_str(), 0, format, pages, message);
}

uint32_t PageCountOf(const std::string &path) {
    const uint32_t format = FormatForPath(path);
    if (path == "-" || (format != FORMAT_TIF && format != FORMAT_DCX)) return 1;
    const uint32_t pages = q9_GetImagePageCount(path.c_str(), 0, 0, format);
    return pages ? pages : 1;
}

// The pages a DCX file lists: the offsets after its signature, up to the
// first 0.  0 when it does not start like a DCX file.
uint32_t DcxPageCount(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    uint8_t table[4 + 4 * 1024];
    size_t got = std::fread(table, 1, sizeof table, file);
    std::fclose(file);
    auto word = [&](size_t at) {
        return uint32_t(table[at]) | uint32_t(table[at + 1]) << 8 | uint32_t(table[at + 2]) << 16 |
               uint32_t(table[at + 3]) << 24;
    };
    if (got < 8 || word(0) != 0x3ADE68B1u) return 0;
    uint32_t pages = 0;
    while (4 + 4 * size_t(pages) + 4 <= got && pages < 1023 && word(4 + 4 * size_t(pages)) != 0) ++pages;
    return pages;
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
