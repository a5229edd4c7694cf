// Device contexts, GDI objects, surfaces and windows of the stand-in, shared
// by its gdi, palette, bitmap and window sources.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "handle_table.h"
#include "q9win.h"

namespace q9win {

// ---- surfaces ---------------------------------------------------------------
// A rectangle of pixels in a device format: a window's client area, the
// screen itself, a bitmap.  Rows are held top row first, each bmWidthBytes
// long (a multiple of 2).  A pixel value is what the device stores: 0 or 1
// on a monochrome surface, an index of the 16 standard colours on a 4-bit
// one, a system palette index on an 8-bit one, blue, green, red bytes on a
// 24-bit one (the value 0xRRGGBB).  4- and 1-bit pixels are packed from the
// high bits of each byte.

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

struct Surface {
    int32_t width = 0;
    int32_t height = 0;
    int bitsPerPixel = 24;  // 1, 4, 8 or 24
    uint32_t rowBytes = 0;
    std::unique_ptr<uint8_t, FreeDeleter> bits;  // height x rowBytes, zero at first
    // Made in a deleted bitmap's memory and not cleared yet: it reads as
    // zero all the same (Materialise clears it before any other use).
    bool zeroPending = false;

    uint8_t *Row(int32_t y) const { return bits.get() + size_t(y) * rowBytes; }
};

// The largest surface the stand-in makes, per side and in bytes.
constexpr int32_t SURFACE_SIDE_LIMIT = 32768;
constexpr uint64_t SURFACE_BYTE_LIMIT = 0x7FFFFFFFu;

// The format a screen of this many bits per pixel keeps its pixels in.
int SurfaceBitsFor(int deviceBits);
// A zero-filled surface; false (and an empty surface) when the size is out of
// range or the memory cannot be had.  A bitmap's surface may take a deleted
// bitmap's memory, to be cleared when it is first used.
bool MakeSurface(Surface &surface, int32_t width, int32_t height, int bitsPerPixel, bool forBitmap = false);
// Clears a surface still waiting to be.
void Materialise(Surface &surface);

// A deleted bitmap's pixels, kept for the next surface of their size.
void RetireSurface(Surface &surface);

uint32_t ReadPixel(const Surface &surface, int32_t x, int32_t y);
void WritePixel(Surface &surface, int32_t x, int32_t y, uint32_t value);

// ---- printers -----------------------------------------------------------------
// Printer contexts belong to the printer code (win32/printer*.cpp), which the
// rest of the stand-in must not need to link.  It registers itself by setting
// createPrinterDC; CreateDCA hands it every driver name but "DISPLAY".  Each
// printer context carries a table of the printer's operations, and the
// calls below route a DEVICE_PRINTER context there: GetDeviceCaps to
// deviceCaps, StretchDIBits to stretchDIBits, DeleteDC to release (before
// the context goes).  A printer context has no surface: the other blits and
// GetPixel fail on it.

struct DeviceContext;

struct PrinterOps {
    int (*deviceCaps)(HDC dc, DeviceContext &context, int index);
    int (*stretchDIBits)(HDC dc, DeviceContext &context, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                         int ySrc, int srcWidth, int srcHeight, const void *bits, const BITMAPINFO *info, UINT colorUse,
                         DWORD rop);
    void (*release)(HDC dc, DeviceContext &context);
};

// Null until the printer code registers; returns 0 when it cannot make the context.
extern HDC (*createPrinterDC)(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData);

// ---- device contexts ------------------------------------------------------------

enum DeviceKind { DEVICE_SCREEN = 1, DEVICE_WINDOW, DEVICE_MEMORY, DEVICE_PRINTER };

struct DeviceContext {
    DeviceKind kind = DEVICE_SCREEN;
    int bitsPerPixel = 24;  // the device's, as GetDeviceCaps reports it
    bool common = false;    // from GetDC: given back with ReleaseDC, not DeleteDC
    HPALETTE palette = 0;   // the selected logical palette; 0 means the stock one
    bool paletteBackground = false;
    HBITMAP bitmap = 0;                   // DEVICE_MEMORY: the selected bitmap; 0 means the stock one
    HWND window = 0;                      // DEVICE_WINDOW
    const PrinterOps *printer = nullptr;  // DEVICE_PRINTER
    uint32_t printerJob = 0;              // the printer code's own record of this context
    // BeginPaint's context draws only in the update area it took.
    bool clipped = false;
    RECT clip{};
};

HandleTable<DeviceContext> &DeviceContexts();

// A new context of the kind on a device of the screen's depth; 0 when the
// table is full.
HDC AddDeviceContext(DeviceKind kind, bool common);

// ---- GDI objects -------------------------------------------------------------------

enum GdiObjectKind { GDI_PALETTE = 1, GDI_BITMAP };

struct GdiObject {
    GdiObjectKind kind = GDI_PALETTE;
    bool stock = false;  // never deleted, not counted
    // GDI_PALETTE: the entries, and where each went at the last realisation
    // (empty until it is realised, and again after UnrealizeObject).
    std::vector<PALETTEENTRY> entries;
    std::vector<uint8_t> deviceIndex;
    // GDI_BITMAP: the pixels, and the memory context it is selected into.
    Surface surface;
    HDC selectedInto = 0;
};

HandleTable<GdiObject> &GdiObjects();

GdiObject *FindPalette(HPALETTE handle);
GdiObject *FindBitmap(HBITMAP handle);

// Stock objects live in the table too, made with it, but the leak count
// leaves them out.
uint32_t StockObjectCount();
HPALETTE AddStockPalette(HandleTable<GdiObject> &table);
HBITMAP AddStockBitmap(HandleTable<GdiObject> &table);
// The 1 x 1 monochrome bitmap every memory context starts with.
HBITMAP StockBitmap();
HPALETTE StockPalette();

// ---- the screen -------------------------------------------------------------------------

// The screen's bits per pixel: $Q9_DISPLAY_BITS, 24 when unset or not a number.
int ScreenBitsPerPixel();
// $Q9_SCREEN_SIZE as "WIDTHxHEIGHT", 1280 x 1024 when unset or malformed.
void ScreenSize(int32_t *width, int32_t *height);
// The screen's own surface (what GetDC(0) draws on), made on first use in
// the screen's format; null when it cannot be had.
Surface *ScreenSurface();
void ResetScreenSurface();

// The current colour of an 8-bit screen's system entry, and of a 4-bit one's.
PALETTEENTRY SystemEntry(int index);
PALETTEENTRY StandardEntry(int index);

// ---- colours and pixel values ---------------------------------------------------------------

// The colour a pixel value of a surface format shows now.
COLORREF ShownColor(int surfaceBits, uint32_t value);

// Turns colours into pixel values for one drawing on one surface through one
// context: exact on 24 bits, the nearest of the 16 on 4 bits, the nearest of
// black and white on 1 bit, and on 8 bits the system index of the nearest
// among the realised palette's entries and the static colours.
struct ColorMatch {
    int surfaceBits = 24;
    struct Candidate {
        uint8_t red, green, blue, value;
    };
    std::vector<Candidate> candidates;  // 8 bits
    // Remembered answers by 15-bit key, for true-colour sources.
    std::vector<uint32_t> cacheColor;  // 0xRRGGBB | 1 << 24 when known
    std::vector<uint8_t> cacheValue;

