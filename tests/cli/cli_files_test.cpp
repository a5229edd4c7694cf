// What q9img convert does with the files it is given: every kind of OUT ends
// with the complete new image or as it was, nothing outside OUT changes, a
// failure is reported; standard input and output; signals while writing.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>

#include "pdf_peers.h"
#include "q9test.h"
#include "run_q9img.h"

extern char **environ;

namespace {

using namespace q9clitest;
using q9test::LinkStat;
using q9test::ListNames;
using q9test::PdfChecks;
using q9test::PdfPageSizes;
using q9test::PlantFile;
using q9test::PlantLink;
using q9test::ReadFileBytes;
using q9test::TempDir;
using q9test::WriteFileBytes;

// What a conversion of the sample makes in a plain new file.
std::vector<uint8_t> Converted(const std::string &arguments, const std::string &extension) {
    TempDir dir;
    std::string out = dir.File("reference." + extension);
    Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " " + arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFileBytes(out);
}

constexpr int NOBODY = 65534;
const std::string AS_NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups";
// A file limit far below the 9 MB of the sample at 2000 x 1500: the disk is
// full as far as the write can tell.
const std::string FULL_DISK = "ulimit -f 200;";
const std::string BIG = "--scale 2000x1500";

// A file `name` holding bytes with the mode given, in a folder anyone may
// make files in (sticky, as /tmp is); returns its path.
std::string InSharedFolder(const TempDir &dir, const std::string &name, const std::vector<uint8_t> &bytes,
                           mode_t mode) {
    std::string shared = dir.File("shared");
    mkdir(shared.c_str(), 0755);
    chmod(shared.c_str(), 01777);
    WriteFileBytes(shared + "/" + name, bytes);
    chmod((shared + "/" + name).c_str(), mode);
    return shared + "/" + name;
}

// Root can act as nobody, and nobody can run the command from where it was
// built (a build inside a private folder cannot be reached by another user).
bool CanActAsNobody() {
    return geteuid() == 0 && q9test::RunCommand(AS_NOBODY + " " + Q(Q9IMG) + " --help >/dev/null 2>&1") == 0;
}

// Every row of the lose-no-data table.  Each case plants what is at OUT
// (and around it) in a folder, runs the command, and checks that OUT holds
// the complete new image or what it held before, that nothing else in the
// folder changed, and that a failure was reported.
TEST(CommandLineFiles, NothingIsLostWhateverOutIs) {
    const std::vector<uint8_t> small = Converted("", "bmp");
    const std::vector<uint8_t> turned = Converted("--rotate", "bmp");
    const std::vector<uint8_t> good = q9test::PatternBytes(5000, 7);
    const bool nobody = CanActAsNobody();
    if (!nobody) std::fprintf(stderr, "note: the rows as another user are skipped: cannot act as nobody here\n");

    // The check of a row whose OUT must end holding bytes.
    auto holds = [](const std::vector<uint8_t> &bytes) {
        return [&bytes](const TempDir &, const std::string &out, const struct stat &) {
            EXPECT_EQ(ReadFileBytes(out), bytes);
        };
    };
    struct Case {
        const char *name;
        std::function<std::string(const TempDir &)> plant;  // returns OUT
        std::string before;                                 // before the command: a limit, another user
        std::string arguments;                              // after IN OUT
        bool succeeds;
        std::function<void(const TempDir &, const std::string &out, const struct stat &was)> check;
        bool needsNobody = false;
        std::string in = "";      // IN when not the sample
        std::string reason = "";  // what a failure's message says after OUT's name
        // convert IN OUT ARGUMENTS, or render IN -o OUT ARGUMENTS, whose
        // refusals of the window are the whole message.
        std::string command = "convert";
    } cases[] = {
        {"overwrite on a full disk", [&](const TempDir &d) { return PlantFile(d, "good.bmp", good); }, FULL_DISK, BIG,
         false, holds(good), false, "", "cannot write: file too large (error 65535)"},
        {"overwrite on a full disk, as JPEG", [&](const TempDir &d) { return PlantFile(d, "good.jpg", good); },
         "ulimit -f 20;", BIG + " --quality 100", false, holds(good), false, "",
         "cannot write: no room for the file (a full disk or a size limit) (error 65535)"},
        {"in place", [&](const TempDir &d) { return PlantFile(d, "photo.bmp", small); }, "", "--rotate", true,
         holds(turned), false, "photo.bmp"},
        {"in place on a full disk", [&](const TempDir &d) { return PlantFile(d, "photo.bmp", small); }, FULL_DISK, BIG,
         false, holds(small), false, "photo.bmp", "cannot write: file too large (error 65535)"},
        {"to a directory",
         [&](const TempDir &d) {
             mkdir(d.File("folder").c_str(), 0755);
             return d.File("folder");
         },
         "", "--format bmp", false,
         [&](const TempDir &, const std::string &out, const struct stat &) {
             EXPECT_TRUE(S_ISDIR(LinkStat(out).st_mode));
             EXPECT_TRUE(ListNames(out).empty());
         },
         false, "", "a folder, not a file (error 1)"},
        {"to a device", [&](const TempDir &) { return std::string("/dev/null"); }, "", "--format bmp", true,
         [&](const TempDir &, const std::string &out, const struct stat &was) {
             EXPECT_TRUE(S_ISCHR(LinkStat(out).st_mode));
             EXPECT_EQ(LinkStat(out).st_rdev, was.st_rdev);
         }},
        {"to a full device", [&](const TempDir &) { return std::string("/dev/full"); }, "", "--format bmp", false,
         [&](const TempDir &, const std::string &out, const struct stat &was) {
             EXPECT_TRUE(S_ISCHR(LinkStat(out).st_mode)) << "the device was replaced";
             EXPECT_EQ(LinkStat(out).st_rdev, was.st_rdev);
         },
         false, "", "cannot write: no space left on device (error 65535)"},
        {"to a symbolic link", [&](const TempDir &d) { return PlantLink(d, "link.bmp", "real.bmp", good, true); }, "",
         "", false,
         [&](const TempDir &d, const std::string &out, const struct stat &was) {
             EXPECT_EQ(LinkStat(out).st_ino, was.st_ino);
             EXPECT_EQ(ReadFileBytes(d.File("real.bmp")), good);
         },
         false, "", "a symbolic link: it is neither followed nor replaced (error 1)"},
        {"to a file with another hard link",
         [&](const TempDir &d) { return PlantLink(d, "out.bmp", "other.bmp", good, false); }, "", "", true,
         [&](const TempDir &d, const std::string &out, const struct stat &) {
             EXPECT_EQ(ReadFileBytes(out), small);
             EXPECT_EQ(ReadFileBytes(d.File("other.bmp")), good) << "the other name changed";
         }},
        {"to a FIFO that nobody reads",
         [&](const TempDir &d) {
             mkfifo(d.File("pipe.bmp").c_str(), 0600);
             return d.File("pipe.bmp");
         },
         "timeout 60", "", false,
         [&](const TempDir &, const std::string &out, const struct stat &) {
             EXPECT_TRUE(S_ISFIFO(LinkStat(out).st_mode));
         },
         false, "", "a FIFO that nobody reads (error 1)"},
        {"to a file of another owner, as an unprivileged user in a shared folder",
         [&](const TempDir &d) { return InSharedFolder(d, "theirs.bmp", good, 0666); }, AS_NOBODY, "", false,
         [&](const TempDir &, const std::string &out, const struct stat &was) {
             EXPECT_EQ(ReadFileBytes(out), good);
             EXPECT_EQ(LinkStat(out).st_uid, was.st_uid);
             EXPECT_EQ(LinkStat(out).st_ino, was.st_ino);
         },
         true, "", "belongs to another user: it cannot be replaced keeping its owner (error 1)"},
        {"to the user's own file in a shared folder, as an unprivileged user",
         [&](const TempDir &d) {
             std::string mine = InSharedFolder(d, "mine.bmp", good, 0640);
             chown(mine.c_str(), NOBODY, NOBODY);
             return mine;
         },
         AS_NOBODY, "", true,
         [&](const TempDir &, const std::string &out, const struct stat &was) {
             EXPECT_EQ(ReadFileBytes(out), small);
             EXPECT_EQ(LinkStat(out).st_mode, was.st_mode);
             EXPECT_EQ(LinkStat(out).st_uid, uid_t(NOBODY));
             EXPECT_EQ(LinkStat(out).st_gid, gid_t(NOBODY));
         },
         true},
        // A render whose window passes the pixel limit is refused before the
        // window is made: OUT stays as it was.
        {"a render window past the pixel limit, by the option",
         [&](const TempDir &d) { return PlantFile(d, "shot.bmp", good); }, "", "--zoom 2 --max-pixels 98303", false,
         holds(good), false, "",
         "q9img render: over the limits: with " + SAMPLE +
             " the window is at least 384x256 pixels, more than the 98303 one image may have; Q9_MAX_PIXELS or "
             "--max-pixels raise the limit",
         "render"},
        {"two inputs side by side past the pixel limit, by the environment",
         [&](const TempDir &d) { return PlantFile(d, "shot.bmp", good); }, "Q9_MAX_PIXELS=49151", Q(SAMPLE), false,
         holds(good), false, "",
         "q9img render: over the limits: with " + SAMPLE +
             " the window is at least 384x128 pixels, more than the 49151 one image may have; Q9_MAX_PIXELS or "
             "--max-pixels raise the limit",
         "render"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNobody && !nobody) continue;
        TempDir dir;
        chmod(dir.path().c_str(), 0755);  // the other user must reach it
        std::string out = c.plant(dir);
        std::string folder = out.substr(0, out.rfind('/'));
        std::vector<std::string> namesBefore = ListNames(folder);
        struct stat was = {};
        lstat(out.c_str(), &was);
        std::string in = c.in.empty() ? SAMPLE : dir.File(c.in);
        const bool render = c.command == "render";
        Result r = RunQ9imgAs(c.before, c.command + " " + Q(in) + (render ? " -o " : " ") + Q(out) + " " + c.arguments);
        if (c.succeeds) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, (render ? "" : out + ": ") + c.reason + "\n");
        }
        c.check(dir, out, was);
        EXPECT_EQ(ListNames(folder), namesBefore) << "a file was left behind or taken away";
    }

    // The printer puts its jobs at their port by the same engine: each row
    // whose outcome does not hang on the size of what is written (a PDF of
    // the sample is small) gives `print IN -o OUT` the same verdict, the same
    // words, and leaves OUT whole or as it was and every other file as it was.
    for (const Case &c : cases) {
        if (c.command != "convert" || c.before.find("ulimit") != std::string::npos ||
            c.arguments.find("--quality") != std::string::npos)
            continue;
        SCOPED_TRACE(std::string("print: ") + c.name);
        if (c.needsNobody && !nobody) continue;
        TempDir dir;
        chmod(dir.path().c_str(), 0755);
        std::string out = c.plant(dir);
        std::string folder = out.substr(0, out.rfind('/'));
        std::vector<std::string> namesBefore = ListNames(folder);
        std::map<std::string, std::vector<uint8_t>> others;
        struct stat was = {};
        lstat(out.c_str(), &was);
        for (const std::string &name : namesBefore) {
            const std::string path = folder + "/" + name;
            if (path != out && S_ISREG(LinkStat(path).st_mode)) others[name] = ReadFileBytes(path);
        }
        std::string in = c.in.empty() ? SAMPLE : dir.File(c.in);
        Result r = RunQ9imgAs(c.before, "print " + Q(in) + " -o " + Q(out));
        if (c.succeeds) {
            EXPECT_EQ(r.status, 0) << r.err;
            if (S_ISREG(was.st_mode)) {
                std::vector<uint8_t> bytes = ReadFileBytes(out);
                EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(5, bytes.size())), "%PDF-");
                EXPECT_EQ(LinkStat(out).st_mode, was.st_mode);
                EXPECT_EQ(LinkStat(out).st_uid, was.st_uid);
                EXPECT_EQ(LinkStat(out).st_gid, was.st_gid);
            }
        } else {
            EXPECT_EQ(r.status, 1);
            const std::string words = c.reason.substr(0, c.reason.rfind(" (error "));
            EXPECT_NE(r.err.find(out + ": " + words), std::string::npos) << r.err;
            c.check(dir, out, was);
        }
        for (const auto &[name, bytes] : others) EXPECT_EQ(ReadFileBytes(folder + "/" + name), bytes) << name;
        EXPECT_EQ(ListNames(folder), namesBefore) << "a file was left behind or taken away";
    }
}

