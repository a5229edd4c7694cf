// q9img: inspect and convert image files through the q9img library.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

const char MAIN_HELP[] =
    "usage: q9img COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info FILE...              print the properties of image files\n"
    "  convert IN OUT [OPTIONS]  read an image, apply operations in order, write it\n"
    "\n"
    "Run q9img COMMAND --help for a command's arguments.  Results go to standard\n"
    "output, messages to standard error; the exit status is 0 on success, 1 on\n"
    "failure.\n";

}  // namespace

int main(int argc, char **argv) {
    // Past a file size limit a write then fails and is reported, instead of
    // the signal ending the command with its new file half made.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::fputs(MAIN_HELP, stderr);
        return 1;
    }
    const char *command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
        std::fputs(MAIN_HELP, stdout);
        return 0;
    }
    int status;
    if (!std::strcmp(command, "info"))
        status = q9cli::RunInfo(argc - 1, argv + 1);
    else if (!std::strcmp(command, "convert"))
        status = q9cli::RunConvert(argc - 1, argv + 1);
    else {
        std::fprintf(stderr, "q9img: unknown %s %s (see q9img --help)\n", command[0] == '-' ? "option" : "command",
                     command);
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
