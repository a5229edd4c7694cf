// Stand-in windows: window classes, a client surface each (shown on the X
// display when there is one), the update area and painting, the active and
// focus window, and the invalidations a program asks for, recorded for tests.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "window_internal.h"
#include "x_display.h"

namespace q9win {

HandleTable<Window> &Windows() {
    // Never destroyed, like the other handle tables.
    static HandleTable<Window> &table = *new HandleTable<Window>(TAG_WINDOW);
    return table;
}

HWND activeWindow = 0;

namespace {

// Stamps Window::created, counting up from 1, so a larger stamp means a younger window.
// NewestWindow depends on that.
uint64_t windowsCreated = 0;

// One InvalidateRect call as the program made it. The rectangle is kept before clipping, so it may
// reach outside the client area.
struct Invalidation {
    HWND window;
    RECT rect;
    BOOL erase;
};

// Allocated once and not destroyed, so code that runs during static destruction can still use it.
// The list grows with each InvalidateRect until q9win_ClearInvalidations empties it.
std::vector<Invalidation> &Invalidations() {
    static std::vector<Invalidation> &recorded = *new std::vector<Invalidation>;
    return recorded;
}

struct WindowClass {
    std::string name;
    WNDPROC procedure = nullptr;
    UINT style = 0;
    ATOM atom = 0;
};

std::vector<WindowClass> &Classes() {
    static std::vector<WindowClass> &classes = *new std::vector<WindowClass>;
    return classes;
}

// Each registration takes the current value and steps it, so unregistering a class does not give
// its number back. Windows remember their class by this atom and not by a pointer into Classes(),
// whose elements move.
ATOM nextAtom = 0xC000;

// Names compare without regard to case, so "Main" and "MAIN" are one class. The pointer refers to
// an element of the vector and lasts only until a class is added or erased.
WindowClass *FindClass(LPCSTR name) {
    if (!name) return nullptr;
    for (WindowClass &c : Classes())
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

// The newest live window: the one a person would be looking at.
HWND NewestWindow() {
    HWND newest = 0;
    uint64_t order = 0;
    Windows().ForEachLive([&](uint32_t handle, Window &window) {
        if (window.created >= order) newest = handle, order = window.created;
    });
    return newest;
}

RECT ClientRect(const Window &window) { return RECT{0, 0, window.client.width, window.client.height}; }

// Calls the procedure at once, on the caller's stack, without a queue. A dead handle or a window
// without a procedure answers 0, which callers cannot tell from a handler's own 0. The Window
// pointer is not touched after the call, because the handler may have destroyed the window.
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window *window = Windows().Find(handle);
    if (!window || !window->procedure) return 0;
    WNDPROC procedure = window->procedure;
    return procedure(handle, message, wParam, lParam);
}

}  // namespace

RECT UnionOf(const RECT &a, const RECT &b) {
    if (IsRectEmpty(&a)) return b;
    if (IsRectEmpty(&b)) return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// The update area is one bounding rectangle, so it can cover pixels nobody invalidated. In a
// 100x100 window, {0,0,10,10} joined by {50,50,200,60} is first clipped to {50,50,100,60} and
// gives {0,0,100,60}. An area wholly outside the client changes nothing, not even the erase flag.
// Once set, the flag holds for the whole area.
void AddToUpdate(Window &window, const RECT &area, bool erase) {
    RECT client = ClientRect(window), clipped;
    if (!IntersectRect(&clipped, &area, &client)) return;
    window.update = UnionOf(window.update, clipped);
    window.updateErase = window.updateErase || erase;
}

// Grows the drawn rectangle by the part of a drawing that passes the device context's clip.
// Windows without a display window are skipped, as their pixels have nowhere to go. The sums are
// done in 64 bits so that x + width cannot overflow before the clip brings the edges back into
// LONG range.
void NoteDrawn(const DeviceContext &dc, int64_t x, int64_t y, int64_t width, int64_t height) {
    if (dc.kind != DEVICE_WINDOW || width <= 0 || height <= 0) return;
    Window *window = Windows().Find(dc.window);
    if (!window || !window->displayWindow) return;
    const RECT clip = ClipOf(&dc, window->client);
    int64_t left = std::max<int64_t>(x, clip.left), top = std::max<int64_t>(y, clip.top);
    int64_t right = std::min<int64_t>(x + width, clip.right);
    int64_t bottom = std::min<int64_t>(y + height, clip.bottom);
    if (left >= right || top >= bottom) return;
    window->drawn = UnionOf(window->drawn, RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)});
}

