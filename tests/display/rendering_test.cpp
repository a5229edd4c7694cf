// Drawing images of every kind on 4-, 8- and 24-bit screens: what a person
// sees in the window, the rectangle and zoom arithmetic, the palette choice,
// the overlay, bitmaps, low memory and bad input.
#include <climits>
#include <map>
#include <set>

#include "display/rendering.h"
#include "drawing_support.h"

using namespace drawing;
using namespace q9test;

namespace {

// Size shared by the small test images. BlockColours relies on it: 24 / 4 gives the six blocks
// across that its block number counts by, and 16 / 4 gives four rows of them.
constexpr uint32_t W = 24, H = 16;

// ---- test images -------------------------------------------------------------

std::vector<RGBQUAD> StandardColours() {
    RGBQUAD standard[16];
    q9::FillStandard16Palette(standard);
    return std::vector<RGBQUAD>(standard, standard + 16);
}

// Returns the full 256 entries of four bytes, because callers compare the result with the
// library's display palette as one run of 1024 bytes.
std::vector<RGBQUAD> DefaultColours() {
    std::vector<RGBQUAD> colors(256);
    q9::FillDefaultPalette(colors.data());
    return colors;
}

// 200 different colours, none of them a static colour; entries 200-255 repeat entry 0.
ImageHandle ArbitraryCmap() {
    // RGBQUAD starts with blue, so the initialiser below reads blue, green, red. Each product is
    // cut to a byte, and since 13 is odd, c * 13 + 5 stays different for every c below 256: blue
    // alone keeps the 200 colours apart. For c = 20 it is 265, stored as 9.
    std::vector<RGBQUAD> palette(256);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i < 200 ? i : 0;
        palette[i] = RGBQUAD{uint8_t(c * 13 + 5), uint8_t(c * 91 + 7), uint8_t(c * 37 + 1), 0};
    }
    // Indices stay below 200, so no pixel uses the repeated entries: the far corner (23, 15) gives
    // 161 + 45 = 206 and wraps to 6. Pixel (0, 0) gets entry 0, which the overlay test takes as
    // its transparent colour.
    return MakeImage(
        IMAGE_CMAP256, W, H, [](uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 200; }, palette);
}

ImageHandle ArbitrarySixteen() {
    // None of these channels wraps: at i = 15 blue is 228, green 65 and red 145. Blue rises with
    // every i, so the sixteen entries all differ.
    std::vector<RGBQUAD> palette(16);
    for (uint32_t i = 0; i < 16; ++i)
        palette[i] = RGBQUAD{uint8_t(i * 15 + 3), uint8_t(200 - i * 9), uint8_t(i * 7 + 40), 0};
    return MakeImage(
        IMAGE_16COLOR, W, H, [](uint32_t x, uint32_t y) { return (x + 3 * y) % 16; }, palette);
}

// Greys 0-200: few enough new colours to fit an 8-bit screen's free entries.
ImageHandle Greys() {
    return MakeImage(IMAGE_GRAY, W, H, [](uint32_t x, uint32_t y) { return (x * 11 + y * 5) % 201; });
}

ImageHandle Photo() { return MakeImage(IMAGE_RGB, W, H, PhotoPixel); }

// One colour per 4 x 4 block, differing in their top five bits: the
// quantizer keeps each, sampling or not.
ImageHandle BlockColours() {
    return MakeImage(IMAGE_RGB, W, H, [](uint32_t x, uint32_t y) {
        // Taking c apart again gives the block column as c % 6 and the block row as c / 6. Pixel
        // (9, 6) is in column 2, row 1: c is 8, red 80, green 48, and the colour 0x503064. The
        // steps of 40 and 48 are multiples of 8, so they show in the top five bits.
        uint32_t c = (y / 4) * 6 + x / 4;
        return (c % 6) * 40 << 16 | (c / 6) * 48 << 8 | 100;
    });
}

ImageHandle Text() { return MakeImage(IMAGE_BW, W, H, TextPixel); }

// Palette entry 0 white, 1 black: share mode 3 draws its bits inverted.
ImageHandle InvertedText() {
    // The bit is flipped together with the two colours, so a 1 bit is black here. A drawing that
    // takes bits for colours without reading the palette comes out as a negative.
    return MakeImage(IMAGE_BW, W, H, [](uint32_t x, uint32_t y) { return 1 - TextPixel(x, y); },
                     {Quad(0xFFFFFF), Quad(0x000000)});
}

// The same picture as DefaultColoursCmap, with the colours written out as 0xRRGGBB instead of
// indices. The library has to find the palette entries itself, whereas the other image already
// names them.
ImageHandle DefaultColoursRgb() {
    std::vector<RGBQUAD> d = DefaultColours();
    return MakeImage(IMAGE_RGB, W, H, [d](uint32_t x, uint32_t y) {
        const RGBQUAD &e = d[(x + y * 13) % 204];
        return uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue;
    });
}

ImageHandle DefaultColoursCmap() {
    return MakeImage(
        IMAGE_CMAP256, W, H, [](uint32_t x, uint32_t y) { return (x + y * 13) % 204; }, DefaultColours());
}

// Uses the same index formula as StandardCmap, so both show one picture through two image kinds.
// Halving x makes each colour two pixels wide within a row.
ImageHandle StandardRgb() {
    std::vector<RGBQUAD> s = StandardColours();
    return MakeImage(IMAGE_RGB, W, H, [s](uint32_t x, uint32_t y) {
        const RGBQUAD &e = s[(x / 2 + y) % 16];
        return uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue;
    });
}

ImageHandle StandardCmap() {
    std::vector<RGBQUAD> palette = StandardColours();
    // Pads the palette to 256 entries with black. The pixel indices are taken modulo 16, so the
    // padding is not drawn.
    palette.resize(256, Quad(0));
    return MakeImage(
        IMAGE_CMAP256, W, H, [](uint32_t x, uint32_t y) { return (x / 2 + y) % 16; }, palette);
}

ImageHandle StandardSixteen() {
    return MakeImage(IMAGE_16COLOR, W, H, [](uint32_t x, uint32_t y) { return (x + 5 * y) % 16; });
}

// The four greys a 4-bit screen shows.
ImageHandle StandardGreys() {
    // Static storage lets the lambda below read the table without capturing it.
    static const uint32_t greys[4] = {0, 128, 192, 255};
    return MakeImage(IMAGE_GRAY, W, H, [](uint32_t x, uint32_t y) { return greys[(x + y) % 4]; });
}

