// A private X server for the tests that show windows: Xvfb on a display
// number it picks itself, stopped when the object goes (and by the kernel
// if the test process dies first), with a connection of the test's own to
// look at what the server shows.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <string>

#include "q9test.h"

namespace q9test {

class XServer {
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer() { Stop(); }

    // Starts Xvfb (1280x1024, 24 bits) and connects; false, with the reason,
    // when Xvfb is not installed or does not start.
    bool Start(std::string *reason);
    void Stop();
    // ":N"
    const std::string &Display() const { return display_; }
    xcb_connection_t *Connection() const { return connection_; }
    xcb_window_t Root() const;
    // Clients connected now, from the server's audit log.
    int ClientCount() const;
    // What the server shows in a window (its own pixels, as GetImage gives
    // them), as RGB; width 0 (and the test failed) when it cannot be read.
    RgbPixels WindowPixels(xcb_window_t window) const;
    // A top-level window whose name holds text (0 when there is none now).
    xcb_window_t FindWindowNamed(const std::string &text) const;
    std::string NameOf(xcb_window_t window) const;
    // The window's size and its position on the root window.
    bool Geometry(xcb_window_t window, int *x, int *y, int *width, int *height) const;

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string log_;
    xcb_connection_t *connection_ = nullptr;
    TempDir dir_;
};

// The rectangle of pixels at (x, y), w x h, which must lie inside.
inline RgbPixels Crop(const RgbPixels &p, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    RgbPixels out;
    out.width = w, out.height = h;
    for (uint32_t row = y; row < y + h; ++row)
        out.rgb.insert(out.rgb.end(), p.rgb.begin() + (size_t(row) * p.width + x) * 3,
                       p.rgb.begin() + (size_t(row) * p.width + x + w) * 3);
    return out;
}

// Skips the test (with the reason) when Xvfb is not installed; fails it when
// it is but does not start.
#define Q9_START_X_SERVER(server)                                               \
    do {                                                                        \
        std::string reason_;                                                    \
        if (!q9test::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is not installed"; \
        ASSERT_TRUE((server).Start(&reason_)) << reason_;                       \
    } while (0)

}  // namespace q9test
