// What the window calls (window.cpp) and the message loop (messages.cpp)
// share.
#pragma once

#include "gdi_internal.h"

namespace q9win {

// The window the last activation chose (it may have died since).
extern HWND activeWindow;

// Makes a window the active and focus one, with the messages that go with it
// (nothing when it already is).
void Activate(HWND window);
// Gives the client area a new size, keeping the pixels that still fit, and
// sends WM_SIZE; with invalidateNew, what became visible joins the update area.
void ResizeClient(HWND window, int width, int height, bool invalidateNew);
// Adds a rectangle (clipped to the client area) to the update area.
void AddToUpdate(Window &window, const RECT &area, bool erase);
// Sends what was drawn in the window (and area, when not null) to its display window.
void ShowDrawn(HWND window, const RECT *area);
// Every window's drawn pixels to the display.
void ShowAllDrawn();
// Drops the messages and timers that are still queued for a window.
void ForgetMessagesOf(HWND window);
// The union of two rectangles (an empty one adds nothing).
RECT UnionOf(const RECT &a, const RECT &b);
// Milliseconds of the monotonic clock, as MSG.time holds them.
DWORD Now();

}  // namespace q9win