// Every command that writes OUT writes it as convert does: a FIFO that
// nobody reads is refused at once, before anything waits for a reader, and
// sixteen runs writing one new name at once all succeed, the last complete
// file standing and nothing left beside it.
TEST(CommandLineFiles, EveryCommandRefusesAFifoNobodyReadsAndRunsAtOnceAllSucceed) {
    struct Command {
        const char *name;
        std::string before;     // how the command line starts, IN given
        std::string outOption;  // before OUT
        std::string prefix;     // what its messages start with
        const char *extension;
    } commands[] = {
        {"convert", "convert " + Q(SAMPLE), " ", "", "bmp"},
        {"print", "print " + Q(SAMPLE), " -o ", "q9img print: ", "pdf"},
        {"render", "render " + Q(SAMPLE), " -o ", "", "bmp"},
        {"palette", "palette " + Q(SAMPLE), " -o ", "", "bmp"},
    };
    for (const Command &command : commands) {
        SCOPED_TRACE(command.name);
        TempDir dir;
        const std::string fifo = dir.File(std::string("pipe.") + command.extension);
        const std::string out = dir.File(std::string("out.") + command.extension);
        const std::string reference = dir.File(std::string("reference.") + command.extension);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The timeout only keeps a command that waits from hanging the test (status 124).
        Result r = RunQ9imgAs("timeout 60", command.before + command.outOption + Q(fifo));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, command.prefix + fifo + ": a FIFO that nobody reads (error 1)\n");
        EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));

        r = RunQ9img(command.before + command.outOption + Q(reference));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string errors = dir.File("errors");
        std::string run = Q(Q9IMG) + " " + command.before + command.outOption + Q(out) + " >/dev/null 2>>" + Q(errors);
        int failed = q9test::RunCommand("pids=; for i in $(seq 16); do " + run +
                                        " & pids=\"$pids $!\"; done; n=0; for p in $pids; do wait $p || "
                                        "n=$((n+1)); done; exit $n");
        EXPECT_EQ(failed, 0) << "runs failed";
        std::vector<uint8_t> said = ReadFileBytes(errors);
        EXPECT_EQ(std::string(said.begin(), said.end()), "");
        if (std::string(command.extension) == "pdf") {
            EXPECT_TRUE(PdfChecks(out));
            EXPECT_EQ(PdfPageSizes(out).size(), 1u);
        } else {
            EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(reference));
        }
        std::vector<std::string> names = {"errors", "out.", "pipe.", "reference."};
        for (size_t i = 1; i < names.size(); ++i) names[i] += command.extension;
        EXPECT_EQ(ListNames(dir.path()), names) << "a file was left behind";
    }
}

