// Windows on an X server against windows in memory, in one run:
//   - the 4000 x 3000 photo zoomed to fit a 1280 x 1024 window on a 24-bit
//     screen, from InvalidateRect to the server having the pixels (UpdateWindow
//     paints, EndPaint sends, GdiFlush waits for a round trip), against the
//     same painting of a window that lives in memory only (target: 1.5 at most);
//   - scrolling the photo at 100% by 64 rows: the pixels sent (only the rows
//     that became visible) against a whole repaint, and the times.
// Starts its own Xvfb (1280x1024x24) unless $DISPLAY names a server.
//
// usage: x_display WORKLOAD_DIR   (make it with bench/make-workloads.sh)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_commands.h"
#include "bench_images.h"
#include "bench_timing.h"
#include "q9img.h"

namespace {

ImageHandle shownImage = 0;
int scrollY = 0;
int drawFailures = 0;

// Draws the part of the image under the update area, as a viewer does.
LRESULT WINAPI Painting(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT source{paint.rcPaint.left, paint.rcPaint.top + scrollY, paint.rcPaint.right, paint.rcPaint.bottom + scrollY};
    if (q9_DisplayImage(shownImage, &source, dc, source.left, source.top - scrollY) != 0) drawFailures++;
    EndPaint(window, &paint);
    return 0;
}

HWND MakeWindow() {
    HWND window = CreateWindowExA(0, "painting", "bench", WS_OVERLAPPEDWINDOW, 0, 0, 1280, 1024, 0, 0, 0, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    GdiFlush();
    return window;
}

double Repaint(HWND window, int runs) {
    return bench::BestSeconds(runs, [&] {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
        return GdiFlush() != FALSE;
    });
}

}  // namespace

int main(int argc, char **argv) {
    bench::Workload work;
    if (int status = bench::ReadWorkload(argc, argv, &work)) return status;
    pid_t server = -1;
    if (!bench::UseOrStartXDisplay("x_display", &server)) return 1;
    setenv("Q9_DISPLAY_BITS", "24", 1);
    ImageHandle photo = bench::ToImage(work.source);
    ImageHandle fitted = q9_ScaleImage(photo, nullptr, 1280, 960);
    if (!photo || !fitted) {
        std::fprintf(stderr, "x_display: the photo cannot be read or scaled\n");
        return 1;
    }
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Painting;
    windowClass.lpszClassName = "painting";
    RegisterClassA(&windowClass);

    // Zoomed to fit.
    shownImage = fitted;
    setenv("Q9_SCREEN", "memory", 1);
    HWND memory = MakeWindow();
    unsetenv("Q9_SCREEN");
    HWND shown = MakeWindow();
    if (!q9win_GetDisplayWindow(shown)) {
        std::fprintf(stderr, "x_display: no window on the display\n");
        return 1;
    }
    double inMemory = Repaint(memory, 20);
    double onServer = Repaint(shown, 20);
    std::printf(
        "fit 4000x3000 into 1280x1024, 24-bit screen: memory window %.2f ms, X window %.2f ms, ratio %.2f "
        "(target <= 1.5)\n",
        inMemory * 1e3, onServer * 1e3, onServer / inMemory);

    // Scrolled by 64 rows at 100%.
    shownImage = photo;
    scrollY = 0;
    InvalidateRect(shown, nullptr, FALSE);
    UpdateWindow(shown);
    GdiFlush();
    uint64_t before = q9win_DisplayPixelsSent();
    double whole = Repaint(shown, 5);
    uint64_t wholePixels = (q9win_DisplayPixelsSent() - before) / 5;
    const int runs = 20;
    before = q9win_DisplayPixelsSent();
    double scrolled = bench::BestSeconds(runs, [&] {
        scrollY += 64;
        ScrollWindow(shown, 0, -64, nullptr, nullptr);
        UpdateWindow(shown);
        return GdiFlush() != FALSE;
    });
    uint64_t scrollPixels = (q9win_DisplayPixelsSent() - before) / runs;
    std::printf(
        "scroll 64 rows of 1280x1024: %llu pixels sent (%.2f%% of a whole repaint's %llu), %.2f ms against %.2f ms, "
        "ratio %.2f\n",
        (unsigned long long)scrollPixels, 100.0 * double(scrollPixels) / double(wholePixels),
        (unsigned long long)wholePixels, scrolled * 1e3, whole * 1e3, scrolled / whole);

    if (drawFailures) std::fprintf(stderr, "x_display: %d drawings failed\n", drawFailures);
    DestroyWindow(shown);
    DestroyWindow(memory);
    q9_DestroyImage(fitted);
    q9_DestroyImage(photo);
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return 0;
}
