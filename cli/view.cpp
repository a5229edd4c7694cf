// q9img view FILE...: a window on the screen for each file, written as an
// application ported from Windows is written: a window class and procedure,
// a message loop, q9_DisplayImage in WM_PAINT and q9_ProcessPaletteChangeMsg
// on the palette messages.  On a simulated 8-bit screen the windows share
// the system palette as such a screen makes them: the window drawn last
// brings its colours, the others show theirs through what is left.
//
// The simulated screen's depth is fixed when the library starts, so a change
// of depth starts the command again with every window's state.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "names.h"

namespace q9cli {
namespace {

// Shows image files in windows and lets keys and the mouse zoom, scroll, page and change display
// settings. RunView parses the options, reads a page for each file, makes the windows and runs the
// message loop; ViewerProcedure finds a window's Viewer through its user data and passes the
// message on. A change to a Viewer goes through Rescale when the size may differ, then
// ClampScroll, and the resulting WM_PAINT draws it in Paint. The settings are shared by the
// windows, so changing one refreshes them together. A new depth ends the loop, and StartAgain runs
// the command anew with the windows' state as arguments.
const char VIEW_HELP[] =
    "usage: q9img view FILE... [options]\n"
    "\n"
    "Shows each file in a window of its own on the X display ($DISPLAY), drawn\n"
    "through the display path on a simulated 4-, 8- or 24-bit screen.  Pages of\n"
    "a DCX file are shown one at a time (n and p).\n"
    "\n"
    "Keys:\n"
    "  + - (or = _)    zoom in, out (12.5% to 800%); f fits the window, 1 is 100%\n"
    "  arrows          scroll by 64 pixels; Page Up/Down by a window; Home\n"
    "                  (dragging with the left button and the wheel scroll too,\n"
    "                  with Shift the wheel scrolls sideways)\n"
    "  4 8 2           a 4-, 8- or 24-bit screen (t too for 24)\n"
    "  s               the next palette share mode (1, 2, 3)\n"
    "  m               the next 256-colour method (1, 3, 5) on an 8-bit screen,\n"
    "                  the next 16-colour method (1, 3, 4, 5) on a 4-bit one\n"
    "  a               the next 256-colour palette mode (1, 3, 4)\n"
    "  n p             the next and previous page of a TIFF or DCX file\n"
    "  q Escape        quit (closing a window closes that file; the last one quits)\n"
    "\n"
    "Options (the keys' starting points):\n"
    "  --screen BITS       4, 8 or 24 (default: $Q9_DISPLAY_BITS, else 24)\n"
    "  --share-mode N      1, 2 or 3\n"
    "  --palette-mode N    1, 3 or 4\n"
    "  --method256 N       1, 3 or 5\n"
    "  --method16 N        1, 3, 4 or 5\n"
    "  --zoom Z            fit, or a percentage of the levels above (default:\n"
    "                      100 when the image fits the screen, else fit)\n"
    "  --page N            the first page shown of each file, from 0\n";

// Zoom levels: an image shrunk to 1/divide, or drawn at a whole magnification.
struct Level {
    // Whole percent, used for comparing levels and for text. The first level holds 12 for 12.5, so
    // Title and ParseLevel treat it apart.
    int percent;
    int divide;   // > 1: a scaled copy of the image is drawn
    int magnify;  // the library's zoom factor
};
// Kept in rising order, because NextLevel steps by index and searches from either end. In each row
// divide or magnify is 1, so a level shrinks or enlarges but does not do both.
const Level LEVELS[] = {{12, 8, 1},  {25, 4, 1},  {50, 2, 1},  {100, 1, 1},
                        {200, 1, 2}, {300, 1, 3}, {400, 1, 4}, {800, 1, 8}};
const int LEVEL_COUNT = int(sizeof LEVELS / sizeof LEVELS[0]);
// Must stay the index of the 100% row when rows are added or moved.
const int LEVEL_100 = 3;
// Not an index: code has to test for it before it looks into LEVELS. It also travels as -1 in a
// --state argument.
const int FIT = -1;
const int SCROLL_STEP = 64;

// One set for the windows together. A change to a mode or method reaches the library only through
// ApplySettings; a change of screen needs a restart.
struct Settings {
    int screen = 24;
    int32_t shareMode = 1, paletteMode = 3, method256 = 5, method16 = 3;
};

// One window's file and what it shows.
struct Viewer {
    std::string path;
    uint32_t format = 0;
    uint32_t page = 0, pages = 0;  // pages 0: not a paged file
    ImageHandle image = 0;         // the page as read
    ImageHandle scaled = 0;        // the shrunk copy drawn below 100% (0 otherwise)
    int level = LEVEL_100;
    // Set by RunView for the first fit, before the window has its final client size. The next
    // WM_SIZE or a change of zoom clears it, and from then on a fit follows the client area.
    int fitWidth = 0, fitHeight = 0;  // the size of the copy when fitted
    int scrollX = 0, scrollY = 0;
    int windowWidth = 0, windowHeight = 0;  // 0: from the image's size
    // The pointer's position at the last mouse message of a drag, moved along with each step so
    // that a step scrolls by its own difference.
    int dragX = 0, dragY = 0;
    bool dragging = false;
    HWND window = 0;
};

Settings settings;
// Points into RunView's vector and owns nothing. A window's entry is removed in WM_DESTROY, and an
// empty list ends the program.
std::vector<Viewer *> viewers;
// Tells RunView, once the message loop has ended, that the quit meant a new depth and not the end
// of the program.
bool restarting = false;
int exitStatus = 0;

// The image to draw and to measure scrolling by. Size, kind and percentage in the title come from
// v.image instead, so they describe the page and not its shrunk copy.
ImageHandle Shown(const Viewer &v) { return v.scaled ? v.scaled : v.image; }
int Magnify(const Viewer &v) { return v.level == FIT ? 1 : LEVELS[v.level].magnify; }

// The size of the drawn image in screen pixels, the unit that scroll positions use. A 300x200
// image is 600x400 at 200%; at 50% the copy is 150x100 and the magnification 1.
void ContentSize(const Viewer &v, int *width, int *height) {
    ImageHandle shown = Shown(v);
    *width = int(q9_GetImageWidth(shown)) * Magnify(v);
    *height = int(q9_GetImageFullHeight(shown)) * Magnify(v);
}

void ClientSize(HWND window, int *width, int *height) {
    RECT r{};
    GetClientRect(window, &r);
    *width = r.right, *height = r.bottom;
}

// Makes the copy the zoom level needs (none at 100% and above).
void Rescale(Viewer &v) {
    if (v.scaled) q9_DestroyImage(v.scaled);
    // Cleared at once because the early return below leaves it so, and Shown then falls back to
    // the page itself.
    v.scaled = 0;
    uint32_t w = q9_GetImageWidth(v.image), h = q9_GetImageFullHeight(v.image);
    uint32_t tw = w, th = h;
    if (v.level == FIT) {
        int cw = 0, ch = 0;
        ClientSize(v.window, &cw, &ch);
        if (v.fitWidth > 0) cw = v.fitWidth, ch = v.fitHeight;
        // Capped at 1, so a fit shrinks but does not enlarge. A 2000x1000 image in an 800x600 area
        // gives min(0.4, 0.6) = 0.4 and a copy of 800x400. The floor of 1 below keeps a very thin
        // image from vanishing.
        double s = std::min(1.0, std::min(double(cw) / w, double(ch) / h));
        tw = std::max<uint32_t>(1, uint32_t(w * s)), th = std::max<uint32_t>(1, uint32_t(h * s));
    } else if (LEVELS[v.level].divide > 1) {
        tw = std::max<uint32_t>(1, w / LEVELS[v.level].divide), th = std::max<uint32_t>(1, h / LEVELS[v.level].divide);
    }
    if (tw == w && th == h) return;
    // A bilevel page shrunk as it is loses thin strokes; in grey they stay.
    ImageHandle gray = q9_GetImageKind(v.image) == IMAGE_BW ? q9_ConvertToGray(v.image) : 0;
    v.scaled = q9_ScaleImage(gray ? gray : v.image, nullptr, tw, th);
    // The second scaler works from the original page, not the grey copy. If it fails too, scaled
    // stays 0 and the page is shown unshrunk.
    if (!v.scaled) v.scaled = q9_ScaleImageFast(v.image, nullptr, tw, th);
    if (gray) q9_DestroyImage(gray);
}

void ClampScroll(Viewer &v) {
    int cw, ch, ww, wh;
    ContentSize(v, &cw, &ch);
    ClientSize(v.window, &ww, &wh);
    // The order of min and max matters: with content 300 and window 400 the limit is -100, and the
    // outer max turns it into 0, so a small image sits at the top left. With content 1000 the
    // range is 0 to 600.
    v.scrollX = std::max(0, std::min(v.scrollX, cw - ww));
    v.scrollY = std::max(0, std::min(v.scrollY, ch - wh));
}

std::string Title(const Viewer &v) {
    const char *slash = std::strrchr(v.path.c_str(), '/');
    std::string title = slash ? slash + 1 : v.path;
    title += " - " + std::to_string(q9_GetImageWidth(v.image)) + "x" + std::to_string(q9_GetImageFullHeight(v.image)) +
             " " + KindName(q9_GetImageKind(v.image));
    if (v.pages > 1) title += " - page " + std::to_string(v.page + 1) + "/" + std::to_string(v.pages);
    if (v.level == FIT) {
        int cw, ch;
        ContentSize(v, &cw, &ch);
        // Worked out from the copy's real width and rounded: 800 of 2000 pixels reads as 40%.
        title += " - fit " + std::to_string(int(100.0 * cw / q9_GetImageWidth(v.image) + 0.5)) + "%";
    } else {
        title += " - " + std::string(v.level == 0 ? "12.5" : std::to_string(LEVELS[v.level].percent)) + "%";
    }
    title += " - " + std::to_string(settings.screen) + "-bit screen, share mode " + std::to_string(settings.shareMode);
    if (settings.screen == 8)
        title +=
            ", method " + std::to_string(settings.method256) + ", palette mode " + std::to_string(settings.paletteMode);
    if (settings.screen == 4) title += ", method " + std::to_string(settings.method16);
    return title;
}

// Makes a changed state visible. Scrolling is clamped first, as a new zoom or page may leave it
// outside the content; the invalidated window is then painted through WM_PAINT.
void Refresh(Viewer &v) {
    ClampScroll(v);
    SetWindowTextA(v.window, Title(v).c_str());
    InvalidateRect(v.window, nullptr, TRUE);
}

// Reads the page that v.page names and hands the image to the caller, who must destroy it. A page
// number is passed on only for a paged file.
ImageHandle ReadPage(const Viewer &v, std::string *message) {
    ReadRequest request;
    request.path = v.path;
    request.hasPage = v.pages > 0;
    request.page = v.page;
    uint32_t format = 0;
    return ReadInput(request, &format, message);
}

bool ChangePage(Viewer &v, int step) {
    if (v.pages < 2) return false;
    // Adding the page count keeps the dividend from going negative, so paging wraps both ways:
    // with 5 pages, one step back from page 0 is (0 - 1 + 5) % 5 = 4.
    uint32_t page = uint32_t((int(v.page) + step + int(v.pages)) % int(v.pages));
    // The new page is read through a copy, so a failed read leaves the viewer on its old page. The
    // copy shares the handles, which is harmless because Viewer has no destructor that frees them.
    Viewer next = v;
    next.page = page;
    std::string message;
    ImageHandle image = ReadPage(next, &message);
    if (!image) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return false;
    }
    q9_DestroyImage(v.image);
    v.image = image;
    v.page = page;
    v.scrollX = v.scrollY = 0;
    Rescale(v);
    Refresh(v);
    return true;
}

void Zoom(Viewer &v, int level) {
    if (level == v.level || (level != FIT && (level < 0 || level >= LEVEL_COUNT))) return;
    // Keep the middle of the window where it was.
    int ww, wh, cw, ch;
    ClientSize(v.window, &ww, &wh);
    ContentSize(v, &cw, &ch);
    // The window's middle as a fraction of the content. With content 1000, window 400 and scroll
    // 300 it is (300 + 200) / 1000 = 0.5; at twice the size the new scroll is 0.5 * 2000 - 200 =
    // 800. Refresh clamps what falls outside.
    double cx = cw ? (v.scrollX + ww / 2.0) / cw : 0.5, cy = ch ? (v.scrollY + wh / 2.0) / ch : 0.5;
    v.level = level;
    v.fitWidth = v.fitHeight = 0;
    Rescale(v);
    ContentSize(v, &cw, &ch);
    v.scrollX = int(cx * cw - ww / 2.0), v.scrollY = int(cy * ch - wh / 2.0);
    Refresh(v);
}

// The level next to the one shown, in or out; from fit, the nearest beyond it.
int NextLevel(const Viewer &v, int direction) {
    if (v.level != FIT) return std::max(0, std::min(LEVEL_COUNT - 1, v.level + direction));
    int cw, ch;
    ContentSize(v, &cw, &ch);
    // The margin of 0.5 below skips a level that the fit already practically equals. A fit at 40%
    // goes in to 50 and out to 25; a fit at 50% goes in to 100 and out to 25.
    double percent = 100.0 * cw / q9_GetImageWidth(v.image);
    if (direction > 0) {
        for (int i = 0; i < LEVEL_COUNT; ++i)
            if (LEVELS[i].percent > percent + 0.5) return i;
        return LEVEL_COUNT - 1;
    }
    for (int i = LEVEL_COUNT - 1; i >= 0; --i)
        if (LEVELS[i].percent < percent - 0.5) return i;
    return 0;
}

void ScrollTo(Viewer &v, int x, int y) {
    int oldX = v.scrollX, oldY = v.scrollY;
    v.scrollX = x, v.scrollY = y;
    ClampScroll(v);
    if (v.scrollX == oldX && v.scrollY == oldY) return;
    // The pixels still visible move; only what they uncover is drawn.
    ScrollWindow(v.window, oldX - v.scrollX, oldY - v.scrollY, nullptr, nullptr);
    // Paints the uncovered strip at once instead of leaving it until the message queue is empty,
    // so the picture keeps up with a drag.
    UpdateWindow(v.window);
}

void RefreshAll() {
    for (Viewer *v : viewers) Refresh(*v);
}

void ApplySettings() {
    q9_SetPaletteShareMode(settings.shareMode);
    q9_Set256ColorPaletteMode(settings.paletteMode);
    q9_Set256ColorDisplayMethod(settings.method256);
    q9_Set16ColorDisplayMethod(settings.method16);
}

// The value after this one in the cycle, back to the front after the last. A value that is not in
// the cycle also gives the front.
int32_t NextOf(int32_t value, const std::vector<int32_t> &cycle) {
    auto at = std::find(cycle.begin(), cycle.end(), value);
    return at == cycle.end() || at + 1 == cycle.end() ? cycle.front() : *(at + 1);
}

void Restart(int screen) {
    // Choosing the present depth does nothing. Otherwise the new depth and the flag are set before
    // the quit is posted, since StartAgain runs after the loop and reads them.
    if (screen == settings.screen) return;
    settings.screen = screen;
    restarting = true;
    PostQuitMessage(0);
}

HWND lastDrawn = 0;  // the window whose palette the library's display palette is

void Paint(Viewer &v) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(v.window, &paint);
    if (!dc) return;
    const RECT &r = paint.rcPaint;
    int k = Magnify(v), cw, ch;
    ContentSize(v, &cw, &ch);
    // The part of the painted area the image covers, in content coordinates.
    int left = std::max<int>(r.left + v.scrollX, 0), top = std::max<int>(r.top + v.scrollY, 0);
    int right = std::min<int>(r.right + v.scrollX, cw), bottom = std::min<int>(r.bottom + v.scrollY, ch);
    if (left < right && top < bottom) {
        // Widened to whole image pixels, the left and top rounded down and the right and bottom
        // up. At k = 4 a painted strip from 6 to 17 takes source pixels 1 to 5 (exclusive), which
        // cover 4 to 20; the paint region clips the surplus.
        RECT source{left / k, top / k, (right + k - 1) / k, (bottom + k - 1) / k};
        // The zoom factor is one setting in the library while windows can have different levels,
        // so it is set again before each draw.
        q9_SetDisplayZoomFactor(k);
        int32_t code = q9_DisplayImage(Shown(v), &source, dc, source.left * k - v.scrollX, source.top * k - v.scrollY);
        if (code != 0) std::fprintf(stderr, "%s: cannot be drawn (display error %d)\n", v.path.c_str(), int(code));
        lastDrawn = v.window;
    }
    // Black beyond the image's right and bottom edges.
    int imageRight = cw - v.scrollX, imageBottom = ch - v.scrollY;
    if (r.right > imageRight)
        PatBlt(dc, std::max<int>(imageRight, r.left), r.top, r.right, r.bottom - r.top, BLACKNESS);
    if (r.bottom > imageBottom)
        PatBlt(dc, r.left, std::max<int>(imageBottom, r.top), r.right - r.left, r.bottom, BLACKNESS);
    EndPaint(v.window, &paint);
}

