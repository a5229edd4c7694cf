// Device contexts and GDI objects of the stand-in, shared by its gdi sources.
#pragma once

#include "handle_table.h"
#include "q9win.h"

namespace q9win {

enum DeviceKind { DEVICE_SCREEN = 1, DEVICE_WINDOW, DEVICE_MEMORY, DEVICE_PRINTER };

struct DeviceContext {
    DeviceKind kind = DEVICE_SCREEN;
    int bitsPerPixel = 24;
};

HandleTable<DeviceContext> &DeviceContexts();

// The screen's bits per pixel: $Q9_DISPLAY_BITS, 24 when unset or not a number.
int ScreenBitsPerPixel();

}  // namespace q9win
