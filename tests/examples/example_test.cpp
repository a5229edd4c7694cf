// The README's C program: it builds, runs on a real file and does what the
// README says, and the README shows exactly the program that is built.
#include <string>

#include "q9test.h"

namespace {

// Runs the built converter as a separate process on the sample bitmap, then loads the source and
// the result through the library and compares the result with a rotation worked out here pixel by
// pixel. A second test runs no process and searches the README for the text of the program's
// source.
const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";

std::string ReadText(const std::string &path) {
    std::vector<uint8_t> bytes = q9test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ConvertExample, TurnsTheSampleAQuarterClockwise) {
    q9test::TempDir dir;
    std::string out = dir.File("turned.bmp");
    std::string output;
    int status = q9test::RunCommand(q9test::ShellQuote(std::string(Q9_BINARY_DIR) + "/bin/convert_example") + " " +
                                        q9test::ShellQuote(SAMPLE) + " " + q9test::ShellQuote(out),
                                    &output);
    // Stops here if the program failed, since the file it should have written is read back further
    // down.
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output, "read " + SAMPLE + ": 192 x 128, 24 bits per pixel\nwrote " + out + ": 128 x 192\n");

    q9test::ImageHolder source(q9_ReadImageFile(SAMPLE.c_str()));
    q9test::ImageHolder turned(q9_ReadImageFile(out.c_str()));
    ASSERT_TRUE(source && turned);
    q9test::RgbPixels before = q9test::ToRgb(source.get()), after = q9test::ToRgb(turned.get());
    ASSERT_EQ(after.width, before.height);
    ASSERT_EQ(after.height, before.width);
    // Clockwise: the left column, read bottom to top, becomes the top row.
    q9test::RgbPixels expected{before.height, before.width, std::vector<uint8_t>(before.rgb.size())};
    // Target pixel (x, y) comes from source column y, row height - 1 - x. With the 192 x 128
    // sample, target (0, 0) is source (0, 127) and target (127, 0) is source (0, 0).
    for (uint32_t y = 0; y < expected.height; ++y)
        for (uint32_t x = 0; x < expected.width; ++x)
            for (int c = 0; c < 3; ++c)
                expected.rgb[(size_t(y) * expected.width + x) * 3 + c] =
                    before.rgb[(size_t(before.height - 1 - x) * before.width + y) * 3 + c];
    EXPECT_EQ(q9test::FirstDifference(expected, after), "");
}

TEST(ConvertExample, ReadmeShowsTheProgramVerbatim) {
    std::string program = ReadText(std::string(Q9_SOURCE_DIR) + "/examples/convert_example.c");
    std::string readme = ReadText(std::string(Q9_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(program.empty());
    // The fences belong to the search text, so the program has to fill a whole code block from
    // first to last byte.
    EXPECT_NE(readme.find("```c\n" + program + "```\n"), std::string::npos)
        << "README.md no longer shows examples/convert_example.c as it is";
}

}  // namespace
