// The q9img command: what it prints, what it writes, how it fails.
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>

#include "q9test.h"
#include "run_q9img.h"

namespace {

using q9clitest::Q;
using q9clitest::Result;
using q9clitest::RunQ9img;
using q9clitest::SAMPLE;

// Help that was asked for goes to standard output with status 0; the same kind of text shown
// because of a mistake goes to standard error with status 1. The rows pair the two, so "--help"
// and the empty command line expect the same usage line on different streams.
TEST(CommandLine, HelpAndUsage) {
    struct Case {
        std::string arguments;
        int status;
        // Picks the one stream that is searched for the fragment.
        bool onStdout;
        std::string fragment;
    } cases[] = {
        {"--help", 0, true, "usage: q9img COMMAND"},
        {"info --help", 0, true, "usage: q9img info [--decode] FILE..."},
        {"convert --help", 0, true, "--rotate [N]"},
        {"", 1, false, "usage: q9img COMMAND"},
        {"frobnicate", 1, false, "unknown command frobnicate"},
        {"--frobnicate", 1, false, "q9img: unknown option --frobnicate"},
        {"info --frobnicate x.bmp", 1, false, "q9img info: unknown option --frobnicate"},
        {"convert " + Q(SAMPLE) + " out.bmp --frobnicate", 1, false, "q9img convert: unknown option --frobnicate"},
        {"convert " + Q(SAMPLE) + " out.bmp --rotate 1x", 1, false, "--rotate 1x: expects a whole number"},
        {"info", 1, false, "no file given"},
        {"convert " + Q(SAMPLE), 1, false, "expects an input and an output file"},
    };
    for (const Case &c : cases) {
        Result r = RunQ9img(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        // Only the expected stream is searched, so the right text on the wrong stream still fails.
        // The failure message prints both streams, which shows where the text went.
        const std::string &stream = c.onStdout ? r.out : r.err;
        EXPECT_NE(stream.find(c.fragment), std::string::npos) << c.arguments << " printed:\n" << r.out << r.err;
    }
}

// The options as people type them: sizes with a kept proportion or a
// percentage, depths a format cannot hold, a turn that is not whole.
TEST(CommandLine, OptionsPeopleType) {
    q9test::TempDir dir;
    std::string out = dir.File("out.bmp");
    // The sample is 192 x 128, and a side given as 0 follows from the other one: "96 x 0" gives 96
    // * 128 / 192 = 64 rows, "0x32" gives 32 * 192 / 128 = 48 columns. A percentage applies to
    // both sides, so 150% gives 288 x 192.
    struct Size {
        const char *scale;
        uint32_t width, height;
    } sizes[] = {{"96x64", 96, 64}, {"96 x 0", 96, 64}, {"0x32", 48, 32}, {"50%", 96, 64}, {"150%", 288, 192}};
    for (const Size &c : sizes) {
        // The scale has to arrive as one argument, since "96 x 0" contains spaces.
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " --scale " + Q(c.scale));
        // The rows share one output file, and three of them expect 96 x 64. Stopping here keeps a
        // failed conversion from passing on the file an earlier row wrote.
        ASSERT_EQ(r.status, 0) << c.scale << ": " << r.err;
        Result info = RunQ9img("info " + Q(out));
        // The two lines are sought as one piece, ending in a line break, so a width of 960 would
        // not pass for 96.
        EXPECT_NE(info.out.find("width=" + std::to_string(c.width) + "\nheight=" + std::to_string(c.height) + "\n"),
                  std::string::npos)
            << c.scale << ":\n"
            << info.out;
    }
    // Option text the command must turn down, with the part of the message that repeats what was
    // typed. "0x0" leaves no side to work the other out from, and "50" is neither a pair nor a
    // percentage.
    struct Refused {
        std::string arguments, message;
    } refused[] = {
        {"--scale 0x0", "--scale 0x0: expects W x H"},
        {"--scale 50", "--scale 50: expects W x H"},
        {"--rotate 1.5", "--rotate 1.5: expects a whole number of quarter turns"},
        {"--depth bw-g4",
         "a bmp file cannot hold depth bw-g4; it holds gray4, gray8, cmap256, cmap16, rgb16, rgb24, "
         "bw, asis (error 3)"},
    };
    for (const Refused &c : refused) {
        // These arguments go in without quotes because each holds an option and its value, which
        // must reach the command as two words.
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " " + c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
    // The counterpart of the refused bw-g4: a bilevel depth is accepted when the output is a TIFF
    // file and the image has been made bilevel first.
    Result g3 = RunQ9img("convert " + Q(SAMPLE) + " " + Q(dir.File("page.tif")) + " --to bw --depth bw-g3");
    EXPECT_EQ(g3.status, 0) << g3.err;

    // A missing input reads the same whatever its extension and command.
    for (const char *name : {"gone.jpg", "gone.dcx", "gone.bmp", "gone.tif"}) {
        std::string missing = dir.File(name);
        for (const std::string &command : {"info " + Q(missing), "convert " + Q(missing) + " " + Q(out)}) {
            Result r = RunQ9img(command);
            EXPECT_EQ(r.status, 1);
            // The whole of standard error is compared, so an extra line or a prefix with the
            // command's name would fail here too.
            EXPECT_EQ(r.err, missing + ": cannot open: no such file or directory (error 1)\n") << command;
        }
    }
    // Asking for a page of a missing DCX file must give the same message as opening it without
    // one.
    Result page = RunQ9img("convert " + Q(dir.File("gone.dcx")) + " " + Q(out) + " --page 1");
    EXPECT_EQ(page.err, dir.File("gone.dcx") + ": cannot open: no such file or directory (error 1)\n");

    // A swatch or a shot on standard output is a BMP file.
    for (const std::string &command : {"palette " + Q(SAMPLE) + " -o -", "render " + Q(SAMPLE) + " -o -"}) {
        Result r = RunQ9img(command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        // "BM" is the signature that opens a BMP file. On empty output substr(0, 2) gives an empty
        // string, so the check fails instead of throwing.
        EXPECT_EQ(r.out.substr(0, 2), "BM") << command;
    }
    // These fragments include punctuation, a line break and the indentation after it, so wrapping
    // the help text differently breaks the test even when the words stay the same.
    Result render = RunQ9img("render --help");
    for (const char *fragment : {"the default palette;\n                     default 1", "every pixel;\n", "default 3",
                                 "nearest colour; default 5"})
        EXPECT_NE(render.out.find(fragment), std::string::npos) << fragment;
}

// One version for the command, the pkg-config file and the CMake package.
TEST(CommandLine, VersionIsTheProjectsVersion) {
    std::string pc = q9test::ReadFileText(std::string(Q9_BINARY_DIR) + "/q9img.pc");
    // The leading line break ties the key to the start of a line, so "Version: " inside another
    // field does not match.
    size_t at = pc.find("\nVersion: ");
    // The position is used for arithmetic next, so a missing field has to end the test here.
    ASSERT_NE(at, std::string::npos) << pc;
    // "\nVersion: " is 10 characters long, so the value starts at at + 10. The search for its end
    // starts at at + 1 to step over the line break that was matched first. With at = 50 and the
    // next line break at 65, the value is 65 - 50 - 10 = 5 characters long.
    std::string version = pc.substr(at + 10, pc.find('\n', at + 1) - at - 10);
    Result r = RunQ9img("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "q9img " + version + "\n");
    std::string cmake = q9test::ReadFileText(std::string(Q9_BINARY_DIR) + "/q9imgConfigVersion.cmake");
    EXPECT_NE(cmake.find("set(PACKAGE_VERSION \"" + version + "\")"), std::string::npos);
}

// The sample maker answers --help instead of drawing into a file of that name.
TEST(CommandLine, TheSampleMakerAnswersHelp) {
    q9test::TempDir dir;
    std::string output, maker = Q(std::string(Q9_BINARY_DIR) + "/bin/q9img_make_sample");
    // Runs inside an empty temporary directory, so a file named after the option would land where
    // the last check looks for it.
    EXPECT_EQ(q9test::RunCommand("cd " + Q(dir.path()) + " && " + maker + " --help", &output), 0);
    // rfind with position 0 can only match at the very start, which makes this a "begins with"
    // test.
    EXPECT_EQ(output.rfind("usage: q9img_make_sample OUT.bmp", 0), 0u) << output;
    EXPECT_NE(q9test::RunCommand("cd " + Q(dir.path()) + " && " + maker + " --frobnicate 2>/dev/null"), 0);
    // Succeeds only if neither option was taken for an output name. It follows both runs, since
    // either could have made a file.
    EXPECT_EQ(q9test::RunCommand("cd " + Q(dir.path()) + " && test ! -e --help && test ! -e --frobnicate"), 0);
}

// Every command the main help lists has a manual page, made from its --help
// text as the command prints it now.
TEST(CommandLine, EveryCommandHasAManualPageHoldingItsHelp) {
    Result help = RunQ9img("--help");
    std::vector<std::string> commands;
    size_t listing = help.out.find("Commands:\n");
    ASSERT_NE(listing, std::string::npos);
    // Walks the lines after "Commands:" for as long as they begin with two spaces; the first line
    // that does not ends the list. At the very end of the text, compare sees an empty piece, which
    // differs from two spaces, so the loop stops there as well.
    for (size_t at = help.out.find('\n', listing) + 1; help.out.compare(at, 2, "  ") == 0;
         at = help.out.find('\n', at) + 1)
        commands.push_back(help.out.substr(at + 2, help.out.find(' ', at + 2) - at - 2));
    // If the layout of the help changed and the walk above found nothing, the loop below would
    // check just one page and pass. This floor makes that a failure.
    ASSERT_GE(commands.size(), 5u);
    commands.push_back("");  // the command itself
    for (const std::string &command : commands) {
        // The page for info is q9img-info.1, while the empty entry stands for the main page,
        // q9img.1, and runs plain --help.
        std::string name = command.empty() ? "q9img" : "q9img-" + command;
        std::string page = q9test::ReadFileText(std::string(Q9_BINARY_DIR) + "/man/" + name + ".1");
        // A manual page source opens with the .TH title macro.
        EXPECT_EQ(page.rfind(".TH ", 0), 0u) << name;
        Result own = RunQ9img(command + " --help");
        // The first line of the help stands for the whole text: a page made from an older usage
        // line will not contain it.
        std::string firstLine = own.out.substr(0, own.out.find('\n'));
        // With an empty first line the next search would look for two line breaks in a row, which
        // proves nothing about the page.
        EXPECT_NE(firstLine, "");
        EXPECT_NE(page.find("\n" + firstLine + "\n"), std::string::npos) << name << " lacks: " << firstLine;
        // Showing the page is an extra check, made only where man is installed; the check of the
        // source above does not depend on it.
        if (q9test::HaveTool("man")) {
            std::string shown;
            // The fixed width keeps the result from depending on the terminal, where a narrow one
            // could wrap the usage line. With -l, man reads the given file and does not look the
            // name up among the installed pages.
            EXPECT_EQ(q9test::RunCommand("MANWIDTH=100 man -l " +
                                             Q(std::string(Q9_BINARY_DIR) + "/man/" + name + ".1") + " 2>/dev/null",
                                         &shown),
                      0);
            // Searched without line breaks around it, unlike in the source, because man indents
            // the text it shows.
            EXPECT_NE(shown.find(firstLine), std::string::npos) << shown;
        }
    }
}

// Compares complete outputs, so the set of keys, their order and their spelling are all fixed
// here: adding a key to info means changing this test. Giving the same file twice shows that the
// blank line stands between the files and not after the last one.
TEST(CommandLine, InfoPrintsOneKeyPerLineAndABlankLineBetweenFiles) {
    Result r = RunQ9img("info " + Q(SAMPLE) + " " + Q(SAMPLE));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string one = "file=" + SAMPLE +
                      "\nformat=bmp\npages=1\npage=0\nwidth=192\nheight=128\ndepth=rgb24\ncompression=none\n"
                      "bits=24\nkind=rgb\ncolors=0\nxres=2835\nyres=2835\nresunit=ppm\ntransparent=none\n";
    EXPECT_EQ(r.out, one + "\n" + one);
    EXPECT_EQ(r.err, "");
    // What the library holds once the image is read.
    r = RunQ9img("info --decode " + Q(SAMPLE) + " " + Q(SAMPLE));
    ASSERT_EQ(r.status, 0) << r.err;
    one = "file=" + SAMPLE +
          "\nformat=bmp\ndepth=rgb24\nwidth=192\nheight=128\nkind=rgb\nbits=24\ncolors=0\n"
          "xres=2835\nyres=2835\ntransparent=none\n";
    EXPECT_EQ(r.out, one + "\n" + one);
}

// The missing file is named first, so finding the sample's width proves that info went on after
// the failure. The status stays 1 although the last file was read well.
TEST(CommandLine, InfoReportsEachFailureAndGoesOn) {
    q9test::TempDir dir;
    Result r = RunQ9img("info " + Q(dir.File("missing.bmp")) + " " + Q(SAMPLE));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.File("missing.bmp") + ": cannot open: no such file or directory (error 1)\n");
    EXPECT_NE(r.out.find("width=192\n"), std::string::npos);
}

TEST(CommandLine, ConvertRoundTripKeepsPixelsAndReplacesTheOutput) {
    q9test::TempDir dir;
    std::string out = dir.File("copy.bmp");
    // A longer file already there must not leave its tail behind.
    q9test::WriteFileBytes(out, std::vector<uint8_t>(200000, 0x55));
    Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Equal pixels alone would not show a leftover tail, since a reader can stop after the last
    // row; the size does.
    EXPECT_EQ(q9test::ReadFileBytes(out).size(), q9test::ReadFileBytes(SAMPLE).size());
    q9test::RgbPixels expected = q9test::ReadRgbFile(SAMPLE), got = q9test::ReadRgbFile(out);
    EXPECT_EQ(q9test::FirstDifference(expected, got), "");
    EXPECT_EQ(q9test::ListFiles(dir.path()).size(), 1u) << "a partial file was left behind";
}

// The operations run in the order given: crop-then-turn and turn-then-crop
// give different images, each equal to the library calls made in that order.
TEST(CommandLine, ConvertAppliesOperationsInOrder) {
    q9test::TempDir dir;
    q9test::ImageHolder sample(q9_ReadImageFile(SAMPLE.c_str()));
    ASSERT_TRUE(sample);
    // The same four numbers, in the same order, as the --crop options below.
    RECT rect = {10, 20, 60, 40};

    q9test::ImageHolder cropped(q9_Crop(sample.get(), &rect));
    q9test::ImageHolder cropTurn(q9_Rotate(cropped.get(), nullptr));
    // Starts again from the sample: the calls above returned new images and left it as it was.
    q9test::ImageHolder turned(q9_Rotate(sample.get(), nullptr));
    q9test::ImageHolder turnCrop(q9_Crop(turned.get(), &rect));
    ASSERT_TRUE(cropTurn && turnCrop);
    // Flips turnCrop itself, which is why the second row below ends in --flip-lr.
    ASSERT_EQ(q9_FlipLeftRight(turnCrop.get(), nullptr), 1);

    struct Case {
        std::string operations;
        // Borrowed from the holders above, which outlive the loop and free the images.
        ImageHandle expected;
    } cases[] = {
        {"--crop 10,20,60,40 --rotate", cropTurn.get()},
        {"--rotate 1 --crop 10,20,60,40 --flip-lr", turnCrop.get()},
    };
    for (const Case &c : cases) {
        std::string out = dir.File("edited.bmp");
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " " + c.operations);
        ASSERT_EQ(r.status, 0) << c.operations << ": " << r.err;
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(c.expected), q9test::ReadRgbFile(out)), "") << c.operations;
    }

