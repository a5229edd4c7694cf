// Device contexts and GDI objects of the stand-in, shared by its gdi sources.
#pragma once

#include <vector>

#include "handle_table.h"
#include "q9win.h"

namespace q9win {

enum DeviceKind { DEVICE_SCREEN = 1, DEVICE_WINDOW, DEVICE_MEMORY, DEVICE_PRINTER };

struct DeviceContext {
    DeviceKind kind = DEVICE_SCREEN;
    int bitsPerPixel = 24;
    HPALETTE palette = 0;  // the selected logical palette; 0 means the stock one
};

HandleTable<DeviceContext> &DeviceContexts();

enum GdiObjectKind { GDI_PALETTE = 1 };

struct GdiObject {
    GdiObjectKind kind = GDI_PALETTE;
    bool stock = false;                  // never deleted, not counted
    std::vector<PALETTEENTRY> entries;   // GDI_PALETTE
};

HandleTable<GdiObject> &GdiObjects();

// Stock objects live in the table too, but the leak count leaves them out.
uint32_t StockObjectCount();

// The screen's bits per pixel: $Q9_DISPLAY_BITS, 24 when unset or not a number.
int ScreenBitsPerPixel();

}  // namespace q9win
