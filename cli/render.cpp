// q9img render IN... -o SHOT: draws each input, left to right, into one
// stand-in window on a screen of the chosen depth, through the library's
// display path, and saves what a person would see there.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "image_facts.h"
#include "names.h"
#include "output_file.h"

namespace q9cli {
namespace {

const char RENDER_HELP[] =
    "usage: q9img render IN... -o SHOT [options]\n"
    "\n"
    "Draws each input, left to right, into one window of a screen of the given\n"
    "depth through the display path (palette negotiation, band conversion,\n"
    "error diffusion), and writes what the screen shows in the format of SHOT's\n"
    "extension (a 24-bit BMP for .bmp, a PNG for .png; - writes a BMP to\n"
    "standard output; a name whose format cannot be written is refused).  On an\n"
    "8-bit screen later images take the system palette's free entries, so\n"
    "earlier ones change colour as they would on such a screen.\n"
    "\n"
    "Options:\n"
    "  -o SHOT            where the picture of the window goes (- : a BMP file on\n"
    "                     standard output)\n"
    "  --screen BITS      4, 8 or 24 bits per pixel (default: $Q9_DISPLAY_BITS, else 24)\n"
    "  --share-mode N     1 each image brings its palette, 2 images are reduced to\n"
    "                     the display palette (here one palette made for all the\n"
    "                     inputs, the system colours kept), 3 the default palette;\n"
    "                     default 1\n"
    "  --palette-mode N   true colour on an 8-bit screen: 1 the default palette,\n"
    "                     3 an optimised palette from a sample, 4 from every pixel;\n"
    "                     default 3\n"
    "  --method256 N      8-bit screen: 1 the device matches, 3 error diffusion,\n"
    "                     5 nearest colour; default 5\n"
    "  --method16 N       4-bit screen: 1, 3, 4 or 5 (every one diffuses); default 3\n"
    "  --zoom N           each pixel as N x N screen pixels (1 to 32767)\n"
    "  --crop L,T,R,B     draw that rectangle of each input (right and bottom exclusive)\n"
    "  --overlay RRGGBB   pixels of this colour leave the window as it was\n"
    "  --ddb              render each input into a bitmap first, then show the bitmap\n"
    "  --jpeg-read KIND   how JPEG files are read: rgb (default), palette or gray\n"
    "\n"
    "The window holds the inputs side by side, each as large as the zoom makes it;\n"
    "like any image it may have no more pixels than the limit (--max-pixels).\n";

// What the command line asked for. The four mode and method numbers stay 0 when not given, and
// RunRender skips the library call for a 0, so 0 must not become a value a user can choose.
struct RenderRequest {
    std::vector<std::string> inputs;
    std::string out;
    // Kept as text because it is compared with the environment variable and written to it as it
    // stands; empty means no --screen was given.
    std::string screen;
    int32_t shareMode = 0, paletteMode = 0, method256 = 0, method16 = 0;  // 0: the library's
    int32_t zoom = 1;
    bool hasCrop = false;
    RECT crop{};
    bool hasOverlay = false;
    uint32_t overlay = 0;
    bool ddb = false;
};

int Usage(const std::string &problem) {
    std::fprintf(stderr, "q9img render: %s (see q9img render --help)\n", problem.c_str());
    return 1;
}

// Splits the text at its commas into four signed numbers and fills rect only when the four of them
// parse. "0,0,50,20" gives left 0, top 0, right 50, bottom 20.
bool ParseCrop(const std::string &text, RECT *rect) {
    int64_t v[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', start);
        // The first three numbers must be followed by a comma and the fourth must not: "1,2,3"
        // fails at the third part, "1,2,3,4,5" at the fourth.
        if ((i < 3) != (comma != std::string::npos)) return false;
        std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
        if (!ParseNumber(part, INT32_MIN, INT32_MAX, &v[i])) return false;
        start = comma + 1;
    }
    *rect = RECT{LONG(v[0]), LONG(v[1]), LONG(v[2]), LONG(v[3])};
    return true;
}

bool ParseColor(const std::string &text, uint32_t *colour) {
    // The length and digit tests come first because strtoul alone would accept a sign, leading
    // spaces or a 0x prefix. Six hex digits reach at most 0xFFFFFF, so the conversion cannot
    // overflow.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    *colour = uint32_t(std::strtoul(text.c_str(), nullptr, 16));
    return true;
}

// Parses the command line; returns -1 to go on, else the exit status.
int ParseRender(int argc, char **argv, RenderRequest *request) {
    // Ties an option to the field it sets and the range it takes. A new whole-number option needs
    // just a row here; values inside the range that are not allowed are refused after the loop.
    const struct {
        const char *option;
        int32_t *value;
        int64_t low, high;
    } numbers[] = {
        {"--share-mode", &request->shareMode, 1, 3}, {"--palette-mode", &request->paletteMode, 1, 4},
        {"--method256", &request->method256, 1, 5},  {"--method16", &request->method16, 1, 5},
        {"--zoom", &request->zoom, 1, 32767},
    };
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(RENDER_HELP, stdout);
            return 0;
        }
        // A lone "-" is too short to be an option, so it is taken as an input name.
        if (option.size() < 2 || option[0] != '-') {
            request->inputs.push_back(option);
            continue;
        }
        if (option == "--ddb") {
            request->ddb = true;
            continue;
        }
        // The options handled from here on take a value, so the next word is consumed before the
        // option is looked up. An unknown option at the end of the line is therefore reported as
        // lacking a value.
        if (i + 1 >= argc) return Usage(option + " needs a value");
        std::string value = argv[++i];
        bool known = false;
        for (const auto &n : numbers) {
            if (option != n.option) continue;
            int64_t parsed;
            if (!ParseNumber(value, n.low, n.high, &parsed))
                return Usage(option + " expects a whole number from " + std::to_string(n.low) + " to " +
                             std::to_string(n.high) + ", not '" + value + "'");
            *n.value = int32_t(parsed);
            known = true;
        }
        if (known) continue;
        if (option == "-o") {
            request->out = value;
        } else if (option == "--screen") {
            if (value != "4" && value != "8" && value != "24") return Usage("--screen expects 4, 8 or 24");
            request->screen = value;
        } else if (option == "--crop") {
            if (!ParseCrop(value, &request->crop)) return Usage("--crop expects L,T,R,B");
            request->hasCrop = true;
        } else if (option == "--overlay") {
            if (!ParseColor(value, &request->overlay)) return Usage("--overlay expects RRGGBB in hexadecimal");
            request->hasOverlay = true;
        } else {
            return Usage("unknown option " + option);
        }
    }
    if (request->inputs.empty()) return Usage("expects at least one input");
    if (request->out.empty()) return Usage("expects -o SHOT");
    // The displays method and modes the library accepts, and nothing else.
    if (request->paletteMode == 2) return Usage("--palette-mode expects 1, 3 or 4");
    // The table can express just a range, so the gaps are closed here. A 0 passes, since it means
    // the option was not given.
    if (request->method256 == 2 || request->method256 == 4) return Usage("--method256 expects 1, 3 or 5");
    if (request->method16 == 2) return Usage("--method16 expects 1, 3, 4 or 5");
    return -1;
}

