// Windows on a real X server: what the server shows is what the display
// path draws, messages come in the order a Windows program expects, two
// windows on an 8-bit screen share the system palette, and a server that
// goes away ends the message loop instead of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "drawing_support.h"
#include "q9test.h"
#include "x_server.h"

namespace {

using q9test::Crop;
using q9test::RgbPixels;

const std::string SAMPLE = std::string(Q9_SOURCE_DIR) + "/samples/sample.bmp";  // 192 x 128, true colour
const std::string HOPPER = std::string(Q9_CORPUS_DIR) + "/gif/hopper.gif";      // 128 x 128, 256 colours
const std::string Q9IMG = std::string(Q9_BINARY_DIR) + "/bin/q9img";

// What `q9img render` shows for the inputs on a screen and share mode.
RgbPixels Render(const std::vector<std::string> &inputs, int screen, int share) {
    q9test::TempDir dir;
    std::string command = q9test::ShellQuote(Q9IMG) + " render";
    for (const std::string &input : inputs) command += " " + q9test::ShellQuote(input);
    command += " --screen " + std::to_string(screen) + " --share-mode " + std::to_string(share) + " -o " +
               q9test::ShellQuote(dir.File("shot.bmp"));
    // The assignment in front of the command holds for the child process alone: render draws in
    // memory while this process keeps its own screen, so the two pictures come from separate
    // drawing state.
    EXPECT_EQ(q9test::RunCommand("Q9_SCREEN=memory " + command), 0) << command;
    return q9test::ReadRgbFile(dir.File("shot.bmp"));
}

// The caller owns the handle. Once it is handed to Make, TearDown destroys it, unless the test
// first erases it from the scene's images and destroys it itself.
ImageHandle Read(const std::string &path) {
    ImageHandle image = q9_ReadImageFile(path.c_str());
    EXPECT_NE(image, 0u) << path;
    return image;
}

// ---- a window procedure that draws its image and writes down its messages ----

struct Scene {
    // Filled in by Make only after CreateWindowExA has returned, so messages sent during creation
    // find no name and are logged under "?".
    std::map<HWND, std::string> names;
    std::map<HWND, ImageHandle> images;
    std::vector<std::string> log;
    // The window that last drew an image; windows without one leave it alone. WM_QUERYNEWPALETTE
    // reads it to decide whether a repaint is needed.
    HWND lastDrawn = 0;
    int paints = 0;
};
// A window procedure is a plain function with no place for a fixture, so it finds its scene here.
// It must be set whenever a message can reach Recording, including those sent inside
// CreateWindowExA and DestroyWindow.
Scene *scene = nullptr;

// Right and bottom lie just outside the rectangle: "200,0,260,150" is a strip 60 columns wide and
// 150 rows high.
std::string Rect(const RECT &r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

LRESULT WINAPI Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // count() comes first because operator[] alone would insert an empty name for an unknown
    // window, and Make's renaming looks for the "?".
    std::string name = scene->names.count(window) ? scene->names[window] : "?";
    auto note = [&](const std::string &what) { scene->log.push_back(name + " " + what); };
    switch (message) {
    case WM_CREATE: note("WM_CREATE"); return 0;
    // The new client width is in the low word and the height in the high word, so a 230 by 150
    // client area is logged as "230x150".
    case WM_SIZE: note("WM_SIZE " + std::to_string(LOWORD(lParam)) + "x" + std::to_string(HIWORD(lParam))); return 0;
    case WM_SHOWWINDOW: note("WM_SHOWWINDOW"); return 0;
    case WM_ACTIVATE: note(LOWORD(wParam) == WA_INACTIVE ? "WM_ACTIVATE inactive" : "WM_ACTIVATE active"); return 0;
    case WM_SETFOCUS: note("WM_SETFOCUS"); return 0;
    case WM_KILLFOCUS: note("WM_KILLFOCUS"); return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        // BeginPaint reports the update rectangle and validates it. Without it the area would stay
        // invalid, WM_PAINT would keep coming, and Pump's inner loop would never find the queue
        // empty.
        HDC dc = BeginPaint(window, &paint);
        note("WM_PAINT " + Rect(paint.rcPaint));
        if (scene->images.count(window)) {
            // The whole image is drawn at the origin whatever part is invalid; the paint DC clips
            // the output to the update area.
            EXPECT_EQ(q9_DisplayImage(scene->images[window], nullptr, dc, 0, 0), 0);
            scene->lastDrawn = window;
        }
        EndPaint(window, &paint);
        // Counted after EndPaint, so a test that waits for the count to rise sees a finished
        // paint.
        ++scene->paints;
        return 0;
    }
    case WM_QUERYNEWPALETTE:
        note("WM_QUERYNEWPALETTE");
        // Coming to the front: drawn again, its own palette comes back.
        if (scene->lastDrawn != window) InvalidateRect(window, nullptr, FALSE);
        return TRUE;
    case WM_PALETTECHANGED:
        note("WM_PALETTECHANGED from " + (scene->names.count(HWND(wParam)) ? scene->names[HWND(wParam)] : "?"));
        // A window must not answer its own palette change: realizing again in response could send
        // the message round without end.
        if (HWND(wParam) != window) q9_ProcessPaletteChangeMsg(window, FALSE);
        return 0;
    // Leaves the switch for DefWindowProcA, which destroys the window; that is how WM_DESTROY
    // follows WM_CLOSE in the logs.
    case WM_CLOSE: note("WM_CLOSE"); break;
    case WM_DESTROY:
        note("WM_DESTROY");
        // Each destroyed window asks for a WM_QUIT, also when another window is still open. Tests
        // that destroy windows in a loop therefore meet it in their next Pump.
        PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the recording class and owns the scene. The X server is not started in SetUp: tests
// that need one start it themselves, and the memory and timer tests leave it out.
class WindowsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before anything can create a window, since WM_CREATE reaches Recording while
        // CreateWindowExA is still running.
        scene = &scene_;
        WNDCLASSA c{};
        c.lpfnWndProc = Recording;
        c.lpszClassName = "recording";
        ASSERT_NE(RegisterClassA(&c), 0);
    }
    void TearDown() override {
        // Windows go first, while the scene is still set, because DestroyWindow sends WM_DESTROY
        // to Recording. Some were already destroyed by the test, hence the IsWindow check.
        for (auto &entry : scene_.names)
            if (IsWindow(entry.first)) DestroyWindow(entry.first);
        MSG m;
        // Empties the queue without dispatching. A WM_QUIT left over from the windows above would
        // otherwise end the first Pump of the next test.
        while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {}
        // Only after the windows are gone, as a paint would still use these handles. The class,
        // too, can be unregistered only when it has no windows left.
        for (auto &entry : scene_.images) q9_DestroyImage(entry.second);
        UnregisterClassA("recording", 0);
        drawing::ReleaseDrawingState();
        scene = nullptr;
    }