    std::string out = dir.File("resolution.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " --xres 100 --yres 200").status, 0);
    q9test::ImageHolder written(q9_ReadImageFile(out.c_str()));
    ASSERT_TRUE(written);
    // Called with -1 for its return value: the resolution that was read from the file.
    EXPECT_EQ(q9_SetImageXResolution(written.get(), -1), 100);
    EXPECT_EQ(q9_SetImageYResolution(written.get(), -1), 200);
}

// Each operation reaches its own library call with its own argument.
TEST(CommandLine, EachOperationMatchesItsLibraryCall) {
    q9test::TempDir dir;
    using Edit = std::function<ImageHandle(ImageHandle)>;  // takes a copy of the sample, returns the result
    // Wraps a call that changes the image it is given: the handle that came in goes out again. The
    // wrapped function is captured by value, because the returned Edit outlives this call.
    auto inPlace = [](std::function<void(ImageHandle)> change) {
        return Edit([change](ImageHandle image) {
            change(image);
            return image;
        });
    };
    // Wraps a call that returns a new image and leaves its input alone. The input is destroyed
    // here, so either kind of Edit leaves the caller with one handle to free. A null result is
    // passed on and stops the test at the check in the loop.
    auto replaced = [](std::function<ImageHandle(ImageHandle)> make) {
        return Edit([make](ImageHandle image) {
            ImageHandle result = make(image);
            q9_DestroyImage(image);
            return result;
        });
    };
    // The rows show the defaults as well as the arguments: --to 16, bw and 256 use dither mode 3
    // unless --dither none sets it to 0. A hue goes round the circle, so 460 means 460 - 360 =
    // 100.
    struct Case {
        std::string operations;
        Edit edit;
    } cases[] = {
        {"--flip-tb", inPlace([](ImageHandle i) { q9_FlipTopBottom(i, nullptr); })},
        {"--rotate 3", replaced([](ImageHandle i) {
             // Three quarter turns take three calls. The two images in between are freed here,
             // while the wrapper frees the one that came in.
             ImageHandle a = q9_Rotate(i, nullptr), b = q9_Rotate(a, nullptr), c = q9_Rotate(b, nullptr);
             q9_DestroyImage(a);
             q9_DestroyImage(b);
             return c;
         })},
        {"--scale 50x70", replaced([](ImageHandle i) { return q9_ScaleImage(i, nullptr, 50, 70); })},
        {"--scale-fast 50x70", replaced([](ImageHandle i) { return q9_ScaleImageFast(i, nullptr, 50, 70); })},
        {"--to gray", replaced([](ImageHandle i) { return q9_ConvertToGray(i); })},
        {"--to 16", replaced([](ImageHandle i) { return q9_ConvertTo16Color(i, 3); })},
        {"--to bw", replaced([](ImageHandle i) { return q9_ConvertToBW(i, 3); })},
        {"--to 256", replaced([](ImageHandle i) { return q9_RGBToCMap256(i, 3); })},
        {"--dither none --to 256", replaced([](ImageHandle i) { return q9_RGBToCMap256(i, 0); })},
        {"--negative", inPlace([](ImageHandle i) { q9_Negative(i); })},
        {"--hue 100", inPlace([](ImageHandle i) { q9_SetHue(i, 100); })},
        {"--hue 460", inPlace([](ImageHandle i) { q9_SetHue(i, 100); })},
        {"--saturation -90", inPlace([](ImageHandle i) { q9_SetSaturation(i, -90); })},
        {"--brightness 30", inPlace([](ImageHandle i) { q9_SetBrightness(i, 30); })},
        {"--contrast -40", inPlace([](ImageHandle i) { q9_SetContrast(i, -40); })},
    };
    q9test::ImageHolder sample(q9_ReadImageFile(SAMPLE.c_str()));
    ASSERT_TRUE(sample);
    // The colour quantizer keeps its node pool and error rows for the next
    // call: let it build them once, and count them as the library's.
    uint32_t start = q9win_LiveBlockCount();
    // The holder has no name and is destroyed at the end of this statement, so the result's blocks
    // are gone before the count on the next line.
    q9test::ImageHolder(q9_RGBToCMap256(sample.get(), 3));
    q9test::ExpectKept(int(q9win_LiveBlockCount() - start));
    for (const Case &c : cases) {
        // A fresh copy for each row, so that the in-place edits do not pile up on the sample.
        q9test::ImageHolder expected(c.edit(q9_CopyImage(sample.get())));
        ASSERT_TRUE(expected) << c.operations;
        std::string out = dir.File("edited.bmp");
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " " + c.operations);
        ASSERT_EQ(r.status, 0) << c.operations << ": " << r.err;
        EXPECT_EQ(q9test::FirstDifference(q9test::ToRgb(expected.get()), q9test::ReadRgbFile(out)), "") << c.operations;
    }
}