// The library sees the screen when it is loaded: a run for another screen
// starts the command again with the screen set.
void ChooseScreen(const std::string &screen, char **argv) {
    if (screen.empty()) return;
    const char *current = std::getenv("Q9_DISPLAY_BITS");
    // This is also what ends the restart: the new process finds the variable equal to its --screen
    // and carries on.
    if (current && screen == current) return;
    if (!current && screen == "24") return;
    setenv("Q9_DISPLAY_BITS", screen.c_str(), 1);
    // argv[0] is the subcommand here, so argv - 1 is the start of the full argument list, program
    // name included. A successful execv does not return; the lines below it run only on failure.
    execv("/proc/self/exe", argv - 1);
    std::fprintf(stderr, "q9img render: cannot start again for a %s-bit screen\n", screen.c_str());
    std::exit(1);
}

// The size an image takes on the screen, as the display path works it out.
void OutputSize(const ImageFacts &facts, const RenderRequest &request, int64_t *width, int64_t *height) {
    int64_t left = 0, top = 0, right = facts.width, bottom = facts.height;
    if (request.hasCrop) {
        // A negative edge is moved to 0 before the subtraction, so the part outside the image adds
        // no size. For an image 100 wide with the crop -10,0,50,20, left becomes 0, columns is
        // min(100, 50) = 50, and zoom 2 gives a width of 100. A crop that misses the image gives a
        // column or row count of 0 or less, which becomes 0.
        left = request.crop.left < 0 ? 0 : request.crop.left;
        top = request.crop.top < 0 ? 0 : request.crop.top;
        right = request.crop.right;
        bottom = request.crop.bottom;
    }
    int64_t columns = std::min<int64_t>(facts.width - left, right - left);
    int64_t rows = std::min<int64_t>(facts.height - top, bottom - top);
    *width = columns > 0 ? columns * request.zoom : 0;
    *height = rows > 0 ? rows * request.zoom : 0;
}