    HWND Make(const std::string &name, int width, int height, ImageHandle image = 0, int x = CW_USEDEFAULT) {
        // Logged before the call, so the log shows that WM_CREATE and the first WM_SIZE arrive
        // during creation.
        scene_.log.push_back(name + " (made)");
        HWND window = CreateWindowExA(0, "recording", name.c_str(), WS_OVERLAPPEDWINDOW, x, x == CW_USEDEFAULT ? x : 0,
                                      width, height, 0, 0, 0, nullptr);
        EXPECT_NE(window, 0u);
        scene_.names[window] = name;
        // A window without an image gets no entry; its paints are logged and counted, but nothing
        // is drawn.
        if (image) scene_.images[window] = image;
        // WM_CREATE came before the name was known.
        for (std::string &entry : scene_.log)
            if (entry == "? WM_CREATE" || entry.rfind("? WM_SIZE", 0) == 0) entry.replace(0, 1, name);
        return window;
    }

    // Dispatches messages until done() holds (false after the timeout), then
    // for settle milliseconds more.
    bool Pump(const std::function<bool()> &done, int settleMs = 100, int timeoutMs = 5000) {
        auto start = std::chrono::steady_clock::now();
        bool reached = false;
        auto reachedAt = start;
        for (;;) {
            MSG m;
            // The queue is emptied before done() is asked, so a condition is tested between
            // batches of messages and not after each one.
            while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) {
                // WM_QUIT ends the pump at once, without the settle time; the result is whether
                // the condition has held by then.
                if (m.message == WM_QUIT) return reached || done();
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
            auto now = std::chrono::steady_clock::now();
            // done() is not asked again once it has held. The settle time counts from this moment
            // and lets late messages into the log, where an exact comparison will show them.
            if (!reached && done()) reached = true, reachedAt = now;
            if (reached && now - reachedAt >= std::chrono::milliseconds(settleMs)) return true;
            if (!reached && now - start >= std::chrono::milliseconds(timeoutMs)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Shown and painted (once: the server's first exposure comes while
    // ShowWindow waits for it).
    void Show(HWND window) {
        // UpdateWindow sends WM_PAINT directly instead of waiting for the queue. The pump then
        // takes in what the server sends for 100 ms, its condition being true from the start, and
        // the flush pushes out pending drawing.
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        Pump([] { return true; }, 100);
        GdiFlush();
    }

    RgbPixels OnServer(HWND window) {
        // Pixels still waiting on this side would be missing from what the server returns, so they
        // are flushed before reading.
        GdiFlush();
        return server_.WindowPixels(q9win_GetDisplayWindow(window));
    }

    q9test::XServer server_;
    Scene scene_;
};

// ---- what the server shows ------------------------------------------------------

TEST_F(WindowsOnScreen, TheServerShowsWhatRenderDrawsOnEveryScreenAndShareMode) {
    Q9_START_X_SERVER(server_);
    // Three depths, three share modes and two files make 18 rounds. The depth stays a string for
    // OnScreen and is turned into a number for Render.
    for (const char *bits : {"24", "8", "4"}) {
        for (int share : {1, 2, 3}) {
            for (const std::string &file : {SAMPLE, HOPPER}) {
                SCOPED_TRACE(std::string(bits) + "-bit screen, share mode " + std::to_string(share) + ", " + file);
                drawing::OnScreen screen(bits);
                q9_SetPaletteShareMode(share);
                ImageHandle image = Read(file);
                if (share == 2) {
                    // As render does: one palette made for the inputs is the display palette.
                    HPALETTE shared = q9_CreateMultiImagePalette(&image, 1, Q9_PALETTE_RESERVE_SYSTEM);
                    ASSERT_NE(shared, 0u);
                    q9_SetQ9DisplayPalette(shared, 0);
                    DeleteObject(shared);
                }
                // The client area is exactly as large as the image, so the window can be compared
                // with render's output without cropping.
                HWND window = Make("A", int(q9_GetImageWidth(image)), int(q9_GetImageFullHeight(image)), image);
                ASSERT_NE(q9win_GetDisplayWindow(window), 0u);
                Show(window);
                RgbPixels expected = Render({file}, std::atoi(bits), share);
                RgbPixels shown = OnServer(window);
                EXPECT_TRUE(shown == expected) << "the server shows other pixels than render writes";
                DestroyWindow(window);
                // Taken out of the map because the image is destroyed here; TearDown would
                // otherwise destroy it a second time. The name may stay, since TearDown checks
                // IsWindow.
                scene_.images.erase(window);
                q9_DestroyImage(image);
                // Share mode and drawing state outlive the window, so both are put back before the
                // next round; palette entries from one round would change the colours of another.
                q9_SetPaletteShareMode(1);
                drawing::ReleaseDrawingState();
            }
        }
    }
}

TEST_F(WindowsOnScreen, WithoutSharedMemoryThePixelsArriveByPutImageTheSame) {
    // X_SHM=0 is read when the connection opens: pixels go by PutImage.
    setenv("X_SHM", "0", 1);
    Q9_START_X_SERVER(server_);
    for (const char *bits : {"24", "8"}) {
        SCOPED_TRACE(std::string(bits) + "-bit screen");
        drawing::OnScreen screen(bits);
        ImageHandle image = Read(SAMPLE);
        // Much taller than the 128-row image. At four bytes a pixel the full client area is
        // 691,200 bytes, more than the 262,140 a plain X request can carry.
        HWND window = Make("A", 192, 900, image);
        Show(window);
        RgbPixels shown = OnServer(window);
        RgbPixels expected = Render({SAMPLE}, std::atoi(bits), 1);
        // Render writes only the image, so the rows below it in the window are left out of the
        // comparison.
        EXPECT_TRUE(Crop(shown, 0, 0, 192, 128) == expected);
        DestroyWindow(window);
        scene_.images.erase(window);
        q9_DestroyImage(image);
        drawing::ReleaseDrawingState();
    }
    // The environment belongs to the whole process, and a later test's connection would read the
    // setting too.
    unsetenv("X_SHM");
}

// ---- messages -----------------------------------------------------------------------

TEST_F(WindowsOnScreen, ExposingResizingAndClosingSendTheirMessagesInOrder) {
    Q9_START_X_SERVER(server_);
    HWND window = Make("A", 200, 150);
    Show(window);
    xcb_connection_t *c = server_.Connection();
    xcb_window_t id = q9win_GetDisplayWindow(window);
    int x, y, w, h;
    ASSERT_TRUE(server_.Geometry(id, &x, &y, &w, &h));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);

    // Another program's window over a part of ours, then gone.
    xcb_window_t cover = xcb_generate_id(c);
    // Override-redirect keeps a window manager from placing or framing the cover. At offset 10,20
    // and 50 by 40 in size it hides 10,20,60,60, the rectangle expected in the log.
    uint32_t values[] = {1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, server_.Root(), int16_t(x + 10), int16_t(y + 20), 50, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, cover);
    // Waiting for any reply forces a round trip: it arrives only after the server has handled the
    // create and map requests before it. The reply is allocated by xcb and freed here.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_destroy_window(c, cover);
    xcb_flush(c);
    // Read after the request but before any pumping. Paints are counted only while messages are
    // dispatched, so none can have slipped in between.
    int paints = scene_.paints;
    ASSERT_TRUE(Pump([&] { return scene_.paints > paints; }));

    // Wider: only the new columns are painted.  Narrower: nothing is.
    uint32_t wider[] = {260, 150};
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wider);
    xcb_flush(c);
    paints = scene_.paints;
    // Waiting for this paint keeps the two resizes apart; the second request is sent only after
    // the first has been logged and painted.
    ASSERT_TRUE(Pump([&] { return scene_.paints > paints; }));
    uint32_t narrower[] = {230, 150};
    xcb_configure_window(c, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, narrower);
    xcb_flush(c);
    // Shrinking uncovers nothing, so there is no paint to wait for and the last log entry is
    // checked instead. A stray paint during the settle time would show in the final comparison.
    ASSERT_TRUE(Pump([&] { return scene_.log.back() == "A WM_SIZE 230x150"; }));
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 230);

    // The window manager's close button.
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = id;
    // The zero passed to xcb_intern_atom creates the atom if the server does not know it yet. A
    // failed reply gives 0, the X value for no atom.
    auto atom = [&](const char *name) {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    };
    close.type = atom("WM_PROTOCOLS");
    close.data.data32[0] = atom("WM_DELETE_WINDOW");
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is how a window manager's close request arrives.
    xcb_send_event(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&close));
    xcb_flush(c);
    MSG m;
    // GetMessageA returns 0 for WM_QUIT and -1 on failure. The loop tests for more than 0 so that
    // a failure ends it as well, and the value is kept to tell the two apart.
    int got;
    while ((got = GetMessageA(&m, 0, 0, 0)) > 0) DispatchMessageA(&m);
    EXPECT_EQ(got, 0) << "WM_QUIT ends the loop";
    EXPECT_FALSE(IsWindow(window));

