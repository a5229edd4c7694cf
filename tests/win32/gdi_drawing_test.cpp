// Windows, bitmaps, pixels and blits of the stand-in on screens of each depth.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "q9test.h"

namespace {

// Sets the screen depth for what is made next; the system palette starts afresh.
struct Screen {
    // The variable is set before the reset, and windows and contexts are made only afterwards. A
    // test declares its Screen ahead of any WindowDc, so C++ destroys the WindowDc first and the
    // depth changes back when no window of the test is left.
    explicit Screen(const char *bits) {
        setenv("Q9_DISPLAY_BITS", bits, 1);
        q9win_ResetScreen();
    }
    // This puts back 24 bits whatever was set before. Tests without a Screen of their own count on
    // that depth, such as the one that expects a bmBitsPixel of 24.
    ~Screen() {
        setenv("Q9_DISPLAY_BITS", "24", 1);
        q9win_ResetScreen();
    }
};

// Laid out like LOGPALETTE, whose entry array is declared with one element. This one has room for
// the 256 entries a palette can hold, so a pointer to it can be passed as a LOGPALETTE.
struct Logical {
    WORD version, entries;
    PALETTEENTRY colors[256];
};

// At most 256 colours fit, as the copy into the fixed array checks no bound; the largest palette
// made here has 236. The caller owns the returned handle and gives it back with DeleteObject.
HPALETTE MakePalette(const std::vector<PALETTEENTRY> &colors) {
    Logical logical{0x300, WORD(colors.size()), {}};
    for (size_t i = 0; i < colors.size(); ++i) logical.colors[i] = colors[i];
    return CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
}

// A DIB header with its colour table.
struct Dib {
    // The colours must follow the header directly: GDI looks for them biSize bytes from the start,
    // and MakeDib sets biSize to the size of this header.
    BITMAPINFOHEADER header;
    RGBQUAD colors[256];
};

// Fields not set here stay zero, so the bits are uncompressed. A positive height means that the
// rows run bottom-up. With no table biClrUsed is 0, as the 24-bit DIBs need; a table may hold up
// to 256 colours.
Dib MakeDib(int width, int height, int bits, const std::vector<RGBQUAD> &table = {}) {
    Dib dib{};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = width;
    dib.header.biHeight = height;
    dib.header.biPlanes = 1;
    dib.header.biBitCount = WORD(bits);
    dib.header.biClrUsed = DWORD(table.size());
    for (size_t i = 0; i < table.size(); ++i) dib.colors[i] = table[i];
    return dib;
}

const BITMAPINFO *Info(const Dib &dib) { return reinterpret_cast<const BITMAPINFO *>(&dib); }

// RGBQUAD stores blue first. Taking red, green, blue here lets tables be written in the same order
// as the RGB() values they are compared with.
RGBQUAD Quad(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

// A window and its context, given back at the end.
struct WindowDc {
    // The window has to stay declared before the context: members are initialised in this order,
    // and GetDC needs the finished window handle.
    HWND window;
    HDC dc;
    WindowDc(int w, int h) : window(q9win_CreateWindow(w, h)), dc(GetDC(window)) {}
    // The context goes back while its window still exists, and with that same window, because
    // ReleaseDC refuses a context under another window's handle.
    ~WindowDc() {
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
};

TEST(GdiDrawing, DeviceCapsDescribeEachScreen) {
    setenv("Q9_SCREEN_SIZE", "800x600", 1);
    // NUMCOLORS counts the 20 static colours on the 8-bit screen, not its 256 entries, and is -1
    // at 24 bits. The palette size and the reserved count are non-zero only where RASTERCAPS has
    // RC_PALETTE.
    const struct {
        const char *bits;
        int bitsPixel, numColors, sizePalette, reserved;
        bool palette;
    } cases[] = {{"4", 4, 16, 0, 0, false}, {"8", 8, 20, 256, 20, true}, {"24", 24, -1, 0, 0, false}};
    for (auto c : cases) {
        Screen screen(c.bits);
        HDC dc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        ASSERT_NE(dc, 0u);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), c.bitsPixel) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), c.numColors) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), c.sizePalette) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), c.reserved) << c.bits;
        EXPECT_EQ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0, c.palette) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 800) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 600) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96) << c.bits;
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96) << c.bits;
        DeleteDC(dc);
    }
    // With the variable gone, the size of a screen context falls back to 1280 x 1024.
    unsetenv("Q9_SCREEN_SIZE");
    HDC dc = GetDC(0);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1280);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1024);
    ReleaseDC(0, dc);
    // The handle is dead after its release, so a query gives 0 instead of the old depth.
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
}