// Looks one value up in what info prints. The search begins with a line break so that a key
// matches only at the start of a line; the first line, file=, therefore cannot be looked up. If
// the key is not there, the result is standard error in brackets, so a failed comparison shows the
// reason.
std::string InfoValue(const std::string &path, const std::string &key) {
    Result r = RunQ9img("info " + Q(path));
    size_t at = r.out.find("\n" + key + "=");
    if (at == std::string::npos) return "(" + r.err + ")";
    // Skips the line break, the key and the equals sign: for "\nbits=24" that is 4 + 2 = 6
    // characters.
    at += key.size() + 2;
    return r.out.substr(at, r.out.find('\n', at) - at);
}

// Any whole number of quarter turns, however written; --rotate alone is one.
TEST(CommandLine, RotateTakesAnyWholeNumberOfQuarterTurns) {
    q9test::TempDir dir;
    q9test::ImageHolder sample(q9_ReadImageFile(SAMPLE.c_str()));
    ASSERT_TRUE(sample);
    // turned[n] holds the pixels after n quarter turns, from 0 to 3; the loop below adds the last
    // three.
    std::vector<q9test::RgbPixels> turned = {q9test::ToRgb(sample.get())};
    q9test::ImageHolder current(q9_CopyImage(sample.get()));
    for (int i = 1; i < 4; ++i) {
        // The new image is made from the old one before Reset takes it, so the old handle is still
        // good during the call.
        current.Reset(q9_Rotate(current.get(), nullptr));
        ASSERT_TRUE(current);
        turned.push_back(q9test::ToRgb(current.get()));
    }
    // The count is taken modulo 4 and never comes out negative: 5 gives 1, -1 gives 3, -6 gives 2.
    // The 21-digit number does not fit in 64 bits; its last two digits, 01, leave 1. In the last
    // row --rotate must not take the next option for its number, and the two flips cancel out.
    struct Case {
        std::string words;
        int turns;
        // clang-format off
    } cases[] = {
        {"--rotate", 1},          {"--rotate 4", 0},  {"--rotate 5", 1}, {"--rotate -1", 3},
        {"--rotate +2", 2},       {"--rotate -6", 2}, {"--rotate 123456789012345678901", 1},
        {"--rotate --flip-lr --flip-lr", 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::string out = dir.File("turned.bmp");
        Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(out) + " " + c.words);
        ASSERT_EQ(r.status, 0) << c.words << ": " << r.err;
        EXPECT_EQ(q9test::FirstDifference(turned[c.turns], q9test::ReadRgbFile(out)), "") << c.words;
    }
}