// ---- drawing -------------------------------------------------------------------------

// Draws at (x, y) into a fresh window of the given size and returns what it shows.
RgbPixels Draw(ImageHandle image, const RECT *rect, int x, int y, int width, int height, int32_t *status = nullptr) {
    // A new window for each call keeps earlier drawings out of the result. Its pixels are copied
    // by Seen() before the destructor releases the context and destroys the window.
    Window window(width, height);
    int32_t result = q9_DisplayImage(image, rect, window.dc, x, y);
    // A caller that passes a status pointer judges the code itself; for the others anything but 0
    // is a test failure here.
    if (status)
        *status = result;
    else
        EXPECT_EQ(result, 0);
    return window.Seen();
}

// Everything outside the rectangle (x, y, w, h) is black.
bool BlackOutside(const RgbPixels &seen, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    // With w or h zero every pixel counts as outside, so BlackOutside(seen, 0, 0, 0, 0) asks
    // whether the whole window is black. Several tests use it that way after a drawing that must
    // leave no trace.
    for (uint32_t j = 0; j < seen.height; ++j)
        for (uint32_t i = 0; i < seen.width; ++i)
            if ((i < x || i >= x + w || j < y || j >= y + h) && PixelAt(seen, i, j) != 0) return false;
    return true;
}

// Holds the function that makes the image and not a handle, so the loop can build each image after
// OnScreen has restarted the library on the case's screen.
struct ExactCase {
    const char *screen;
    Settings settings;
    ImageHandle (*make)();
    const char *what;
};

// Comparison is exact, so each case pairs an image with a screen and settings that can show its
// colours without loss: the standard 16 on the 4-bit screen, for instance, or default palette
// colours in share mode 3. A colour outside the palette would be reduced and fail for no fault of
// the drawing.
TEST(Rendering, EveryKindShowsItsExactColoursOnEveryScreenWholeZoomedAndInPart) {
    // The initialisers follow the order share, paletteMode, method256, method16, zoom. So {3, 3,
    // 3} is share mode 3 with 256-colour method 3, {1, 3, 1} is method 1 on an 8-bit screen, and
    // {1, 3, 5, 1} changes only the 16-colour method.
    Settings share1, share3{3}, share3Diffused{3, 3, 3}, deviceMatching{1, 3, 1}, fourBitOther{1, 3, 5, 1};
    const ExactCase cases[] = {
        {"24", share1, ArbitraryCmap, "256 colours"},
        {"24", share1, ArbitrarySixteen, "16 colours"},
        {"24", share1, Greys, "grey"},
        {"24", share1, Photo, "true colour"},
        {"24", share1, Text, "bilevel"},
        {"24", share3, InvertedText, "bilevel with white at 0, inverted"},
        {"8", share1, ArbitraryCmap, "256 colours, own palette"},
        {"8", share1, ArbitrarySixteen, "16 colours, own palette"},
        {"8", share1, Greys, "grey, own palette"},
        {"8", share1, BlockColours, "true colour, optimised palette"},
        {"8", share1, Text, "bilevel"},
        {"8", share1, InvertedText, "bilevel with white at 0"},
        {"8", deviceMatching, BlockColours, "true colour matched by the device"},
        {"8", share3, DefaultColoursRgb, "true colour, default palette"},
        {"8", share3, DefaultColoursCmap, "256 colours, default palette"},
        {"8", share3Diffused, DefaultColoursRgb, "true colour, default palette, diffused"},
        {"8", share3, InvertedText, "bilevel with white at 0, inverted"},
        {"4", share1, StandardCmap, "256 colours of the standard 16"},
        {"4", share1, StandardRgb, "true colour of the standard 16"},
        {"4", share1, StandardGreys, "the four greys"},
        {"4", share1, StandardSixteen, "16 colours"},
        {"4", share3, StandardSixteen, "16 colours, share mode 3"},
        {"4", fourBitOther, StandardRgb, "true colour, 16-colour method 1"},
        {"4", share1, Text, "bilevel"},
    };
    for (const ExactCase &c : cases) {
        // Declared ahead of the image holder so that it is destroyed after it: the holder goes
        // while the library is still running on this screen, and only then does the restart at 24
        // bits come.
        OnScreen screen(c.screen);
        std::string label = std::string(c.screen) + "-bit screen, " + c.what;
        ImageHolder image(c.make());
        ASSERT_TRUE(image) << label;
        RgbPixels expected = ToRgb(image.get());

        Settings s = c.settings;
        Apply(s);
        // At (3, 2) in a 30 x 20 window the image has a margin of three columns on either side and
        // two rows above and below, so a wrong origin or a row drawn too long leaves non-black
        // pixels for BlackOutside to find.
        RgbPixels seen = Draw(image.get(), nullptr, 3, 2, W + 6, H + 4);
        EXPECT_EQ(FirstDifference(Part(seen, 3, 2, W, H), expected), "") << label;
        EXPECT_TRUE(BlackOutside(seen, 3, 2, W, H)) << label;

        s.zoom = 3;
        Apply(s);
        // Zoomed three times the image is 72 x 48, with one pixel of margin all round.
        seen = Draw(image.get(), nullptr, 1, 1, 3 * W + 2, 3 * H + 2);
        EXPECT_EQ(FirstDifference(Part(seen, 1, 1, 3 * W, 3 * H), Zoomed(expected, 3)), "") << label << ", zoom 3";
        EXPECT_TRUE(BlackOutside(seen, 1, 1, 3 * W, 3 * H)) << label << ", zoom 3";

        // A rectangle at an odd column (a bilevel row starts inside a byte), zoom 2.
        s.zoom = 2;
        Apply(s);
        // Right and bottom are exclusive: 18 - 5 = 13 columns and 11 - 3 = 8 rows, hence 26 x 16
        // at zoom 2. The window leaves two columns free on each side and two rows below.
        RECT rect{5, 3, 18, 11};
        seen = Draw(image.get(), &rect, 2, 0, 30, 18);
        EXPECT_EQ(FirstDifference(Part(seen, 2, 0, 26, 16), Zoomed(Part(expected, 5, 3, 13, 8), 2)), "")
            << label << ", rectangle";
        EXPECT_TRUE(BlackOutside(seen, 2, 0, 26, 16)) << label << ", rectangle";
        ReleaseDrawingState();
        Apply(Settings{});
    }
}