TEST(GdiDrawing, WindowsContextsAndBitmapsAreCountedAndOwned) {
    // Counts are compared with this starting value, so objects that already exist do not matter.
    uint32_t objects = q9win_GdiObjectCount();
    EXPECT_EQ(GetActiveWindow(), 0u);
    EXPECT_EQ(GetFocus(), 0u);
    HWND first = q9win_CreateWindow(40, 30);
    // The newest window takes activation and focus. Destroying it further down has to hand
    // activation back to the first one.
    HWND second = q9win_CreateWindow(8, 8);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(GetActiveWindow(), second);
    EXPECT_EQ(GetFocus(), second);
    RECT client{};
    EXPECT_TRUE(GetClientRect(first, &client));
    EXPECT_EQ(client.right, 40);
    EXPECT_EQ(client.bottom, 30);

    HDC windowDc = GetDC(first);
    HDC memory = CreateCompatibleDC(windowDc);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, 33, 5);
    // The five are two windows, the window context, the memory context and the bitmap. The 1 x 1
    // bitmap that the memory context starts with is not counted.
    EXPECT_EQ(q9win_GdiObjectCount(), objects + 5);
    BITMAP info{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmWidth, 33);
    EXPECT_EQ(info.bmHeight, 5);
    EXPECT_EQ(info.bmWidthBytes, 100);  // 99 bytes, rounded to a multiple of 2
    EXPECT_EQ(info.bmPlanes, 1);
    EXPECT_EQ(info.bmBitsPixel, 24);
    // A buffer one byte too small for a BITMAP gets 0.
    EXPECT_EQ(GetObjectA(bitmap, sizeof info - 1, &info), 0);

    // SelectObject hands back the bitmap it replaces. It must be kept, because selecting it again
    // is what releases the test's own bitmap for deletion.
    HGDIOBJ stock = SelectObject(memory, bitmap);
    ASSERT_NE(stock, 0u);
    EXPECT_EQ(GetObjectA(stock, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmBitsPixel, 1);  // a memory context starts with a 1 x 1 monochrome bitmap
    EXPECT_EQ(info.bmWidth, 1);
    EXPECT_FALSE(DeleteObject(bitmap));  // still selected
    HDC other = CreateCompatibleDC(0);
    EXPECT_EQ(SelectObject(other, bitmap), 0u);  // one context at a time
    // Putting the stock bitmap back returns the one that was selected and frees it, so the
    // deletion refused above now succeeds, once only.
    EXPECT_EQ(SelectObject(memory, stock), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectA(bitmap, sizeof info, &info), 0);

    HPALETTE palette = MakePalette({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}});
    WORD entries = 0;
    // For a palette GetObject gives just the number of entries, a WORD of two bytes, and no
    // BITMAP.
    EXPECT_EQ(GetObjectA(palette, sizeof entries, &entries), 2);
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(SelectObject(memory, palette), 0u);  // palettes go through SelectPalette
    DeleteObject(palette);

    EXPECT_FALSE(DeleteDC(windowDc));  // given back with ReleaseDC
    // A release under the wrong window fails and leaves the context alive, so the next call with
    // the right window still returns 1.
    EXPECT_EQ(ReleaseDC(second, windowDc), 0);
    EXPECT_EQ(ReleaseDC(first, windowDc), 1);
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_FALSE(DeleteDC(memory));
    // The active window goes first, which makes the older one active again; after that one is
    // destroyed too, no window is active.
    EXPECT_TRUE(DestroyWindow(second));
    EXPECT_EQ(GetActiveWindow(), first);
    EXPECT_TRUE(DestroyWindow(first));
    EXPECT_FALSE(DestroyWindow(first));
    EXPECT_EQ(GetDC(first), 0u);
    EXPECT_EQ(GetActiveWindow(), 0u);
    // Back at the starting value: every counted object made in this test, the palette included,
    // has been given back.
    EXPECT_EQ(q9win_GdiObjectCount(), objects);
}