void ShowDrawn(HWND handle, const RECT *area) {
    Window *window = Windows().Find(handle);
    if (!window || !window->displayWindow) return;
    RECT what = window->drawn;
    if (area) what = UnionOf(what, *area);
    // Cleared once the copy in what is taken, so the same pixels are not sent again by the next
    // flush.
    SetRectEmpty(&window->drawn);
    if (IsRectEmpty(&what)) return;
    x::PutPixels(window->displayWindow, window->client, what);
    x::Flush(false);
}

void ShowAllDrawn() {
    // Handles are gathered first and shown afterwards, so ShowDrawn does its own table lookups
    // outside the walk over the table.
    std::vector<HWND> shown;
    Windows().ForEachLive([&](uint32_t handle, Window &window) {
        if (window.displayWindow && !IsRectEmpty(&window.drawn)) shown.push_back(handle);
    });
    for (HWND handle : shown) ShowDrawn(handle, nullptr);
}

void Activate(HWND handle) {
    if (!Windows().Find(handle)) return;
    HWND previous = activeWindow;
    if (previous == handle) return;
    // Set before any message goes out: a handler that asks for the focus sees the new window, and
    // one that activates the same window again returns at once instead of recursing.
    activeWindow = handle;
    // The old window hears of its loss before the new one hears of its gain. Any of these handlers
    // may destroy the old window, so it is looked up again each time and passed as 0 once it is
    // gone.
    if (previous && Windows().Find(previous)) {
        Send(previous, WM_ACTIVATE, WA_INACTIVE, LPARAM(handle));
        Send(previous, WM_KILLFOCUS, WPARAM(handle), 0);
    }
    Send(handle, WM_QUERYNEWPALETTE, 0, 0);
    Send(handle, WM_ACTIVATE, WA_ACTIVE, LPARAM(Windows().Find(previous) ? previous : 0));
    Send(handle, WM_SETFOCUS, WPARAM(Windows().Find(previous) ? previous : 0), 0);
}

void ResizeClient(HWND handle, int width, int height, bool invalidateNew) {
    Window *window = Windows().Find(handle);
    if (!window || width < 1 || height < 1) return;
    int oldWidth = window->client.width, oldHeight = window->client.height;
    if (width == oldWidth && height == oldHeight) return;
    Surface resized;
    // The new surface is built apart from the old one, so a failure here leaves the window as it
    // was, with no WM_SIZE sent.
    if (!MakeSurface(resized, width, height, window->client.bitsPerPixel)) return;
    int keepRows = std::min(height, oldHeight);
    size_t keepBytes = std::min(resized.rowBytes, window->client.rowBytes);
    // Row lengths can include padding, which must not turn up as pixels in a wider window. Going
    // from 3 to 4 pixels at 24 bits, only 3 * 3 = 9 bytes of each row are kept. Below 8 bits,
    // pixels share bytes and the shorter row is copied whole.
    if (window->client.bitsPerPixel >= 8)
        keepBytes = std::min<size_t>(keepBytes, size_t(std::min(width, oldWidth)) * (window->client.bitsPerPixel / 8));
    for (int y = 0; y < keepRows; ++y) std::memcpy(resized.Row(y), window->client.Row(y), keepBytes);
    window->client = std::move(resized);
    // Both pending rectangles are cut to the new client area, since a smaller surface no longer
    // has the pixels they may name.
    RECT client = ClientRect(*window), clipped;
    if (!IntersectRect(&clipped, &window->update, &client)) SetRectEmpty(&clipped);
    window->update = clipped;
    IntersectRect(&clipped, &window->drawn, &client);
    window->drawn = clipped;
    // Only the uncovered strips are added. From 100x50 to 120x40, the right strip {100,0,120,40}
    // joins the update area and there is no bottom strip.
    if (invalidateNew) {
        if (width > oldWidth) AddToUpdate(*window, RECT{oldWidth, 0, width, height}, true);
        if (height > oldHeight) AddToUpdate(*window, RECT{0, oldHeight, width, height}, true);
    }
    // Comes last, when surface and update area already agree with the new size. The handler may
    // destroy the window, so callers must not use their Window pointer after this function.
    Send(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
}

}  // namespace q9win