bool Character(Viewer &v, uint32_t c) {
    switch (c) {
    case '+':
    case '=': Zoom(v, NextLevel(v, +1)); return true;
    case '-':
    case '_': Zoom(v, NextLevel(v, -1)); return true;
    case 'f': Zoom(v, FIT); return true;
    case '1': Zoom(v, LEVEL_100); return true;
    case '4': Restart(4); return true;
    case '8': Restart(8); return true;
    case '2':
    case 't': Restart(24); return true;
    case 's':
        settings.shareMode = NextOf(settings.shareMode, {1, 2, 3});
        ApplySettings();
        RefreshAll();
        return true;
    case 'm':
        // On a 24-bit screen neither method changes.
        if (settings.screen == 8) settings.method256 = NextOf(settings.method256, {1, 3, 5});
        if (settings.screen == 4) settings.method16 = NextOf(settings.method16, {1, 3, 4, 5});
        ApplySettings();
        RefreshAll();
        return true;
    case 'a':
        settings.paletteMode = NextOf(settings.paletteMode, {1, 3, 4});
        ApplySettings();
        RefreshAll();
        return true;
    case 'n': ChangePage(v, +1); return true;
    case 'p': ChangePage(v, -1); return true;
    case 'q':
    case 0x1B: PostQuitMessage(0); return true;
    }
    return false;
}

