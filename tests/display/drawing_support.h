// What the drawing tests share: the library started on a screen of a given
// depth, the display settings in one record, a window to draw in and what a
// person sees there.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/inverse_maps.h"
#include "core/palettes.h"
#include "core/scope_guards.h"
#include "display/rendering_state.h"
#include "exports/lifecycle.h"
#include "palette/quantizer.h"
#include "q9test.h"

namespace drawing {

// The library started again on a screen of `bits` bits per pixel, with the
// system palette as at start; windows and contexts made meanwhile are on
// that screen.  The true-colour screen comes back when the object goes.
class OnScreen {
public:
    explicit OnScreen(const char *bits) { Start(bits); }
    ~OnScreen() { Start("24"); }
    OnScreen(const OnScreen &) = delete;
    OnScreen &operator=(const OnScreen &) = delete;

    static void Start(const char *bits) {
        q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_DETACH, nullptr);
        setenv("Q9_DISPLAY_BITS", bits, 1);
        q9win_ResetScreen();
        q9::LibraryEntryPoint(q9::libraryState.moduleHandle, q9::DLL_PROCESS_ATTACH, nullptr);
    }
};

struct Settings {
    int share = 1;
    int paletteMode = 3;
    int method256 = 5;
    int method16 = 3;
    int zoom = 1;
};

inline void Apply(const Settings &s) {
    q9_SetPaletteShareMode(s.share);
    q9_Set256ColorPaletteMode(s.paletteMode);
    q9_Set256ColorDisplayMethod(s.method256);
    q9_Set16ColorDisplayMethod(s.method16);
    q9_SetDisplayZoomFactor(s.zoom);
}

// Everything the library keeps between drawings, let go: the band blocks,
// the display palette object, the colour maps and the quantizer's pool.
inline void ReleaseDrawingState() {
    q9::ReleaseRenderingState();
    q9::ReleaseRuntimeInverseMap();
    q9::ReleaseDefaultInverseMap();
    q9::ReleaseQuantizerPool();
}

// A window and a context for it, given back when the object goes.
struct Window {
    HWND window = 0;
    HDC dc = 0;
    Window(int width, int height) : window(q9win_CreateWindow(width, height)), dc(GetDC(window)) {}
    ~Window() {
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // What a person sees in the window now.
    q9test::RgbPixels Seen() const {
        RECT client{};
        GetClientRect(window, &client);
        q9test::RgbPixels seen;
        seen.width = uint32_t(client.right);
        seen.height = uint32_t(client.bottom);
        seen.rgb.resize(size_t(seen.width) * seen.height * 3);
        EXPECT_TRUE(q9win_ReadWindowPixels(window, seen.rgb.data(), seen.rgb.size()));
        return seen;
    }
};

// A part of a picture, or a picture grown by replicating each pixel.
inline q9test::RgbPixels Part(const q9test::RgbPixels &p, uint32_t left, uint32_t top, uint32_t width,
                              uint32_t height) {
    q9test::RgbPixels part{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) part.rgb.push_back(p.rgb[(size_t(top + y) * p.width + left + x) * 3 + c]);
    return part;
}

inline q9test::RgbPixels Zoomed(const q9test::RgbPixels &p, uint32_t zoom) {
    q9test::RgbPixels grown{p.width * zoom, p.height * zoom, {}};
    for (uint32_t y = 0; y < grown.height; ++y)
        for (uint32_t x = 0; x < grown.width; ++x)
            for (int c = 0; c < 3; ++c) grown.rgb.push_back(p.rgb[(size_t(y / zoom) * p.width + x / zoom) * 3 + c]);
    return grown;
}

inline uint32_t PixelAt(const q9test::RgbPixels &p, uint32_t x, uint32_t y) {
    const uint8_t *c = &p.rgb[(size_t(y) * p.width + x) * 3];
    return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

inline bool BlackEverywhere(const q9test::RgbPixels &p) {
    for (uint8_t byte : p.rgb)
        if (byte) return false;
    return true;
}

inline RGBQUAD Quad(uint32_t rgb) { return RGBQUAD{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 0}; }

}  // namespace drawing
