// q9img copy and q9img paste under a private X server, with xclip as the
// other program.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "run_q9img.h"
#include "x_server.h"

using namespace q9clitest;
using namespace q9test;

namespace {

TEST(ClipboardCommands, CopyServesInTheBackgroundUntilAnotherProgramCopiesAndPasteTakesIt) {
    XServer server;
    Q9_START_X_SERVER(server);
    TempDir dir;
    const int before = server.ClientCount();
    Result copied = RunQ9img("copy " + Q(SAMPLE));
    ASSERT_EQ(copied.status, 0) << copied.err;
    // Another program pastes what the background process serves.
    std::string bmp = dir.File("xclip.bmp");
    ASSERT_EQ(RunCommand("xclip -selection clipboard -t image/bmp -o > " + Q(bmp)), 0);
    RgbPixels want = ReadRgbFile(SAMPLE);
    EXPECT_EQ(ReadRgbFile(bmp), want);
    // And so does q9img paste, as PNG here (the format of the name).
    std::string png = dir.File("pasted.png");
    Result pasted = RunQ9img("paste " + Q(png));
    ASSERT_EQ(pasted.status, 0) << pasted.err;
    RgbPixels got = ReadRgbFile(png);
    EXPECT_EQ(got, want) << FirstDifference(got, want);

    // Another program copies: the background process ends.
    ASSERT_EQ(RunCommand("echo words | xclip -selection clipboard -i > /dev/null"), 0);
    int now = 0;
    for (int i = 0; i < 50 && (now = server.ClientCount()) != before + 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(now, before + 1) << "only xclip is left serving";
    Result refused = RunQ9img("paste " + Q(dir.File("text.bmp")));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("no image"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("UTF8_STRING"), std::string::npos) << refused.err;
}

TEST(ClipboardCommands, WithoutADisplayBothSaySoAndFail) {
    for (const char *command : {"copy ", "paste "}) {
        Result r = RunQ9imgAs("env -u DISPLAY", std::string(command) + Q(SAMPLE));
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
    }
    Result r = RunQ9imgAs("DISPLAY=:9876", "copy " + Q(SAMPLE));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be reached"), std::string::npos) << r.err;
}

}  // namespace