using namespace q9win;

extern "C" {

// Returns the new atom, or 0 for a missing procedure, a missing or empty name, a name already
// registered in any case, or a request for extra class or window bytes, for which there is no
// storage. The name is copied, so the caller's string need not outlive the call.
ATOM WINAPI RegisterClassA(const WNDCLASSA *windowClass) {
    if (!windowClass || !windowClass->lpfnWndProc || !windowClass->lpszClassName || !*windowClass->lpszClassName ||
        windowClass->cbClsExtra != 0 || windowClass->cbWndExtra != 0 || FindClass(windowClass->lpszClassName))
        return 0;
    WindowClass c;
    c.name = windowClass->lpszClassName;
    c.procedure = windowClass->lpfnWndProc;
    c.style = windowClass->style;
    c.atom = nextAtom++;
    Classes().push_back(c);
    return c.atom;
}

// A class stays registered while a live window carries its atom. The pointer from FindClass gives
// the element's index for the erase, which is valid because nothing changes the vector in between.
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
    WindowClass *c = FindClass(className);
    if (!c) return FALSE;
    bool inUse = false;
    Windows().ForEachLive([&](uint32_t, Window &window) { inUse = inUse || window.classAtom == c->atom; });
    if (inUse) return FALSE;
    Classes().erase(Classes().begin() + (c - Classes().data()));
    return TRUE;
}

// Creates top-level windows only: any parent is refused. The class's procedure and atom are copied
// into the window before the first message, since a handler may register classes and so move the
// class records.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, void *param) {
    WindowClass *c = FindClass(className);
    if (!c || parent != 0) return 0;
    // One default dimension replaces both: CW_USEDEFAULT by 300 becomes 640 by 480.
    if (width == CW_USEDEFAULT || height == CW_USEDEFAULT) width = 640, height = 480;
    Window window;
    window.deviceBits = ScreenBitsPerPixel();
    if (!MakeSurface(window.client, width, height, SurfaceBitsFor(window.deviceBits))) return 0;
    window.created = ++windowsCreated;
    window.topLevel = true;
    window.procedure = c->procedure;
    window.classAtom = c->atom;
    window.title = windowName ? windowName : "";
    // The whole client starts out as needing paint and erasing, so the first UpdateWindow after
    // showing it sends WM_PAINT.
    window.update = RECT{0, 0, width, height};
    window.updateErase = true;
    HWND handle = Windows().Add(std::move(window));
    if (!handle) return 0;
    if (x::Wanted()) {
        uint32_t id = x::CreateDisplayWindow(handle, x, y, width, height, windowName);
        // The window was moved into the table, so the display id has to be stored in the table's
        // copy. An id of 0 leaves the window in memory only.
        if (Window *made = Windows().Find(handle)) made->displayWindow = id;
    }
    // The members follow CREATESTRUCTA's order, with height before width and y before x. The
    // structure lives on this stack frame, so a handler may use the pointer only during WM_CREATE.
    CREATESTRUCTA create{param, instance, menu,        parent,     height,    width,
                         y,     x,        LONG(style), windowName, className, exStyle};
    if (Send(handle, WM_CREATE, 0, LPARAM(&create)) == -1) {
        DestroyWindow(handle);
        return 0;
    }
    // WM_CREATE, WM_SIZE and the showing below can each end in the window's destruction, hence the
    // repeated lookups; the caller gets 0 rather than a dead handle.
    if (!Windows().Find(handle)) return 0;
    Send(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    if ((style & WS_VISIBLE) && Windows().Find(handle)) ShowWindow(handle, SW_SHOW);
    return Windows().Find(handle) ? handle : 0;
}