// A bilevel image turns in blocks of 8 x 8: one smaller than a block says so.
TEST(CommandLine, ABilevelImageTooSmallToTurnSaysSo) {
    q9test::TempDir dir;
    std::string narrow = dir.File("narrow.bmp"), wide = dir.File("wide.bmp"), out = dir.File("out.bmp");
    q9test::ImageHolder tall(q9test::MakeImage(IMAGE_BW, 5, 40, q9test::TextPixel));
    q9test::ImageHolder fine(q9test::MakeImage(IMAGE_BW, 13, 10, q9test::TextPixel));
    // The format goes in the bits above the low eight, the depth in the low eight; 0 means the
    // file was written.
    ASSERT_EQ(q9_WriteImageFile(tall.get(), narrow.c_str(), (FORMAT_BMP << 8) | DEPTH_BW), 0u);
    ASSERT_EQ(q9_WriteImageFile(fine.get(), wide.c_str(), (FORMAT_BMP << 8) | DEPTH_BW), 0u);
    Result r = RunQ9img("convert " + Q(narrow) + " " + Q(out) + " --rotate");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, narrow +
                         ": --rotate failed: a bilevel image turns in blocks of 8 x 8 pixels, and this one is "
                         "5 x 40: too small to turn (convert it with --to gray first)\n");
    // The 13 x 10 image holds one whole block, so it does turn, and what lies outside that block
    // is dropped: the width comes out as 8, not 10.
    r = RunQ9img("convert " + Q(wide) + " " + Q(out) + " --rotate 3");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(InfoValue(out, "width"), "8");
}