TEST(GdiDrawing, BadHandlesSizesAndFaultsAreRefused) {
    WindowDc w(4, 4);
    HBITMAP bitmap = CreateCompatibleBitmap(w.dc, 4, 4);
    // Keeps the value of a handle whose object is deleted on the next line, to check that an old
    // handle is not taken for a live one.
    HBITMAP stale = bitmap;
    DeleteObject(bitmap);
    Dib dib = MakeDib(1, 1, 24);
    uint8_t pixel[4] = {1, 2, 3, 0};
    // Four kinds of bad handle: null, a deleted bitmap, a made-up number, and a live handle of the
    // wrong kind. The window must survive being passed to DeleteObject, because the rest of the
    // test still draws into it.
    for (HANDLE bad : {HANDLE(0), HANDLE(stale), HANDLE(0x31234567u), HANDLE(w.window)}) {
        EXPECT_EQ(GetPixel(bad, 0, 0), CLR_INVALID);
        EXPECT_EQ(SetDIBits(w.dc, bad, 0, 1, pixel, Info(dib), DIB_RGB_COLORS), 0);
        EXPECT_EQ(StretchDIBits(bad, 0, 0, 1, 1, 0, 0, 1, 1, pixel, Info(dib), DIB_RGB_COLORS, SRCCOPY), 0);
        EXPECT_FALSE(BitBlt(w.dc, 0, 0, 1, 1, bad, 0, 0, SRCCOPY));
        EXPECT_EQ(SelectObject(bad, stale), 0u);
        EXPECT_EQ(CreateCompatibleBitmap(bad, 2, 2), 0u);
        EXPECT_FALSE(DeleteObject(bad));
    }
    EXPECT_EQ(CreateCompatibleBitmap(w.dc, -1, 2), 0u);
    EXPECT_EQ(CreateCompatibleBitmap(w.dc, 40000, 2), 0u);
    EXPECT_EQ(q9win_CreateWindow(0, 5), 0u);
    EXPECT_EQ(q9win_CreateWindow(5, 40000), 0u);
    // A malformed header, an unknown raster operation and palette colour indices are refused.
    Dib bad = dib;
    // Each variant starts again from the good header and changes one thing, so a result of 0
    // points at that change alone.
    bad.header.biBitCount = 16;
    EXPECT_EQ(StretchDIBits(w.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, Info(bad), DIB_RGB_COLORS, SRCCOPY), 0);
    bad = dib;
    bad.header.biCompression = 1;
    EXPECT_EQ(StretchDIBits(w.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, Info(bad), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(w.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, Info(dib), DIB_PAL_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(w.dc, 0, 0, 1, 1, 0, 0, 1, 1, pixel, Info(dib), DIB_RGB_COLORS, 0x00660046u), 0);
    // The window starts black. Had any call drawn, the bytes 1, 2, 3 would show here as RGB(3, 2,
    // 1), since a DIB pixel is stored blue first.
    EXPECT_EQ(GetPixel(w.dc, 0, 0), RGB(0, 0, 0));  // nothing was drawn
    // Column 4 is the first one outside a window 4 pixels wide, and row -1 lies just above it.
    EXPECT_EQ(GetPixel(w.dc, 4, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(w.dc, 0, -1), CLR_INVALID);

    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not stand in one list.
    for (auto make : {+[](HDC dc) -> HGDIOBJ { return CreateCompatibleBitmap(dc, 2, 2); },
                      +[](HDC dc) -> HGDIOBJ { return CreateCompatibleDC(dc); },
                      +[](HDC) -> HGDIOBJ {
                          return MakePalette({{1, 2, 3, 0}});
                      }}) {
        // The fault is armed anew in each round and hits the next GDI creation. FaultFired then
        // shows that the 0 came from this fault and not from some other refusal.
        q9win_FailNth(Q9WIN_FAULT_GDI, 1);
        EXPECT_EQ(make(w.dc), 0u);
        EXPECT_TRUE(q9win_FaultFired());
    }
}

TEST(GdiDrawing, TheClipBoxIsWhatDrawingIntoTheContextCanChange) {
    q9test::TempDir dir;
    WindowDc w(20, 10);
    HDC memory = CreateCompatibleDC(w.dc);
    HBITMAP bitmap = CreateCompatibleBitmap(w.dc, 7, 5);
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC printer = CreateDCA("PDF", "Letter 72", dir.File("job.pdf").c_str(), nullptr);
    ASSERT_NE(printer, 0u);
    RECT box{};
    EXPECT_EQ(GetClipBox(w.dc, &box), SIMPLEREGION);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 20 && box.bottom == 10);
    EXPECT_EQ(GetClipBox(memory, &box), SIMPLEREGION);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 1 && box.bottom == 1) << "the stock bitmap";
    // A memory context's clip box follows the selected bitmap, so it grows from 1 x 1 to 7 x 5
    // with this call.
    HGDIOBJ stock = SelectObject(memory, bitmap);
    EXPECT_EQ(GetClipBox(memory, &box), SIMPLEREGION);
    EXPECT_TRUE(box.right == 7 && box.bottom == 5);
    EXPECT_EQ(GetClipBox(screen, &box), SIMPLEREGION);
    EXPECT_TRUE(box.right == GetDeviceCaps(screen, HORZRES) && box.bottom == GetDeviceCaps(screen, VERTRES));
    // A Letter sheet is 8.5 x 11 inches, which at 72 dots an inch makes 612 x 792.
    EXPECT_EQ(GetClipBox(printer, &box), SIMPLEREGION);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 612 && box.bottom == 792) << "a Letter sheet at 72 dpi";
    const RECT untouched{1, 2, 3, 4};
    // For null, a made-up handle and a window handle the call must fail without writing to the
    // caller's rectangle, hence the known values put in before each try.
    for (HDC bad : {HDC(0), HDC(0x3000ABCDu), HDC(w.window)}) {
        box = untouched;
        EXPECT_EQ(GetClipBox(bad, &box), ERROR);
        EXPECT_TRUE(box.left == 1 && box.bottom == 4);
    }
    EXPECT_EQ(GetClipBox(w.dc, nullptr), ERROR);
    SelectObject(memory, stock);
    DeleteObject(bitmap);
    DeleteDC(memory);
    DeleteDC(screen);
    DeleteDC(printer);
}