// A rectangle that misses the image counts as success: the call returns 0 and the window stays
// black.
TEST(Rendering, RectanglesAreClippedToTheImageAndOutlyingOnesDrawNothing) {
    ImageHolder image(Photo());
    RgbPixels expected = ToRgb(image.get());
    // The expected part is what survives both cuts, to the image and to the window. {20, 10, 40,
    // 40} leaves 24 - 20 = 4 columns and 16 - 10 = 6 rows. {-3, -2, 5, 4} puts image pixel (0, 0)
    // at (3, 2). A corner at INT_MIN pushes the image 2147483648 pixels to the right, far past the
    // window. In the last case the origin (-20, -10) hides the first 20 columns and 10 rows.
    const struct {
        RECT rect;
        int x, y;
        uint32_t left, top, width, height;  // the part of the image drawn
        uint32_t atX, atY;                  // where it lands
    } cases[] = {
        {{0, 0, INT_MAX, INT_MAX}, 0, 0, 0, 0, W, H, 0, 0},
        {{20, 10, 40, 40}, 1, 1, 20, 10, 4, 6, 1, 1},
        // The rectangle's corner is at (x, y); its part left of and above the image is empty.
        {{-3, -2, 5, 4}, 0, 0, 0, 0, 5, 4, 3, 2},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 0, 0, 0, 0, 0, 0},
        {{W, 0, W + 5, H}, 0, 0, 0, 0, 0, 0, 0, 0},
        {{0, H, W, H + 9}, 0, 0, 0, 0, 0, 0, 0, 0},
        {{10, 10, 5, 12}, 0, 0, 0, 0, 0, 0, 0, 0},
        {{0, 0, W, H}, -20, -10, 20, 10, 4, 6, 0, 0},
    };
    for (const auto &c : cases) {
        int32_t status = -1;
        RgbPixels seen = Draw(image.get(), &c.rect, c.x, c.y, 30, 20, &status);
        EXPECT_EQ(status, 0) << c.rect.left << "," << c.rect.top;
        // Where nothing is expected there is no part to compare, and the BlackOutside check below,
        // given a zero size, covers the whole window.
        if (c.width) {
            EXPECT_EQ(FirstDifference(Part(seen, c.atX, c.atY, c.width, c.height),
                                      Part(expected, c.left, c.top, c.width, c.height)),
                      "")
                << c.rect.left << "," << c.rect.top;
        }
        EXPECT_TRUE(BlackOutside(seen, c.atX, c.atY, c.width, c.height)) << c.rect.left << "," << c.rect.top;
    }
    ReleaseDrawingState();
}

TEST(Rendering, ZoomTwoCoversTwiceTheSizeAndOddZoomsDrawNothing) {
    ImageHolder image(MakeImage(IMAGE_RGB, 100, 50, [](uint32_t, uint32_t) { return 0xFFFFFFu; }));
    // The setter keeps only the low 16 bits, as its own test shows with 0x10004 read back as 4, so
    // 0x10000 leaves a zoom of 0. Zero and negative zooms are stored without complaint, and it is
    // the drawing that shows nothing, still returning 0.
    const struct {
        int32_t factor;
        uint32_t width, height;
    } cases[] = {{2, 200, 100}, {1, 100, 50}, {-2, 0, 0}, {0x10000, 0, 0}};
    for (auto c : cases) {
        q9_SetDisplayZoomFactor(c.factor);
        RgbPixels seen = Draw(image.get(), nullptr, 0, 0, 210, 110);
        uint32_t white = 0;
        for (uint32_t y = 0; y < seen.height; ++y)
            for (uint32_t x = 0; x < seen.width; ++x) white += PixelAt(seen, x, y) == 0xFFFFFF;
        // The count and the next check work together: 200 * 100 = 20000 white pixels with none
        // outside the 200 x 100 rectangle means that the rectangle is filled without a gap.
        EXPECT_EQ(white, c.width * c.height) << c.factor;
        EXPECT_TRUE(BlackOutside(seen, 0, 0, c.width, c.height)) << c.factor;
        q9_SetDisplayZoomFactor(1);
    }
    ReleaseDrawingState();
}

TEST(Rendering, DiffusionOnAFourBitScreenFollowsTheArithmetic) {
    OnScreen screen("4");
    // A flat (100, 100, 100): the first row's errors push the second row's
    // second pixel to 63, which rounding towards minus infinity makes black.
    const uint32_t g = 0x808080;
    // Indexed by row, then column. The value 100 is nearer to 128 than to 0, so the first pixel
    // shows 0x808080 and is 28 too bright; the errors passed on have to darken later pixels, and
    // two of them in the second row turn black.
    const uint32_t expected[2][4] = {{g, g, g, g}, {g, 0, g, 0}};
    std::vector<RGBQUAD> palette(256, Quad(0x646464));
    // One flat colour by three routes: a grey value of 100, the true colour 0x646464 (0x64 is
    // 100), and index 9 into a palette filled with that colour. All must give the same pattern.
    // These are plain handles without a holder, so the loop at the end of the test destroys them.
    ImageHandle images[] = {MakeImage(IMAGE_GRAY, 4, 2, [](uint32_t, uint32_t) { return 100u; }),
                            MakeImage(IMAGE_RGB, 4, 2, [](uint32_t, uint32_t) { return 0x646464u; }),
                            MakeImage(
                                IMAGE_CMAP256, 4, 2, [](uint32_t, uint32_t) { return 9u; }, palette)};
    for (int method : {3, 1, 5}) {
        q9_Set16ColorDisplayMethod(method);  // every 4-bit method diffuses
        for (ImageHandle image : images) {
            RgbPixels seen = Draw(image, nullptr, 0, 0, 4, 2);
            for (uint32_t y = 0; y < 2; ++y)
                for (uint32_t x = 0; x < 4; ++x)
                    EXPECT_EQ(PixelAt(seen, x, y), expected[y][x])
                        << "kind " << int(RecordOf(image).kind) << ", method " << method << " at " << x << "," << y;
        }
    }
    q9_Set16ColorDisplayMethod(3);
    // A grey ramp shows only the four greys, mixed.
    ImageHolder ramp(MakeImage(IMAGE_GRAY, 256, 8, [](uint32_t x, uint32_t) { return x; }));
    RgbPixels seen = Draw(ramp.get(), nullptr, 0, 0, 256, 8);
    std::set<uint32_t> shown;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 256; ++x) shown.insert(PixelAt(seen, x, y));
    // Equality of the sets checks two things: no other colour appears, and each of the four greys
    // is used somewhere on the ramp.
    EXPECT_EQ(shown, (std::set<uint32_t>{0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF}));
    for (ImageHandle image : images) q9_DestroyImage(image);
    ReleaseDrawingState();
}

