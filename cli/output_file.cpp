#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "names.h"
#include "q9img.h"

namespace q9cli {
namespace {

bool IsStream(const struct stat &info) {
    return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode);
}

// A folder only this process can use, for an image that is streamed out.
struct PrivateFolder {
    std::string path;
    ~PrivateFolder() {
        // rmdir removes only an empty folder, so the image must be unlinked before this runs.
        if (!path.empty()) ::rmdir(path.c_str());
    }
    bool Make() {
        const char *configured = std::getenv("TMPDIR");
        std::string name = std::string(configured && *configured ? configured : "/tmp") + "/q9img-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        if (!::mkdtemp(buffer.data())) return false;
        path = buffer.data();
        return true;
    }
};

bool WriteAll(int descriptor, const char *bytes, size_t count) {
    while (count > 0) {
        ssize_t put = ::write(descriptor, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 need not set errno; ENOSPC gives the caller a definite error
            // to report.
            if (put == 0) errno = ENOSPC;
            return false;
        }
        bytes += put;
        count -= size_t(put);
    }
    return true;
}

bool Copy(int from, int to) {
    std::vector<char> piece(256 * 1024);
    for (;;) {
        ssize_t got = ::read(from, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        if (!WriteAll(to, piece.data(), size_t(got))) return false;
    }
}

// Opens the FIFO or device at out for writing, without waiting: a FIFO that
// nobody reads is refused at once, before any work is done, and one that is
// read stays open until the image comes.  -1 with *problem on failure.
int OpenStream(const std::string &out, std::string *problem) {
    int destination;
    do {
        destination = ::open(out.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (destination < 0 && errno == EINTR);
    if (destination < 0) {
        int error = errno;
        struct stat info;
        if (error == ENXIO && ::lstat(out.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
            *problem = OutputName(out) + ": a FIFO that nobody reads (error 1)";
        else
            *problem = OutputName(out) + ": cannot open: " + SystemErrorWords(error) + " (error 1)";
        return -1;
    }
    struct stat info;
    int flags = ::fcntl(destination, F_GETFL);
    if (::fstat(destination, &info) != 0 || !IsStream(info)) {
        // Something else took the name meanwhile: not ours to overwrite.
        ::close(destination);
        *problem = OutputName(out) + ": changed while the image was made; it is left as it is (error 1)";
        return -1;
    }
    // The image's bytes then wait for a slow reader.
    if (flags < 0 || ::fcntl(destination, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *problem = OutputName(out) + ": cannot open: " + SystemErrorWords(errno) + " (error 1)";
        ::close(destination);
        return -1;
    }
    return destination;
}

// Streams the finished image (open on image) into destination (standard
// output or the FIFO or device at out).  Signals are not held here: a FIFO
// may wait for its reader, and nothing is left on disk to clean up.
uint32_t Stream(int image, int destination, const std::string &out, std::string *problem) {
    bool copied = Copy(image, destination);
    int error = errno;
    if (!copied) {
        *problem = OutputName(out) + ": cannot write: " + SystemErrorWords(error) + " (error 65535)";
        return Q9_ERROR_OTHER;
    }
    return Q9_OK;
}

}  // namespace

HeldSignals::HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

// Restores the earlier mask instead of unblocking the four, so signals that were already blocked
// stay blocked.
HeldSignals::~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

std::string OutputName(const std::string &out) { return out == "-" ? "standard output" : out; }

uint32_t WriteOutput(const std::string &out, const std::function<uint32_t(const std::string &path)> &writeAt,
                     bool *streamed, std::string *problem) {
    struct stat info;
    *streamed = out == "-" || (::lstat(out.c_str(), &info) == 0 && IsStream(info));
    if (!*streamed) {
        HeldSignals held;
        return writeAt(out);
    }
    // Opened before the image is made, so that nothing waits for a reader
    // that never comes; closed when this returns (standard output stays).
    struct Destination {
        int descriptor = 1;
        bool own = false;
        ~Destination() {
            if (own) ::close(descriptor);
        }
    } destination;
    if (out != "-") {
        destination.descriptor = OpenStream(out, problem);
        if (destination.descriptor < 0) return Q9_ERROR_OPEN;
        destination.own = true;
    }
    int image = -1;
    uint32_t code;
    {
        HeldSignals held;
        PrivateFolder folder;
        if (!folder.Make()) {
            *problem = OutputName(out) + ": cannot make a private folder for the image: " + SystemErrorWords(errno) +
                       " (error 1)";
            return Q9_ERROR_OPEN;
        }
        const std::string path = folder.path + "/image";
        code = writeAt(path);
        if (code == Q9_OK) image = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // Unnamed while it is streamed: an interrupted stream leaves nothing behind.
        ::unlink(path.c_str());
        if (code == Q9_OK && image < 0) {
            *problem = OutputName(out) + ": cannot read the image back: " + SystemErrorWords(errno) + " (error 65535)";
            return Q9_ERROR_OTHER;
        }
    }
    if (code != Q9_OK) return code;
    code = Stream(image, destination.descriptor, out, problem);
    ::close(image);
    if (destination.own) {
        destination.own = false;
        if (::close(destination.descriptor) != 0 && code == Q9_OK) {
            *problem = OutputName(out) + ": cannot write: " + SystemErrorWords(errno) + " (error 65535)";
            code = Q9_ERROR_OTHER;
        }
    }
    return code;
}

}  // namespace q9cli