    const std::vector<std::string> expected = {
        "A (made)",
        "A WM_CREATE",
        "A WM_SIZE 200x150",
        "A WM_SHOWWINDOW",
        "A WM_QUERYNEWPALETTE",
        "A WM_ACTIVATE active",
        "A WM_SETFOCUS",
        "A WM_PAINT 0,0,200,150",  // UpdateWindow: a new window is invalid all over
        "A WM_PAINT 10,20,60,60",  // what the other window had covered
        "A WM_SIZE 260x150",
        "A WM_PAINT 200,0,260,150",
        "A WM_SIZE 230x150",
        "A WM_CLOSE",
        "A WM_DESTROY",
    };
    EXPECT_EQ(scene_.log, expected);
}

TEST_F(WindowsOnScreen, WithoutADisplayWindowsLiveInMemoryAndMessagesFlowTheSame) {
    setenv("Q9_SCREEN", "memory", 1);
    HWND window = Make("A", 100, 80);
    EXPECT_EQ(q9win_GetDisplayWindow(window), 0u);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Growing from 80 to 120 rows sends WM_SIZE during the call and leaves only the new strip
    // invalid, so the paint dispatched below covers 0,80,100,120.
    MoveWindow(window, 0, 0, 100, 120, TRUE);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_PAINT);
    DispatchMessageA(&m);
    EXPECT_FALSE(PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) << "the paint validated the update area";
    // This message is still queued when WM_CLOSE destroys the window. SendMessageA calls the
    // procedure directly and does not wait behind it.
    PostMessageA(window, WM_USER, 7, 0);
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageA(window, WM_USER, 8, 0));
    ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 0) << "the destroyed window's message went with it; WM_QUIT is next";
    EXPECT_EQ(GetMessageA(&m, 0, 0, 0), -1) << "nothing can ever come: no display, no timer";
    const std::vector<std::string> expected = {
        "A (made)",
        "A WM_CREATE",
        "A WM_SIZE 100x80",
        "A WM_SHOWWINDOW",
        "A WM_QUERYNEWPALETTE",
        "A WM_ACTIVATE active",
        "A WM_SETFOCUS",
        "A WM_PAINT 0,0,100,80",
        "A WM_SIZE 100x120",
        "A WM_PAINT 0,80,100,120",
        "A WM_CLOSE",
        "A WM_DESTROY",
    };
    EXPECT_EQ(scene_.log, expected);
    unsetenv("Q9_SCREEN");
}