// The colours of a picture, with how often each occurs.
std::map<uint32_t, int> Histogram(const RgbPixels &p) {
    std::map<uint32_t, int> counts;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) ++counts[PixelAt(p, x, y)];
    return counts;
}

// Packs entries as 0xRRGGBB, the form PixelAt returns, so that pixels can be looked up directly.
// The fourth byte is ignored and equal entries fall together.
std::set<uint32_t> ColoursOf(const std::vector<RGBQUAD> &palette) {
    std::set<uint32_t> colors;
    for (const RGBQUAD &e : palette) colors.insert(uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue);
    return colors;
}

double MeanChannel(const RgbPixels &p, int channel) {
    double sum = 0;
    // Channel 0 is red, 1 green and 2 blue, matching the byte order of RgbPixels. The picture must
    // have at least one pixel, or the mean divides by zero.
    for (size_t i = channel; i < p.rgb.size(); i += 3) sum += p.rgb[i];
    return sum / (p.rgb.size() / 3);
}

// Draws a varied picture and a flat one for each pairing of three share modes with three methods.
// The first shows that only palette colours reach the screen, and the second tells diffusion from
// plain reduction.
TEST(Rendering, EightBitShareModesAndMethodsReduceToTheirPalettes) {
    OnScreen screen("8");
    const std::vector<RGBQUAD> defaults = DefaultColours();
    // An application palette of eight colours for share mode 2.
    const std::vector<RGBQUAD> eight = {Quad(0x000000), Quad(0xFFFFFF), Quad(0x806040), Quad(0x4080C0),
                                        Quad(0xC04020), Quad(0x20C060), Quad(0x6060A0), Quad(0xA0A020)};
    // Laid out as a LOGPALETTE, whose own declaration has room for one entry only; this one holds
    // eight, so a pointer to it can be passed to CreatePalette.
    struct {
        WORD version, entries;
        PALETTEENTRY colors[8];
    } logical{0x300, 8, {}};
    // PALETTEENTRY starts with red and RGBQUAD with blue, so the fields are copied by name and not
    // as bytes.
    for (int i = 0; i < 8; ++i) logical.colors[i] = {eight[i].rgbRed, eight[i].rgbGreen, eight[i].rgbBlue, 0};
    // The default palette stays in entries 8-255 of the display palette, so that
    // the application's colours are its first eight.
    std::vector<RGBQUAD> shareTwoPalette = defaults;
    std::copy(eight.begin(), eight.end(), shareTwoPalette.begin());

    // Colours whose low three bits are 0: each colour key stands for one colour.
    ImageHolder photo(MakeImage(IMAGE_RGB, 64, 48, [](uint32_t x, uint32_t y) { return PhotoPixel(x, y) & 0xF8F8F8; }));
    ImageHolder flat(MakeImage(IMAGE_RGB, 32, 32, [](uint32_t, uint32_t) { return 0x6496AAu; }));  // (100, 150, 170)
    const RgbPixels photoColours = ToRgb(photo.get());
    const struct {
        int share, method;
    } cases[] = {{1, 1}, {1, 3}, {1, 5}, {2, 1}, {2, 3}, {2, 5}, {3, 1}, {3, 3}, {3, 5}};
    for (auto c : cases) {
        std::string label = "share mode " + std::to_string(c.share) + ", method " + std::to_string(c.method);
        // Puts the system palette back as at start and clears the library's display palette, so
        // that no case can pass on colours that the case before it left behind.
        q9win_ResetScreen();
        std::memset(q9::renderingState.displayPalette, 0, 1024);
        Apply(Settings{c.share, 3, c.method});
        if (c.share == 2) {
            std::copy(shareTwoPalette.begin(), shareTwoPalette.end(), q9::renderingState.displayPalette);
            HPALETTE app = CreatePalette(reinterpret_cast<const LOGPALETTE *>(&logical));
            q9_SetQ9DisplayPalette(app, 0);
            // The application's palette object is deleted before anything is drawn, so the
            // drawings below must manage with what the library took from it during the call.
            DeleteObject(app);
        }
        // The set of allowed colours is read only after this drawing. In share modes 1 and 3 the
        // display palette was just cleared, and the drawing itself has to fill it.
        RgbPixels seen = Draw(photo.get(), nullptr, 0, 0, 64, 48);
        // Every colour shown is one the display palette (or the device's static colours) holds.
        std::set<uint32_t> allowed =
            ColoursOf(std::vector<RGBQUAD>(q9::renderingState.displayPalette, q9::renderingState.displayPalette + 256));
        // With method 1 the device does the matching and may choose its static colours, the first
        // ten and last ten entries of the system palette, so these are allowed as well.
        if (c.method == 1) {
            PALETTEENTRY system[256];
            HDC dc = GetDC(0);
            GetSystemPaletteEntries(dc, 0, 256, system);
            ReleaseDC(0, dc);
            for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255})
                allowed.insert(uint32_t(system[i].peRed) << 16 | uint32_t(system[i].peGreen) << 8 | system[i].peBlue);
        }
        if (c.share == 3) {
            EXPECT_EQ(std::memcmp(q9::renderingState.displayPalette, defaults.data(), 1024), 0) << label;
        }
        for (const auto &[colour, count] : Histogram(seen))
            EXPECT_TRUE(allowed.count(colour)) << label << std::hex << colour;

        // The expected index is worked out separately for each share mode. Mode 3 looks the colour
        // key up in the built-in map, where the low byte of an entry is the palette index; mode 2
        // searches the display palette for the nearest colour.
        if (c.method == 5 && c.share != 1) {
            // Without diffusion each pixel is its colour's nearest palette entry.
            const uint16_t *defaultMap = c.share == 3 ? q9::AcquireDefaultInverseMap() : nullptr;
            // Steps of 5 rows and 3 columns sample 10 * 22 = 220 pixels, which limits the palette
            // searches in share mode 2.
            for (uint32_t y = 0; y < 48; y += 5)
                for (uint32_t x = 0; x < 64; x += 3) {
                    uint32_t rgb = PixelAt(photoColours, x, y);
                    uint32_t index = defaultMap ? defaultMap[q9::ColorKey(rgb >> 16, (rgb >> 8) & 255, rgb & 255)] & 255
                                                : q9::NearestColor(rgb, q9::renderingState.displayPalette);
                    const RGBQUAD &e = q9::renderingState.displayPalette[index];
                    EXPECT_EQ(PixelAt(seen, x, y), uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue)
                        << label << " at " << x << "," << y;
                }
        }
        // A flat colour: one colour without diffusion; with it, several whose mean is the colour.
        RgbPixels spread = Draw(flat.get(), nullptr, 0, 0, 32, 32);
        // The flat colour 0x6496AA is (100, 150, 170). In share modes 2 and 3 method 3 must mix at
        // least two palette colours whose mean stays within 4 of each channel, while methods 1 and
        // 5 must settle on a single colour.
        std::map<uint32_t, int> histogram = Histogram(spread);
        if (c.share == 1) {
            // The image's own palette holds its one colour.
            EXPECT_EQ(histogram, (std::map<uint32_t, int>{{0x6496AA, 32 * 32}})) << label;
        } else if (c.method == 3) {
            EXPECT_GE(histogram.size(), 2u) << label;
            EXPECT_NEAR(MeanChannel(spread, 0), 100, 4) << label;
            EXPECT_NEAR(MeanChannel(spread, 1), 150, 4) << label;
            EXPECT_NEAR(MeanChannel(spread, 2), 170, 4) << label;
        } else {
            EXPECT_EQ(histogram.size(), 1u) << label;
        }
        ReleaseDrawingState();
    }
    // White is entry 1 of the default palette in share mode 3.
    Apply(Settings{3});
    ImageHolder white(MakeImage(IMAGE_RGB, 2, 2, [](uint32_t, uint32_t) { return 0xFFFFFFu; }));
    Window window(2, 2);
    EXPECT_EQ(q9_DisplayImage(white.get(), nullptr, window.dc, 0, 0), 0);
    // White has three equal channels, so the comparison holds although a COLORREF keeps red in the
    // low byte.
    EXPECT_EQ(GetPixel(window.dc, 1, 1), RGB(255, 255, 255));
    Apply(Settings{});
    ReleaseDrawingState();
}

