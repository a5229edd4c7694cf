// Where q9img convert puts OUT, and what it does so that nothing is lost.
//
// - A regular file, or a name with nothing there yet: the library's path
//   write, which makes the image in a new file beside OUT (a name nobody can
//   guess or take first) and gives it OUT's name only once it is whole,
//   keeping the owner, group and mode of the file it replaces.  Other hard
//   links of a replaced file keep the old contents; a file whose owner
//   cannot be kept is not replaced.
// - A symbolic link: refused; neither the link nor the file it names changes.
// - "-", a FIFO, a device or a socket: OUT is opened first, without
//   waiting (a FIFO that nobody reads is refused at once, before any work),
//   the image is made whole in a private folder, then its bytes are written
//   to standard output or into OUT as it is: never renamed over, never
//   replaced.
// - A DCX file: the library appends a page to it in place.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back while the library makes
// the file, so an interrupted run never leaves a new file behind: the signal
// is acted on once the file is in place or gone.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace q9cli {

// Holds the terminating signals back for its lifetime.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t previous_;
};

// "standard output" for "-", else the name itself: how messages name OUT.
std::string OutputName(const std::string &out);

// Writes OUT through writeAt(path), which calls the library with the path it
// is given and returns its error code.  Returns that code, or on a failure
// outside the library (a private folder, the copy to a stream) Q9_ERROR_OPEN
// or Q9_ERROR_OTHER with *problem saying what happened; *streamed tells
// whether OUT was written as a stream.
uint32_t WriteOutput(const std::string &out, const std::function<uint32_t(const std::string &path)> &writeAt,
                     bool *streamed, std::string *problem);

}  // namespace q9cli