TEST(CommandLine, ConvertReadsAnEmbeddedImageByDetection) {
    q9test::TempDir dir;
    // Filler that puts the image at byte 1000 of the archive.
    std::vector<uint8_t> bytes(1000, 0xA5);
    std::vector<uint8_t> sample = q9test::ReadFileBytes(SAMPLE);
    bytes.insert(bytes.end(), sample.begin(), sample.end());
    std::string archive = dir.File("archive.bin");
    q9test::WriteFileBytes(archive, bytes);
    std::string out = dir.File("out.bmp");

    Result r = RunQ9img("convert " + Q(archive) + " " + Q(out) + " --detect --offset 1000");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(SAMPLE), q9test::ReadRgbFile(out)), "");

    // Without the offset, detection sees only filler. It looks at the first bytes and does not
    // search further into the file.
    r = RunQ9img("convert " + Q(archive) + " " + Q(out) + " --detect");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, archive + ": no image format recognised in its first bytes (error 3)\n");
}

// An existing DCX file gains a page where an existing BMP file would be replaced, so running the
// same command twice on one DCX output gives two pages.
TEST(CommandLine, DcxOutputAppendsPagesAndPrintsTheirIndex) {
    q9test::TempDir dir;
    std::string dcx = dir.File("pages.dcx");
    std::string small = dir.File("small.bmp");
    // The second page differs in size from the first, so reading the wrong page back cannot pass.
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(small) + " --crop 0,0,40,30").status, 0);
    Result first = RunQ9img("convert " + Q(SAMPLE) + " " + Q(dcx));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "page=0\n");
    Result second = RunQ9img("convert " + Q(small) + " " + Q(dcx));
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "page=1\n");

    std::string back = dir.File("back.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(dcx) + " " + Q(back) + " --page 1").status, 0);
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(small), q9test::ReadRgbFile(back)), "");
}