// The record remembers in paletteState the palette mode its palette was built for, and
// displayPaletteOwner holds the same number for the display palette. A change of mode is what
// makes the image's palette be built again.
TEST(Rendering, TheQuantizerRunsOncePerImageAndPaletteMode) {
    OnScreen screen("8");
    Apply(Settings{1, 3, 5});
    ImageHolder image(BlockColours());
    Window window(W, H);
    ASSERT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, 0, 0), 0);
    EXPECT_EQ(RecordOf(image.get()).paletteState, 3u);
    EXPECT_EQ(q9::renderingState.displayPaletteOwner, 3u);
    EXPECT_EQ(std::memcmp(q9::renderingState.displayPalette, RecordOf(image.get()).palette, 1024), 0);
    // Marked, the palette the image keeps comes back as it is: no second run.
    {
        // The inner scope unlocks the record before the next drawing needs it.
        q9::LockedBlock<q9::ImageRecord> record(image.get());
        record->palette[0] = Quad(0x123456);
    }
    ASSERT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, 0, 0), 0);
    // Red 0x12 is 18, and the image's reds are multiples of 40, so this value can only come from
    // the mark written into the record. Had the quantizer run again, it would have replaced it.
    EXPECT_EQ(q9::renderingState.displayPalette[0].rgbRed, 0x12);
    // Another palette mode builds it again.
    EXPECT_EQ(q9_Set256ColorPaletteMode(4), 3);
    ASSERT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, 0, 0), 0);
    EXPECT_EQ(RecordOf(image.get()).paletteState, 4u);
    EXPECT_EQ(q9::renderingState.displayPaletteOwner, 4u);
    // With mode 4 the mark is gone, which shows that the palette was really built anew and not
    // just labelled with the new mode.
    EXPECT_NE(q9::renderingState.displayPalette[0].rgbRed, 0x12);
    // The image has 24 colours and fills the window, so even after the rebuild each pixel must
    // have its exact colour.
    EXPECT_EQ(FirstDifference(window.Seen(), ToRgb(image.get())), "");
    // Palette mode 1: the default palette, through the built-in map.
    q9_Set256ColorPaletteMode(1);
    ASSERT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, 0, 0), 0);
    EXPECT_EQ(RecordOf(image.get()).paletteState, 1u);
    EXPECT_EQ(q9::renderingState.displayPaletteOwner, 1u);
    EXPECT_EQ(std::memcmp(q9::renderingState.displayPalette, DefaultColours().data(), 1024), 0);
    Apply(Settings{});
    ReleaseDrawingState();
}

TEST(Rendering, TheOverlayLeavesTheDeviceUnchangedUnderTransparentPixels) {
    // On the 8-bit screen the background is drawn in static colours, which no
    // palette realised later can change.
    struct Case {
        const char *screen;
        ImageHandle (*make)();
        ImageHandle (*background)();
    } cases[] = {
        {"24", ArbitraryCmap, Greys}, {"8", ArbitraryCmap, InvertedText}, {"24", Photo, Greys}, {"24", Text, Greys}};
    for (const Case &c : cases) {
        OnScreen screen(c.screen);
        ImageHolder background(c.background());
        ImageHolder image(c.make());
        RgbPixels colors = ToRgb(image.get());
        // Taking the colour of pixel (0, 0) makes sure that at least one pixel is transparent,
        // which the check on kept relies on.
        uint32_t transparent = PixelAt(colors, 0, 0);  // entry 0 of the 256-colour image
        Window window(W, H);
        ASSERT_EQ(q9_DisplayImage(background.get(), nullptr, window.dc, 0, 0), 0);
        // The background is read back from the window and not taken from its image, because the
        // overlay must preserve what the device really shows, including any reduction on the 8-bit
        // screen.
        RgbPixels before = window.Seen();
        // As an RGBQUAD read as 32 bits, blue in the low byte: 0xRRGGBB too.
        const uint32_t quad = transparent;
        EXPECT_EQ(q9_DisplayOverlayImage(image.get(), nullptr, window.dc, 0, 0, &quad), 0);
        RgbPixels after = window.Seen();
        int kept = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                // Transparency goes by colour, not by position or index: every pixel that shows
                // the transparent colour must let the background through.
                bool clear = PixelAt(colors, x, y) == transparent;
                kept += clear;
                EXPECT_EQ(PixelAt(after, x, y), clear ? PixelAt(before, x, y) : PixelAt(colors, x, y))
                    << c.screen << " at " << x << "," << y;
            }
        EXPECT_GT(kept, 0) << c.screen;
        // The flag is part of the state shared by all drawings, so the overlay call has to clear
        // it before it returns.
        EXPECT_FALSE(q9::renderingState.overlayMode);
        ReleaseDrawingState();
    }
}

