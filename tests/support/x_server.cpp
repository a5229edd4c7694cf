/*
 * Runs Xvfb as a child process and looks at what it shows through an xcb connection of the test's
 * own. Start forks the server, learns its display number over a pipe, connects and points DISPLAY
 * at it. The window queries all use that connection, so they need a Start that succeeded and no
 * Stop since. The child's standard error goes to a log, which ClientCount parses and a failed
 * Start quotes.
 */
#include "x_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace q9test {

bool XServer::Start(std::string *reason) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return *reason = "no pipe", false;
    log_ = dir_.File("xvfb.log");
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return *reason = "cannot fork", false;
    if (pid_ == 0) {
        // The server goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after the prctl; one that died between
        // fork and prctl shows here as a changed parent id.
        if (getppid() != parent) _exit(1);
        close(pipeEnds[0]);
        int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) dup2(log, 2);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0), dup2(devnull, 1);
        // The write end of the pipe stays open across exec, so its number can be handed to the
        // server as it is.
        std::string fd = std::to_string(pipeEnds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-audit",
               "4", static_cast<char *>(nullptr));
        // When exec fails, _exit ends the child without running the test process's exit handlers
        // or flushing its copied buffers.
        _exit(127);
    }
    // While the parent held this end open, the read loop below would never see end of file, and a
    // server that died early would hang the test.
    close(pipeEnds[1]);
    std::string number;
    char c;
    // Xvfb writes the display number when it is ready for clients.
    while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeEnds[0]);
    if (number.empty()) {
        // Stop waits for the child, so the log is complete before it is read into the reason.
        Stop();
        return *reason = "Xvfb did not start: " + ReadFileText(log_), false;
    }
    display_ = ":" + number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect gives a connection object even on failure, so the error must be asked for and
    // Stop must still disconnect it.
    if (xcb_connection_has_error(connection_)) {
        Stop();
        return *reason = "cannot connect to the Xvfb at " + display_, false;
    }
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("Q9_SCREEN");
    return true;
}

void XServer::Stop() {
    if (connection_) xcb_disconnect(connection_);
    connection_ = nullptr;
    // The guard matters: kill with pid -1 would signal every process it may reach. The fields are
    // reset, so a second Stop, as from the destructor, does nothing.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

xcb_window_t XServer::Root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

int XServer::ClientCount() const {
    // Let the server write what it has seen.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    // The round trip above orders only this connection's requests; the pause leaves time for log
    // lines about other clients.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text = ReadFileText(log_);
    int count = 0;
    // The leading space keeps "disconnected" from counting as a connection. Three connects and one
    // disconnect give 2.
    for (size_t at = 0; (at = text.find(" connected from", at)) != std::string::npos; ++at) ++count;
    for (size_t at = 0; (at = text.find(" disconnected", at)) != std::string::npos; ++at) --count;
    return count;
}

std::string XServer::NameOf(xcb_window_t window) const {
    xcb_get_property_reply_t *p = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    std::string name;
    // The value has no terminating zero, so its length bounds the copy. The request's 1024 counts
    // four-byte units, so a name is cut at 4096 bytes.
    if (p) name.assign(static_cast<const char *>(xcb_get_property_value(p)), size_t(xcb_get_property_value_length(p)));
    std::free(p);
    return name;
}

// Searches only the root's direct children and returns the first match; an empty text matches the
// first child.
xcb_window_t XServer::FindWindowNamed(const std::string &text) const {
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, Root()), nullptr);
    if (!tree) return 0;
    xcb_window_t found = 0;
    xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
        if (NameOf(children[i]).find(text) != std::string::npos) found = children[i];
    std::free(tree);
    return found;
}

bool XServer::Geometry(xcb_window_t window, int *x, int *y, int *width, int *height) const {
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!g) return false;
    // GetGeometry's position is relative to the parent window, so the window's origin is
    // translated to the root instead.
    xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, Root(), 0, 0), nullptr);
    *width = g->width, *height = g->height;
    *x = t ? t->dst_x : 0, *y = t ? t->dst_y : 0;
    std::free(g);
    std::free(t);
    return true;
}

RgbPixels XServer::WindowPixels(xcb_window_t window) const {
    int x, y, width, height;
    RgbPixels pixels;
    if (!Geometry(window, &x, &y, &width, &height)) {
        ADD_FAILURE() << "no window " << window;
        return pixels;
    }
    // The server refuses this request for a window that is not viewable, so the window must be
    // mapped first.
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (!image) {
        ADD_FAILURE() << "GetImage of window " << window << " failed";
        return pixels;
    }
    // The test server's visual: 32 bits a pixel, 0x00RRGGBB, least significant byte first.
    const uint8_t *data = xcb_get_image_data(image);
    size_t length = size_t(xcb_get_image_data_length(image));
    // Checked before the loop, which reads four bytes a pixel: a 10x5 window needs 200.
    if (length < size_t(width) * height * 4) {
        ADD_FAILURE() << "GetImage gave " << length << " bytes for " << width << "x" << height;
        std::free(image);
        return pixels;
    }
    pixels.width = uint32_t(width), pixels.height = uint32_t(height);
    pixels.rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        // Pixel 0x00112233 arrives as 33 22 11 00 and is stored as 11 22 33.
        pixels.rgb[3 * i] = data[4 * i + 2];
        pixels.rgb[3 * i + 1] = data[4 * i + 1];
        pixels.rgb[3 * i + 2] = data[4 * i];
    }
    std::free(image);
    return pixels;
}

}  // namespace q9test