// Makes a window with no class, procedure or display window, and makes it the active one without
// sending messages. Its contents can be read back with q9win_ReadWindowPixels.
HWND WINAPI q9win_CreateWindow(int width, int height) {
    Window window;
    window.deviceBits = ScreenBitsPerPixel();
    if (!MakeSurface(window.client, width, height, SurfaceBitsFor(window.deviceBits))) return 0;
    window.created = ++windowsCreated;
    HWND handle = Windows().Add(std::move(window));
    if (handle) activeWindow = handle;
    return handle;
}

BOOL WINAPI DestroyWindow(HWND handle) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    if (window->destroying) return TRUE;
    // A WM_DESTROY handler that calls DestroyWindow again finds this flag and returns, so the
    // message is sent once.
    window->destroying = true;
    if (window->procedure) Send(handle, WM_DESTROY, 0, 0);
    window = Windows().Find(handle);
    if (!window) return TRUE;
    if (window->displayWindow) x::DestroyDisplayWindow(window->displayWindow);
    // Queued messages and timers go before the handle does, so none is left naming a removed
    // window. With activeWindow cleared, GetFocus falls back to the newest live window.
    ForgetMessagesOf(handle);
    if (activeWindow == handle) activeWindow = 0;
    return Windows().Remove(handle) ? TRUE : FALSE;
}

BOOL WINAPI IsWindow(HWND window) { return Windows().Find(window) ? TRUE : FALSE; }

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW goes
// out only on a change, while showing a visible window still activates it.
BOOL WINAPI ShowWindow(HWND handle, int command) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    bool was = window->shown;
    bool show = command != SW_HIDE;
    if (show != was) {
        window->shown = show;
        // Copied before the message, because the handler may destroy the window and leave the
        // pointer dangling.
        uint32_t displayWindow = window->displayWindow;
        Send(handle, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        if (displayWindow && Windows().Find(handle)) x::Show(displayWindow, show);
    }
    if (show) Activate(handle);
    return was ? TRUE : FALSE;
}

// Sends WM_PAINT directly and once. The update area is emptied by BeginPaint or ValidateRect, not
// here, so a handler that calls neither leaves it pending.
BOOL WINAPI UpdateWindow(HWND handle) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    if (window->shown && window->procedure && !IsRectEmpty(&window->update)) Send(handle, WM_PAINT, 0, 0);
    return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_CLOSE: DestroyWindow(handle); return 0;
    // An empty paint still has an effect: BeginPaint clears the update area, so the window does
    // not stay in need of painting, and EndPaint sends the area's existing pixels to the display.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        if (BeginPaint(handle, &paint)) EndPaint(handle, &paint);
        return 0;
    }
    default: return 0;
    }
}

// The active handle may belong to a window that has died, so it is checked first. The result is 0
// only when no window is live.
HWND WINAPI GetFocus(void) { return Windows().Find(activeWindow) ? activeWindow : NewestWindow(); }

HWND WINAPI GetActiveWindow(void) { return GetFocus(); }

BOOL WINAPI GetClientRect(HWND handle, RECT *rect) {
    Window *window = Windows().Find(handle);
    if (!window || !rect) return FALSE;
    *rect = ClientRect(*window);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND handle, const RECT *rect, BOOL erase) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    RECT area = rect ? *rect : ClientRect(*window);
    // Recorded before clipping, so an invalidation wholly outside the client area is listed even
    // though it adds nothing to the update area.
    Invalidations().push_back({handle, area, erase ? TRUE : FALSE});
    AddToUpdate(*window, area, erase != FALSE);
    return TRUE;
}

