// An installed tree serves a C program the way the README says: headers,
// both libraries, the command, the pkg-config file and the CMake package.
#include <algorithm>
#include <string>
#include <vector>

#include "q9test.h"

namespace {

using q9test::ShellQuote;

// Installs the build tree into a temporary prefix for each test and uses only that copy to run the
// command or to build the example program. The Installed fixture does the installing and prepares
// the pkg-config call; the tests then go through Shell, which returns the exit status and collects
// the output shown on failure. The example is compiled once by calling cc directly and once
// through a generated CMake project, and each program is run on the sample.
const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";
const std::string EXAMPLE = std::string(Q9_SOURCE_DIR) + "/examples/convert_example.c";

// Programs built against a sanitizer build of the library load the runtime
// through it rather than first; that is all this environment tells ASan.
const std::string RUN_ENVIRONMENT = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";

// The brackets make the redirection cover every command in a chain, so errors from both halves of
// "a && b" reach the output.
int Shell(const std::string &command, std::string *output) {
    return q9test::RunCommand("(" + command + ") 2>&1", output);
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        // A fatal failure in SetUp keeps the test body from running against a half-installed tree.
        ASSERT_EQ(Shell("cmake --install " + ShellQuote(Q9_BINARY_DIR) + " --prefix " + ShellQuote(prefix()), &output),
                  0)
            << output;
        // A variable assignment in front of the command, so it applies to that one pkg-config
        // call, also inside $( ).
        pkgConfig = "PKG_CONFIG_PATH=" + ShellQuote(prefix() + "/lib/pkgconfig") + " pkg-config";
    }
    std::string prefix() const { return dir.File("prefix"); }
    q9test::TempDir dir;
    std::string pkgConfig;
};

TEST_F(Installed, CommandRunsFromTheInstalledTree) {
    std::string output;
    ASSERT_EQ(Shell(RUN_ENVIRONMENT + ShellQuote(prefix() + "/bin/q9img") + " info " + ShellQuote(SAMPLE), &output), 0)
        << output;
    EXPECT_NE(output.find("width=192\n"), std::string::npos) << output;
    for (const char *page : {"q9img.1", "q9img-convert.1", "q9img-print.1"})
        EXPECT_EQ(q9test::ReadFileText(prefix() + "/share/man/man1/" + page).rfind(".TH ", 0), 0u) << page;
}

// The printer module is installed beside the stand-in, which finds it there.
TEST_F(Installed, TheInstalledCommandPrints) {
    std::string output, pdf = dir.File("job.pdf");
    ASSERT_EQ(Shell(RUN_ENVIRONMENT + ShellQuote(prefix() + "/bin/q9img") + " print " + ShellQuote(SAMPLE) + " -o " +
                        ShellQuote(pdf),
                    &output),
              0)
        << output;
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(pdf);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(5, bytes.size())), "%PDF-");
}

// A program that reads and writes a BMP loads the C++ runtime, libm, the
// compression libraries and the project's two libraries: the printer's PDF
// writer (libqpdf and the crypto it pulls in) and the JPEG codec are loaded
// only by programs that print or meet a JPEG file.
TEST_F(Installed, AProgramThatOnlyReadsABmpLoadsNothingHeavy) {
    if (!q9test::HaveTool("pkg-config") || !q9test::HaveTool("cc")) GTEST_SKIP() << "pkg-config or cc missing";
    std::string program = dir.File("convert_example"), output;
    ASSERT_EQ(Shell("cc -std=c99 " + ShellQuote(EXAMPLE) + " $(" + pkgConfig + " --cflags --libs q9img)" +
                        " -Wl,-rpath," + ShellQuote(prefix() + "/lib") + " -o " + ShellQuote(program),
                    &output),
              0)
        << output;
    std::string linked, loaded;
    ASSERT_EQ(Shell("ldd " + ShellQuote(program), &linked), 0) << linked;
    // The loader's own account of every library the run opens, dlopen included.
    ASSERT_EQ(Shell(RUN_ENVIRONMENT + "LD_DEBUG=files " + ShellQuote(program) + " " + ShellQuote(SAMPLE) + " " +
                        ShellQuote(dir.File("turned.bmp")),
                    &loaded),
              0)
        << loaded;
    EXPECT_NE(linked.find("libq9img.so"), std::string::npos) << linked;
    EXPECT_NE(loaded.find("libq9win.so"), std::string::npos) << loaded;
    for (const char *heavy : {"qpdf", "gnutls", "nettle", "jpeg", "merjpg", "cups", "q9print", "xcb"}) {
        EXPECT_EQ(linked.find(heavy), std::string::npos) << heavy << " is linked:\n" << linked;
        EXPECT_EQ(loaded.find(heavy), std::string::npos) << heavy << " is loaded";
    }
}

TEST_F(Installed, CProgramBuildsWithPkgConfig) {
    if (!q9test::HaveTool("pkg-config") || !q9test::HaveTool("cc")) GTEST_SKIP() << "pkg-config or cc missing";
    std::string program = dir.File("convert_example");
    std::string output;
    // The shell expands $( ) into the flags pkg-config prints. The rpath lets the program find the
    // shared library under the prefix at run time, and -Werror turns any C99 warning from the
    // installed headers into a failure.
    ASSERT_EQ(Shell("cc -std=c99 -Wall -Werror " + ShellQuote(EXAMPLE) + " $(" + pkgConfig + " --cflags --libs q9img)" +
                        " -Wl,-rpath," + ShellQuote(prefix() + "/lib") + " -o " + ShellQuote(program),
                    &output),
              0)
        << output;
    std::string out = dir.File("turned.bmp");
    ASSERT_EQ(Shell(RUN_ENVIRONMENT + ShellQuote(program) + " " + ShellQuote(SAMPLE) + " " + ShellQuote(out), &output),
              0)
        << output;
    EXPECT_NE(output.find("wrote " + out + ": 128 x 192"), std::string::npos) << output;
}

TEST_F(Installed, CProgramBuildsWithTheCMakePackage) {
    std::string source = dir.File("consumer");
    std::string build = dir.File("consumer-build");
    // The directory has to exist before CMakeLists.txt is written into it.
    q9test::RunCommand("mkdir -p " + ShellQuote(source));
    std::string lists =
        "cmake_minimum_required(VERSION 3.18)\nproject(consumer C)\nfind_package(q9img 0.1 REQUIRED)\n"
        "add_executable(convert_example " +
        EXAMPLE + ")\ntarget_link_libraries(convert_example q9img::q9img)\n";
    q9test::WriteFileBytes(source + "/CMakeLists.txt", std::vector<uint8_t>(lists.begin(), lists.end()));
    std::string output;
    // The build starts only if configuring succeeded, and the status is that of whichever step
    // failed.
    ASSERT_EQ(Shell("cmake -S " + ShellQuote(source) + " -B " + ShellQuote(build) +
                        " -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix()) + " && cmake --build " + ShellQuote(build),
                    &output),
              0)
        << output;
    std::string out = dir.File("turned.bmp");
    // No rpath is passed in this test, because CMake records the directory of a linked library in
    // programs in the build tree.
    ASSERT_EQ(Shell(RUN_ENVIRONMENT + ShellQuote(build + "/convert_example") + " " + ShellQuote(SAMPLE) + " " +
                        ShellQuote(out),
                    &output),
              0)
        << output;
    EXPECT_NE(output.find("wrote " + out), std::string::npos) << output;
}

}  // namespace