TEST(CommandLine, JpegOptionsReachTheCodec) {
    q9test::TempDir dir;
    std::string rough = dir.File("rough.jpg"), fine = dir.File("fine.jpg");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(rough) + " --quality 10").status, 0);
    Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(fine) + " --quality 95");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(q9test::ReadFileBytes(rough).size(), q9test::ReadFileBytes(fine).size());

    // Read back through a BMP file: 24 bits for RGB (the command's default),
    // 8 for the other two, and only the grey reading has nothing but grey pixels.
    struct Case {
        // The reading is also the name of the output file, which keeps the rows apart; the empty
        // one leaves the option out.
        std::string read, bits;
        bool grey;
    } cases[] = {{"", "24", false}, {"rgb", "24", false}, {"palette", "8", false}, {"gray", "8", true}};
    for (const Case &c : cases) {
        std::string out = dir.File(c.read + ".bmp");
        r = RunQ9img("convert " + Q(fine) + " " + Q(out) + (c.read.empty() ? "" : " --jpeg-read " + c.read));
        ASSERT_EQ(r.status, 0) << c.read << ": " << r.err;
        EXPECT_EQ(InfoValue(out, "bits"), c.bits) << "--jpeg-read " << c.read;
        q9test::RgbPixels pixels = q9test::ReadRgbFile(out);
        // Starts out false when no pixels were read, so an empty image cannot pass as grey.
        bool allGrey = !pixels.rgb.empty();
        // Written as i + 2 < size() because size() - 2 would wrap round to a huge number for an
        // empty image.
        for (size_t i = 0; i + 2 < pixels.rgb.size(); i += 3)
            allGrey = allGrey && pixels.rgb[i] == pixels.rgb[i + 1] && pixels.rgb[i + 1] == pixels.rgb[i + 2];
        // Checked both ways: the colour readings must have at least one pixel that is not grey.
        EXPECT_EQ(allGrey, c.grey) << "--jpeg-read " << c.read;
    }
}

