// q9img view on a private X server, driven by key presses as a person
// would drive it: every key gives the picture render draws for the same
// zoom, part of the image, screen and page; q quits with status 0 and the
// server is left with the clients it had.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_q9img.h"
#include "x_server.h"

namespace {

using namespace q9clitest;
using q9test::Crop;
using q9test::RgbPixels;

// The command running in the background, stopped (and waited for) when the object goes.
class Running {
public:
    explicit Running(const std::vector<std::string> &arguments) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char *> argv;
            std::string program = Q9IMG;
            argv.push_back(&program[0]);
            std::vector<std::string> copies = arguments;
            for (std::string &a : copies) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Running() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, -1 when it has not ended within the time.
    int Wait(int timeoutMs) {
        for (int waited = 0; waited <= timeoutMs; waited += 10) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

bool Eventually(const std::function<bool()> &done, int timeoutMs = 8000) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

RgbPixels Rendered(const std::string &arguments) {
    q9test::TempDir dir;
    Result r = RunQ9img("render " + arguments + " -o " + Q(dir.File("shot.bmp")));
    EXPECT_EQ(r.status, 0) << r.err;
    return q9test::ReadRgbFile(dir.File("shot.bmp"));
}

class ViewCommand : public ::testing::Test {
protected:
    // The viewer's window named with text, once it shows the expected picture.
    xcb_window_t Shows(const std::string &text, const RgbPixels &expected) {
        xcb_window_t window = 0;
        RgbPixels last;
        bool same = Eventually([&] {
            window = server_.FindWindowNamed(text);
            if (!window) return false;
            last = server_.WindowPixels(window);
            return last == expected;
        });
        EXPECT_TRUE(same) << "no window named '" << text << "' showing the expected " << expected.width << "x"
                          << expected.height << " picture (found " << window << ", " << last.width << "x" << last.height
                          << ")";
        return window;
    }

    void Key(const std::string &key) {
        ASSERT_EQ(q9test::RunCommand("DISPLAY=" + server_.Display() + " xdotool key " + key), 0);
    }

    q9test::XServer server_;
};

TEST_F(ViewCommand, KeysZoomScrollChangeTheScreenAndQuit) {
    Q9_START_X_SERVER(server_);
    if (!q9test::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    int clients = server_.ClientCount();
    Running view({"view", SAMPLE});
    Shows("sample.bmp - 192x128 rgb - 100% - 24-bit screen", Rendered(Q(SAMPLE)));

    // Zoomed in about the middle of the window: the 96 x 64 pixels there, doubled.
    Key("plus");
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 48,32,144,96"));
    Key("Right");
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 80,32,176,96"));
    Key("Down");
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 80,64,176,128"));
    Key("minus");
    Shows("100%", Rendered(Q(SAMPLE)));
    Key("plus");
    Key("Right");
    Key("Down");
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 80,64,176,128"));

    // Another screen: the command starts again on it, where it was.
    Key("8");
    Shows("8-bit screen", Rendered(Q(SAMPLE) + " --screen 8 --zoom 2 --crop 80,64,176,128"));
    Key("4");
    Shows("4-bit screen", Rendered(Q(SAMPLE) + " --screen 4 --zoom 2 --crop 80,64,176,128"));
    Key("s");
    Shows("4-bit screen, share mode 2",
          Rendered(Q(SAMPLE) + " --screen 4 --share-mode 2 --zoom 2 --crop 80,64,176,128"));

    Key("q");
    EXPECT_EQ(view.Wait(5000), 0);
    EXPECT_TRUE(Eventually([&] { return server_.ClientCount() == clients; }))
        << "the server has " << server_.ClientCount() << " clients, " << clients << " before";
    EXPECT_EQ(server_.FindWindowNamed("sample.bmp"), 0u);
}

TEST_F(ViewCommand, TheWheelAndDraggingScroll) {
    Q9_START_X_SERVER(server_);
    if (!q9test::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    Running view({"view", SAMPLE, "--zoom", "200"});
    // Zoomed from the start: the window is the screen's share of 384 x 256, its top left shown.
    xcb_window_t window = Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2"));
    int x, y, w, h;
    ASSERT_TRUE(server_.Geometry(window, &x, &y, &w, &h));
    ASSERT_EQ(w, 384);
    // Make it smaller, so there is something to scroll to.
    ASSERT_EQ(q9test::RunCommand("xdotool windowsize " + std::to_string(window) + " 192 128"), 0);
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 0,0,96,64"));
    // The wheel turned towards the user: 64 pixels down.
    ASSERT_EQ(q9test::RunCommand("xdotool mousemove --window " + std::to_string(window) + " 100 60 click 5"), 0);
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 0,32,96,96"));
    // Dragged 40 pixels left and 30 up: the image follows the pointer.
    ASSERT_EQ(q9test::RunCommand("xdotool mousedown 1 mousemove_relative -- -40 -30 mouseup 1"), 0);
    Shows("200%", Rendered(Q(SAMPLE) + " --zoom 2 --crop 20,47,116,111"));
    Key("q");
    EXPECT_EQ(view.Wait(5000), 0);
}

TEST_F(ViewCommand, PagesOfADcxFileComeWithNAndP) {
    Q9_START_X_SERVER(server_);
    if (!q9test::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    // Two pages of one size: the sample, and the sample mirrored and grey.
    q9test::TempDir dir;
    std::string first = dir.File("first.pcx"), second = dir.File("second.pcx"), dcx = dir.File("two.dcx");
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(first)).status, 0);
    ASSERT_EQ(RunQ9img("convert " + Q(SAMPLE) + " " + Q(second) + " --flip-lr --to gray").status, 0);
    std::vector<uint8_t> a = q9test::ReadFileBytes(first), b = q9test::ReadFileBytes(second);
    std::vector<uint8_t> bytes;
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    };
    word(0x3ADE68B1u);
    word(16);
    word(uint32_t(16 + a.size()));
    word(0);
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), b.begin(), b.end());
    q9test::WriteFileBytes(dcx, bytes);