// The most pixels one image may have, read as the library reads it:
// Q9_MAX_PIXELS (which --max-pixels sets) when it is a positive whole
// number, else 2^28.  The window, and the shot taken of it, are held to it.
uint64_t PixelLimit() {
    const char *setting = std::getenv("Q9_MAX_PIXELS");
    // strtoull would take "-1" and wrap it to a huge limit, so the text has to begin with a digit.
    // Text left over after the number, as in "100x", also falls back to 2^28.
    if (!setting || *setting < '0' || *setting > '9') return uint64_t(1) << 28;
    char *end = nullptr;
    unsigned long long value = std::strtoull(setting, &end, 10);
    return *end != '\0' || value == 0 ? uint64_t(1) << 28 : uint64_t(value);
}

// Draws one image at (x, 0); 0 or the library's code.
int32_t DrawOne(ImageHandle image, const RenderRequest &request, HDC dc, int32_t x) {
    const RECT *rect = request.hasCrop ? &request.crop : nullptr;
    if (request.ddb) {
        HBITMAP bitmap = q9_RenderImageToDDB(image, rect, dc);
        // No library code comes with a missing bitmap, so -1 stands for failure on this path.
        if (!bitmap) return -1;
        BITMAP info{};
        // The bitmap's own size decides how much is copied to the window, so the size is not
        // worked out again from crop and zoom.
        GetObjectA(bitmap, sizeof info, &info);
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ previous = memory ? SelectObject(memory, bitmap) : 0;
        if (previous) BitBlt(dc, x, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
        // A bitmap must not be deleted while it is selected into a device context, so the old one
        // is put back first, then the context goes, then the bitmap, which this function has to
        // delete.
        if (previous) SelectObject(memory, previous);
        if (memory) DeleteDC(memory);
        DeleteObject(bitmap);
        return previous ? 0 : -1;
    }
    if (request.hasOverlay) return q9_DisplayOverlayImage(image, rect, dc, x, 0, &request.overlay);
    return q9_DisplayImage(image, rect, dc, x, 0);
}

// The window's pixels as a new true-colour image, through a DIB.
ImageHandle ShotOf(HWND window, uint32_t width, uint32_t height) {
    // The window is read as packed RGB with the top row first and no padding, so size_t arithmetic
    // is used for the full byte count.
    std::vector<BYTE> rgb(size_t(width) * height * 3);
    if (!q9win_ReadWindowPixels(window, rgb.data(), rgb.size())) return 0;
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) & ~3
    // makes 16. With both sides held to 32768 by RunRender, stride * height stays below 2^32.
    uint32_t stride = (width * 3 + 3) & ~3u;
    std::vector<BYTE> rows(size_t(stride) * height);
    for (uint32_t y = 0; y < height; ++y) {
        const BYTE *from = &rgb[size_t(y) * width * 3];
        BYTE *to = &rows[size_t(height - 1 - y) * stride];  // bottom-up
        for (uint32_t x = 0; x < width; ++x)
            to[3 * x] = from[3 * x + 2], to[3 * x + 1] = from[3 * x + 1], to[3 * x + 2] = from[3 * x];
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = LONG(width);
    // A positive height declares the rows bottom-up, which matches the flipped copy above;
    // changing one without the other turns the picture upside down.
    info.bmiHeader.biHeight = LONG(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biSizeImage = stride * height;
    return q9_CopyBmiAndBitsToImage(&info, rows.data(), nullptr);
}

// The shot is written as convert writes OUT, in the format of its extension:
// whole or not at all, never through a link, a device or FIFO as it stands;
// - is a BMP on standard output.
int WriteShot(ImageHandle shot, const std::string &out) { return WriteImageAs(shot, out); }

}  // namespace

int RunRender(int argc, char **argv) {
    RenderRequest request;
    int status = ParseRender(argc, argv, &request);
    // Help ends here with 0 and a usage error with 1; -1 lets the command go on.
    if (status >= 0) return status;
    ChooseScreen(request.screen, argv);

    std::vector<ImageHandle> images;
    // Frees the inputs on whichever return is taken. It holds a reference to the vector, so images
    // added later are covered too, and it is declared after the vector so that it runs while the
    // handles still exist.
    struct DestroyAll {
        std::vector<ImageHandle> &images;
        ~DestroyAll() {
            for (ImageHandle image : images) q9_DestroyImage(image);
        }
    } destroyAll{images};
    std::vector<int64_t> lefts;
    int64_t width = 0, height = 0;
    for (const std::string &path : request.inputs) {
        uint32_t format = 0;
        ImageHandle image = ReadNamedInput(path, &format);
        if (!image) return 1;
        images.push_back(image);
        ImageFacts facts;
        if (!ReadImageFacts(image, &facts)) {
            std::fprintf(stderr, "%s: the image cannot be locked\n", path.c_str());
            return 1;
        }
        int64_t w, h;
        OutputSize(facts, request, &w, &h);
        // The left edge is the width so far, taken before this image is added: widths 100, 60 and
        // 40 give edges 0, 100 and 160 and a window 200 wide. The window is as high as the tallest
        // image.
        lefts.push_back(width);
        width += w;
        height = std::max(height, h);
        // Refused as soon as the inputs so far pass a limit, before the
        // window or any further input is made.
        if (width > 32768 || height > 32768) {
            std::fprintf(stderr,
                         "q9img render: a window of %lldx%lld pixels is larger than the screen allows (32768)\n",
                         (long long)width, (long long)height);
            return 1;
        }
        const uint64_t limit = PixelLimit();
        // Both factors are at most 32768 by now, so the product is at most 2^30 and cannot
        // overflow.
        if (uint64_t(width) * uint64_t(height) > limit) {
            std::fprintf(stderr,
                         "q9img render: over the limits: with %s the window is at least %lldx%lld pixels, more "
                         "than the %llu one image may have; Q9_MAX_PIXELS or --max-pixels raise the limit\n",
                         path.c_str(), (long long)width, (long long)height, (unsigned long long)limit);
            return 1;
        }
    }
    if (width < 1 || height < 1) {
        std::fprintf(stderr, "q9img render: nothing to draw (the rectangle lies outside every input)\n");
        return 1;
    }

    // These settings must be in place before the first DrawOne. A value of 0 leaves the library's
    // own default untouched.
    if (request.shareMode) q9_SetPaletteShareMode(request.shareMode);
    if (request.paletteMode) q9_Set256ColorPaletteMode(request.paletteMode);
    if (request.method256) q9_Set256ColorDisplayMethod(request.method256);
    if (request.method16) q9_Set16ColorDisplayMethod(request.method16);
    q9_SetDisplayZoomFactor(request.zoom);
    if (request.shareMode == 2) {
        // What a program showing these images together does: one palette for
        // all of them becomes the display palette they are reduced to.
        HPALETTE shared = q9_CreateMultiImagePalette(images.data(), uint32_t(images.size()), Q9_PALETTE_RESERVE_SYSTEM);
        if (shared) {
            q9_SetQ9DisplayPalette(shared, 0);
            DeleteObject(shared);
        }
    }

    HWND window = q9win_CreateWindow(int(width), int(height));
    HDC dc = window ? GetDC(window) : 0;
    if (!dc) {
        std::fprintf(stderr, "q9img render: no window of %lldx%lld pixels\n", (long long)width, (long long)height);
        if (window) DestroyWindow(window);
        return 1;
    }
    status = 0;
    // Drawing stops at the first failure, and then no shot is written. The order matters on an
    // 8-bit screen, where earlier images claim palette entries first.
    for (size_t i = 0; i < images.size() && status == 0; ++i) {
        int32_t code = DrawOne(images[i], request, dc, int32_t(lefts[i]));
        if (code != 0) {
            std::fprintf(stderr, "%s: cannot be drawn (display error %d)\n", request.inputs[i].c_str(), int(code));
            status = 1;
        }
    }
    ReleaseDC(window, dc);
    if (status == 0) {
        // Taken after the last image is drawn, because later images can change how earlier ones
        // look, and before the window is destroyed, because its pixels are the source.
        ImageHandle shot = ShotOf(window, uint32_t(width), uint32_t(height));
        if (!shot) {
            std::fprintf(stderr, "q9img render: no memory for the picture of the window\n");
            status = 1;
        } else {
            status = WriteShot(shot, request.out);
            q9_DestroyImage(shot);
        }
    }
    DestroyWindow(window);
    return status;
}

}  // namespace q9cli