// The update area must stay one rectangle, so a validated part comes off only where a rectangle
// remains. From {0,0,100,100}, validating {0,0,100,30} leaves {0,30,100,100}; a middle band
// {0,40,100,60} or a corner changes nothing, and those pixels are painted again.
BOOL WINAPI ValidateRect(HWND handle, const RECT *rect) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    RECT &u = window->update;
    if (!rect || (rect->left <= u.left && rect->right >= u.right && rect->top <= u.top && rect->bottom >= u.bottom)) {
        SetRectEmpty(&u);
        window->updateErase = false;
        return TRUE;
    }
    // A band across the whole of one side takes that side off.
    if (rect->left <= u.left && rect->right >= u.right) {
        if (rect->top <= u.top && rect->bottom > u.top) u.top = rect->bottom;
        if (rect->bottom >= u.bottom && rect->top < u.bottom) u.bottom = rect->top;
    } else if (rect->top <= u.top && rect->bottom >= u.bottom) {
        if (rect->left <= u.left && rect->right > u.left) u.left = rect->right;
        if (rect->right >= u.right && rect->left < u.right) u.right = rect->left;
    }
    if (IsRectEmpty(&u)) SetRectEmpty(&u);
    return TRUE;
}

// Only reports the area and whether it is non-empty; unlike BeginPaint it leaves the area pending.
BOOL WINAPI GetUpdateRect(HWND handle, RECT *rect, BOOL) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    if (rect) *rect = window->update;
    return IsRectEmpty(&window->update) ? FALSE : TRUE;
}

HDC WINAPI BeginPaint(HWND handle, PAINTSTRUCT *paint) {
    Window *window = Windows().Find(handle);
    if (!window || !paint) return 0;
    std::memset(paint, 0, sizeof *paint);
    paint->rcPaint = window->update;
    paint->fErase = window->updateErase ? TRUE : FALSE;
    // Emptied after the copy and before the program draws, so an invalidation made during the
    // paint starts a new update area instead of being lost.
    SetRectEmpty(&window->update);
    window->updateErase = false;
    paint->hdc = GetDC(handle);
    // Limits drawing to the area being repainted. NoteDrawn uses the same clip, so pixels outside
    // it are not marked for the display either.
    if (DeviceContext *dc = DeviceContexts().Find(paint->hdc)) dc->clipped = true, dc->clip = paint->rcPaint;
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND handle, const PAINTSTRUCT *paint) {
    if (!paint || !Windows().Find(handle)) return FALSE;
    // What the paint drew, and the whole painted area: an exposure the
    // program did not draw in still shows what the surface holds.
    ShowDrawn(handle, &paint->rcPaint);
    DeviceContext *dc = DeviceContexts().Find(paint->hdc);
    // Only a common device context of this same window is released; any other handle in the
    // structure is left alone.
    if (dc && dc->common && dc->window == handle) DeviceContexts().Remove(paint->hdc);
    return TRUE;
}