    Running view({"view", dcx});
    Shows("two.dcx - 192x128 rgb - page 1/2", Rendered(Q(first)));
    Key("n");
    Shows("page 2/2", Rendered(Q(second)));
    Key("p");
    Shows("page 1/2", Rendered(Q(first)));
    Key("n");
    Shows("page 2/2", Rendered(Q(second)));
    Key("n");
    Shows("page 1/2", Rendered(Q(first)));
    Key("Escape");
    EXPECT_EQ(view.Wait(5000), 0);
}

TEST_F(ViewCommand, JpegIsShownInTrueColour) {
    Q9_START_X_SERVER(server_);
    if (!q9test::HaveTool("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    const std::string jpeg = std::string(Q9_CORPUS_DIR) + "/jpeg/hopper.jpg";
    // convert reads JPEG in true colour too: its BMP holds the pixels the viewer must show.
    q9test::TempDir dir;
    std::string bmp = dir.File("hopper.bmp");
    ASSERT_EQ(RunQ9img("convert " + Q(jpeg) + " " + Q(bmp)).status, 0);
    Running view({"view", jpeg});
    xcb_window_t window = 0;
    ASSERT_TRUE(Eventually([&] { return (window = server_.FindWindowNamed("hopper.jpg - 128x128 rgb - 100%")) != 0; }));
    RgbPixels expected = Rendered(Q(bmp));
    RgbPixels shown;
    EXPECT_TRUE(Eventually([&] {
        shown = server_.WindowPixels(window);
        return shown.width >= 128 && shown.height == 128 && Crop(shown, 0, 0, 128, 128) == expected;
    }));
    q9test::RunCommand("DISPLAY=" + server_.Display() + " xdotool key --window " + std::to_string(window) + " q");
    EXPECT_EQ(view.Wait(5000), 0);
}

TEST_F(ViewCommand, WithoutADisplayItSaysSoAndFails) {
    Result r = RunQ9imgAs("env -u DISPLAY", "view " + Q(SAMPLE));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
    r = RunQ9img("view " + Q(SAMPLE) + " --zoom 33");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--zoom expects"), std::string::npos) << r.err;
    r = RunQ9img("view " + Q(std::string(Q9_SOURCE_DIR) + "/no-such-file.bmp"));
    EXPECT_EQ(r.status, 1);
}

}  // namespace
