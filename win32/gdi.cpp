// Device contexts, the screen's capability and the GDI object calls that
// apply to every kind of object.
#include <strings.h>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "gdi_internal.h"

namespace q9win {

// While this is null, CreateDCA answers 0 for drivers other than DISPLAY.
HDC (*createPrinterDC)(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData) = nullptr;

HandleTable<DeviceContext> &DeviceContexts() {
    // Never destroyed: the image library's unload destructor still frees
    // its blocks after this library's static objects would have gone.
    static HandleTable<DeviceContext> &table = *new HandleTable<DeviceContext>(TAG_DC);
    return table;
}

HandleTable<GdiObject> &GdiObjects() {
    // The stock objects are there from the start: made later, their slots
    // could move the objects a caller holds a pointer to.
    static HandleTable<GdiObject> &table = *[] {
        auto *made = new HandleTable<GdiObject>(TAG_GDI_OBJECT);
        AddStockPalette(*made);
        AddStockBitmap(*made);
        return made;
    }();
    return table;
}

// Read afresh on each call, so a changed variable affects contexts made afterwards, not existing
// ones. An unset variable, trailing characters as in 8x, or a value outside 0 to 255 gives 24.
int ScreenBitsPerPixel() {
    const char *text = std::getenv("Q9_DISPLAY_BITS");
    if (!text || !*text) return 24;
    char *end = nullptr;
    long bits = std::strtol(text, &end, 10);
    if (*end != '\0' || bits < 0 || bits > 255) return 24;
    return int(bits);
}

void ScreenSize(int32_t *width, int32_t *height) {
    *width = 1280;
    *height = 1024;
    const char *text = std::getenv("Q9_SCREEN_SIZE");
    if (!text || !*text) return;
    char *end = nullptr;
    // Takes the form 800x600. The defaults are stored first and replaced only as a pair, so a bad
    // part, such as the missing height in 800x, leaves 1280 by 1024.
    long w = std::strtol(text, &end, 10);
    if (*end != 'x' && *end != 'X') return;
    long h = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || w < 1 || h < 1 || w > SURFACE_SIDE_LIMIT || h > SURFACE_SIDE_LIMIT) return;
    *width = int32_t(w);
    *height = int32_t(h);
}

// common marks a context borrowed through GetDC: DeleteDC refuses it and ReleaseDC accepts no
// other.
HDC AddDeviceContext(DeviceKind kind, bool common) {
    DeviceContext dc;
    dc.kind = kind;
    dc.common = common;
    dc.bitsPerPixel = ScreenBitsPerPixel();
    return DeviceContexts().Add(dc);
}

// Palettes and bitmaps share one table, so a live handle may be of the wrong kind. Look the object
// up again after adding others, since an addition can move it.
GdiObject *FindPalette(HPALETTE handle) {
    GdiObject *object = GdiObjects().Find(handle);
    return object && object->kind == GDI_PALETTE ? object : nullptr;
}

GdiObject *FindBitmap(HBITMAP handle) {
    GdiObject *object = GdiObjects().Find(handle);
    return object && object->kind == GDI_BITMAP ? object : nullptr;
}

namespace {

HBITMAP stockBitmap = 0;

}  // namespace

// Takes the table as a parameter because it runs while GdiObjects is still initialising its
// static; calling GdiObjects from here would re-enter that initialisation.
HBITMAP AddStockBitmap(HandleTable<GdiObject> &table) {
    GdiObject object;
    object.kind = GDI_BITMAP;
    object.stock = true;
    MakeSurface(object.surface, 1, 1, 1);
    stockBitmap = table.Add(std::move(object));
    return stockBitmap;
}

HBITMAP StockBitmap() {
    GdiObjects();  // makes the stock objects
    return stockBitmap;
}

uint32_t StockObjectCount() {
    return (GdiObjects().Find(StockPalette()) ? 1 : 0) + (GdiObjects().Find(StockBitmap()) ? 1 : 0);
}