// Moves the whole client area; a scroll or clip rectangle is refused. The surface and the display
// window each shift their own pixels, so the moved part need not be sent again.
BOOL WINAPI ScrollWindow(HWND handle, int dx, int dy, const RECT *rect, const RECT *clip) {
    Window *window = Windows().Find(handle);
    if (!window || rect || clip) return FALSE;
    if (dx == 0 && dy == 0) return TRUE;
    // The display must have everything drawn so far before it moves it.
    ShowDrawn(handle, nullptr);
    window = Windows().Find(handle);
    Surface &s = window->client;
    int w = s.width, h = s.height;
    int keepW = w - std::abs(dx), keepH = h - std::abs(dy);
    if (keepW > 0 && keepH > 0) {
        // The source and target corners of the kept block. With w = 100, dx = 10 moves 90 columns
        // from 0 to 10, and dx = -10 moves them from 10 to 0.
        int fromX = dx < 0 ? -dx : 0, toX = dx > 0 ? dx : 0;
        int fromY = dy < 0 ? -dy : 0, toY = dy > 0 ? dy : 0;
        // Rows in the order that never reads a row already written.
        for (int j = 0; j < keepH; ++j) {
            // With h = 10 and dy = 2, rows 7 down to 0 go to rows 9 down to 2. For a sideways
            // scroll a row is its own source, which is why the copy is a memmove.
            int row = dy > 0 ? keepH - 1 - j : j;
            if (s.bitsPerPixel >= 8) {
                size_t bytes = size_t(s.bitsPerPixel / 8);
                std::memmove(s.Row(toY + row) + size_t(toX) * bytes, s.Row(fromY + row) + size_t(fromX) * bytes,
                             size_t(keepW) * bytes);
            } else {
                // Pixels here are smaller than a byte, so the row is read out in full before any
                // is written; source and target may overlap.
                std::vector<uint32_t> values(static_cast<size_t>(keepW));
                for (int i = 0; i < keepW; ++i) values[size_t(i)] = ReadPixel(s, fromX + i, fromY + row);
                for (int i = 0; i < keepW; ++i) WritePixel(s, toX + i, toY + row, values[size_t(i)]);
            }
        }
        if (window->displayWindow) x::CopyWithin(window->displayWindow, fromX, fromY, keepW, keepH, toX, toY);
    }
    // The update area moves with the pixels; what they uncovered joins it.
    if (!IsRectEmpty(&window->update)) {
        RECT moved{window->update.left + dx, window->update.top + dy, window->update.right + dx,
                   window->update.bottom + dy};
        // Emptied first, or the union in AddToUpdate would keep the old position as well as the
        // new one.
        SetRectEmpty(&window->update);
        AddToUpdate(*window, moved, window->updateErase);
    }
    // The uncovered strips. With w = 100, dx = -30 uncovers {70,0,100,h}; dx = 150 keeps no
    // pixels, and the limit to w makes the strip the whole client.
    if (dx > 0) AddToUpdate(*window, RECT{0, 0, std::min(dx, w), h}, true);
    if (dx < 0) AddToUpdate(*window, RECT{std::max(w + dx, 0), 0, w, h}, true);
    if (dy > 0) AddToUpdate(*window, RECT{0, 0, w, std::min(dy, h)}, true);
    if (dy < 0) AddToUpdate(*window, RECT{0, std::max(h + dy, 0), w, h}, true);
    return TRUE;
}

BOOL WINAPI SetWindowTextA(HWND handle, LPCSTR text) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    window->title = text ? text : "";
    if (window->displayWindow) {
        x::SetTitle(window->displayWindow, window->title.c_str());
        x::Flush(false);
    }
    return TRUE;
}

// Copies at most size - 1 characters and always ends them with a zero. The title "Window" with
// size 5 gives "Wind" and returns 4.
int WINAPI GetWindowTextA(HWND handle, LPSTR text, int size) {
    Window *window = Windows().Find(handle);
    if (!window || !text || size < 1) return 0;
    size_t n = std::min(window->title.size(), size_t(size - 1));
    std::memcpy(text, window->title.data(), n);
    text[n] = '\0';
    return int(n);
}

BOOL WINAPI SetWindowPos(HWND handle, HWND after, int x, int y, int width, int height, UINT flags) {
    Window *window = Windows().Find(handle);
    if (!window || after != 0) return FALSE;
    bool size = !(flags & SWP_NOSIZE), move = !(flags & SWP_NOMOVE);
    // Checked before anything changes, so a refused size does not leave the window moved.
    if (size && (width < 1 || height < 1 || width > SURFACE_SIDE_LIMIT || height > SURFACE_SIDE_LIMIT)) return FALSE;
    // The display window is told first, while the pointer is known to be good; ResizeClient sends
    // WM_SIZE, whose handler may destroy the window.
    if (window->displayWindow) x::Configure(window->displayWindow, move, x, y, size, width, height);
    if (size) ResizeClient(handle, width, height, true);
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
    Window *window = Windows().Find(handle);
    if (!window || width < 1 || height < 1 || width > SURFACE_SIDE_LIMIT || height > SURFACE_SIDE_LIMIT) return FALSE;
    if (window->displayWindow) x::Configure(window->displayWindow, true, x, y, true, width, height);
    // Without repaint, newly uncovered strips are not added to the update area, but WM_SIZE is
    // still sent when the size changes.
    ResizeClient(handle, width, height, repaint != FALSE);
    return TRUE;
}