// A page that cannot be appended leaves the DCX file as it was; the next
// append goes on from there.
TEST(CommandLineFiles, AFailedDcxAppendLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string dcx = dir.File("pages.dcx");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(dcx)).out, "page=0\n");
    const std::vector<uint8_t> before = ReadFileBytes(dcx);
    Result r = RunQ9imgAs(FULL_DISK, "convert " + Q(SAMPLE) + " " + Q(dcx) + " " + BIG);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(dcx + ": ", 0), 0u) << r.err;
    EXPECT_EQ(ReadFileBytes(dcx), before);
    EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"pages.dcx"});
    EXPECT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(dcx) + " --rotate").out, "page=1\n");
    std::string back = dir.File("back.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(dcx) + " " + Q(back) + " --page 0").status, 0);
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(back), q9test::ReadRgbFile(SAMPLE)), "");
}

// A FIFO at OUT is written as it stands, once the image is whole.
TEST(CommandLineFiles, AFifoGetsTheImageAndStaysAFifo) {
    TempDir dir;
    const std::string fifo = dir.File("pipe"), got = dir.File("got");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader gives up after a minute, should the command never come.
    int status = q9test::RunCommand("timeout 60 cat " + Q(fifo) + " > " + Q(got) + " & " + Q(Q9IMG) + " convert " +
                                    Q(SAMPLE) + " " + Q(fifo) + " --format tga; s=$?; wait; exit $s");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(got), Converted("", "tga"));
    EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
}