// Finds the pixels behind a context. Callers must expect null: printers have no surface here, and
// a window may be gone while its context lives on. In a memory context, bitmap 0 stands for the
// stock bitmap.
Surface *SurfaceOf(DeviceContext &dc) {
    switch (dc.kind) {
    case DEVICE_SCREEN: return ScreenSurface();
    case DEVICE_WINDOW: {
        Window *window = Windows().Find(dc.window);
        return window ? &window->client : nullptr;
    }
    case DEVICE_MEMORY: {
        GdiObject *bitmap = FindBitmap(dc.bitmap ? dc.bitmap : StockBitmap());
        if (!bitmap) return nullptr;
        Materialise(bitmap->surface);
        return &bitmap->surface;
    }
    case DEVICE_PRINTER: return nullptr;
    }
    return nullptr;
}

}  // namespace q9win

using namespace q9win;

extern "C" {

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData) {
    if (!driver) return 0;
    if (strcasecmp(driver, "DISPLAY") != 0)
        return createPrinterDC ? createPrinterDC(driver, device, output, initData) : 0;
    return AddDeviceContext(DEVICE_SCREEN, false);
}

// A null handle means the screen's depth; otherwise the given context's depth is taken over, and
// SelectObject later matches bitmaps against it. A dead handle fails before the fault counter is
// touched.
HDC WINAPI CreateCompatibleDC(HDC handle) {
    int bits = ScreenBitsPerPixel();
    if (handle) {
        DeviceContext *like = DeviceContexts().Find(handle);
        if (!like) return 0;
        bits = like->bitsPerPixel;
    }
    if (ShouldFail(Q9WIN_FAULT_GDI)) return 0;
    DeviceContext dc;
    dc.kind = DEVICE_MEMORY;
    dc.bitsPerPixel = bits;
    return DeviceContexts().Add(dc);
}

BOOL WINAPI DeleteDC(HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || dc->common) return FALSE;
    if (dc->kind == DEVICE_PRINTER && dc->printer && dc->printer->release) {
        dc->printer->release(handle, *dc);
        // release may have removed the context itself, so the old pointer cannot be relied on; a
        // context already gone counts as deleted.
        dc = DeviceContexts().Find(handle);
        if (!dc) return TRUE;
    }
    // Frees the bitmap for selection elsewhere and for DeleteObject, which refuses it while
    // selectedInto is set.
    if (GdiObject *bitmap = FindBitmap(dc->bitmap)) bitmap->selectedInto = 0;
    return DeviceContexts().Remove(handle) ? TRUE : FALSE;
}

int WINAPI GetDeviceCaps(HDC handle, int index) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc) return 0;
    if (dc->kind == DEVICE_PRINTER && dc->printer && dc->printer->deviceCaps)
        return dc->printer->deviceCaps(handle, *dc, index);
    int bits = dc->bitsPerPixel;
    int32_t width, height;
    ScreenSize(&width, &height);
    switch (index) {
    case BITSPIXEL: return bits;
    case PLANES: return 1;
    // At 8 bits the 20 reserved colours are counted, not the 256 palette entries; depths other
    // than 4 and 8 give -1.
    case NUMCOLORS: return bits == 4 ? 16 : bits == 8 ? 20 : -1;
    case SIZEPALETTE: return bits == 8 ? 256 : 0;
    case NUMRESERVED: return bits == 8 ? 20 : 0;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB |
               (bits == 8 ? RC_PALETTE : 0);
    case HORZRES: return width;
    case VERTRES: return height;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

int WINAPI GetClipBox(HDC handle, RECT *rect) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || !rect) return ERROR;
    int32_t width = 0, height = 0;
    if (dc->kind == DEVICE_PRINTER) {
        // Asked through GetDeviceCaps so that a printer's own deviceCaps hook can answer.
        width = GetDeviceCaps(handle, HORZRES);
        height = GetDeviceCaps(handle, VERTRES);
    } else if (dc->kind == DEVICE_SCREEN) {
        ScreenSize(&width, &height);  // without making the screen's surface
    } else if (const Surface *surface = SurfaceOf(*dc)) {
        width = surface->width;
        height = surface->height;
    } else {
        return ERROR;
    }
    *rect = RECT{0, 0, width > 0 ? width : 0, height > 0 ? height : 0};
    return width > 0 && height > 0 ? SIMPLEREGION : NULLREGION;
}

