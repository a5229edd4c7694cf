// The X display behind the stand-in's windows: one libxcb connection per
// process, opened by the first CreateWindowExA when $DISPLAY is set (and
// $Q9_SCREEN is not "memory"), kept until the process ends (or until it
// fails: the next window then tries a new one).
//
// Everything that calls libxcb lives in the display module (xdisplay/,
// built as libq9x.so and loaded on first use, so that a program that makes
// no window never loads libxcb); the functions below are the stand-in's
// side of it (win32/x_display.cpp forwards them to the module's table,
// win32/display_module.h).  The window service (window.cpp, messages.cpp)
// calls them; nothing else in the stand-in touches the display for windows.
//
// For another service on the same connection (the clipboard and the
// CLIPBOARD selection): its xcb code goes in the module too (xdisplay/), next
// to the window code, and calls the module's own functions of these names;
// what the stand-in calls of it is added to DisplayModuleApi.  The seam:
//
//   - Connection() is the connection (null while there is none or after it
//     failed; Broken() tells which).  Open() opens it on demand: a service
//     that needs the display before any window exists calls Open() itself.
//     Every request made on it is the caller's to flush.
//   - HelperWindow() is an unmapped (input-only) window of our own on the
//     root, made with the connection and listening for PropertyNotify, for
//     selection ownership and property transfers.
//   - AddEventHook(hook, context) puts a function in front of the window
//     service's event handling: every event read from the connection goes to
//     each hook first, in the order they were added, and one that answers
//     true has taken it (the window service never sees it).  The clipboard
//     takes SelectionRequest, SelectionNotify, SelectionClear and the
//     PropertyNotify events of its own windows this way.  Events are read in
//     GetMessageA and PeekMessageA, while ShowWindow waits for a new
//     window's first exposure, and in DispatchPending().
//   - A service that waits for one event itself (a paste waiting for
//     SelectionNotify) reads the connection directly and hands every event
//     that is not its own to Requeue(event), which keeps it (and takes its
//     ownership) for the window service's next read, in order.
//   - Atom(name) interns an atom once and remembers it.
//
// Pixels: a window's client surface stays in the simulated screen's format;
// PutPixels converts a rectangle of it to the display's visual (TrueColor or
// DirectColor with 16 or 32 bits per pixel) and sends it, through a MIT-SHM
// segment where the server offers one (X_SHM=0 in the environment turns it
// off), else with PutImage in pieces the request limit allows.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gdi_internal.h"

namespace q9win {
namespace x {

// Whether windows should go on a display: $DISPLAY set and $Q9_SCREEN not "memory".
bool Wanted();
// Opens the connection when it is not open yet; false when there is no
// display (the reason printed once on standard error).
bool Open();
xcb_connection_t *Connection();
// The connection failed after it was opened (the server went away).
bool Broken();
int FileDescriptor();
xcb_window_t HelperWindow();
xcb_atom_t Atom(const char *name);

typedef bool (*EventHook)(xcb_generic_event_t *event, void *context);
void AddEventHook(EventHook hook, void *context);
void Requeue(xcb_generic_event_t *event);

// Reads every event waiting (without blocking) and hands each to the hooks,
// then to the window service.  False once the connection has failed.
bool DispatchPending();
// Waits until the connection has something to read or timeoutMs passes (-1:
// no limit).  False when the connection failed.
bool Wait(int timeoutMs);

// A display window for a stand-in window: its client size, where it goes
// (CW_USEDEFAULT: the window manager's choice) and its title.  0 on failure.
uint32_t CreateDisplayWindow(HWND window, int x, int y, int width, int height, const char *title);
void DestroyDisplayWindow(uint32_t id);
void SetTitle(uint32_t id, const char *title);
void Show(uint32_t id, bool shown);
void Configure(uint32_t id, bool move, int x, int y, bool size, int width, int height);
// Sends the rectangle of the client surface to the display window.
void PutPixels(uint32_t id, const Surface &client, const RECT &area);
// Moves the display window's own pixels (the part of the client area that
// stays visible after a scroll); the server reports parts it could not copy
// as exposures.
void CopyWithin(uint32_t id, int fromX, int fromY, int width, int height, int toX, int toY);
// Sends what is buffered; with roundTrip, waits until the server has done
// everything asked so far.  False when the connection failed.
bool Flush(bool roundTrip);
uint64_t PixelsSent();

// The desktop clipboard (the CLIPBOARD selection), served on a connection and
// a thread of the module's own (xdisplay/clipboard.cpp), so that it is served
// whether or not the program reads its messages.  Each loads the module when
// it is not loaded yet (ClipboardState and ClipboardCounts do not).
// Offers a BMP file (the vector is taken), PNG too with a maker; the
// state it leaves (ClipboardDesktopState in display_module.h).
int ClipboardOffer(std::vector<uint8_t> *bmp, bool (*pngMaker)(const uint8_t *, size_t, std::vector<uint8_t> *));
void ClipboardWithdraw();
int ClipboardState();
// Until another program takes the selection (true), or timeoutMs (-1: no limit) passes.
bool ClipboardWaitTaken(int timeoutMs);
// The targets another program's selection offers; false, with the reason,
// when there is none, it is ours, or it does not answer.
bool ClipboardForeignTargets(std::vector<std::string> *targets, std::string *reason);
// One target's bytes and the type the owner gave them.
bool ClipboardFetch(const char *target, std::vector<uint8_t> *bytes, std::string *type, std::string *reason);
void ClipboardCounts(uint32_t counts[4]);

}  // namespace x

// What the display's events mean for the stand-in's windows (messages.cpp).
namespace events {

HWND WindowOfDisplay(uint32_t id);
// A part of the window became visible: count > 0 says more of the same series follow.
void Exposed(HWND window, const RECT &area, int count);
void Resized(HWND window, int width, int height);
void CloseAsked(HWND window);
void FocusGained(HWND window);
// virtualKey 0: a key without a virtual key; character 0: it types nothing.
void Key(HWND window, bool pressed, uint32_t virtualKey, uint32_t character, uint32_t keyCode, uint16_t state,
         uint32_t time);
// button 1 the left button, 4 and 5 the wheel; pressed false for a release.
void Button(HWND window, int button, bool pressed, int x, int y, int rootX, int rootY, uint16_t state, uint32_t time);
void Motion(HWND window, int x, int y, uint16_t state, uint32_t time);

}  // namespace events
}  // namespace q9win