TEST_F(WindowsOnScreen, TimersPostWmTimerUntilKilled) {
    setenv("Q9_SCREEN", "memory", 1);
    HWND window = Make("A", 40, 30);
    uintptr_t id = SetTimer(window, 7, 20, nullptr);
    EXPECT_EQ(id, 7u);
    auto start = std::chrono::steady_clock::now();
    MSG m;
    ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1) << "the timer is something to wait for";
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, window);
    EXPECT_EQ(m.wParam, 7u);
    // The bound lies 5 ms below the 20 ms period to allow for coarse clocks. There is no upper
    // bound, so a busy machine does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    ASSERT_EQ(GetMessageA(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER) << "and it comes again";
    EXPECT_TRUE(KillTimer(window, 7));
    EXPECT_FALSE(KillTimer(window, 7));
    EXPECT_EQ(GetMessageA(&m, 0, 0, 0), -1) << "nothing left to wait for";
    // A timer goes with its window.
    SetTimer(window, 8, 10, nullptr);
    DestroyWindow(window);
    // DestroyWindow has already removed the timer, so there is none left to kill.
    EXPECT_FALSE(KillTimer(window, 8));
    unsetenv("Q9_SCREEN");
}

// ---- the palette between two windows ---------------------------------------------------------

TEST_F(WindowsOnScreen, TwoWindowsOnAnEightBitScreenShareThePaletteAsRenderShowsIt) {
    Q9_START_X_SERVER(server_);
    // Two 256-colour images (a true-colour one is quantized when first drawn,
    // and drawn again it takes other entries than render's one drawing).
    q9test::TempDir dir;
    const std::string sample8 = dir.File("sample8.bmp");
    ASSERT_EQ(q9test::RunCommand(q9test::ShellQuote(Q9IMG) + " convert " + q9test::ShellQuote(SAMPLE) + " " +
                                 q9test::ShellQuote(sample8) + " --depth cmap256"),
              0);
    drawing::OnScreen screen("8");
    q9_SetPaletteShareMode(1);
    HWND a = Make("A", 192, 128, Read(sample8));
    Show(a);
    HWND b = Make("B", 128, 128, Read(HOPPER), 400);  // beside A, not over it
    // Drops A's messages and those from B's creation, so the comparison starts with the showing of
    // B.
    scene_.log.clear();
    Show(b);
    Pump([] { return true; }, 200);
    // B came to the front and brought its colours; A heard of the change.
    const std::vector<std::string> expected = {
        "B WM_SHOWWINDOW",      "A WM_ACTIVATE inactive", "A WM_KILLFOCUS",         "B WM_QUERYNEWPALETTE",
        "B WM_ACTIVATE active", "B WM_SETFOCUS",          "B WM_PAINT 0,0,128,128", "A WM_PALETTECHANGED from B",
    };
    EXPECT_EQ(scene_.log, expected);
    // Render places its inputs side by side, and the last one drawn has its colours in place.
    // sample8 fills columns 0 to 191, so hopper starts at 192; in the reversed picture below,
    // sample8 starts at 128.
    RgbPixels together = Render({sample8, HOPPER}, 8, 1);
    EXPECT_TRUE(OnServer(a) == Crop(together, 0, 0, 192, 128)) << "A shows its pixels in B's colours";
    EXPECT_TRUE(OnServer(b) == Crop(together, 192, 0, 128, 128));

    // A gets the focus back (a click, a window manager): its colours return.
    scene_.log.clear();
    xcb_set_input_focus(server_.Connection(), XCB_INPUT_FOCUS_PARENT, q9win_GetDisplayWindow(a), XCB_CURRENT_TIME);
    xcb_flush(server_.Connection());
    // B hears of the palette change only after A has been activated and has drawn again, so this
    // entry marks the end of the exchange.
    ASSERT_TRUE(Pump([&] {
        for (const std::string &e : scene_.log)
            if (e == "B WM_PALETTECHANGED from A") return true;
        return false;
    }));
    // Only the first message and the presence of the palette query are checked; the order of the
    // others is left open here.
    EXPECT_EQ(scene_.log.front(), "B WM_ACTIVATE inactive");
    EXPECT_NE(std::find(scene_.log.begin(), scene_.log.end(), "A WM_QUERYNEWPALETTE"), scene_.log.end());
    RgbPixels reversed = Render({HOPPER, sample8}, 8, 1);
    EXPECT_TRUE(OnServer(b) == Crop(reversed, 0, 0, 128, 128)) << "B now shows its pixels in A's colours";
    EXPECT_TRUE(OnServer(a) == Crop(reversed, 128, 0, 192, 128));
    q9win_ResetScreen();
}