TEST(GdiDrawing, HugeAndOutlyingRectanglesAreClippedWithoutOverflow) {
    WindowDc w(16, 16);
    Dib dib = MakeDib(2, 2, 24);
    // Two white pixels take 6 bytes and each row is padded to 8, so the zeros are padding and
    // never show as colour.
    uint8_t rows[16] = {255, 255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0};
    // The destination comes first, then the source. The second destination ends at -2147483647 +
    // 2147483647 = 0, so it touches no pixel. The third covers the window, but its source ends at
    // 0 in the same way and supplies nothing. The last two start beyond the window and beyond the
    // source.
    const struct {
        int x, y, w, h, xs, ys, ws, hs;
    } cases[] = {
        {-1, -1, 18, 18, 0, 0, 2, 2},  // covers the window
        {-2147483647, -2147483647, 2147483647, 2147483647, 0, 0, 2, 2},
        {0, 0, 2147483647, 2147483647, -2147483647, -2147483647, 2147483647, 2147483647},
        {100, 100, 5, 5, 0, 0, 2, 2},
        {0, 0, 5, 5, 100, 100, 2, 2},
    };
    // Return values are ignored on purpose, as the pixels decide at the end. StretchBlt copies the
    // window onto itself, which is all white after the first DIB, so it may not change anything
    // either.
    for (auto c : cases) {
        StretchDIBits(w.dc, c.x, c.y, c.w, c.h, c.xs, c.ys, c.ws, c.hs, rows, Info(dib), DIB_RGB_COLORS, SRCCOPY);
        StretchBlt(w.dc, c.x, c.y, c.w, c.h, w.dc, c.xs, c.ys, c.ws, c.hs, SRCCOPY);
    }
    // The first drawing covered the window; the others left it as it was.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(GetPixel(w.dc, x, y), RGB(255, 255, 255)) << x << "," << y;
}