TEST(CommandLineFiles, DashIsStandardInputAndOutput) {
    TempDir dir;
    const std::string tga = dir.File("out.tga");
    Result r = RunQ9imgAs("cat " + Q(SAMPLE) + " |", "convert - - --format tga > " + Q(tga));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(tga), Converted("", "tga"));

    // JPEG comes in too (read as true colour), and a DCX page.
    const std::string jpg = dir.File("in.jpg"), dcx = dir.File("in.dcx"), back = dir.File("back.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(jpg)).status, 0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(dcx)).status, 0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(dcx) + " --rotate").status, 0);
    r = RunQ9img("info - < " + Q(jpg));
    EXPECT_NE(r.out.find("\nformat=jpg\n"), std::string::npos) << r.out << r.err;
    r = RunQ9img("convert - " + Q(back) + " < " + Q(jpg));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Converted("", "bmp").size(), ReadFileBytes(back).size()) << "not read as 24-bit colour";
    r = RunQ9img("convert - " + Q(back) + " --page 1 < " + Q(dcx));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string turned = dir.File("turned.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(turned) + " --rotate").status, 0);
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(back), q9test::ReadRgbFile(turned)), "");

    struct Case {
        std::string before, arguments, message;
    } cases[] = {
        {"", "convert - - --format bmp < /dev/null", "standard input: empty (error 3)\n"},
        {"printf '\\000\\002\\005zzzz' |", "convert - - --format bmp",
         "standard input: no image format recognised in its first bytes (error 3)\n"},
        {"", "convert " + Q(SAMPLE) + " -", "standard output: no name to tell the format by (use --format)\n"},
    };
    for (const Case &c : cases) {
        r = RunQ9imgAs(c.before, c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_EQ(r.err, c.message) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
    EXPECT_EQ(ListNames(dir.path()),
              (std::vector<std::string>{"back.bmp", "in.dcx", "in.jpg", "out.tga", "turned.bmp"}))
        << "no file named -";
}

// The render command's shot is written the same way.
TEST(CommandLineFiles, RenderWritesItsShotAsConvertWritesOut) {
    TempDir dir;
    const std::string real = dir.File("real.bmp"), link = dir.File("link.bmp"), shot = dir.File("shot.bmp");
    WriteFileBytes(real, q9test::PatternBytes(100, 5));
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    Result r = RunQ9img("render " + Q(SAMPLE) + " -o " + Q(link));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, link + ": a symbolic link: it is neither followed nor replaced (error 1)\n");
    EXPECT_EQ(ReadFileBytes(real), q9test::PatternBytes(100, 5));
    r = RunQ9img("render " + Q(SAMPLE) + " -o - > " + Q(shot));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(shot), q9test::ReadRgbFile(SAMPLE)), "");
    EXPECT_EQ(ListNames(dir.path()), (std::vector<std::string>{"link.bmp", "real.bmp", "shot.bmp"}));
}