TEST(Rendering, OnlyWhatTheWindowShowsIsConvertedHoweverLargeTheZoom) {
    // A 16 x 16 window onto a 64 x 48 image at zooms up to the largest, at
    // places where a source pixel's edge falls inside the window: it shows
    // what the whole drawing would, and the band holds no more than the
    // window's 16 rows (and the spare one) of 16 true-colour pixels.
    const std::vector<RGBQUAD> palette = [] {
        std::vector<RGBQUAD> p(256);
        // Blue equals the index, so all 256 entries differ and a pixel taken from the wrong source
        // column or row is noticed.
        for (uint32_t i = 0; i < 256; ++i) p[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        return p;
    }();
    ImageHolder images[] = {
        ImageHolder(MakeImage(IMAGE_RGB, 64, 48, PhotoPixel)),
        ImageHolder(MakeImage(
            IMAGE_CMAP256, 64, 48, [](uint32_t x, uint32_t y) { return (x * 5 + y * 64) % 256; }, palette)),
        ImageHolder(MakeImage(IMAGE_BW, 64, 48, [](uint32_t x, uint32_t y) { return (x + y) % 2; })),
    };
    // The origins put the edge of a source pixel inside the window. At zoom 1000 and -12990,
    // source column 13 starts at 13000 - 12990 = 10; at zoom 32767 the seventh place puts the
    // edges of column 20 and row 10 at (8, 4). The sixth shows only source row 47, and the last
    // leaves three columns of image with background to their right.
    const struct {
        int32_t zoom, x, y;
    } places[] = {
        {1, -5, -7},
        {1, 9, 3},
        {3, -20, -10},
        {1000, 0, 0},
        {1000, -12990, -6995},
        {2000, 5, -95000},
        {32767, -(32767 * 20 - 8), -(32767 * 10 - 4)},
        {32767, -(32767 * 64 - 3), 0},  // the last pixel's edge
    };
    // Not black, so that a pixel the drawing left alone can be told from one it painted black.
    const uint32_t background = 0x123456;
    for (const ImageHolder &image : images) {
        const RgbPixels source = ToRgb(image.get());
        for (const auto &place : places) {
            for (bool overlay : {false, true}) {
                SCOPED_TRACE("kind " + std::to_string(RecordOf(image.get()).kind) + " zoom " +
                             std::to_string(place.zoom) + " at " + std::to_string(place.x) + "," +
                             std::to_string(place.y) + (overlay ? " overlay" : ""));
                Window window(16, 16);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) SetPixel(window.dc, x, y, RGB(0x12, 0x34, 0x56));
                // What the source pixel under the window's corner shows is transparent.
                auto sourceAt = [&](int64_t wx, int64_t wy, uint32_t *colour) {
                    // Finds the source pixel under a window pixel, in 64 bits. The comparison with
                    // place.x and place.y on the next line is needed because division truncates
                    // towards zero: at zoom 1000 a point 3 pixels left of the image gives -3 /
                    // 1000 = 0 and would pass for column 0. Outside the image *colour is left as
                    // the caller set it.
                    const int64_t sx = (wx - place.x) / place.zoom, sy = (wy - place.y) / place.zoom;
                    if (wx < place.x || wy < place.y || sx >= 64 || sy >= 48) return false;
                    *colour = PixelAt(source, uint32_t(sx), uint32_t(sy));
                    return true;
                };
                uint32_t transparent = 0x010203;  // a colour none of the images holds
                // If the corner lies outside the image, as at the last place, the colour set above
                // stays and the overlay has no transparent pixel.
                sourceAt(15, 15, &transparent);
                q9_SetDisplayZoomFactor(place.zoom);
                const int32_t status =
                    overlay ? q9_DisplayOverlayImage(image.get(), nullptr, window.dc, place.x, place.y, &transparent)
                            : q9_DisplayImage(image.get(), nullptr, window.dc, place.x, place.y);
                // The zoom goes back to 1 before the assertions, which may leave the test early
                // and would otherwise pass the zoom on to later tests.
                q9_SetDisplayZoomFactor(1);
                ASSERT_EQ(status, 0);
                ASSERT_NE(q9::renderingState.bandBuffer, 0u);
                // 16 pixels of 3 bytes make 48 bytes a row, and 17 rows make 816 bytes. The buffer
                // is kept between drawings, so none of the earlier places may have made it larger
                // either.
                EXPECT_LE(GlobalSize(q9::renderingState.bandBuffer), 16 * 3 * 17u);
                const RgbPixels seen = window.Seen();
                int mismatches = 0;
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x) {
                        uint32_t colour = background;
                        if (sourceAt(x, y, &colour) && overlay && colour == transparent) colour = background;
                        // Counts each wrong pixel but reports only the first three of a drawing,
                        // to keep a failure readable.
                        if (PixelAt(seen, x, y) != colour && mismatches++ < 3)
                            ADD_FAILURE() << "at " << x << "," << y << ": " << std::hex << PixelAt(seen, x, y)
                                          << " against " << colour;
                    }
            }
        }
    }
    ReleaseDrawingState();
    // The paths that reduce and diffuse on palette screens take the cut too.
    for (const char *bits : {"4", "8"}) {
        // The images were made before this restart of the library and are drawn after it, so their
        // handles have to outlive the detach and attach.
        OnScreen screen(bits);
        Apply(Settings{3, 3, 3});
        for (const ImageHolder &image : images) {
            Window window(16, 16);
            q9_SetDisplayZoomFactor(2000);
            // 12990 / 2000 and 6995 / 2000 put the whole window inside source pixel (6, 3), as the
            // next edge is 1010 pixels away. Only the return code and the size of the band are
            // checked here.
            EXPECT_EQ(q9_DisplayImage(image.get(), nullptr, window.dc, -12990, -6995), 0) << bits;
            EXPECT_LE(GlobalSize(q9::renderingState.bandBuffer), 16 * 3 * 17u) << bits;
            q9_SetDisplayZoomFactor(1);
        }
        Apply(Settings{});
        ReleaseDrawingState();
    }
}

