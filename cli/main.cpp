// q9img: inspect and convert image files through the q9img library.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "names.h"

namespace {

// Goes to standard output when help is asked for, and to standard error when no command is given.
// The options listed for every command are taken out by TakeMaxPixels and TakeJpegRead before a
// command sees its arguments.
const char MAIN_HELP[] =
    "usage: q9img COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info FILE...              print the properties of image files\n"
    "  convert IN OUT [OPTIONS]  read an image, apply operations in order, write it\n"
    "  render IN... -o SHOT      draw images on a 4-, 8- or 24-bit screen, save what it shows\n"
    "  palette IN... -o PALETTE  one palette for several images, as a 16 x 16 swatch\n"
    "  print IN... -o OUT.pdf    print images, a page each, to a PDF file\n"
    "  view FILE...              show images in windows on the X display\n"
    "  copy FILE                 put an image on the desktop clipboard, for other programs\n"
    "  paste OUT                 write the image on the desktop clipboard to a file\n"
    "\n"
    "Options:\n"
    "  --help                    this text (q9img COMMAND --help: the command's)\n"
    "  --version                 the version of q9img\n"
    "\n"
    "Options of every command:\n"
    "  --max-pixels N            refuse to read an image, or to render a window, of\n"
    "                            more than N pixels (default 268435456, or Q9_MAX_PIXELS)\n"
    "  --jpeg-read KIND          how JPEG files are read: rgb (the default: true\n"
    "                            colour), palette (the library's 256 colours) or gray\n"
    "\n"
    "Run q9img COMMAND --help for a command's arguments.  Results go to standard\n"
    "output, messages to standard error; the exit status is 0 on success, 1 on\n"
    "failure.\n";

// Takes --max-pixels N out of the arguments, wherever it stands, and hands
// it to the library through Q9_MAX_PIXELS.  False (with the message printed)
// when N is not a positive whole number.
bool TakeMaxPixels(int *argc, char **argv) {
    // The arguments are compacted in place, with argv[0] left alone. kept never runs ahead of i,
    // so no unread entry is overwritten: "q9img --max-pixels 100 info a.png" becomes "q9img info
    // a.png", with *argc going from 5 to 3.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--max-pixels") != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        // An option at the very end gets an empty value, which the digit test below turns into the
        // error message.
        const char *value = i + 1 < *argc ? argv[++i] : "";
        char *end = nullptr;
        // The first character must be a digit because strtoull itself would also accept leading
        // spaces and a sign, and would wrap "-5" to a huge number. When that test fails, end stays
        // null, but pixels is then 0 and the check below stops before it reads *end. "12x" is
        // refused because end stops at the x.
        unsigned long long pixels = *value >= '0' && *value <= '9' ? std::strtoull(value, &end, 10) : 0;
        if (pixels == 0 || *end != '\0') {
            std::fprintf(stderr, "q9img: --max-pixels expects a positive whole number, not '%s'\n", value);
            return false;
        }
        // Replaces a value already in the environment, so the option wins over an inherited
        // Q9_MAX_PIXELS, and the last of several --max-pixels wins.
        setenv("Q9_MAX_PIXELS", value, 1);
    }
    *argc = kept;
    // Keeps the rule that argv ends with a null pointer. The slot exists because kept is at most
    // the old count.
    argv[kept] = nullptr;
    return true;
}

// Takes --jpeg-read KIND out of the arguments, wherever it stands, for
// every command.  False (with the message printed) for an unknown KIND.
bool TakeJpegRead(int *argc, char **argv) {
    // The same compaction as in TakeMaxPixels. The choice goes into the shared jpegReadKind, where
    // the last of several options wins. A missing value becomes an empty string, which
    // ParseJpegRead refuses.
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--jpeg-read") != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        const char *value = i + 1 < *argc ? argv[++i] : "";
        if (!q9cli::ParseJpegRead(value, &q9cli::jpegReadKind)) {
            std::fprintf(stderr, "q9img: --jpeg-read expects rgb, palette or gray, not '%s'\n", value);
            return false;
        }
    }
    *argc = kept;
    argv[kept] = nullptr;
    return true;
}

}  // namespace

// The common options are removed before the command word is looked for, so they may also stand in
// front of it: after "q9img --jpeg-read gray info a.jpg" is reduced, argv[1] is "info".
int main(int argc, char **argv) {
    // Past a file size limit a write then fails and is reported, instead of
    // the signal ending the command with its new file half made.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!TakeMaxPixels(&argc, argv)) return 1;
    if (!TakeJpegRead(&argc, argv)) return 1;
    // Called whether or not the option was given, after TakeJpegRead has stored the choice and
    // before a command is run.
    q9cli::ApplyJpegRead(0);
    // Tested after the common options are gone, so "q9img --max-pixels 100" also counts as having
    // no command.
    if (argc < 2) {
        std::fputs(MAIN_HELP, stderr);
        return 1;
    }
    const char *command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
        std::fputs(MAIN_HELP, stdout);
        return 0;
    }
    if (!std::strcmp(command, "--version")) {
        std::printf("q9img %s\n", Q9_VERSION);
        return 0;
    }
    // Each command gets the arguments shifted by one, so its own name is its argv[0] and its
    // arguments start at 1.
    int status;
    if (!std::strcmp(command, "info"))
        status = q9cli::RunInfo(argc - 1, argv + 1);
    else if (!std::strcmp(command, "convert"))
        status = q9cli::RunConvert(argc - 1, argv + 1);
    else if (!std::strcmp(command, "render"))
        status = q9cli::RunRender(argc - 1, argv + 1);
    else if (!std::strcmp(command, "palette"))
        status = q9cli::RunPalette(argc - 1, argv + 1);
    else if (!std::strcmp(command, "print"))
        status = q9cli::RunPrint(argc - 1, argv + 1);
    else if (!std::strcmp(command, "view"))
        status = q9cli::RunView(argc - 1, argv + 1);
    else if (!std::strcmp(command, "copy"))
        status = q9cli::RunCopy(argc - 1, argv + 1);
    else if (!std::strcmp(command, "paste"))
        status = q9cli::RunPaste(argc - 1, argv + 1);
    else {
        std::fprintf(stderr, "q9img: unknown %s %s (see q9img --help)\n", command[0] == '-' ? "option" : "command",
                     command);
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