// A signal while OUT is being made waits until the new file is in place, so
// no half-made file is ever left behind.
TEST(CommandLineFiles, ATerminatingSignalDuringTheWriteLeavesNoFileBehind) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string out = dir.File("out.bmp");
        WriteFileBytes(out, q9test::PatternBytes(1000, 1));
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        std::vector<std::string> words = {Q9IMG, "convert", SAMPLE, out, "--scale", "1500x1500"};
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, Q9IMG.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The moment the command makes its new file, it gets the signal.
        bool sent = false;
        int status = 0;
        char events[4096] __attribute__((aligned(alignof(inotify_event))));
        for (int waited = 0; !sent; ++waited) {
            pollfd ready = {watch, POLLIN, 0};
            if (poll(&ready, 1, 100) == 0) {
                ASSERT_EQ(waitpid(child, &status, WNOHANG), 0)
                    << "the command ended before making its file: " << status;
                ASSERT_LT(waited, 1200) << "no new file in two minutes";
                continue;
            }
            ssize_t n = read(watch, events, sizeof events);
            ASSERT_GT(n, 0);
            for (char *p = events; p < events + n;) {
                auto *event = reinterpret_cast<inotify_event *>(p);
                if (event->len && std::string(event->name).rfind(".out.bmp.", 0) == 0 && !sent) {
                    EXPECT_EQ(kill(child, signal), 0);
                    sent = true;
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(ListNames(dir.path()), std::vector<std::string>{"out.bmp"});
        // Held back until the write was done: the new file is whole.
        EXPECT_EQ(ReadFileBytes(out).size(), 54u + 1500u * 1500u * 3u);
    }
}

}  // namespace