// Holds a single value per window, at GWLP_USERDATA. A return of 0 can mean a refused call or a
// previous value of 0.
LONG_PTR WINAPI SetWindowLongPtrA(HWND handle, int index, LONG_PTR value) {
    Window *window = Windows().Find(handle);
    if (!window || index != GWLP_USERDATA) return 0;
    LONG_PTR previous = window->userData;
    window->userData = value;
    return previous;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND handle, int index) {
    Window *window = Windows().Find(handle);
    return window && index == GWLP_USERDATA ? window->userData : 0;
}

BOOL WINAPI GdiFlush(void) {
    // Drawn pixels must be handed over before the flush, or the round trip would finish without
    // them.
    ShowAllDrawn();
    return x::Flush(true) ? TRUE : FALSE;
}

DWORD WINAPI q9win_GetDisplayWindow(HWND handle) {
    Window *window = Windows().Find(handle);
    return window ? window->displayWindow : 0;
}

uint64_t WINAPI q9win_DisplayPixelsSent(void) { return x::PixelsSent(); }

DWORD WINAPI q9win_InvalidationCount(void) { return DWORD(Invalidations().size()); }

// Reads one record by its position in call order, from 0. Each output pointer may be null.
BOOL WINAPI q9win_GetInvalidation(DWORD i, HWND *window, RECT *rect, BOOL *erase) {
    if (i >= Invalidations().size()) return FALSE;
    const Invalidation &record = Invalidations()[i];
    if (window) *window = record.window;
    if (rect) *rect = record.rect;
    if (erase) *erase = record.erase;
    return TRUE;
}

void WINAPI q9win_ClearInvalidations(void) { Invalidations().clear(); }

BOOL WINAPI q9win_ReadWindowPixels(HWND handle, BYTE *rgb, size_t size) {
    Window *window = Windows().Find(handle);
    if (!window || !rgb) return FALSE;
    const Surface &client = window->client;
    // Dividing avoids the overflow that width * height * 3 could have. For 10x4 pixels, 120 bytes
    // give 40 / 10 = 4 rows and pass, while 119 give 3 and are refused.
    if (size / 3 / size_t(client.width) < size_t(client.height)) return FALSE;
    // The colour each value shows now, worked out once per value.
    COLORREF shown[256];
    // Fills only the entries the depth can produce: 2 at 1 bit, 256 at 8 bits.
    if (client.bitsPerPixel <= 8)
        for (uint32_t v = 0; v < (1u << client.bitsPerPixel); ++v) shown[v] = ShownColor(client.bitsPerPixel, v);
    for (int32_t y = 0; y < client.height; ++y) {
        BYTE *out = rgb + size_t(y) * size_t(client.width) * 3;
        // These pixels hold their colour directly, stored blue first, so they skip the table and
        // are turned round to red first.
        if (client.bitsPerPixel == 24) {
            const uint8_t *in = client.Row(y);
            for (int32_t x = 0; x < client.width; ++x, in += 3, out += 3)
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
            continue;
        }
        for (int32_t x = 0; x < client.width; ++x, out += 3) {
            COLORREF c = shown[ReadPixel(client, x, y)];
            out[0] = GetRValue(c), out[1] = GetGValue(c), out[2] = GetBValue(c);
        }
    }
    return TRUE;
}

}  // extern "C"