HDC WINAPI GetDC(HWND window) {
    if (window != 0) {
        if (!Windows().Find(window)) return 0;
        int deviceBits = Windows().Find(window)->deviceBits;
        HDC handle = AddDeviceContext(DEVICE_WINDOW, true);
        if (DeviceContext *dc = DeviceContexts().Find(handle)) {
            dc->window = window;
            dc->bitsPerPixel = deviceBits;  // the screen the window was made on
        }
        return handle;
    }
    return AddDeviceContext(DEVICE_SCREEN, true);
}

// Succeeds only for a context from GetDC, and only with the window it was got for.
int WINAPI ReleaseDC(HWND window, HDC handle) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    if (!dc || !dc->common || dc->window != window) return 0;
    return DeviceContexts().Remove(handle) ? 1 : 0;
}

// Only bitmaps can be selected here, and only into memory contexts. Returns the former bitmap,
// which a caller selects again to free the new one; 0 means refused, with the selection unchanged.
HGDIOBJ WINAPI SelectObject(HDC handle, HGDIOBJ object) {
    DeviceContext *dc = DeviceContexts().Find(handle);
    GdiObject *bitmap = FindBitmap(object);
    if (!dc || !bitmap || dc->kind != DEVICE_MEMORY) return 0;
    HBITMAP previous = dc->bitmap ? dc->bitmap : StockBitmap();
    // Must precede the selectedInto test, which would refuse a bitmap that is already in this very
    // context.
    if (object == previous) return previous;
    if (bitmap->selectedInto) return 0;
    int bits = bitmap->surface.bitsPerPixel;
    // One-bit bitmaps fit any memory context; others must have the depth SurfaceBitsFor gives for
    // it.
    if (bits != 1 && bits != SurfaceBitsFor(dc->bitsPerPixel)) return 0;
    if (GdiObject *old = FindBitmap(dc->bitmap)) old->selectedInto = 0;
    bitmap = FindBitmap(object);
    // The stock bitmap is never marked and is stored as 0, so several contexts can hold it at
    // once.
    if (!bitmap->stock) bitmap->selectedInto = handle;
    dc->bitmap = bitmap->stock ? 0 : object;
    return previous;
}

// A null buffer asks for the size needed. Palettes give a WORD with the entry count, bitmaps a
// BITMAP without a pixel pointer; a buffer that is too small is left alone and 0 returned.
int WINAPI GetObjectA(HGDIOBJ handle, int size, void *buffer) {
    GdiObject *object = GdiObjects().Find(handle);
    if (!object) return 0;
    if (object->kind == GDI_PALETTE) {
        if (!buffer) return int(sizeof(WORD));
        if (size < int(sizeof(WORD))) return 0;
        WORD count = WORD(object->entries.size());
        std::memcpy(buffer, &count, sizeof count);
        return int(sizeof(WORD));
    }
    if (!buffer) return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) return 0;
    BITMAP info{};
    info.bmType = 0;
    info.bmWidth = object->surface.width;
    info.bmHeight = object->surface.height;
    info.bmWidthBytes = LONG(object->surface.rowBytes);
    info.bmPlanes = 1;
    info.bmBitsPixel = WORD(object->surface.bitsPerPixel);
    info.bmBits = nullptr;
    std::memcpy(buffer, &info, sizeof info);
    return int(sizeof(BITMAP));
}

BOOL WINAPI DeleteObject(HGDIOBJ handle) {
    GdiObject *object = GdiObjects().Find(handle);
    if (!object) return FALSE;
    // Reported as deleted but kept, since memory contexts fall back on the stock bitmap.
    if (object->stock) return TRUE;
    if (object->kind == GDI_BITMAP && object->selectedInto) return FALSE;
    if (object->kind == GDI_BITMAP) RetireSurface(object->surface);
    if (object->kind == GDI_PALETTE) {
        // No context may go on naming the palette once its handle is dead.
        DeviceContexts().ForEachLive([&](uint32_t, DeviceContext &dc) {
            if (dc.palette == handle) dc.palette = 0;
        });
    }
    return GdiObjects().Remove(handle) ? TRUE : FALSE;
}

// Counts contexts, objects and windows together. StockObjectCount comes first because it makes the
// stock objects if need be, so they are in the live count they are subtracted from.
DWORD WINAPI q9win_GdiObjectCount(void) {
    uint32_t stock = StockObjectCount();
    return DeviceContexts().LiveCount() + GdiObjects().LiveCount() - stock + Windows().LiveCount();
}

}  // extern "C"