    uint32_t Match(uint8_t red, uint8_t green, uint8_t blue);
};

// The matcher for drawing on a surface of surfaceBits through dc (whose
// palette matters on 8 bits; dc may be null).
void PrepareColorMatch(ColorMatch &match, const DeviceContext *dc, int surfaceBits);

// ---- windows --------------------------------------------------------------------------------

struct Window {
    Surface client;
    int deviceBits = 24;   // the screen's bits per pixel when it was made
    uint64_t created = 0;  // creation order: the newest live window is active
    // Made by CreateWindowExA: a class, a procedure, messages.
    bool topLevel = false;
    WNDPROC procedure = nullptr;
    uint32_t classAtom = 0;
    std::string title;
    LONG_PTR userData = 0;
    bool shown = false;
    bool destroying = false;
    // The update area (what WM_PAINT must draw), as one bounding rectangle.
    RECT update{};
    bool updateErase = false;
    // Drawn since the display last got the pixels (empty: nothing), and
    // whether the display shows this window at all.
    RECT drawn{};
    uint32_t displayWindow = 0;
};

HandleTable<Window> &Windows();

// The surface a context draws on, null for a printer or a dead window.
Surface *SurfaceOf(DeviceContext &dc);
// The part of the surface drawing through dc may change (dc may be null).
RECT ClipOf(const DeviceContext *dc, const Surface &surface);

// Drawing through dc touched this rectangle (clipped here); a window's
// display copy is brought up to date later (EndPaint, ReleaseDC, the message
// loop, GdiFlush).
void NoteDrawn(const DeviceContext &dc, int64_t x, int64_t y, int64_t width, int64_t height);
// The colours of the 8-bit system palette changed; source is the window
// whose context realised (0 for another context).  Every window on a palette
// screen is shown afresh, and the other windows get WM_PALETTECHANGED.
void SystemPaletteChanged(HWND source);
// The window a context draws on (0 for another kind).
inline HWND WindowOf(const DeviceContext &dc) { return dc.kind == DEVICE_WINDOW ? dc.window : 0; }

}  // namespace q9win
