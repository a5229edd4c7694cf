// Device contexts and the screen's capability.
#include <cstdlib>
#include <strings.h>

#include "gdi_internal.h"

namespace q9win {

HandleTable<DeviceContext> &DeviceContexts() {
    // Never destroyed: the image library's unload destructor still frees
    // its blocks after this library's static objects would have gone.
    static HandleTable<DeviceContext> &table = *new HandleTable<DeviceContext>(TAG_DC);
    return table;
}

int ScreenBitsPerPixel() {
    const char *text = std::getenv("Q9_DISPLAY_BITS");
    if (!text || !*text) return 24;
    char *end = nullptr;
    long bits = std::strtol(text, &end, 10);
    if (*end != '\0' || bits < 0 || bits > 255) return 24;
    return int(bits);
}

}  // namespace q9win

using namespace q9win;

extern "C" {

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR /*device*/, LPCSTR /*output*/, const void * /*initData*/) {
    if (!driver || strcasecmp(driver, "DISPLAY") != 0) return 0;
    DeviceContext dc;
    dc.kind = DEVICE_SCREEN;
    dc.bitsPerPixel = ScreenBitsPerPixel();
    return DeviceContexts().Add(dc);
}

BOOL WINAPI DeleteDC(HDC handle) { return DeviceContexts().Remove(handle) ? TRUE : FALSE; }

int WINAPI GetDeviceCaps(HDC handle, int index) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return 0;
    int bits = dc->bitsPerPixel;
    bool palette = bits == 4 || bits == 8;
    switch (index) {
    case BITSPIXEL: return bits;
    case PLANES: return 1;
    case NUMCOLORS: return bits == 4 ? 16 : bits == 8 ? 20 : -1;
    case SIZEPALETTE: return bits == 4 ? 16 : bits == 8 ? 256 : 0;
    case NUMRESERVED: return bits == 8 ? 20 : 0;
    case RASTERCAPS: return palette ? RC_PALETTE : 0;
    default: return 0;
    }
}

DWORD WINAPI q9win_GdiObjectCount(void) {
    return DeviceContexts().LiveCount() + GdiObjects().LiveCount() - StockObjectCount();
}

}  // extern "C"
