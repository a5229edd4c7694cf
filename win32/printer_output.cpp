// Replacing a printer's output file whole: a temporary file beside it, then
// a rename, so that a reader sees the old file or the complete new one.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults.h"
#include "printer_internal.h"

namespace q9win {
namespace {

std::string SystemReason(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder part ("." for a bare name) and the name part of a path.
void SplitPath(const std::string &path, std::string *folder, std::string *name) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        *folder = ".";
        *name = path;
    } else {
        *folder = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

}  // namespace

bool ReplaceFile(const std::string &path, const std::function<bool(int descriptor, std::string *reason)> &write,
                 std::string *reason) {
    std::string folder, name;
    SplitPath(path, &folder, &name);
    if (name.empty() || name == "." || name == "..") {
        *reason = "the output path names a folder";
        return false;
    }
    // Only a regular file is ever replaced: renaming over a link would drop
    // the link instead of writing where it points, and a device or a folder
    // is not ours to replace.
    struct stat before;
    bool existed = ::lstat(path.c_str(), &before) == 0;
    if (!existed && errno != ENOENT) {
        *reason = SystemReason("cannot look at the output path");
        return false;
    }
    if (existed && !S_ISREG(before.st_mode)) {
        *reason = "the output path is not a regular file, and is left alone";
        return false;
    }

    if (ShouldFail(Q9WIN_FAULT_OPEN)) {
        errno = EIO;
        *reason = SystemReason("cannot create a temporary file beside the output");
        return false;
    }
    // A hidden name in the same folder, so that the rename stays on one file
    // system; mkstemp creates it exclusively and never through a link.
    std::string temporary = folder + "/." + name.substr(0, 200) + ".XXXXXX";
    int descriptor = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (descriptor < 0) {
        *reason = SystemReason("cannot create a temporary file beside the output");
        return false;
    }
    // The new file takes the old one's permissions, or the usual ones for a
    // new file (mkstemp made it private).
    mode_t mode;
    if (existed) {
        mode = before.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = true;
    if (::fchmod(descriptor, mode) != 0) {
        *reason = SystemReason("cannot set the output's permissions");
        ok = false;
    }
    if (ok) ok = write(descriptor, reason);
    if (ok && ::fsync(descriptor) != 0) {
        *reason = SystemReason("cannot write the output to disk");
        ok = false;
    }
    if (::close(descriptor) != 0 && ok) {
        *reason = SystemReason("cannot write the output to disk");
        ok = false;
    }
    // Something may have been planted at the path while the file was written.
    struct stat now;
    if (ok && ::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
        *reason = "the output path is not a regular file, and is left alone";
        ok = false;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        *reason = SystemReason("cannot put the output in place");
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace q9win
