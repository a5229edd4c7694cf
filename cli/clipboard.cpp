// q9img copy FILE and q9img paste OUT: the desktop clipboard (the X
// display's CLIPBOARD selection), through the library's clipboard calls as
// an application uses them.
//
// copy stays to serve the image, as a desktop program does while it holds
// what was copied: by default it goes to the background once the image is
// on the clipboard (the command returns then, its status saying whether the
// image got there) and the background process ends when another program
// takes the clipboard, or at SIGTERM, SIGINT or SIGHUP, handing the image to
// a clipboard manager first when one runs.  --foreground stays in front.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "commands.h"

namespace q9cli {
namespace {

const char COPY_HELP[] =
    "usage: q9img copy FILE [--foreground]\n"
    "\n"
    "Puts the image of FILE (- is standard input) on the desktop clipboard of\n"
    "the X display ($DISPLAY), where other programs paste it (as image/bmp and\n"
    "image/png).  The clipboard is served by a process of ours: q9img copy\n"
    "returns once the image is there and a process stays in the background\n"
    "serving it until another program copies something (or it is sent SIGTERM,\n"
    "SIGINT or SIGHUP); a clipboard manager, when one runs, is handed the image\n"
    "as that process ends.\n"
    "\n"
    "Options:\n"
    "  --foreground        serve the clipboard from this process, returning only\n"
    "                      when another program has taken it\n";

const char PASTE_HELP[] =
    "usage: q9img paste OUT\n"
    "\n"
    "Writes the image on the desktop clipboard of the X display ($DISPLAY) to\n"
    "OUT, in the format of its extension (a BMP file for -, standard output).\n"
    "Another program's image is taken as PNG, BMP, JPEG, TIFF or GIF, the best\n"
    "it offers; a clipboard without an image fails with the reason.\n";

bool HaveDisplay(const char *command) {
    const char *display = std::getenv("DISPLAY");
    if (display && *display) return true;
    std::fprintf(stderr, "q9img %s: no X display ($DISPLAY is not set): the desktop clipboard needs one\n", command);
    return false;
}

// The signals that end the serving, held back from every thread (the
// clipboard's serving thread is made with this mask) and taken by Serve.
sigset_t Stops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    return stops;
}

// Serves until another program takes the clipboard or a stopping signal
// comes; the process's exit then hands the image to a clipboard manager.
void Serve() {
    sigset_t stops = Stops();
    const timespec tick{0, 0};
    while (!q9win_WaitClipboardTaken(200)) {
        if (sigtimedwait(&stops, nullptr, &tick) > 0) break;
    }
}

// Copies the image; false with the message printed.
bool Copy(ImageHandle image) {
    sigset_t stops = Stops();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    if (q9_CopyImageToClipboard(image, 0) != 0) {
        std::fprintf(stderr, "q9img copy: the image cannot be made a bitmap for the clipboard\n");
        return false;
    }
    if (!q9win_ClipboardOnDesktop()) {
        std::fprintf(stderr, "q9img copy: the X display %s cannot be reached, or refused us its clipboard\n",
                     std::getenv("DISPLAY"));
        return false;
    }
    return true;
}

}  // namespace

int RunCopy(int argc, char **argv) {
    std::string path;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(COPY_HELP, stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--foreground"))
            foreground = true;
        else if (path.empty() && (argv[i][0] != '-' || !std::strcmp(argv[i], "-")))
            path = argv[i];
        else {
            std::fprintf(stderr, "q9img copy: unexpected argument %s\n%s", argv[i], COPY_HELP);
            return 1;
        }
    }
    if (path.empty()) {
        std::fputs(COPY_HELP, stderr);
        return 1;
    }
    if (!HaveDisplay("copy")) return 1;
    uint32_t format = 0;
    ImageHandle image = ReadNamedInput(path, &format);
    if (!image) return 1;
    if (foreground) {
        bool copied = Copy(image);
        q9_DestroyImage(image);
        if (!copied) return 1;
        Serve();
        return 0;
    }
    // The background process takes the clipboard and says through the pipe
    // whether it got it; nothing of the display is opened before the fork.
    int report[2];
    if (pipe(report) != 0) {
        std::fprintf(stderr, "q9img copy: no pipe for the background process\n");
        q9_DestroyImage(image);
        return 1;
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "q9img copy: cannot start the background process\n");
        q9_DestroyImage(image);
        return 1;
    }
    if (child == 0) {
        close(report[0]);
        setsid();
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0), dup2(devnull, 1);
        bool copied = Copy(image);
        q9_DestroyImage(image);
        char answer = copied ? '1' : '0';
        if (write(report[1], &answer, 1) != 1) copied = false;
        close(report[1]);
        if (devnull >= 0) dup2(devnull, 2);  // what is left to say has no one to hear it
        if (!copied) _exit(1);
        Serve();
        std::exit(0);
    }
    close(report[1]);
    q9_DestroyImage(image);
    char answer = '0';
    ssize_t got = read(report[0], &answer, 1);
    close(report[0]);
    if (got == 1 && answer == '1') return 0;
    int status = 0;
    waitpid(child, &status, 0);
    return 1;
}

int RunPaste(int argc, char **argv) {
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(PASTE_HELP, stdout);
            return 0;
        }
        if (out.empty() && (argv[i][0] != '-' || !std::strcmp(argv[i], "-")))
            out = argv[i];
        else {
            std::fprintf(stderr, "q9img paste: unexpected argument %s\n%s", argv[i], PASTE_HELP);
            return 1;
        }
    }
    if (out.empty()) {
        std::fputs(PASTE_HELP, stderr);
        return 1;
    }
    if (!HaveDisplay("paste")) return 1;
    ImageHandle image = q9_GetImageFromClipboard(0);
    if (!image) {
        char reason[512] = "";
        q9_GetErrorReason(reason, sizeof reason);
        std::fprintf(stderr, "q9img paste: no image on the desktop clipboard%s%s\n", *reason ? ": " : "", reason);
        return 1;
    }
    int status = WriteImageAs(image, out);
    q9_DestroyImage(image);
    return status;
}

}  // namespace q9cli