TEST(CommandLine, FailuresNameTheFileAndTheError) {
    q9test::TempDir dir;
    std::string notBmp = dir.File("photo.bmp");
    q9test::WriteFileBytes(notBmp, std::vector<uint8_t>(64, 'x'));
    std::string existing = dir.File("keep.bmp");
    // Three bytes that are no image, so any write to this file would show. The rows that use it as
    // their output fail at different stages: opening, reading, parsing the options and editing.
    q9test::WriteFileBytes(existing, {1, 2, 3});
    std::string missing = dir.File("missing.bmp");
    // Trouble with a file begins with the file's path, while an option value that cannot be
    // understood begins with "q9img convert:". The messages are compared whole, including the
    // final line break.
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"convert " + Q(missing) + " " + Q(existing), missing + ": cannot open: no such file or directory (error 1)\n"},
        {"convert " + Q(notBmp) + " " + Q(existing),
         notBmp + ": not a BMP file: it does not start with 'BM' (error 3)\n"},
        {"info " + Q(dir.File("scan.xyz")),
         dir.File("scan.xyz") +
             ": unknown extension '.xyz' (use convert --detect to find the format from the file's contents)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(dir.File("out.xyz")),
         dir.File("out.xyz") + ": unknown extension '.xyz' (use --format)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(dir.File("out.gd1")),
         dir.File("out.gd1") + ": gd1 files can be read but not written (error 3)\n"},
        // A page of a DCX file is an embedded write, which takes no "as is".
        {"convert " + Q(SAMPLE) + " " + Q(dir.File("pages.dcx")) + " --depth asis",
         dir.File("pages.dcx") + ": depth code 41 (as is) cannot be written as a page or at an offset (error 3)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(dir.File("no/such/out.bmp")),
         dir.File("no/such/out.bmp") + ": cannot create: no such file or directory (error 1)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(existing) + " --depth deep",
         "q9img convert: unknown depth deep (see q9img convert --help)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(existing) + " --to 17",
         "q9img convert: --to 17: expects 16, bw, gray, rgb or 256 (see q9img convert --help)\n"},
        {"convert " + Q(SAMPLE) + " " + Q(existing) + " --crop 500,500,600,600",
         SAMPLE + ": --crop failed: the rectangle lies outside the image, or out of memory\n"},
    };
    for (const Case &c : cases) {
        Result r = RunQ9img(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_EQ(r.err, c.message) << c.arguments;
        EXPECT_EQ(r.out, "") << c.arguments;
    }
    // No failed write touched the existing output or left a partial file.
    EXPECT_EQ(q9test::ReadFileBytes(existing), (std::vector<uint8_t>{1, 2, 3}));
    // The two are photo.bmp and keep.bmp, both made above; none of the refused outputs, such as
    // out.gd1 or pages.dcx, may exist.
    EXPECT_EQ(q9test::ListFiles(dir.path()).size(), 2u);
}