TEST(Rendering, RenderingToABitmapGivesOneOfTheOutputSize) {
    const struct {
        const char *screen;
        ImageHandle (*make)();
        int bits;
    } cases[] = {{"24", Photo, 24}, {"8", ArbitraryCmap, 8}, {"4", StandardCmap, 4}, {"8", Text, 8}};
    for (auto c : cases) {
        OnScreen screen(c.screen);
        ImageHolder image(c.make());
        q9_SetDisplayZoomFactor(2);
        RECT rect{3, 1, 20, 12};
        // Much smaller than the 34 x 22 output: unlike a drawing, the bitmap is not cut to what
        // the window shows, and the context only decides its format.
        Window window(4, 4);
        HBITMAP bitmap = q9_RenderImageToDDB(image.get(), &rect, window.dc);
        ASSERT_NE(bitmap, 0u) << c.screen;
        BITMAP info{};
        ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), int(sizeof info));
        EXPECT_EQ(info.bmWidth, 34) << c.screen;
        EXPECT_EQ(info.bmHeight, 22) << c.screen;
        EXPECT_EQ(info.bmBitsPixel, c.bits) << c.screen;
        // Its pixels are those the window would show.
        HDC memory = CreateCompatibleDC(window.dc);
        // The previous object is selected back before the context and the bitmap are deleted,
        // because a bitmap cannot be deleted while a context has it selected.
        HGDIOBJ previous = SelectObject(memory, bitmap);
        RgbPixels expected = Zoomed(Part(ToRgb(image.get()), 3, 1, 17, 11), 2);
        for (uint32_t y = 0; y < 22; ++y)
            for (uint32_t x = 0; x < 34; ++x) {
                // A COLORREF has red in the low byte, so the channels are put together again as
                // 0xRRGGBB before the comparison with PixelAt.
                COLORREF shown = GetPixel(memory, int(x), int(y));
                uint32_t rgb = uint32_t(GetRValue(shown)) << 16 | uint32_t(GetGValue(shown)) << 8 | GetBValue(shown);
                ASSERT_EQ(rgb, PixelAt(expected, x, y)) << c.screen << " at " << x << "," << y;
            }
        SelectObject(memory, previous);
        DeleteDC(memory);
        DeleteObject(bitmap);
        // Nothing to draw: no bitmap.
        RECT outside{W, 0, W + 4, 4};
        EXPECT_EQ(q9_RenderImageToDDB(image.get(), &outside, window.dc), 0u);
        // The call just made drew nothing, and the mode flag must be down after it too, not only
        // after a bitmap was made.
        EXPECT_FALSE(q9::renderingState.ddbMode);
        q9_SetDisplayZoomFactor(1);
        ReleaseDrawingState();
    }
}

// The rows halve from 300 until the band fits the limit, with one spare row counted in. For the
// first case that is 300, 150, 75, 37, 18, 9, 4, 2: four rows need 5 * 900 = 4500 bytes, over
// 4000, and two need 2700. For the 256-colour image 150 rows need 45300 bytes, over 30000, and 75
// need 22800.
TEST(Rendering, LowMemoryHalvesTheBandRowsAndDrawsTheSame) {
    const struct {
        const char *screen;
        uint32_t kind;
        size_t limit;
        int bandRows;
    } cases[] = {
        {"24", IMAGE_RGB, 4000, 2},    // rows of 900 bytes
        {"4", IMAGE_RGB, 30000, 150},  // the diffusion carries over from band to band
        {"8", IMAGE_CMAP256, 30000, 75},
        {"8", IMAGE_BW, 1000, 18},
    };
    for (auto c : cases) {
        OnScreen screen(c.screen);
        Apply(Settings{3, 3, 3});  // share mode 3 with diffusion: the 8-bit paths reduce
        std::vector<RGBQUAD> greys(256);
        q9::FillGrayRamp(greys.data(), 256);
        ImageHolder image(MakeImage(
            c.kind, 300, 300,
            [&](uint32_t x, uint32_t y) {
                return c.kind == IMAGE_RGB ? PhotoPixel(x, y) : c.kind == IMAGE_BW ? TextPixel(x, y) : (x + y) % 256;
            },
            c.kind == IMAGE_CMAP256 ? greys : std::vector<RGBQUAD>{}));
        // Drawn without a limit, this is the reference for the banded drawing. With diffusion it
        // also shows whether the errors cross the band edges, since losing them there would change
        // the pixels below.
        RgbPixels whole = Draw(image.get(), nullptr, 0, 0, 300, 300);
        EXPECT_EQ(q9::renderingState.bandRows, 300) << c.screen;
        // Drawing the same again takes the same buffer; a fresh start must make one.
        HGLOBAL buffer = q9::renderingState.bandBuffer;
        Draw(image.get(), nullptr, 0, 0, 300, 300);
        EXPECT_EQ(q9::renderingState.bandBuffer, buffer) << c.screen;
        ReleaseDrawingState();
        // The limit comes after the image is made, so it bears on the drawing's blocks alone. The
        // former limit is kept and put back below, before the next case makes its image.
        size_t previous = q9win_SetMaxBlockSize(c.limit);
        RgbPixels banded = Draw(image.get(), nullptr, 0, 0, 300, 300);
        EXPECT_EQ(q9::renderingState.bandRows, c.bandRows) << c.screen;
        EXPECT_EQ(FirstDifference(banded, whole), "") << c.screen;
        // A bitmap is made in one band or not at all.
        Window window(4, 4);
        EXPECT_EQ(q9_RenderImageToDDB(image.get(), nullptr, window.dc), 0u) << c.screen;
        q9win_SetMaxBlockSize(previous);
        ReleaseDrawingState();
        Apply(Settings{});
    }
}

