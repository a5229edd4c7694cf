// q9img convert IN... -d OUTDIR: many files in parallel workers, each
// converted exactly as the single-file command converts it.
#include <dirent.h>

#include <map>
#include <set>

#include "run_q9img.h"

using namespace q9clitest;

namespace {

std::set<std::string> Listing(const std::string &folder) {
    std::set<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

struct Source {
    uint32_t kind, width, height, fileType;
    const char *extension;
};

// clang-format off
const Source SOURCES[] = {
    {IMAGE_RGB,      17, 9,  Q9_FILE_TYPE(FORMAT_BMP, DEPTH_RGB24),   "bmp"},
    {IMAGE_CMAP256,  23, 7,  Q9_FILE_TYPE(FORMAT_GIF, DEPTH_ASIS),    "gif"},
    {IMAGE_GRAY,     8,  31, Q9_FILE_TYPE(FORMAT_PCX, DEPTH_ASIS),    "pcx"},
    {IMAGE_RGB,      5,  5,  Q9_FILE_TYPE(FORMAT_TGA, DEPTH_RGB24),   "tga"},
    {IMAGE_BW,       40, 12, Q9_FILE_TYPE(FORMAT_TIF, DEPTH_BW_G4),   "tif"},
    {IMAGE_16COLOR,  13, 13, Q9_FILE_TYPE(FORMAT_BMP, DEPTH_CMAP16),  "bmp"},
    {IMAGE_GRAY,     33, 3,  Q9_FILE_TYPE(FORMAT_TIF, DEPTH_GRAY8_PACKED), "tif"},
    {IMAGE_RGB,      64, 48, Q9_FILE_TYPE(FORMAT_TIF, DEPTH_RGB24),   "tif"},
};
// clang-format on

// 200 small files of five formats, three of them damaged, and one output
// that cannot be written (a symbolic link planted where it would go):
// every good file comes out as the single-file command makes it, every bad
// one is named with its reason, the status is 1 and no temporary is left.
TEST(Batch, ManyFilesConvertAsOneDoesAndFailuresAreNamed) {
    q9test::TempDir dir;
    std::string in = dir.File("in"), out = dir.File("out"), single = dir.File("single");
    ASSERT_EQ(q9test::RunCommand("mkdir " + Q(in) + " " + Q(out) + " " + Q(single)), 0);
    std::map<std::string, size_t> sourceOf;  // input name -> SOURCES index
    std::string inputs;
    for (size_t i = 0; i < 200; ++i) {
        size_t s = i % (sizeof SOURCES / sizeof SOURCES[0]);
        const Source &source = SOURCES[s];
        std::string name = "file" + std::to_string(i) + "." + source.extension;
        q9test::ImageHolder image(
            q9test::MakeImage(source.kind, source.width, source.height,
                              [i](uint32_t x, uint32_t y) { return uint32_t(x * 7 + y * 3 + i); }));
        ASSERT_EQ(q9_WriteImageFile(image.get(), (in + "/" + name).c_str(), source.fileType), uint32_t(Q9_OK)) << name;
        sourceOf[name] = s;
        inputs += " " + Q(in + "/" + name);
    }
    const std::string damaged[] = {"file3.tga", "file100.tif", "file57.gif"};
    for (const std::string &name : damaged) q9test::WriteFileBytes(in + "/" + name, {'n', 'o', 't', ' ', 'a', 'n'});
    ASSERT_EQ(q9test::RunCommand("ln -s /nowhere " + Q(out + "/file9.gif")), 0);

    Result batch = RunQ9img("convert" + inputs + " -d " + Q(out) + " --format gif --to 256 -j 4");
    EXPECT_EQ(batch.status, 1);
    for (const std::string &name : damaged)
        EXPECT_NE(batch.err.find(in + "/" + name + ": "), std::string::npos) << name << " not named in:\n" << batch.err;
    EXPECT_NE(batch.err.find("file9.gif"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("converted 196 of 200 files; 4 failed\n"), std::string::npos) << batch.err;
    EXPECT_EQ(batch.err.find("\r"), std::string::npos) << "a progress line outside a terminal";

    std::set<std::string> expected;
    for (const auto &[name, s] : sourceOf) expected.insert(name.substr(0, name.find('.')) + ".gif");
    for (const std::string &name : damaged) expected.erase(name.substr(0, name.find('.')) + ".gif");
    expected.erase("file9.gif");
    std::set<std::string> written = Listing(out);
    written.erase("file9.gif");  // the planted link, which stays as it was
    EXPECT_EQ(written, expected);
    std::string link;
    EXPECT_EQ(q9test::RunCommand("readlink " + Q(out + "/file9.gif"), &link), 0);
    EXPECT_EQ(link, "/nowhere\n");

    // Spot-check against the single-file command: one file of each source.
    for (size_t i = 10; i < 18; ++i) {
        std::string name = "file" + std::to_string(i) + "." + SOURCES[i % 8].extension;
        std::string base = name.substr(0, name.find('.'));
        Result one = RunQ9img("convert " + Q(in + "/" + name) + " " + Q(single + "/" + base + ".gif") + " --to 256");
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(q9test::ReadFileBytes(out + "/" + base + ".gif"), q9test::ReadFileBytes(single + "/" + base + ".gif"))
            << name;
    }
}

// The progress line is drawn on a terminal (here a pseudo-terminal made by
// script) and not with --quiet; without -d a batch option is refused.
TEST(Batch, ProgressIsShownOnATerminalOnly) {
    if (!q9test::HaveTool("script")) GTEST_SKIP() << "script (util-linux) is missing";
    q9test::TempDir dir;
    std::string out = dir.File("out"), a = dir.File("a.bmp"), b = dir.File("b.bmp");
    ASSERT_EQ(
        q9test::RunCommand("mkdir " + Q(out) + " && cp " + Q(SAMPLE) + " " + Q(a) + " && cp " + Q(SAMPLE) + " " + Q(b)),
        0);
    std::string command = Q(Q9IMG) + " convert " + Q(a) + " " + Q(b) + " -d " + Q(out) + " --format pcx";
    std::string shown, quiet;
    ASSERT_EQ(q9test::RunCommand("script -qec " + Q(command) + " /dev/null", &shown), 0) << shown;
    EXPECT_NE(shown.find("2/2 files"), std::string::npos) << shown;
    ASSERT_EQ(q9test::RunCommand("script -qec " + Q(command + " --quiet") + " /dev/null", &quiet), 0) << quiet;
    EXPECT_EQ(quiet.find("files/s"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("converted 2 of 2 files"), std::string::npos) << quiet;

    // Two inputs of one name would write one output: the second is refused.
    Result twice = RunQ9img("convert " + Q(a) + " " + Q(a) + " -d " + Q(out) + " --format gif --to 256");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("is the output of an earlier input too"), std::string::npos) << twice.err;

    Result refused = RunQ9img("convert " + Q(SAMPLE) + " x.bmp -j 2");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("-j and --quiet go with -d"), std::string::npos) << refused.err;
}

}  // namespace