// One refusal of each kind, as the command prints it: the file, the reason,
// the public code.
TEST(CommandLine, RefusalsSayWhyForEachKindOfFailure) {
    q9test::TempDir dir;
    std::string out = dir.File("out.bmp");
    std::string pcx = dir.File("planes.pcx"), rle = dir.File("runs.bmp"), broken = dir.File("broken.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(pcx) + " --depth cmap256").status, 0);
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(pcx);
    // In a PCX header byte 3 is the bits per pixel and byte 65 the number of planes.
    bytes[3] = 2, bytes[65] = 4;  // 2 bits in 4 planes
    q9test::WriteFileBytes(pcx, bytes);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(rle) + " --depth cmap256").status, 0);
    bytes = q9test::ReadFileBytes(rle);
    // Byte 30 is the lowest byte of the compression field in a BMP header, where 1 means 8-bit
    // run-length coding.
    bytes[30] = 1;  // run-length coded, and the first run is 255 pixels of a 192-pixel row
    // The header gives the start of the pixel data at byte 10, lowest byte first. Two of its four
    // bytes are enough for a start below 65536: 0x36 and 0x04, for example, give 54 + 1024 = 1078.
    const uint32_t pixels = bytes[10] | bytes[11] << 8;
    // A run is a count followed by a colour index: 255 pixels of colour 0.
    bytes[pixels] = 255, bytes[pixels + 1] = 0;
    q9test::WriteFileBytes(rle, bytes);
    // Reading the process's own memory at address 0 fails with an I/O error.
    ASSERT_EQ(symlink("/proc/self/mem", broken.c_str()), 0);

    // The order matters, since the checks after the loop use cases[2], the pixel limit. Its 24575
    // is one less than the sample's 192 * 128 = 24576.
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {"info " + Q(pcx), pcx + ": PCX with 2 bits per pixel in 4 planes is not supported (error 3)\n"},
        {"convert " + Q(rle) + " " + Q(out), rle + ": damaged: run-length data runs past the row (error 3)\n"},
        {"--max-pixels 24575 info --decode " + Q(SAMPLE),
         SAMPLE + ": over the limits: 192 x 128 pixels is more than the 24575 one image may have; "
                  "Q9_MAX_PIXELS or --max-pixels raise the limit (error 3)\n"},
        {"info " + Q(broken), broken + ": cannot read: input/output error (error 65535)\n"},
    };
    for (const Case &c : cases) {
        Result r = RunQ9img(c.arguments);
        EXPECT_EQ(r.status, 1) << c.arguments;
        EXPECT_EQ(r.err, c.message) << c.arguments;
    }
    // The option may follow the command; the environment sets the same limit; at the limit the file reads.
    EXPECT_EQ(RunQ9img("info --decode " + Q(SAMPLE) + " --max-pixels 24575").err, cases[2].message);
    EXPECT_EQ(RunQ9img("info --decode " + Q(SAMPLE) + " --max-pixels 24576").status, 0);
    EXPECT_EQ(RunQ9img("info " + Q(SAMPLE) + " --max-pixels 0").err,
              "q9img: --max-pixels expects a positive whole number, not '0'\n");
    q9test::TempDir scratch;
    std::string errors = scratch.File("stderr");
    // Started through the shell by its full path, because the variable has to stand in front of
    // the program's name. Standard error goes to a file in a second directory, so its text can be
    // compared on its own.
    EXPECT_EQ(q9test::RunCommand("Q9_MAX_PIXELS=24575 " + Q(std::string(Q9_BINARY_DIR) + "/bin/q9img") +
                                 " info --decode " + Q(SAMPLE) + " >/dev/null 2>" + Q(errors)),
              1);
    std::vector<uint8_t> printed = q9test::ReadFileBytes(errors);
    EXPECT_EQ(std::string(printed.begin(), printed.end()), cases[2].message);
}

}  // namespace