// ---- scrolling and a server that goes away -------------------------------------------------

TEST_F(WindowsOnScreen, ScrollingMovesPixelsOnTheServerAndSendsOnlyWhatBecameVisible) {
    Q9_START_X_SERVER(server_);
    HWND window = Make("A", 192, 128, Read(SAMPLE));
    Show(window);
    // The counter keeps running across paints, so the pixels sent by Show are subtracted below.
    uint64_t before = q9win_DisplayPixelsSent();
    // The content moves up by 64 rows; the procedure draws the whole image
    // at (0, 0) again, but only the strip at the bottom is painted and sent.
    ASSERT_TRUE(ScrollWindow(window, 0, -64, nullptr, nullptr));
    RECT update{};
    // The update area is read before UpdateWindow, which validates it. Moving 128 rows up by 64
    // uncovers rows 64 to 127.
    ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(Rect(update), "0,64,192,128");
    UpdateWindow(window);
    GdiFlush();
    // 192 * 64 is 12,288 pixels, half of the window; a full redraw would send 24,576.
    EXPECT_EQ(q9win_DisplayPixelsSent() - before, 192u * 64u);
    // The result is not the plain sample: rows 0 to 63 hold the moved image rows 64 to 127, and
    // the repainted strip shows those same rows again. So the server is compared with the window's
    // own memory, three bytes a pixel.
    RgbPixels memory;
    memory.width = 192, memory.height = 128;
    memory.rgb.resize(192 * 128 * 3);
    ASSERT_TRUE(q9win_ReadWindowPixels(window, memory.rgb.data(), memory.rgb.size()));
    EXPECT_TRUE(OnServer(window) == memory) << "the server's copy of the moved pixels matches the window's";
}

