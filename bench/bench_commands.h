// What the benchmark programs that run commands share: quoting for the
// shell, the q9img command built beside them, running a command quietly,
// and a private X server for the ones that need a display.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline std::string Quote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The q9img command built beside this program: build/bench/X and build/bin/q9img.
inline std::string Q9imgCommand() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "q9img";
    std::string path(self, size_t(length));
    path = path.substr(0, path.find_last_of('/'));
    return path + "/../bin/q9img";
}

// Runs a shell command with its output thrown away; true when it succeeded.
inline bool Run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Starts Xvfb on a display number it chooses itself; its pid (it ends with
// this program) and *display, or -1.
inline pid_t StartXServer(std::string *display) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(ends[0]);
        std::string fd = std::to_string(ends[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    std::string number;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    close(ends[0]);
    if (number.empty()) return -1;
    *display = ":" + number;
    return pid;
}

// The display a benchmark draws on: $DISPLAY when it is set, else a private
// Xvfb started for the run (*server its pid, -1 when none was started).
// False, with the reason printed, when there is none.
inline bool UseOrStartXDisplay(const char *program, pid_t *server) {
    *server = -1;
    const char *given = std::getenv("DISPLAY");
    if (given && *given) return true;
    std::string display;
    *server = StartXServer(&display);
    if (*server < 0) {
        std::fprintf(stderr, "%s: cannot start Xvfb\n", program);
        return false;
    }
    setenv("DISPLAY", display.c_str(), 1);
    return true;
}

}  // namespace bench