// Handles the keys that produce no character. Targets may lie outside the content, because
// ScrollTo clamps them.
void Key(Viewer &v, WPARAM key) {
    int ww, wh;
    ClientSize(v.window, &ww, &wh);
    switch (key) {
    case VK_LEFT: ScrollTo(v, v.scrollX - SCROLL_STEP, v.scrollY); break;
    case VK_RIGHT: ScrollTo(v, v.scrollX + SCROLL_STEP, v.scrollY); break;
    case VK_UP: ScrollTo(v, v.scrollX, v.scrollY - SCROLL_STEP); break;
    case VK_DOWN: ScrollTo(v, v.scrollX, v.scrollY + SCROLL_STEP); break;
    case VK_PRIOR: ScrollTo(v, v.scrollX, v.scrollY - wh); break;
    case VK_NEXT: ScrollTo(v, v.scrollX, v.scrollY + wh); break;
    case VK_HOME: ScrollTo(v, 0, 0); break;
    default: break;
    }
}

LRESULT WINAPI ViewerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_CREATE stores it and again after WM_DESTROY, while messages can arrive at both
    // times; hence the tests of v in the cases below.
    Viewer *v = reinterpret_cast<Viewer *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE: {
        const CREATESTRUCTA *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        // The Viewer that RunView passed as the last argument of CreateWindowExA.
        v = static_cast<Viewer *>(create->lpCreateParams);
        v->window = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, LONG_PTR(v));
        return 0;
    }
    case WM_PAINT:
        if (!v) break;
        Paint(*v);
        return 0;
    case WM_SIZE:
        if (!v || !v->image) break;
        // A first fit still has its planned size, so the copy is left alone this once. The line
        // after the block drops that size, and later resizes make a new copy for the new client
        // area.
        if (v->level == FIT && v->fitWidth == 0) {
            Rescale(*v);
            InvalidateRect(window, nullptr, TRUE);
        }
        v->fitWidth = v->fitHeight = 0;
        ClampScroll(*v);
        SetWindowTextA(window, Title(*v).c_str());
        return 0;
    case WM_CHAR:
        if (v) Character(*v, uint32_t(wParam));
        return 0;
    case WM_KEYDOWN:
        if (v) Key(*v, wParam);
        return 0;
    case WM_LBUTTONDOWN:
        if (!v) break;
        v->dragging = true;
        v->dragX = GET_X_LPARAM(lParam), v->dragY = GET_Y_LPARAM(lParam);
        return 0;
    case WM_LBUTTONUP:
        if (v) v->dragging = false;
        return 0;
    case WM_MOUSEMOVE:
        // The button state in wParam is checked as well, because a release outside the window may
        // not be reported to it.
        if (!v || !v->dragging || !(wParam & MK_LBUTTON)) break;
        {
            int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            // The image follows the pointer, so moving 10 pixels to the right lowers scrollX by
            // 10.
            ScrollTo(*v, v->scrollX - (x - v->dragX), v->scrollY - (y - v->dragY));
            v->dragX = x, v->dragY = y;
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (!v) break;
        {
            // A turn of 240 is 2 notches and scrolls up by 128 pixels; a negative turn scrolls
            // down.
            int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            if (LOWORD(wParam) & MK_SHIFT)
                ScrollTo(*v, v->scrollX - notches * SCROLL_STEP, v->scrollY);
            else
                ScrollTo(*v, v->scrollX, v->scrollY - notches * SCROLL_STEP);
        }
        return 0;
    case WM_QUERYNEWPALETTE:
        // The window coming to the front brings its own colours: drawn
        // again, its palette becomes the display palette.
        if (lastDrawn != window) {
            InvalidateRect(window, nullptr, FALSE);
            return TRUE;
        }
        return q9_ProcessPaletteChangeMsg(window, FALSE) > 0;
    case WM_PALETTECHANGED:
        // The window that caused the change gets this message too. Answering its own change could
        // set off another one, so it is left out.
        if (HWND(wParam) != window) q9_ProcessPaletteChangeMsg(window, FALSE);
        return 0;
    case WM_DESTROY:
        if (!v) break;
        // Takes the viewer off the list but leaves its images, which RunView's CleanUp frees.
        viewers.erase(std::remove(viewers.begin(), viewers.end(), v), viewers.end());
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        if (lastDrawn == window) lastDrawn = 0;
        if (viewers.empty() && !restarting) PostQuitMessage(0);
        return 0;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int Usage(const std::string &problem) {
    std::fprintf(stderr, "q9img view: %s (see q9img view --help)\n", problem.c_str());
    return 1;
}

struct ViewRequest {
    std::vector<std::string> files;
    std::string screen;
    // When false, RunView chooses 100% or fit for each file from its size.
    bool hasZoom = false;
    int level = LEVEL_100;
    uint32_t page = 0;
    // Per file, when started again for another screen: page, level, scroll.
    std::vector<std::vector<int64_t>> states;
};

bool ParseLevel(const std::string &text, int *level) {
    if (text == "fit") return *level = FIT, true;
    if (text == "12.5") return *level = 0, true;
    // "12" is refused, because the first level answers to "12.5" alone.
    for (int i = 0; i < LEVEL_COUNT; ++i)
        if (text == std::to_string(LEVELS[i].percent) && i != 0) return *level = i, true;
    return false;
}

int ParseView(int argc, char **argv, ViewRequest *request) {
    const struct {
        const char *option;
        int32_t *value;
        std::vector<int32_t> allowed;
    } numbers[] = {
        {"--share-mode", &settings.shareMode, {1, 2, 3}},
        {"--palette-mode", &settings.paletteMode, {1, 3, 4}},
        {"--method256", &settings.method256, {1, 3, 5}},
        {"--method16", &settings.method16, {1, 3, 4, 5}},
    };
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(VIEW_HELP, stdout);
            return 0;
        }
        if (option.size() < 2 || option[0] != '-') {
            request->files.push_back(option);
            continue;
        }
        if (i + 1 >= argc) return Usage(option + " needs a value");
        std::string value = argv[++i];
        bool known = false;
        for (const auto &n : numbers) {
            if (option != n.option) continue;
            int64_t parsed = 0;
            // The range test comes first, so the narrowing to 32 bits loses nothing; the list then
            // rules out the gaps, such as 2 for a method.
            if (!ParseNumber(value, 1, 5, &parsed) ||
                std::find(n.allowed.begin(), n.allowed.end(), int32_t(parsed)) == n.allowed.end())
                return Usage(option + " does not take '" + value + "'");
            *n.value = int32_t(parsed);
            known = true;
        }
        if (known) continue;
        if (option == "--screen") {
            if (value != "4" && value != "8" && value != "24") return Usage("--screen expects 4, 8 or 24");
            request->screen = value;
        } else if (option == "--zoom") {
            if (!ParseLevel(value, &request->level))
                return Usage("--zoom expects fit, 12.5, 25, 50, 100, 200, 300, 400 or 800");
            request->hasZoom = true;
        } else if (option == "--page") {
            int64_t page;
            if (!ParseNumber(value, 0, 1023, &page)) return Usage("--page expects a number from 0 to 1023");
            request->page = uint32_t(page);
        } else if (option == "--state") {
            // FILE-INDEX,PAGE,LEVEL,SCROLL-X,SCROLL-Y,WIDTH,HEIGHT: written by the command itself.
            std::vector<int64_t> parts;
            size_t start = 0;
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                int64_t n;
                // The lower bound is -1 so that the level can be FIT.
                if (!ParseNumber(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                 -1, 1 << 30, &n))
                    return Usage("--state is the command's own");
                parts.push_back(n);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // RunView reads state[0] to state[6] without checking the length again, so it is
            // settled here.
            if (parts.size() != 7) return Usage("--state is the command's own");
            request->states.push_back(parts);
        } else {
            return Usage("unknown option " + option);
        }
    }
    if (request->files.empty()) return Usage("expects at least one file");
    return -1;
}