TEST_F(WindowsOnScreen, ADroppedConnectionEndsGetMessageWithAFailureAndWindowsLiveOn) {
    Q9_START_X_SERVER(server_);
    HWND window = Make("A", 120, 90, Read(SAMPLE));
    Show(window);
    // Capturing starts before the server stops, so the message about the lost connection is caught
    // whenever it is written.
    testing::internal::CaptureStderr();
    const std::string display = server_.Display();
    server_.Stop();
    // The display number stays taken (an X lock file naming this live
    // process), so that no server another test starts meanwhile answers
    // the next window's new connection.
    struct HeldNumber {
        // Empty means that no lock file is held and the destructor has nothing to remove.
        std::string lock;
        // Drops the leading colon: display ":5" gives "/tmp/.X5-lock".
        explicit HeldNumber(const std::string &display) : lock("/tmp/.X" + display.substr(1) + "-lock") {
            // O_EXCL makes the open fail if the file already exists. The path is then cleared, so
            // that the destructor does not delete a lock belonging to someone else.
            int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
            if (fd < 0) {
                lock.clear();
                return;
            }
            char pid[16];
            // X lock files hold the process id right-aligned in ten columns and a newline, 11
            // characters that fit the buffer. A server finding the file checks whether that
            // process is alive before taking the number.
            int n = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
            const bool written = write(fd, pid, size_t(n)) == n;
            close(fd);
            if (!written) {
                unlink(lock.c_str());
                lock.clear();
            }
        }
        ~HeldNumber() {
            if (!lock.empty()) unlink(lock.c_str());
        }
    } held(display);
    MSG m;
    EXPECT_EQ(GetMessageA(&m, 0, 0, 0), -1);
    // Asked twice because the failure has to last: a program that calls again must not block on
    // the dead connection.
    EXPECT_EQ(GetMessageA(&m, 0, 0, 0), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("connection to the X display failed"), std::string::npos) << said;
    // Drawing, painting and a new window go on in memory.
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    // GdiFlush reports FALSE because there is no server left to receive the drawing; the paint
    // before it still ran.
    EXPECT_TRUE(GdiFlush() == FALSE);
    HWND other = Make("B", 50, 50);
    ASSERT_NE(other, 0u);
    // An id of 0 means the window has no counterpart on a server, the same as for windows made on
    // the memory screen.
    EXPECT_EQ(q9win_GetDisplayWindow(other), 0u);
    EXPECT_TRUE(DestroyWindow(window));
}

}  // namespace