// Draws a 2 x 2 DIB through a bitmap and a memory context, as a program does,
// and reads the window back.
void DrawThroughBitmap(HDC dc, const Dib &dib, const void *bits, int x, int y) {
    // The bitmap takes the format of dc, so colours are converted in SetDIBits, with the palette
    // selected in dc, and the BitBlt afterwards copies between equal formats.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, dib.header.biWidth, dib.header.biHeight);
    // SetDIBits runs before the bitmap is selected anywhere, as GDI requires. A failing ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(SetDIBits(dc, bitmap, 0, dib.header.biHeight, bits, Info(dib), DIB_RGB_COLORS), dib.header.biHeight);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    ASSERT_NE(previous, 0u);
    EXPECT_TRUE(BitBlt(dc, x, y, dib.header.biWidth, dib.header.biHeight, memory, 0, 0, SRCCOPY));
    // The bitmap has to leave the context before it is deleted, since DeleteObject refuses one
    // that is still selected.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

TEST(GdiDrawing, DibColoursBecomeWhatEachScreenCanShow) {
    // Rows bottom-up: the bottom row first.
    const std::vector<RGBQUAD> table = {Quad(10, 200, 30), Quad(250, 250, 250), Quad(100, 20, 20), Quad(0, 0, 0)};
    // The high four bits are the left pixel, so 0x23 gives entry 2 and then 3. A row of two pixels
    // needs one byte and is padded to four. The second row is the top one and lands at y = 0.
    uint8_t indices[8] = {0x01, 0, 0, 0, 0x23, 0, 0, 0};  // 4 bits: bottom row 0,1; top row 2,3
    // On the 4-bit screen (10, 200, 30) becomes (0, 255, 0): its green is 55 away from 255 but 72
    // away from the 128 of the dark green. The static (0, 191, 0) of the 8-bit screen is nearer
    // still, at 9.
    const struct {
        const char *bits;
        bool realise;
        COLORREF topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {
        {"24", false, RGB(100, 20, 20), RGB(0, 0, 0), RGB(10, 200, 30), RGB(250, 250, 250)},
        // The nearest of the 16 standard colours.
        {"4", false, RGB(128, 0, 0), RGB(0, 0, 0), RGB(0, 255, 0), RGB(255, 255, 255)},
        // Without a realised palette only the static colours can be reached.
        {"8", false, RGB(191, 0, 0), RGB(0, 0, 0), RGB(0, 191, 0), RGB(255, 255, 255)},
        // With the table's palette realised every colour is exact.
        {"8", true, RGB(100, 20, 20), RGB(0, 0, 0), RGB(10, 200, 30), RGB(250, 250, 250)},
    };
    for (auto c : cases) {
        Screen screen(c.bits);
        WindowDc w(2, 2);
        HPALETTE palette = MakePalette({{10, 200, 30, 0}, {250, 250, 250, 0}, {100, 20, 20, 0}, {0, 0, 0, 0}});
        // The palette must be in place before the helper runs, because SetDIBits matches colours
        // then. The previous one is kept so that the test's palette can be taken out before its
        // deletion.
        HPALETTE previous = SelectPalette(w.dc, palette, FALSE);
        // Selecting alone does not touch the screen's entries. Only this call puts the palette's
        // colours into them, which is the whole difference between the two 8-bit cases.
        if (c.realise) RealizePalette(w.dc);
        Dib dib = MakeDib(2, 2, 4, table);
        DrawThroughBitmap(w.dc, dib, indices, 0, 0);
        EXPECT_EQ(GetPixel(w.dc, 0, 0), c.topLeft) << c.bits << c.realise;
        EXPECT_EQ(GetPixel(w.dc, 1, 0), c.topRight) << c.bits << c.realise;
        EXPECT_EQ(GetPixel(w.dc, 0, 1), c.bottomLeft) << c.bits << c.realise;
        EXPECT_EQ(GetPixel(w.dc, 1, 1), c.bottomRight) << c.bits << c.realise;
        SelectPalette(w.dc, previous, FALSE);
        DeleteObject(palette);
    }
}

TEST(GdiDrawing, AForegroundPaletteOfNewColoursFillsTheFreeEntriesExactly) {
    Screen screen("8");
    WindowDc w(4, 1);
    // 236 is 256 entries less the 20 static ones. Red rises from 1 to 236, so no two colours are
    // equal and each needs an entry of its own.
    std::vector<PALETTEENTRY> fresh(236);
    for (int i = 0; i < 236; ++i) fresh[i] = {BYTE(i + 1), BYTE(3), BYTE(255 - i), 0};
    HPALETTE palette = MakePalette(fresh);
    SelectPalette(w.dc, palette, FALSE);
    EXPECT_EQ(RealizePalette(w.dc), 236u);
    EXPECT_EQ(RealizePalette(w.dc), 0u);  // already in place
    PALETTEENTRY system[256];
    ASSERT_EQ(GetSystemPaletteEntries(w.dc, 0, 256, system), 256u);
    // The free entries are 10 to 245 and are filled in the palette's order, so colour i sits in
    // entry 10 + i.
    for (int i = 0; i < 236; ++i) ASSERT_EQ(system[10 + i].peRed, i + 1) << i;
    // Entries 9 and 246 are the static neighbours on both sides of the free range; a fill that ran
    // one too far would change them.
    EXPECT_EQ(system[9].peRed, 166);  // the static colours stay
    EXPECT_EQ(system[246].peGreen, 251);

    // A pixel drawn with the first palette changes colour when another takes the entries.
    EXPECT_EQ(SetPixel(w.dc, 0, 0, RGB(1, 3, 255)), RGB(1, 3, 255));
    // Only the grey is new. It goes into entry 10, which held (1, 3, 255). The pixel drawn above
    // stores the number 10 and not a colour, so it reads back as grey without being drawn again.
    HPALETTE other = MakePalette({{0, 0, 0, 0}, {90, 90, 90, 0}, {255, 255, 255, 0}});
    SelectPalette(w.dc, other, FALSE);
    EXPECT_EQ(RealizePalette(w.dc), 1u);  // black and white are static colours
    EXPECT_EQ(GetPixel(w.dc, 0, 0), RGB(90, 90, 90));
    EXPECT_EQ(SetPixel(w.dc, 1, 0, RGB(255, 255, 255)), RGB(255, 255, 255));

    // In the background a palette only finds the nearest entries there are.
    HDC memory = CreateCompatibleDC(w.dc);
    HPALETTE background = MakePalette({{88, 92, 90, 0}, {250, 0, 0, 0}});
    // TRUE keeps the palette in the background even when it is realised: it changes no entry and
    // is only matched to the colours already there.
    SelectPalette(memory, background, TRUE);
    EXPECT_EQ(RealizePalette(memory), 0u);
    GetSystemPaletteEntries(w.dc, 0, 256, system);
    EXPECT_EQ(system[10].peRed, 90);
    // The second palette needed one entry and replaced number 10 alone, so entry 11 still holds
    // the first palette's second colour, with red 2.
    EXPECT_EQ(system[11].peRed, 2);  // left from the first palette
    HBITMAP bitmap = CreateCompatibleBitmap(w.dc, 2, 1);
    HGDIOBJ stock = SelectObject(memory, bitmap);
    // The context draws through its own palette: (88, 92, 90) finds the grey in entry 10, and
    // (250, 0, 0) finds the static red.
    EXPECT_EQ(SetPixel(memory, 0, 0, RGB(88, 92, 90)), RGB(90, 90, 90));
    EXPECT_EQ(SetPixel(memory, 1, 0, RGB(250, 0, 0)), RGB(255, 0, 0));
    SelectObject(memory, stock);
    DeleteObject(bitmap);
    DeleteDC(memory);

    // Without static colours the foreground palette gets entries 1-254.
    EXPECT_EQ(SetSystemPaletteUse(w.dc, SYSPAL_NOSTATIC), UINT(SYSPAL_STATIC));
    // Makes the palette forget the entries it was given before, so that the next RealizePalette
    // places all 236 colours afresh in the wider range.
    UnrealizeObject(palette);
    SelectPalette(w.dc, palette, FALSE);
    EXPECT_EQ(RealizePalette(w.dc), 236u);
    GetSystemPaletteEntries(w.dc, 0, 256, system);
    // Entry 1 now holds the palette's first colour, where a static colour with red 191 stood; the
    // white in entry 255 stays.
    EXPECT_EQ(system[1].peRed, 1);
    EXPECT_EQ(system[255].peRed, 255);
    // The call returns the use that was in force before. Going back restores the static colours at
    // once: entry 1 is read as 191 again with no RealizePalette between.
    EXPECT_EQ(SetSystemPaletteUse(w.dc, SYSPAL_STATIC), UINT(SYSPAL_NOSTATIC));
    GetSystemPaletteEntries(w.dc, 0, 256, system);
    EXPECT_EQ(system[1].peRed, 191);
    // This context is made at 24 bits while w.dc stays an 8-bit one. A screen without a palette
    // has no system palette use to change, so the call gives SYSPAL_ERROR.
    HDC trueColour = [] {
        setenv("Q9_DISPLAY_BITS", "24", 1);
        return GetDC(0);
    }();
    EXPECT_EQ(SetSystemPaletteUse(trueColour, SYSPAL_NOSTATIC), UINT(SYSPAL_ERROR));
    ReleaseDC(0, trueColour);
    // The default palette replaces the test's own in the window's context, so none of the three is
    // still selected there when they are deleted.
    SelectPalette(w.dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
    for (HPALETTE p : {palette, other, background}) DeleteObject(p);
}

TEST(GdiDrawing, RasterOperationsCombineDevicePixelValues) {
    // The operations work on stored pixel values and not on shown colours. For the masks to work,
    // white must have all bits set and black none: on the 8-bit screen white is entry 255.
    for (const char *bits : {"24", "8", "4"}) {
        Screen screen(bits);
        WindowDc w(3, 1);
        SetPixel(w.dc, 0, 0, RGB(255, 0, 0));
        SetPixel(w.dc, 1, 0, RGB(255, 0, 0));
        SetPixel(w.dc, 2, 0, RGB(255, 0, 0));
        // White AND keeps the pixel, black AND clears it; black OR keeps it.
        Dib dib = MakeDib(3, 1, 8, {Quad(255, 255, 255), Quad(0, 0, 0), Quad(0, 0, 255)});
        // The mask is white, black, white: pixels 0 and 2 stay red, and pixel 1 becomes black.
        uint8_t row[4] = {0, 1, 0, 0};
        EXPECT_EQ(StretchDIBits(w.dc, 0, 0, 3, 1, 0, 0, 3, 1, row, Info(dib), DIB_RGB_COLORS, SRCAND), 1);
        // OR with black, blue, blue then gives red AND-kept, blue on the cleared pixel, and red
        // mixed with blue on the last one.
        uint8_t paint[4] = {1, 2, 2, 0};
        StretchDIBits(w.dc, 0, 0, 3, 1, 0, 0, 3, 1, paint, Info(dib), DIB_RGB_COLORS, SRCPAINT);
        EXPECT_EQ(GetPixel(w.dc, 0, 0), RGB(255, 0, 0)) << bits;
        EXPECT_EQ(GetPixel(w.dc, 1, 0), RGB(0, 0, 255)) << bits;
        // Red OR blue: magenta on every screen (indices 9 | 12 = 13 on a 4-bit one).
        EXPECT_EQ(GetPixel(w.dc, 2, 0), RGB(255, 0, 255)) << bits;
    }
}

TEST(GdiDrawing, StretchingReplicatesAndTheSourceRectangleCountsFromTheBottom) {
    WindowDc w(6, 4);
    // Three rows bottom-up: red, green, blue; a 3-pixel row of 24 bits is padded to 12 bytes.
    Dib dib = MakeDib(3, 3, 24);
    std::vector<uint8_t> rows(36, 0);
    for (int x = 0; x < 3; ++x) {
        // A 24-bit pixel is stored blue, green, red, so offset 2 is red, 1 is green and 0 is blue.
        // Rows start at 0, 12 and 24.
        rows[0 + x * 3 + 2] = 255;   // bottom row red
        rows[12 + x * 3 + 1] = 255;  // middle row green
        rows[24 + x * 3 + 0] = 255;  // top row blue
    }
    rows[12 + 2 * 3 + 0] = 255;  // the middle row's last pixel is cyan
    // The bottom two rows' last two columns, doubled.
    EXPECT_EQ(StretchDIBits(w.dc, 1, 0, 4, 4, 1, 0, 2, 2, rows.data(), Info(dib), DIB_RGB_COLORS, SRCCOPY), 2);
    const COLORREF green = RGB(0, 255, 0), cyan = RGB(0, 255, 255), red = RGB(255, 0, 0), black = RGB(0, 0, 0);
    // The source is columns 1 and 2 of the two lowest rows: green, cyan above red, red. Each pixel
    // becomes a 2 x 2 block from x = 1 on, and columns 0 and 5 stay black. Counted from the top,
    // the source would have been the blue and the middle row.
    const COLORREF expected[4][6] = {{black, green, green, cyan, cyan, black},
                                     {black, green, green, cyan, cyan, black},
                                     {black, red, red, red, red, black},
                                     {black, red, red, red, red, black}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(GetPixel(w.dc, x, y), expected[y][x]) << x << "," << y;

    // SetDIBitsToDevice with only the middle scan line present draws that line alone.
    WindowDc v(3, 3);
    EXPECT_EQ(SetDIBitsToDevice(v.dc, 0, 0, 3, 3, 0, 0, 1, 1, rows.data() + 12, Info(dib), DIB_RGB_COLORS), 1);
    EXPECT_EQ(GetPixel(v.dc, 0, 0), black);
    EXPECT_EQ(GetPixel(v.dc, 0, 1), green);
    EXPECT_EQ(GetPixel(v.dc, 2, 1), cyan);
    EXPECT_EQ(GetPixel(v.dc, 0, 2), black);

    // Window pixels read back as a person sees them, and StretchBlt between contexts.
    EXPECT_TRUE(StretchBlt(v.dc, 0, 0, 3, 3, w.dc, 1, 1, 3, 3, SRCCOPY));
    // Nine pixels of three bytes, red first, top row first and without padding. The bottom right
    // pixel therefore begins at 8 x 3 = 24.
    std::vector<BYTE> seen(27);
    // One byte less than the window needs is refused.
    EXPECT_FALSE(q9win_ReadWindowPixels(v.window, seen.data(), 26));
    ASSERT_TRUE(q9win_ReadWindowPixels(v.window, seen.data(), seen.size()));
    EXPECT_EQ(seen[0], 0);
    EXPECT_EQ(seen[1], 255);   // green at the top left
    EXPECT_EQ(seen[24], 255);  // red at the bottom right
}

TEST(GdiDrawing, BlitsBetweenFormatsGoThroughTheColoursShown) {
    Screen screen("4");
    WindowDc w(2, 1);
    // The context still holds its 1 x 1 monochrome bitmap, so the bitmap made for it below is
    // monochrome too. Made for w.dc it would have 4 bits a pixel.
    HDC memory = CreateCompatibleDC(w.dc);
    // A monochrome bitmap: 0 shows black, 1 white, on a 4-bit window too.
    HBITMAP mono = CreateCompatibleBitmap(memory, 2, 1);
    BITMAP info{};
    GetObjectA(mono, sizeof info, &info);
    EXPECT_EQ(info.bmBitsPixel, 1);
    HGDIOBJ stock = SelectObject(memory, mono);
    // One bit can only be black or white; the light grey is nearer to white, and SetPixel returns
    // the colour that was really stored.
    EXPECT_EQ(SetPixel(memory, 1, 0, RGB(200, 200, 200)), RGB(255, 255, 255));
    // The copy has to translate colours. The bit 1 taken over as the number 1 would not be white
    // on a screen with 16 colours.
    EXPECT_TRUE(BitBlt(w.dc, 0, 0, 2, 1, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(w.dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(w.dc, 1, 0), RGB(255, 255, 255));
    SelectObject(memory, stock);
    DeleteObject(mono);
    DeleteDC(memory);
}

TEST(GdiDrawing, ABitmapMadeInADeletedOnesMemoryStartsBlack) {
    WindowDc w(2, 2);
    HDC memory = CreateCompatibleDC(w.dc);
    // Large enough for its memory to be kept for the next bitmap of its size.
    Dib dib = MakeDib(1024, 512, 24);
    // A row is 1024 x 3 = 3072 bytes, already a multiple of 4, so no padding is needed.
    std::vector<uint8_t> white(size_t(1024) * 3 * 512, 255);
    // The size is the same in each round, so a later bitmap can get an earlier one's memory. Round
    // 0 sets no bits, round 1 the bottom line and round 2 all of them.
    for (int round = 0; round < 3; ++round) {
        HBITMAP bitmap = CreateCompatibleBitmap(w.dc, 1024, 512);
        ASSERT_NE(bitmap, 0u);
        if (round == 1) {  // one scan line, the bottom one: the rest stays black
            EXPECT_EQ(SetDIBits(w.dc, bitmap, 0, 1, white.data(), Info(dib), DIB_RGB_COLORS), 1);
        } else if (round == 2) {  // every scan line
            EXPECT_EQ(SetDIBits(w.dc, bitmap, 0, 512, white.data(), Info(dib), DIB_RGB_COLORS), 512);
        }
        HGDIOBJ stock = SelectObject(memory, bitmap);
        // Row 300 is outside the single line that round 1 sets, so white there would be the pixel
        // left by round 0.
        EXPECT_EQ(GetPixel(memory, 700, 300), round == 2 ? RGB(255, 255, 255) : RGB(0, 0, 0)) << round;
        // The first DIB line is the bottom one, which is y = 511 in a bitmap of 512 rows.
        EXPECT_EQ(GetPixel(memory, 5, 511), round == 0 ? RGB(0, 0, 0) : RGB(255, 255, 255)) << round;
        // Leaves a white mark in the memory, which the next round would see if its bitmap were not
        // cleared.
        SetPixel(memory, 700, 300, RGB(255, 255, 255));
        SelectObject(memory, stock);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
}

TEST(GdiDrawing, PackedPixelsCopyWhereverTheyStartInAByte) {
    Screen screen("4");
    const COLORREF colors[9] = {RGB(255, 0, 0),   RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0),  RGB(0, 255, 255),
                                RGB(255, 0, 255), RGB(128, 0, 0), RGB(0, 128, 0), RGB(255, 255, 255)};
    // Two pixels share a byte, so nine of them end in the middle of the fifth byte.
    WindowDc source(9, 1);
    for (int i = 0; i < 9; ++i) SetPixel(source.dc, i, 0, colors[i]);
    // Monochrome bitmaps: every third pixel white.
    HDC monoSource = CreateCompatibleDC(0), monoDest = CreateCompatibleDC(0);
    HBITMAP monoFrom = CreateCompatibleBitmap(monoSource, 19, 1), monoTo = CreateCompatibleBitmap(monoDest, 30, 1);
    HGDIOBJ stockFrom = SelectObject(monoSource, monoFrom), stockTo = SelectObject(monoDest, monoTo);
    for (int i = 0; i < 19; ++i) SetPixel(monoSource, i, 0, i % 3 ? RGB(0, 0, 0) : RGB(255, 255, 255));
    // The starts cover both halves of a byte: even to even, even to odd, odd to even and odd to
    // odd. The last case copies the single pixel in the half-used byte.
    const struct { int x, xSrc, width; } cases[] = {{0, 0, 9}, {2, 0, 7}, {1, 0, 8}, {2, 1, 5}, {3, 1, 6}, {0, 8, 1}};
    for (auto c : cases) {
        // A new window for each case starts black, so a pixel written outside the target shows up.
        WindowDc dest(12, 1);
        EXPECT_TRUE(BitBlt(dest.dc, c.x, 0, c.width, 1, source.dc, c.xSrc, 0, SRCCOPY));
        for (int i = 0; i < 12; ++i) {
            bool inside = i >= c.x && i < c.x + c.width && c.xSrc + (i - c.x) < 9;
            EXPECT_EQ(GetPixel(dest.dc, i, 0), inside ? colors[c.xSrc + i - c.x] : RGB(0, 0, 0))
                << c.x << "," << c.xSrc << " at " << i;
        }
        // The same on one bit a pixel, eight to a byte.
        RECT clear{0, 0, 30, 1};
        // Unlike the window, this bitmap serves all the cases, so what the last one copied has to
        // be wiped first.
        for (int i = clear.left; i < clear.right; ++i) SetPixel(monoDest, i, 0, RGB(0, 0, 0));
        // The factors 3 and 2 move the two starts to different bits. The case {3, 1, 6} gives x =
        // 9, xSrc = 2 and width 15. The case {0, 8, 1} asks for 10 pixels from 16 on, but the
        // source ends at 19: three are copied, the rest stays black.
        int x = c.x * 3, xSrc = c.xSrc * 2, width = c.width + 9;
        EXPECT_TRUE(BitBlt(monoDest, x, 0, width, 1, monoSource, xSrc, 0, SRCCOPY));
        for (int i = 0; i < 30; ++i) {
            bool inside = i >= x && i < x + width && xSrc + (i - x) < 19;
            bool white = inside && (xSrc + i - x) % 3 == 0;
            EXPECT_EQ(GetPixel(monoDest, i, 0), white ? RGB(255, 255, 255) : RGB(0, 0, 0))
                << x << "," << xSrc << " at " << i;
        }
    }
    SelectObject(monoSource, stockFrom);
    SelectObject(monoDest, stockTo);
    DeleteObject(monoFrom);
    DeleteObject(monoTo);
    DeleteDC(monoSource);
    DeleteDC(monoDest);
}

TEST(GdiDrawing, InvalidationsAreRecorded) {
    // The record is shared by all windows, so what earlier tests left is dropped before anything
    // is counted.
    q9win_ClearInvalidations();
    WindowDc w(10, 5);
    RECT part{1, 2, 3, 4};
    EXPECT_TRUE(InvalidateRect(w.window, &part, FALSE));
    EXPECT_TRUE(InvalidateRect(w.window, nullptr, TRUE));
    EXPECT_FALSE(InvalidateRect(0x81234567u, nullptr, TRUE));
    // The call with the made-up window was refused and left no record, so two remain, in the order
    // they were made.
    ASSERT_EQ(q9win_InvalidationCount(), 2u);
    HWND window = 0;
    RECT rect{};
    BOOL erase = FALSE;
    EXPECT_TRUE(q9win_GetInvalidation(0, &window, &rect, &erase));
    EXPECT_EQ(window, w.window);
    EXPECT_EQ(rect.left, 1);
    EXPECT_FALSE(erase);
    EXPECT_TRUE(q9win_GetInvalidation(1, &window, &rect, &erase));
    // A null rectangle is recorded as the whole client area, here 10 x 5.
    EXPECT_EQ(rect.right, 10);
    EXPECT_EQ(rect.bottom, 5);
    EXPECT_TRUE(erase);
    // Records count from 0, so number 2 is the first one past the end.
    EXPECT_FALSE(q9win_GetInvalidation(2, &window, &rect, &erase));
    q9win_ClearInvalidations();
    EXPECT_EQ(q9win_InvalidationCount(), 0u);
}

}  // namespace
