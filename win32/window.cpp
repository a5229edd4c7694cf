// Stand-in windows: a client surface each, the active and focus window, and
// the invalidations a program asks for, recorded for tests.
#include <cstring>
#include <vector>

#include "gdi_internal.h"

namespace q9win {

HandleTable<Window> &Windows() {
    // Never destroyed, like the other handle tables.
    static HandleTable<Window> &table = *new HandleTable<Window>(TAG_WINDOW);
    return table;
}

namespace {

// Raised before each use, so the first window gets 1, and never lowered, so a destroyed window's
// number does not come back.
uint64_t windowsCreated = 0;

// Holds the handle and not the Window, so a record stays readable after its window is destroyed.
struct Invalidation {
    HWND window;
    RECT rect;
    BOOL erase;
};

std::vector<Invalidation> &Invalidations() {
    static std::vector<Invalidation> &recorded = *new std::vector<Invalidation>;
    return recorded;
}

// The newest live window: the one a person would be looking at.
HWND NewestWindow() {
    // Creation numbers start at 1, so any live window beats the initial 0; with none live the
    // result is 0. If windows 1, 2 and 3 were made and 3 destroyed, 2 is returned.
    HWND newest = 0;
    uint64_t order = 0;
    Windows().ForEachLive([&](uint32_t handle, Window &window) {
        if (window.created >= order) newest = handle, order = window.created;
    });
    return newest;
}

}  // namespace
}  // namespace q9win

using namespace q9win;

extern "C" {

HWND WINAPI q9win_CreateWindow(int width, int height) {
    Window window;
    window.deviceBits = ScreenBitsPerPixel();
    // Failing here leaves the creation count and the handle table untouched.
    if (!MakeSurface(window.client, width, height, SurfaceBitsFor(window.deviceBits))) return 0;
    window.created = ++windowsCreated;
    return Windows().Add(std::move(window));
}

BOOL WINAPI DestroyWindow(HWND window) { return Windows().Remove(window) ? TRUE : FALSE; }

BOOL WINAPI IsWindow(HWND window) { return Windows().Find(window) ? TRUE : FALSE; }

// Focus is worked out on each call and not stored, so it passes to the next newest window when the
// newest is destroyed.
HWND WINAPI GetFocus(void) { return NewestWindow(); }

HWND WINAPI GetActiveWindow(void) { return NewestWindow(); }

BOOL WINAPI GetClientRect(HWND handle, RECT *rect) {
    Window *window = Windows().Find(handle);
    if (!window || !rect) return FALSE;
    *rect = RECT{0, 0, window->client.width, window->client.height};
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND handle, const RECT *rect, BOOL erase) {
    Window *window = Windows().Find(handle);
    if (!window) return FALSE;
    // A null rectangle means the whole client area; a given one is recorded as it stands, not
    // clipped to the window.
    RECT area = rect ? *rect : RECT{0, 0, window->client.width, window->client.height};
    Invalidations().push_back({handle, area, erase ? TRUE : FALSE});
    return TRUE;
}

DWORD WINAPI q9win_InvalidationCount(void) { return DWORD(Invalidations().size()); }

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
    // Dividing the size avoids a product that could overflow. A 10 by 4 window needs 120 bytes:
    // 120 / 3 / 10 is 4 and passes, 119 gives 3 and is refused.
    if (size / 3 / size_t(client.width) < size_t(client.height)) return FALSE;
    // The colour each value shows now, worked out once per value.
    COLORREF shown[256];
    // At 8 bits this fills all 256 entries; 24-bit surfaces never read the table.
    if (client.bitsPerPixel <= 8)
        for (uint32_t v = 0; v < (1u << client.bitsPerPixel); ++v) shown[v] = ShownColour(client.bitsPerPixel, v);
    for (int32_t y = 0; y < client.height; ++y) {
        // Output rows are packed without padding: at width 10, row 2 starts at byte 60.
        BYTE *out = rgb + size_t(y) * size_t(client.width) * 3;
        if (client.bitsPerPixel == 24) {
            // Pixels are stored blue first and handed out red first, hence the swapped indices.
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