// The library sees the screen when it is loaded: another screen starts the
// command again with the screen set.
void ChooseScreen(const std::string &screen, char **argv) {
    const char *current = std::getenv("Q9_DISPLAY_BITS");
    if (screen.empty() || (current && screen == current) || (!current && screen == "24")) return;
    setenv("Q9_DISPLAY_BITS", screen.c_str(), 1);
    execv("/proc/self/exe", argv - 1);
    std::fprintf(stderr, "q9img view: cannot start again for a %s-bit screen\n", screen.c_str());
    std::exit(1);
}

// Starts the command again on the new screen, with every window as it is.
void StartAgain(char **argv) {
    std::vector<std::string> words = {argv[-1],         "view",
                                      "--screen",       std::to_string(settings.screen),
                                      "--share-mode",   std::to_string(settings.shareMode),
                                      "--palette-mode", std::to_string(settings.paletteMode),
                                      "--method256",    std::to_string(settings.method256),
                                      "--method16",     std::to_string(settings.method16)};
    // The index counts the windows still open, and the paths are added below in the same order, so
    // a state finds its file even when some windows were closed.
    for (size_t i = 0; i < viewers.size(); ++i) {
        const Viewer &v = *viewers[i];
        words.push_back("--state");
        int w, h;
        ClientSize(v.window, &w, &h);
        words.push_back(std::to_string(i) + "," + std::to_string(v.page) + "," + std::to_string(v.level) + "," +
                        std::to_string(v.scrollX) + "," + std::to_string(v.scrollY) + "," + std::to_string(w) + "," +
                        std::to_string(h));
    }
    for (const Viewer *v : viewers) words.push_back(v->path);
    std::vector<char *> args;
    // These pointers lead into the strings of words, so that vector must not change from here
    // until execv.
    for (std::string &w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    for (Viewer *v : viewers) DestroyWindow(v->window);
    // execv throws away buffered output, so it is written out first.
    std::fflush(stdout);
    // Set to the same depth as the --screen argument, so that ChooseScreen in the new process has
    // no reason to start it once more.
    setenv("Q9_DISPLAY_BITS", std::to_string(settings.screen).c_str(), 1);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "q9img view: cannot start again for a %d-bit screen\n", settings.screen);
    std::exit(1);
}