TEST(Rendering, ALargeImageDrawsInBandsOfBoundedSizeAndABitmapInOne) {
    // 2048 x 1600 true colour: 6144-byte rows, a 9.4 MB image, more than one band's worth.
    const uint32_t W = 2048, H = 1600;
    // The largest value is 2047 * 5597 + 1599 * 77 = 11580182, below 2 to the 24th, so every
    // colour fits in its three bytes. The steep step in x makes neighbouring pixels differ, so a
    // shifted band shows up.
    ImageHolder image(MakeImage(IMAGE_RGB, W, H, [](uint32_t x, uint32_t y) { return x * 5597u + y * 77u; }));
    RgbPixels seen = Draw(image.get(), nullptr, 0, 0, W, H);
    // Widened to 64 bits so that the product in the budget check below cannot wrap.
    const uint64_t rows = q9::renderingState.bandRows;
    EXPECT_LT(rows, H);
    EXPECT_LE(rows * W * 3, q9::BAND_BUDGET_BYTES);
    EXPECT_EQ(FirstDifference(seen, ToRgb(image.get())), "");
    Window window(4, 4);
    HBITMAP bitmap = q9_RenderImageToDDB(image.get(), nullptr, window.dc);
    ASSERT_NE(bitmap, HBITMAP(0));
    BITMAP info{};
    ASSERT_EQ(GetObjectA(bitmap, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmHeight, int(H));
    DeleteObject(bitmap);
    ReleaseDrawingState();
}

// The row is only 9000 bytes long, but 3000 * 24 = 72000 bits, more than the 65535 that 16 bits
// can hold.
TEST(Rendering, AWideTrueColourRowDrawsWhole) {
    // 3000 pixels of 24 bits: a row length past 16 bits.
    ImageHolder image(MakeImage(IMAGE_RGB, 3000, 3, [](uint32_t x, uint32_t y) { return x * 5597u + y * 77u; }));
    RgbPixels seen = Draw(image.get(), nullptr, 0, 0, 3000, 3);
    EXPECT_EQ(FirstDifference(seen, ToRgb(image.get())), "");
    ReleaseDrawingState();
}

TEST(Rendering, BadImagesContextsAndHugeSizesAreRefusedCleanly) {
    ImageHolder image(Photo());
    Window window(8, 8);
    // A copy destroyed at once gives a handle that was valid and no longer is.
    ImageHandle destroyed = q9_CopyImage(image.get());
    q9_DestroyImage(destroyed);
    // A real memory block, but only 8 zeroed bytes long: locking it can succeed, so the library
    // has to notice by its size or contents that it is no image.
    HGLOBAL small = GlobalAlloc(GHND, 8);
    for (ImageHandle bad : {ImageHandle(0), destroyed, ImageHandle(0x1234ABCDu), small}) {
        EXPECT_EQ(q9_DisplayImage(bad, nullptr, window.dc, 0, 0), 1);
        EXPECT_EQ(q9_RenderImageToDDB(bad, nullptr, window.dc), 0u);
        const uint32_t black = 0;
        EXPECT_EQ(q9_DisplayOverlayImage(bad, nullptr, window.dc, 0, 0, nullptr), 1);
        EXPECT_EQ(q9_DisplayOverlayImage(bad, nullptr, window.dc, 0, 0, &black), 1);
    }
    GlobalFree(small);
    HDC released = GetDC(window.window);
    ReleaseDC(window.window, released);
    // No context, one already released, a made-up number, and a window handle passed in place of a
    // context. The image is good here, so the answer is 6 and not the 1 given for a bad image.
    for (HDC bad : {HDC(0), released, HDC(0x3000ABCDu), HDC(window.window)}) {
        EXPECT_EQ(q9_DisplayImage(image.get(), nullptr, bad, 0, 0), 6);
        EXPECT_EQ(q9_DisplayOverlayImage(image.get(), nullptr, bad, 0, 0, nullptr), 6);
        EXPECT_EQ(q9_RenderImageToDDB(image.get(), nullptr, bad), 0u);
    }
    EXPECT_TRUE(BlackOutside(window.Seen(), 0, 0, 0, 0));

    // An output whose width passes the device's 32-bit coordinates is
    // refused by both drawing calls, never drawn wrapped round; a huge zoom
    // within them draws what the window shows, and a bitmap of it cannot be made.
    ImageHolder wide(MakeImage(IMAGE_RGB, 65540, 1, [](uint32_t, uint32_t) { return 0xFFFFFFu; }));
    // 65540 * 32767 = 2147549180, just above the signed 32-bit maximum of 2147483647. Wrapped
    // round, the width would turn negative.
    q9_SetDisplayZoomFactor(32767);
    const uint32_t black = 0;
    EXPECT_EQ(q9_DisplayImage(wide.get(), nullptr, window.dc, 0, 0), 6);
    EXPECT_EQ(q9_DisplayOverlayImage(wide.get(), nullptr, window.dc, 0, 0, &black), 6);
    EXPECT_TRUE(BlackOutside(window.Seen(), 0, 0, 0, 0));
    ImageHolder tiny(MakeImage(IMAGE_RGB, 3, 3, [](uint32_t, uint32_t) { return 0xFFFFFFu; }));
    // At 32767 the 3 x 3 image grows to 98301 pixels a side. A drawing needs only the 8 x 8 corner
    // in the window, but a bitmap would need more than nine thousand million pixels, so it is
    // refused.
    for (int32_t zoom : {32767, 30000}) {
        q9_SetDisplayZoomFactor(zoom);
        EXPECT_EQ(q9_DisplayImage(tiny.get(), nullptr, window.dc, 0, 0), 0) << zoom;
        EXPECT_EQ(GetPixel(window.dc, 7, 7), RGB(255, 255, 255)) << zoom;
        EXPECT_EQ(q9_RenderImageToDDB(tiny.get(), nullptr, window.dc), 0u) << zoom;
    }
    // The context of a window that is gone has nothing to draw on: refused
    // at once however large the output, never converted band after band.
    HWND gone = q9win_CreateWindow(16, 16);
    HDC orphan = GetDC(gone);
    DestroyWindow(gone);
    // The zoom of 30000 from the loop above still holds, so the output would be 90000 pixels
    // square.
    EXPECT_EQ(q9_DisplayImage(tiny.get(), nullptr, orphan, 0, 0), 6);
    EXPECT_EQ(q9_DisplayOverlayImage(tiny.get(), nullptr, orphan, 0, 0, &black), 6);
    ReleaseDC(gone, orphan);
    q9_SetDisplayZoomFactor(1000);
    // With the origin at -500 the window looks at pixels 500 to 507 of the output, inside the
    // first source pixel, so its last pixel must be white as well. It also shows that drawing
    // still works after the refusals.
    EXPECT_EQ(q9_DisplayImage(tiny.get(), nullptr, window.dc, -500, -500), 0);
    EXPECT_EQ(GetPixel(window.dc, 7, 7), RGB(255, 255, 255));
    q9_SetDisplayZoomFactor(1);
    ReleaseDrawingState();
}

}  // namespace
