// Every allocation, lock and GDI object of one drawing per path made to fail
// in turn: each failure answers its documented code, draws nothing, and
// leaves no block and no GDI object behind.
#include <set>

#include "display/rendering.h"
#include "drawing_support.h"

using namespace drawing;
using namespace q9test;

namespace {

enum Call { DISPLAY, OVERLAY, TO_BITMAP };

struct PathCase {
    const char *screen;
    Settings settings;
    uint32_t kind;
    Call call;
    const char *what;
};

ImageHandle MakeFor(uint32_t kind) {
    std::vector<RGBQUAD> palette;
    if (kind == IMAGE_CMAP256) {
        palette.resize(256);
        for (uint32_t i = 0; i < 256; ++i) palette[i] = Quad(i * 0x010305);
    }
    return MakeImage(
        kind, 21, 9,
        [kind](uint32_t x, uint32_t y) {
            if (kind == IMAGE_RGB) return PhotoPixel(x, y);
            if (kind == IMAGE_BW) return TextPixel(x + 8, y + 8);
            if (kind == IMAGE_16COLOR) return (x + y) % 16;
            return (x * 9 + y * 5) % 256;
        },
        palette);
}

// Draws the case into a fresh window; returns the code and what the window shows.
int32_t DrawCase(const PathCase &c, ImageHandle image, RgbPixels *seen) {
    Window window(23, 11);
    RECT rect{1, 0, 21, 9};
    int32_t status = 0;
    const uint32_t transparent = 0x000000;
    switch (c.call) {
    case DISPLAY: status = q9_DisplayImage(image, &rect, window.dc, 2, 1); break;
    case OVERLAY: status = q9_DisplayOverlayImage(image, &rect, window.dc, 2, 1, &transparent); break;
    case TO_BITMAP: {
        HBITMAP bitmap = q9_RenderImageToDDB(image, &rect, window.dc);
        status = bitmap ? 0 : -1;
        if (bitmap) {
            // Shown through a memory context, as a program would; the faults
            // are for the library's calls only.
            for (int kind = 0; kind < Q9WIN_FAULT_KINDS; ++kind) q9win_FailNth(kind, 0);
            HDC memory = CreateCompatibleDC(window.dc);
            HGDIOBJ previous = SelectObject(memory, bitmap);
            BitBlt(window.dc, 2, 1, 20, 9, memory, 0, 0, SRCCOPY);
            SelectObject(memory, previous);
            DeleteDC(memory);
            DeleteObject(bitmap);
        }
        break;
    }
    }
    *seen = window.Seen();
    return status;
}

// The image as the path starts from it: a true-colour image's palette built
// by an earlier drawing is forgotten, so every run takes the quantizer's way.
// (The record stays locked by the test, so forgetting takes no lock a fault could hit.)
void Forget(q9::ImageRecord *record) {
    if (record->kind == IMAGE_RGB) record->paletteState = 0;
}

TEST(DrawingFaults, EachFailureAnswersItsCodeDrawsNothingAndLeavesNothing) {
    const PathCase cases[] = {
        {"24", {1}, IMAGE_RGB, DISPLAY, "true colour, copied"},
        {"24", {1}, IMAGE_RGB, OVERLAY, "true colour overlay"},
        {"8", {1, 3, 5}, IMAGE_RGB, DISPLAY, "optimised palette"},
        {"8", {1, 1, 5}, IMAGE_RGB, DISPLAY, "default palette by palette mode"},
        {"8", {3, 3, 3}, IMAGE_RGB, DISPLAY, "default palette, diffused"},
        {"8", {2, 3, 5}, IMAGE_CMAP256, DISPLAY, "run-time map"},
        {"8", {1, 3, 5}, IMAGE_CMAP256, TO_BITMAP, "own palette into a bitmap"},
        {"8", {3, 3, 5}, IMAGE_BW, DISPLAY, "bilevel"},
        {"8", {1, 3, 5}, IMAGE_16COLOR, OVERLAY, "16 colours overlay"},
        {"4", {1}, IMAGE_RGB, DISPLAY, "16-colour diffusion"},
        {"4", {1}, IMAGE_GRAY, DISPLAY, "grey diffusion"},
        {"4", {1}, IMAGE_16COLOR, DISPLAY, "16 colours packed"},
        // Outputs far larger than memory, of which the window shows a corner.
        {"24", {1, 3, 5, 3, 32767}, IMAGE_RGB, DISPLAY, "true colour at the largest zoom"},
        {"24", {1, 3, 5, 3, 32767}, IMAGE_CMAP256, OVERLAY, "overlay at the largest zoom"},
        {"8", {3, 3, 3, 3, 2000}, IMAGE_RGB, DISPLAY, "diffused at zoom 2000"},
        {"4", {1, 3, 5, 3, 2000}, IMAGE_GRAY, DISPLAY, "grey diffusion at zoom 2000"},
    };
    std::set<int32_t> codes;
    for (const PathCase &c : cases) {
        OnScreen screen(c.screen);
        Apply(c.settings);
        ImageHolder image(MakeFor(c.kind));
        ASSERT_TRUE(image) << c.what;
        // What the drawing shows when nothing fails.
        q9::LockedBlock<q9::ImageRecord> record(image.get());
        ASSERT_TRUE(record.ok());
        RgbPixels reference;
        Forget(record.get());
        ASSERT_EQ(DrawCase(c, image.get(), &reference), 0) << c.what;
        ASSERT_FALSE(BlackEverywhere(reference)) << c.what;
        ReleaseDrawingState();
        for (int kind : {int(Q9WIN_FAULT_ALLOC), int(Q9WIN_FAULT_LOCK), int(Q9WIN_FAULT_GDI)}) {
            int fired = SweepFaults(kind, [&] {
                Forget(record.get());
                RgbPixels seen;
                int32_t status = DrawCase(c, image.get(), &seen);
                bool drawn = !BlackEverywhere(seen);
                // A failed band buffer is not a failure: the drawing goes on in
                // smaller bands.  Whatever succeeds must show the whole drawing;
                // an overlay that fails says so as a plain drawing does.
                if (status != 0) {
                    EXPECT_FALSE(drawn) << c.what << ", fault kind " << kind << ": drawn after a failure";
                    if (c.call != TO_BITMAP) {
                        EXPECT_GE(status, 1) << c.what;
                        EXPECT_LE(status, 6) << c.what;
                    }
                    codes.insert(status);
                } else {
                    EXPECT_EQ(FirstDifference(seen, reference), "") << c.what << ", fault kind " << kind;
                }
                // What the library keeps between drawings goes, so the sweep sees what a drawing leaks.
                ReleaseDrawingState();
            });
            // Only a true-colour overlay on a true-colour screen makes no GDI object.
            bool gdiObjects = !(std::string(c.screen) == "24" && c.kind == IMAGE_RGB && c.call == OVERLAY);
            EXPECT_GE(fired, kind != Q9WIN_FAULT_GDI ? 2 : gdiObjects ? 1 : 0) << c.what << ", fault kind " << kind;
        }
        Apply(Settings{});
    }
    // Every documented code came up (the built-in map is compiled in, so 4
    // comes from share mode 2's run-time map).
    for (int32_t code : {1, 2, 3, 4, 5, 6}) EXPECT_TRUE(codes.count(code)) << "code " << code;
}

}  // namespace