void ReadJpegInTrueColor() {
    int32_t o[8];
    // Read first so that the first of the eight options can be passed back unchanged; the rest are
    // replaced. This has to run before the first page is read.
    q9_GetJPEGOptions(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    q9_SetJPEGOptions(o[0], 0, 41, 21, 0, 0, 0, 0);
}

}  // namespace

int RunView(int argc, char **argv) {
    ViewRequest request;
    int status = ParseView(argc, argv, &request);
    if (status >= 0) return status;
    ChooseScreen(request.screen, argv);
    const char *bits = std::getenv("Q9_DISPLAY_BITS");
    // Taken from the environment and not from the request, since ChooseScreen has made the two
    // agree by now. A value other than 4 or 8 counts as 24.
    settings.screen = bits && std::string(bits) == "4" ? 4 : bits && std::string(bits) == "8" ? 8 : 24;
    ApplySettings();
    ReadJpegInTrueColor();

    // Sized once and not changed afterwards: viewers and the windows' user data keep pointers to
    // its elements.
    std::vector<Viewer> all(request.files.size());
    struct CleanUp {
        std::vector<Viewer> &all;
        ~CleanUp() {
            for (Viewer &v : all) {
                // The window goes before its images because painting uses them. IsWindow is asked
                // because a window closed by the user leaves its old handle in the Viewer.
                if (v.window && IsWindow(v.window)) DestroyWindow(v.window);
                if (v.scaled) q9_DestroyImage(v.scaled);
                if (v.image) q9_DestroyImage(v.image);
            }
        }
    } cleanUp{all};
    for (size_t i = 0; i < all.size(); ++i) {
        Viewer &v = all[i];
        v.path = request.files[i];
        v.format = FormatForPath(v.path);
        v.pages = v.format == FORMAT_DCX   ? DcxPageCount(v.path)
                  : v.format == FORMAT_TIF ? q9_GetImagePageCount(v.path.c_str(), 0, 0, FORMAT_TIF)
                                           : 0;
        // A page past the end becomes the last one: page 9 of a file with 5 pages gives 4.
        v.page = v.pages ? std::min(request.page, v.pages - 1) : 0;
        v.level = request.level;
        for (const auto &state : request.states) {
            if (state[0] != int64_t(i)) continue;
            v.page = v.pages ? std::min(uint32_t(state[1]), v.pages - 1) : 0;
            // Checked because the level is used as an index into LEVELS; a number outside the
            // table becomes 100%.
            v.level = state[2] == FIT || (state[2] >= 0 && state[2] < LEVEL_COUNT) ? int(state[2]) : LEVEL_100;
            v.scrollX = int(state[3]), v.scrollY = int(state[4]);
            v.windowWidth = int(state[5]), v.windowHeight = int(state[6]);
            request.hasZoom = true;
        }
        std::string message;
        // The files are read before the first window is made, so one that cannot be read ends the
        // command without showing a part of the list.
        v.image = ReadPage(v, &message);
        if (!v.image) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
    }

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = ViewerProcedure;
    windowClass.lpszClassName = "q9img view";
    if (!RegisterClassA(&windowClass)) {
        std::fprintf(stderr, "q9img view: cannot register the window class\n");
        return 1;
    }
    HDC screen = GetDC(0);
    int screenWidth = GetDeviceCaps(screen, HORZRES), screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(0, screen);
    for (Viewer &v : all) {
        int w = int(q9_GetImageWidth(v.image)), h = int(q9_GetImageFullHeight(v.image));
        if (!request.hasZoom) v.level = w <= screenWidth && h <= screenHeight ? LEVEL_100 : FIT;
        int cw = w, ch = h;
        if (v.level == FIT) {
            // The same fit as in Rescale, but against the screen: 4000x2000 on a 2000x1500 screen
            // gives 0.5 and a window of 2000x1000.
            double s = std::min(1.0, std::min(double(screenWidth) / w, double(screenHeight) / h));
            cw = std::max(1, int(w * s)), ch = std::max(1, int(h * s));
            v.fitWidth = cw, v.fitHeight = ch;
        } else {
            cw = w / LEVELS[v.level].divide * LEVELS[v.level].magnify;
            ch = h / LEVELS[v.level].divide * LEVELS[v.level].magnify;
        }
        // No larger than the screen, then at least 160x120: content of 50x2000 on a screen 1080
        // high gives 160x1080. A size carried over from a restart replaces this.
        int ww = std::max(160, std::min(cw, screenWidth)), wh = std::max(120, std::min(ch, screenHeight));
        if (v.windowWidth > 0 && v.windowHeight > 0) ww = v.windowWidth, wh = v.windowHeight;
        viewers.push_back(&v);
        HWND window = CreateWindowExA(0, windowClass.lpszClassName, v.path.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                      CW_USEDEFAULT, ww, wh, 0, 0, 0, &v);
        if (!window) {
            std::fprintf(stderr, "q9img view: cannot make a window of %dx%d pixels\n", ww, wh);
            return 1;
        }
        if (!q9win_GetDisplayWindow(window)) {
            std::fprintf(stderr, "q9img view: no X display to show the windows on (set DISPLAY)\n");
            return 1;
        }
        // Must follow the window's creation, since a fit may ask for the client area and WM_CREATE
        // is what fills v.window. The clamp then brings a scroll position from a restart into
        // range.
        Rescale(v);
        ClampScroll(v);
        SetWindowTextA(window, Title(v).c_str());
        ShowWindow(window, SW_SHOWDEFAULT);
        UpdateWindow(window);
    }

    MSG message;
    int got;
    // A result above 0 is a message, 0 is the posted quit and a negative one an error, so the
    // result is kept for the tests after the loop.
    while ((got = GetMessageA(&message, 0, 0, 0)) > 0) {
        // Turns key presses into the WM_CHAR messages that Character answers; without it only the
        // scrolling keys would work.
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (got < 0) {
        std::fprintf(stderr, "q9img view: the display went away\n");
        exitStatus = 1;
    }
    if (restarting && got == 0) StartAgain(argv);
    return exitStatus;
}

}  // namespace q9cli
