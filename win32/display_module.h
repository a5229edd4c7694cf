// What the stand-in's window service and the display module (libq9x.so)
// share.  The module holds everything that talks to the X server through
// libxcb, so that a program that never makes a window on a display never
// loads libxcb: the stand-in loads the module when the first window wants
// the display (win32/x_display.cpp), hands it the table of what it offers
// (DisplayHost) and calls it through the table the module returns
// (DisplayModuleApi).  The calls mean what the functions of the same names in
// win32/x_display.h say.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gdi_internal.h"

namespace q9win {

// The window service, as the module sees it: what the display's events
// mean for the stand-in's windows (see the events namespace in x_display.h),
// the colours pixel values show, and a way to forget every display window
// when the connection is given up.
struct DisplayHost {
    HWND (*windowOfDisplay)(uint32_t id);
    void (*exposed)(HWND window, const RECT &area, int count);
    void (*resized)(HWND window, int width, int height);
    void (*closeAsked)(HWND window);
    void (*focusGained)(HWND window);
    void (*key)(HWND window, bool pressed, uint32_t virtualKey, uint32_t character, uint32_t keyCode, uint16_t state,
                uint32_t time);
    void (*button)(HWND window, int button, bool pressed, int x, int y, int rootX, int rootY, uint16_t state,
                   uint32_t time);
    void (*motion)(HWND window, int x, int y, uint16_t state, uint32_t time);
    COLORREF (*shownColor)(int surfaceBits, uint32_t value);
    void (*forgetDisplayWindows)();
};

typedef bool (*DisplayEventHook)(xcb_generic_event_t *event, void *context);

constexpr int DISPLAY_MODULE_VERSION = 2;

// The desktop clipboard, as the module's serving thread sees it.
enum ClipboardDesktopState {
    CLIPBOARD_NOT_OURS = 0,  // we offer nothing (another program may)
    CLIPBOARD_OURS = 1,      // we own the CLIPBOARD selection and serve our image
    CLIPBOARD_LOST = 2,      // we owned it and another program took it
};
// Makes PNG bytes of a packed DIB; called on the module's serving thread.
typedef bool (*ClipboardPngMaker)(const uint8_t *dib, size_t size, std::vector<uint8_t> *png);

struct DisplayModuleApi {
    int version;
    void (*setHost)(const DisplayHost *host);
    bool (*open)();
    xcb_connection_t *(*connection)();
    bool (*broken)();
    int (*fileDescriptor)();
    xcb_window_t (*helperWindow)();
    xcb_atom_t (*atom)(const char *name);
    void (*addEventHook)(DisplayEventHook hook, void *context);
    void (*requeue)(xcb_generic_event_t *event);
    bool (*dispatchPending)();
    bool (*wait)(int timeoutMs);
    uint32_t (*createDisplayWindow)(HWND window, int x, int y, int width, int height, const char *title);
    void (*destroyDisplayWindow)(uint32_t id);
    void (*setTitle)(uint32_t id, const char *title);
    void (*show)(uint32_t id, bool shown);
    void (*configure)(uint32_t id, bool move, int x, int y, bool size, int width, int height);
    void (*putPixels)(uint32_t id, const Surface &client, const RECT &area);
    void (*copyWithin)(uint32_t id, int fromX, int fromY, int width, int height, int toX, int toY);
    bool (*flush)(bool roundTrip);
    uint64_t (*pixelsSent)();
    // The clipboard (xdisplay/clipboard.cpp): offering a BMP file (taken
    // from the vector) and, with a maker, PNG; the state; withdrawing;
    // waiting until another program takes it; the targets another owner
    // offers and one of them; counts of transfers served and received, whole
    // and incremental.
    int (*clipboardOffer)(std::vector<uint8_t> *bmp, ClipboardPngMaker pngMaker);
    void (*clipboardWithdraw)();
    int (*clipboardState)();
    bool (*clipboardWaitTaken)(int timeoutMs);
    bool (*clipboardForeignTargets)(std::vector<std::string> *targets, std::string *reason);
    bool (*clipboardFetch)(const char *target, std::vector<uint8_t> *bytes, std::string *type, std::string *reason);
    void (*clipboardCounts)(uint32_t counts[4]);
};

// The module's one exported entry.
#define DISPLAY_MODULE_ENTRY "q9win_DisplayModule"
typedef const DisplayModuleApi *(*DisplayModuleEntry)();

}  // namespace q9win
