// PNG on the command line: every command that writes a file writes PNG for
// a .png name, refuses a name whose format it cannot write, and convert
// takes the deflate level.
#include <string>
#include <vector>

#include "run_q9img.h"

using namespace q9clitest;
using q9test::ListNames;
using q9test::ReadFileBytes;
using q9test::TempDir;

namespace {

// Runs q9img through shared helpers and judges the files it writes by content: the eight signature
// bytes show that a file is PNG, and a comparison of decoded pixels shows that the picture
// survived. Refusals are judged by exit status and error text, and for names that cannot be
// written also by a directory that stays empty.
bool IsPng(const std::string &path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length test comes first because begin() + 8 is valid only when that many bytes exist.
    return bytes.size() > 8 && std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8) == signature;
}

TEST(CommandLinePng, EveryCommandWritesPngForAPngName) {
    TempDir dir;
    const std::string converted = dir.File("converted.png"), shot = dir.File("shot.png"),
                      swatch = dir.File("swatch.png");
    Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(converted));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(converted));
    // FirstDifference gives an empty string when the two pictures agree.
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(converted), q9test::ReadRgbFile(SAMPLE)), "");
    r = RunQ9imgAs("Q9_SCREEN=memory", "render " + Q(SAMPLE) + " -o " + Q(shot));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(shot));
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(shot), q9test::ReadRgbFile(SAMPLE)), "");
    r = RunQ9img("palette " + Q(SAMPLE) + " -o " + Q(swatch));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(swatch));
    r = RunQ9img("info " + Q(converted));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("format=png\n"), std::string::npos) << r.out;
}

TEST(CommandLinePng, ANameWhoseFormatCannotBeWrittenIsRefusedAndNothingWritten) {
    TempDir dir;
    for (const std::string &command : {std::string("convert ") + Q(SAMPLE) + " " + Q(dir.File("out.xyz")),
                                       "render " + Q(SAMPLE) + " -o " + Q(dir.File("shot.xyz")),
                                       "palette " + Q(SAMPLE) + " -o " + Q(dir.File("swatch.gd1"))}) {
        SCOPED_TRACE(command);
        Result r = RunQ9imgAs("Q9_SCREEN=memory", command);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.err.empty());
    }
    // The input lies elsewhere, so an empty directory also rules out a partly written or temporary
    // file.
    EXPECT_TRUE(ListNames(dir.path()).empty());
}

TEST(CommandLinePng, ConvertTakesTheDeflateLevel) {
    TempDir dir;
    const std::string fast = dir.File("fast.png"), small = dir.File("small.png");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(fast) + " --level 1").status, 0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(small) + " --level 9").status, 0);
    // Level 9 need not beat level 1 on every image, so equal sizes pass.
    EXPECT_LE(ReadFileBytes(small).size(), ReadFileBytes(fast).size());
    EXPECT_EQ(q9test::FirstDifference(q9test::ReadRgbFile(small), q9test::ReadRgbFile(fast)), "");
    // Deflate levels end at 9, so 10 is the first value past the range.
    Result r = RunQ9img("convert " + Q(SAMPLE) + " " + Q(dir.File("bad.png")) + " --level 10");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--level"), std::string::npos) << r.err;
}

}  // namespace
